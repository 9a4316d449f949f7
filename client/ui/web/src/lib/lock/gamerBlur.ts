// The backdrop's blur: a 13-tap Gaussian run twice (across, then down), on the GPU in the WebGL
// renderer and once per game in JavaScript for the CSS fallback, with the same weights and step.

/** Taps -6..6, weighted exp(-x² / 18) (a sigma of 3 taps), normalised to sum to 1. */
export const BLUR_WEIGHTS: readonly number[] = (() => {
  const raw = Array.from({ length: 13 }, (_, i) => Math.exp(-((i - 6) ** 2) / 18));
  const sum = raw.reduce((a, b) => a + b, 0);
  return raw.map((w) => w / sum);
})();

/** Pixels between taps on a canvas `canvasWidth` wide: the radius (the blur setting at 1280 px) over 6. */
export function blurStep(blurPx: number, canvasWidth: number): number {
  return (blurPx * canvasWidth) / 1280 / 6;
}

/**
 * How much smaller the fallback blurs its backdrop: up to 4 times, as long as the kernel's sigma stays
 * at least a pixel there (smaller, the taps would fall between the same two pixels). 1 without blur.
 */
export function fallbackScale(stepPx: number): number {
  return Math.max(1, Math.min(4, Math.floor(3 * stepPx)));
}

/**
 * Blurs RGBA pixels in place with the kernel, taps `stepPx` apart (fractional steps read between two
 * pixels), across then down; reads beyond an edge take the edge pixel.
 */
export function blurRgba(data: Uint8ClampedArray, width: number, height: number, stepPx: number): void {
  if (stepPx <= 0 || width < 1 || height < 1) return;
  const across = new Float32Array(data.length);
  pass(data, across, width, height, 4, width * 4, stepPx);
  const down = new Float32Array(data.length);
  pass(across, down, height, width, width * 4, 4, stepPx);
  data.set(down);
}

/**
 * One pass along lines of `length` pixels `pixelStride` apart; there are `lines` lines, `lineStride`
 * apart. Every tap's two neighbour offsets and blend are worked out once for the whole pass.
 */
function pass(
  from: ArrayLike<number>,
  to: Float32Array,
  length: number,
  lines: number,
  pixelStride: number,
  lineStride: number,
  stepPx: number,
): void {
  const taps = BLUR_WEIGHTS.map((weight, i) => {
    const offset = (i - 6) * stepPx;
    const whole = Math.floor(offset);
    return { weight, whole, frac: offset - whole };
  });
  for (let line = 0; line < lines; line++) {
    const base = line * lineStride;
    for (let x = 0; x < length; x++) {
      let r = 0;
      let g = 0;
      let b = 0;
      let a = 0;
      for (const { weight, whole, frac } of taps) {
        const i0 = base + clampIndex(x + whole, length) * pixelStride;
        const i1 = base + clampIndex(x + whole + 1, length) * pixelStride;
        const w0 = weight * (1 - frac);
        const w1 = weight * frac;
        r += from[i0] * w0 + from[i1] * w1;
        g += from[i0 + 1] * w0 + from[i1 + 1] * w1;
        b += from[i0 + 2] * w0 + from[i1 + 2] * w1;
        a += from[i0 + 3] * w0 + from[i1 + 3] * w1;
      }
      const at = base + x * pixelStride;
      to[at] = r;
      to[at + 1] = g;
      to[at + 2] = b;
      to[at + 3] = a;
    }
  }
}

const clampIndex = (i: number, length: number) => (i < 0 ? 0 : i >= length ? length - 1 : i);
