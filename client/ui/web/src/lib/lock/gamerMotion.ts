// The Gamer mode's motion as plain numbers, shared by the WebGL renderer and its CSS fallback: the
// change of game (effect, direction, easing, motion blur), where the poster rests and how each effect
// moves it, the slow zoom of the backdrop, and the frame cap. Screen positions are in clip units: the
// screen spans -1..1 both ways, y up.

/** One change of game: backdrops and posters together. */
export const TRANSITION_MS = 1400;

/** Frames are drawn at most 30 times a second; a frame is skipped when less than this has passed. */
export const GAMER_FRAME_MS = 1000 / 30 - 2;

/** The effects in their shader numbers. */
export const EFFECTS = [
  'CinematicFade',
  'ZoomDrift',
  'Wave',
  'Pixelate',
  'SlideHorizontal',
  'SlideVertical',
  'CubeTurn3D',
  'CardFlip3D',
  'DepthPush',
  'CarouselTurn',
] as const;

export const SLIDE_HORIZONTAL = 4;
export const SLIDE_VERTICAL = 5;
export const CUBE_TURN = 6;
export const CARD_FLIP = 7;
export const DEPTH_PUSH = 8;
export const CAROUSEL_TURN = 9;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** The effect number of the "transition" setting: "Random" draws one of the ten, unknown names fade. */
export function pickEffect(transition: string, random: () => number = Math.random): number {
  if (transition === 'Random') return Math.min(EFFECTS.length - 1, Math.floor(random() * EFFECTS.length));
  return Math.max(0, (EFFECTS as readonly string[]).indexOf(transition));
}

/** The side a change moves to: the carousel always turns the same way, the others pick one. */
export function pickDirection(effect: number, random: () => number = Math.random): 1 | -1 {
  if (effect === CAROUSEL_TURN) return 1;
  return random() < 0.5 ? -1 : 1;
}

export function easeInOutQuint(p: number): number {
  const t = clamp(p, 0, 1);
  return t < 0.5 ? 16 * t ** 5 : 1 - (2 - 2 * t) ** 5 / 2;
}

/**
 * How far the eased motion moves in one frame at progress `p` (its slope times a frame's share of the
 * change), a quarter more: the length of the motion blur before its caps.
 */
export function motionBlur(p: number): number {
  const t = clamp(p, 0, 1);
  const slope = t < 0.5 ? 80 * t ** 4 : 5 * (2 - 2 * t) ** 4;
  return ((slope * (1000 / 30)) / TRANSITION_MS) * 1.25;
}

/** The backdrop's motion blur in screen fractions: along the slide for the two slides, else none. */
export function backdropBlur(effect: number, p: number): [number, number] {
  const amount = Math.min(0.08, motionBlur(p));
  if (effect === SLIDE_HORIZONTAL) return [amount, 0];
  if (effect === SLIDE_VERTICAL) return [0, amount];
  return [0, 0];
}

/** The backdrop's slow zoom `elapsedMs` after the mode started. */
export function kenBurnsScale(elapsedMs: number): number {
  return 1.08 + 0.045 * Math.sin(elapsedMs / 6000);
}

/** The backdrop canvas of a component this size: at most 1920 px wide, at least 2 x 2. */
export function backdropCanvasSize(width: number, height: number): { width: number; height: number } {
  const scale = width > 1920 ? 1920 / width : 1;
  return { width: Math.max(2, Math.round(width * scale)), height: Math.max(2, Math.round(height * scale)) };
}

/** Where the poster quad rests: centre and half sizes in clip units. */
export interface PosterRest {
  cx: number;
  cy: number;
  hw: number;
  hh: number;
}

/**
 * The poster canvas (`canvasWidth` x `canvasHeight`, the framed poster `framedHeight` high inside it)
 * placed on the right so that the framed poster is 62 % of the screen height, narrowed to a half width
 * of 0.42 at most, 0.02 from the right edge. `aspect` is the screen's width over its height.
 */
