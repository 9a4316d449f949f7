// The poster deck's arithmetic: where each card sits around the selection, how a drag, a throw and
// the wheel move it, the easing of its motion, and how the WebGL scene sees it.

export const PIXELS_PER_CARD = 118;
export const DRAG_THRESHOLD_PX = 6;
export const THROW_DECAY_MS = 90;
export const THROW_GAIN = 1.4;
export const MAX_THROW_CARDS = 6;
export const WHEEL_MIN_DELTA = 4;
export const WHEEL_INTERVAL_MS = 90;
const STEP_RADIANS = 0.2;
const RADIUS = 3.2;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The signed distance of card `index` from a (possibly fractional) position, wrapping round the list. */
export function signedDistance(index: number, position: number, count: number): number {
  if (count <= 0) return 0;
  let d = (index - position) % count;
  if (d > count / 2) d -= count;
  if (d <= -count / 2) d += count;
  return d;
}

/** How many cards each side stay visible for a deck of this width over height. */
export function visibleHalfCount(aspect: number): number {
  return Math.round(clamp(aspect * 1.05, 4, 8));
}

export function spread(aspect: number): number {
  return Math.max(1, aspect * 0.34);
}

export function cardScale(k: number): number {
  const a = Math.abs(k);
  if (a < 0.5) return 1.3 - (1.3 - Math.max(0.96, 1.16 - 0.035 * a)) * (a / 0.5);
  return Math.max(0.96, 1.16 - 0.035 * a);
}

export interface CardPlacement {
  /** Sideways offset and depth in card widths, lift in card heights. */
  x: number;
  y: number;
  z: number;
  rotateY: number;
  scale: number;
  opacity: number;
}

/** A card at signed distance k, or null once it is past the visible half-count and released. */
export function placement(k: number, aspect: number): CardPlacement | null {
  const half = visibleHalfCount(aspect);
  const a = Math.abs(k);
  if (a > half + 1) return null;
  const angle = k * STEP_RADIANS;
  return {
    x: Math.sin(angle) * RADIUS * spread(aspect),
    y: -Math.min(a, 3) * 0.02,
    z: (Math.cos(angle) - 1) * RADIUS,
    rotateY: -angle,
    scale: cardScale(k),
    opacity: clamp(half + 1 - a, 0, 1),
  };
}

export const dragCards = (dx: number) => -dx / PIXELS_PER_CARD;

/** Cards thrown by a release at this pointer speed (pixels per millisecond). */
export function throwCards(velocity: number): number {
  return clamp(dragCards(velocity * THROW_DECAY_MS) * THROW_GAIN, -MAX_THROW_CARDS, MAX_THROW_CARDS);
}

export const wrapIndex = (index: number, count: number) =>
  count > 0 ? ((index % count) + count) % count : 0;

/** The direction from one card to another the short way round: +1, −1, or 0 for the same card. */
export function stepDirection(from: number, to: number, count: number): -1 | 0 | 1 {
  const d = signedDistance(to, from, count);
  return d === 0 ? 0 : d > 0 ? 1 : -1;
}

/** The part of the way to the target covered in dt seconds. */
export const easeFactor = (dt: number) => 1 - Math.exp(-dt * 10.5);

/** Close enough to the target to stop drawing. */
export const settled = (position: number, target: number) => Math.abs(target - position) < 0.002;

// ---- The WebGL deck ---------------------------------------------------------------------------

/** The deck is seen from this distance in pixels, in WebGL as in its CSS fallback. */
export const DECK_PERSPECTIVE_PX = 1100;
export const DECK_MAX_PIXEL_RATIO = 1.25;
export const DECK_MAX_ANISOTROPY = 4;
export const GENERATED_TITLE_LINES = 4;

/**
 * The deck draws with WebGL only while it animates (tier "full"): below that, and once WebGL has
 * failed to start or lost its context, it shows the same cards with CSS and creates no context.
 */
export const deckUsesWebGL = (animate: boolean, failed: boolean) => animate && !failed;

export const deckPixelRatio = (devicePixelRatio: number) =>
  Math.min(devicePixelRatio > 0 ? devicePixelRatio : 1, DECK_MAX_PIXEL_RATIO);

/** The vertical field of view (degrees) that shows `height` pixels at depth 0 from the deck's distance. */
export function deckFov(height: number, distance = DECK_PERSPECTIVE_PX): number {
  return (2 * Math.atan(Math.max(1, height) / 2 / distance) * 180) / Math.PI;
}

/** A placement's fields in the scene's units (see cardPose). */
export type CardPose = CardPlacement;

/**
 * A placement in the scene's units (pixels, y up, the viewer on +z). The selected card (scale 1.3)
 * is drawn at the card size; the others relative to it.
 */
export function cardPose(place: CardPlacement, cardW: number, cardH: number): CardPose {
  return {
    x: place.x * cardW,
    y: -place.y * cardH,
    z: place.z * cardW,
    rotateY: place.rotateY,
    scale: place.scale / 1.3,
    opacity: place.opacity,
  };
}

/**
 * A generated card's title: the words laid on lines that `fits` accepts, at most `maxLines`; a
 * word too long for a line is cut, and a cut title ends in "…".
 */
export function titleLines(
  name: string,
  fits: (line: string) => boolean,
  maxLines = GENERATED_TITLE_LINES,
): string[] {
  const lines: string[] = [];
  let line = '';
  // A fitting start of the text, at least one character so that a long word always moves on.
  const cutToFit = (text: string) => {
    let cut = text;
    while (cut.length > 1 && !fits(cut)) cut = cut.slice(0, -1);
    return cut;
  };
  for (const whole of name.trim().split(/\s+/).filter(Boolean)) {
    const joined = line ? `${line} ${whole}` : whole;
    if (fits(joined)) {
      line = joined;
      continue;
    }
    if (line) lines.push(line);
    let word = whole;
    while (!fits(word)) {
      const part = cutToFit(word);
      lines.push(part);
      word = word.slice(part.length);
    }
    line = word;
    if (lines.length >= maxLines) break;
  }
  if (line) lines.push(line);
  if (lines.length <= maxLines) return lines;
  const kept = lines.slice(0, maxLines);
  kept[maxLines - 1] = ellipsis(kept[maxLines - 1], fits);
  return kept;
}

function ellipsis(line: string, fits: (line: string) => boolean): string {
  let cut = line;
  while (cut.length > 0 && !fits(`${cut}…`)) cut = cut.slice(0, -1);
  return `${cut.trimEnd()}…`;
}

/** Wheel steps: one card per movement of at least 4 units, at most one per 90 ms. */
export class WheelStepper {
  private last = -Infinity;

  step(delta: number, now: number): -1 | 0 | 1 {
    if (Math.abs(delta) < WHEEL_MIN_DELTA || now - this.last < WHEEL_INTERVAL_MS) return 0;
    this.last = now;
    return delta > 0 ? 1 : -1;
  }
}
