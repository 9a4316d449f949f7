// The Standard scene's fallback pulse, for when WebGL fails: its gradients grow 4 % larger, 25 % more saturated and 12 %
// brighter and back, 9 s each way, eased in and out. Without a GPU every repaint of the full screen
// costs, and a running CSS animation repaints on every frame even when stepped, so the page draws the
// pulse onto a small canvas in visible steps instead, about once a second at most (scaled up, the
// gradients look the same): the saturation and brightness go into the gradient colours themselves
// (both are linear colour matrices, so this equals the filter), the growth into a scale.

import { levelOf } from './lockTicker';

/** One way of the pulse, from rest to its peak. */
export const AURORA_PULSE_MS = 9000;
/**
 * The pulse is drawn at this many even steps between rest and its peak; each step is a repaint of the
 * whole screen, about a tenth of a second of the processor without a GPU. A step moves the soft
 * gradients by 3 % in brightness and about ten pixels at the edges, too little to show as a jump; at its
 * fastest, half way, the pulse moves by one step about every 1.5 s, near its ends less often.
 */
export const PULSE_LEVELS = 4;

const PEAK = { saturate: 1.25, brightness: 1.12, scale: 1.04 };

type Rgba = readonly [number, number, number, number];

// The fallback's gradients as drawn at rest; colours in 0..255, alpha 0..1.
const WASH_A: Rgba = [101, 213, 163, 0.22];
const WASH_B: Rgba = [99, 217, 221, 0.18];
const SKY: readonly Rgba[] = [
  [0x16, 0x1a, 0x19, 1],
  [0x25, 0x51, 0x5a, 1],
  [0x15, 0x16, 0x16, 1],
];

/** Where the pulse stands after `ms` of running: 0 at rest, 1 at its peak, eased and alternating. */
export function pulseAmount(ms: number): number {
  const phase = (((ms / AURORA_PULSE_MS) % 2) + 2) % 2;
  const x = phase <= 1 ? phase : 2 - phase;
  return 0.5 - 0.5 * Math.cos(Math.PI * x);
}

/** A colour through saturate(s) then brightness(b), as the CSS filter functions define them. */
export function filtered(color: Rgba, s: number, b: number): Rgba {
  const [r, g, bl, a] = color;
  const out = [
    (0.213 + 0.787 * s) * r + (0.715 - 0.715 * s) * g + (0.072 - 0.072 * s) * bl,
    (0.213 - 0.213 * s) * r + (0.715 + 0.285 * s) * g + (0.072 - 0.072 * s) * bl,
    (0.213 - 0.213 * s) * r + (0.715 - 0.715 * s) * g + (0.072 + 0.928 * s) * bl,
  ].map((v) => Math.round(Math.min(255, Math.max(0, v * b))));
  return [out[0], out[1], out[2], a];
}

function css([r, g, b, a]: Rgba): string {
  return a === 1 ? `rgb(${r}, ${g}, ${b})` : `rgba(${r}, ${g}, ${b}, ${a})`;
}

/** The step of the pulse shown after `ms` of running, 0 (rest) to PULSE_LEVELS (peak). */
export function pulseLevel(ms: number): number {
  return levelOf(pulseAmount(ms), PULSE_LEVELS);
}

/** The fallback is soft gradients only: it is drawn at a quarter of the screen's size and scaled up. */
export const AURORA_CANVAS_SCALE = 0.25;

// CSS's radial gradient "ellipse at (fx, fy)" of farthest-corner size, in a box of w x h.
function ellipse(
  ctx: CanvasRenderingContext2D,
  w: number,
  h: number,
  fx: number,
  fy: number,
  stops: readonly [number, string][],
): void {
  const cx = fx * w;
  const cy = fy * h;
  const rx = Math.max(cx, w - cx) * Math.SQRT2;
  const ry = Math.max(cy, h - cy) * Math.SQRT2;
  ctx.save();
  ctx.translate(cx, cy);
  ctx.scale(1, ry / rx);
  const gradient = ctx.createRadialGradient(0, 0, 0, 0, 0, rx);
  for (const [at, color] of stops) gradient.addColorStop(at, color);
  ctx.fillStyle = gradient;
  ctx.fillRect(-cx, -cy * (rx / ry), w, h * (rx / ry));
  ctx.restore();
}

/** CSS's linear-gradient(`deg`) in a box of w x h: its line through the centre, reaching the corners. */
function cssLinearGradient(ctx: CanvasRenderingContext2D, w: number, h: number, deg: number): CanvasGradient {
  const angle = (deg * Math.PI) / 180;
  const dx = Math.sin(angle);
  const dy = -Math.cos(angle);
  const half = (Math.abs(w * dx) + Math.abs(h * dy)) / 2;
  return ctx.createLinearGradient(w / 2 - dx * half, h / 2 - dy * half, w / 2 + dx * half, h / 2 + dy * half);
}