export function posterRest(
  canvasWidth: number,
  canvasHeight: number,
  framedHeight: number,
  aspect: number,
): PosterRest {
  let hh = (0.62 * canvasHeight) / framedHeight;
  let hw = (hh * (canvasWidth / canvasHeight)) / aspect;
  if (hw > 0.42) {
    hh *= 0.42 / hw;
    hw = 0.42;
  }
  return { cx: 1 - hw - 0.02, cy: 0, hw, hh };
}

/**
 * One poster as drawn in a frame: centre, half sizes (scale applied), a turn about its vertical axis
 * in radians seen with `perspective` (clip units of height, 0 = flat), opacity, and motion blur as a
 * share of the quad along each axis.
 */
export interface PosterPose {
  x: number;
  y: number;
  hw: number;
  hh: number;
  turn: number;
  perspective: number;
  opacity: number;
  blur: [number, number];
}

/** The pose of the outgoing (`outgoing`) or incoming poster at progress `p` of a change. */
export function posterPose(
  effect: number,
  outgoing: boolean,
  p: number,
  direction: number,
  rest: PosterRest,
): PosterPose {
  const t = clamp(p, 0, 1);
  const e = easeInOutQuint(t);
  // How far this poster is from resting: 0 at rest, 1 fully away.
  const s = outgoing ? e : 1 - e;
  const away = outgoing ? -1 : 1;
  const pose: PosterPose = {
    x: rest.cx,
    y: rest.cy,
    hw: rest.hw,
    hh: rest.hh,
    turn: 0,
    perspective: 0,
    opacity: 1,
    blur: [0, 0],
  };
  const scaled = (k: number) => {
    pose.hw = rest.hw * k;
    pose.hh = rest.hh * k;
  };
  switch (effect) {
    case SLIDE_HORIZONTAL: {
      pose.x += away * direction * 2.2 * s;
      pose.blur = [Math.min(0.06, (2.2 * motionBlur(t)) / (2 * rest.hw)), 0];
      break;
    }
    case SLIDE_VERTICAL: {
      // The pictures move up for direction +1, as the backdrop does.
      pose.y -= away * direction * 2.2 * s;
      pose.blur = [0, Math.min(0.06, (2.2 * motionBlur(t)) / (2 * rest.hh))];
      break;
    }
    case CUBE_TURN: {
      pose.x += away * direction * 0.82 * s;
      // Each poster's outer edge turns away from the viewer, as the backdrop's faces do.
      pose.turn = away * direction * s * (Math.PI / 2);
      pose.perspective = 1.1;
      break;
    }
    case CARD_FLIP: {
      pose.turn = away * direction * Math.min(1, 2 * s) * (Math.PI / 2);
      pose.perspective = 1.25;
      // The outgoing card shows in the first half, the incoming one in the second.
      if (outgoing ? e >= 0.5 : e < 0.5) pose.opacity = 0;
      break;
    }
    case DEPTH_PUSH: {
      scaled(outgoing ? 1 - 0.22 * e : 1.34 - 0.34 * e);
      pose.opacity = outgoing ? 1 - e : e;
      break;
    }
    case CAROUSEL_TURN: {
      const arc = Math.sin(s * (Math.PI / 2));
      pose.x = outgoing
        ? rest.cx - arc * (rest.cx + 0.78 * rest.hw + 1.08)
        : rest.cx + arc * (1 - rest.cx + 0.78 * rest.hw + 0.08);
      scaled(1 - 0.22 * arc);
      pose.turn = away * 0.85 * arc;
      pose.perspective = 1.1;
      pose.opacity = outgoing ? Math.min(1, (1 - t) / 0.2) : Math.min(1, t / 0.2);
      break;
    }
    default: {
      scaled(outgoing ? 1 + 0.06 * e : 0.92 + 0.08 * e);
      pose.opacity = outgoing ? 1 - e : e;
    }
  }
  return pose;
}