/** The ambient wash drifts across 6 % by 4 % of the screen and back, 34 s each way. */
export const AMBIENT_DRIFT_MS = 34000;
/** The cinema wash drifts sideways across 12 % of the screen and back, 24 s each way. */
export const CINEMA_DRIFT_MS = 24000;

/** Where an alternating drift of `periodMs` each way stands after `ms`: -1..1, eased at its turns. */
export function driftAt(ms: number, periodMs: number): number {
  const phase = (((ms / periodMs) % 2) + 2) % 2;
  const x = phase <= 1 ? phase : 2 - phase;
  return -Math.cos(Math.PI * x);
}

/**
 * The washes over the pulse, as the scene lays them over its WebGL picture: a soft-light ambient
 * light, a screen-blended diagonal sheen, each at its point of its drift after `ms`, and the frosted
 * top's soft-light tint. Drawn into the same canvas, they change only when the pulse is drawn again,
 * so the slow drifts add no repaint of their own.
 */
export function drawWashes(ctx: CanvasRenderingContext2D, w: number, h: number, ms: number): void {
  ctx.save();
  // The washes overhang each edge by a tenth so that their drift never shows an edge.
  const ambient = driftAt(ms, AMBIENT_DRIFT_MS);
  ctx.globalCompositeOperation = 'soft-light';
  ctx.globalAlpha = 0.52;
  ctx.translate(-0.1 * w + ambient * 0.03 * w, -0.1 * h + ambient * 0.02 * h);
  ellipse(ctx, w * 1.2, h * 1.2, 0.25, 0.3, [
    [0, 'rgba(183, 201, 195, 0.35)'],
    [0.55, 'rgba(183, 201, 195, 0)'],
  ]);
  ellipse(ctx, w * 1.2, h * 1.2, 0.75, 0.7, [
    [0, 'rgba(192, 138, 79, 0.25)'],
    [0.6, 'rgba(192, 138, 79, 0)'],
  ]);
  ctx.restore();

  ctx.save();
  const cinema = driftAt(ms, CINEMA_DRIFT_MS);
  ctx.globalCompositeOperation = 'screen';
  ctx.globalAlpha = 0.62;
  ctx.translate(-0.1 * w + cinema * 0.06 * w, -0.1 * h);
  const cw = w * 1.2;
  const ch = h * 1.2;
  const sheen = cssLinearGradient(ctx, cw, ch, 115);
  sheen.addColorStop(0.3, 'rgba(120, 170, 190, 0)');
  sheen.addColorStop(0.5, 'rgba(120, 170, 190, 0.16)');
  sheen.addColorStop(0.7, 'rgba(120, 170, 190, 0)');
  ctx.fillStyle = sheen;
  ctx.fillRect(0, 0, cw, ch);
  ctx.restore();

  ctx.save();
  ctx.globalCompositeOperation = 'soft-light';
  ctx.globalAlpha = 0.28;
  const frost = ctx.createLinearGradient(0, 0, 0, h);
  frost.addColorStop(0, 'rgba(255, 255, 255, 0.05)');
  frost.addColorStop(1, 'rgba(255, 255, 255, 0)');
  ctx.fillStyle = frost;
  ctx.fillRect(0, 0, w, h);
  ctx.restore();
}

/**
 * Draws the fallback at a point of the pulse onto a canvas of w x h: the pulsing gradients, grown by
 * the pulse about the centre from 4 % beyond each edge, the washes where they stand after `ms`, then
 * the vignette.
 */
export function drawAurora(
  ctx: CanvasRenderingContext2D,
  w: number,
  h: number,
  amount: number,
  ms: number,
): void {
  const s = 1 + (PEAK.saturate - 1) * amount;
  const b = 1 + (PEAK.brightness - 1) * amount;
  const c = (color: Rgba) => css(filtered(color, s, b));
  const scale = 1 + (PEAK.scale - 1) * amount;
  const aw = w * 1.08;
  const ah = h * 1.08;
  ctx.save();
  ctx.translate(w / 2, h / 2);
  ctx.scale(scale, scale);
  ctx.translate(-aw / 2, -ah / 2);
  const sky = cssLinearGradient(ctx, aw, ah, 160);
  sky.addColorStop(0, c(SKY[0]));
  sky.addColorStop(0.55, c(SKY[1]));
  sky.addColorStop(1, c(SKY[2]));
  ctx.fillStyle = sky;
  ctx.fillRect(0, 0, aw, ah);
  ellipse(ctx, aw, ah, 0.7, 0.6, [
    [0, c(WASH_B)],
    [0.62, c([WASH_B[0], WASH_B[1], WASH_B[2], 0])],
  ]);
  ellipse(ctx, aw, ah, 0.3, 0.4, [
    [0, c(WASH_A)],
    [0.6, c([WASH_A[0], WASH_A[1], WASH_A[2], 0])],
  ]);
  ctx.restore();
  drawWashes(ctx, w, h, ms);
  ellipse(ctx, w, h, 0.5, 0.5, [
    [0.45, 'rgba(0, 0, 0, 0)'],
    [1, 'rgba(0, 0, 0, 0.55)'],
  ]);
}
