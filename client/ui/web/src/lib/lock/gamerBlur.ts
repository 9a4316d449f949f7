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
 * Blurs RGBA pixels in place with the kernel, taps `stepPx` apart (a tap between two pixels reads
 * both), across then down; reads beyond an edge take the edge pixel.
 */
export function blurRgba(data: Uint8ClampedArray, width: number, height: number, stepPx: number): void {
  if (stepPx <= 0 || width < 1 || height < 1) return;
  const kernel = pixelKernel(stepPx);
  const between = new Float32Array(data.length);
  across(data, between, width, height, kernel);
  down(between, data, width, height, kernel);
}

interface Kernel {
  offsets: Int32Array;
  weights: Float32Array;
}

/**
 * The kernel on whole pixels: each tap's weight shared between the two pixels it falls between. Taps
 * closer than a pixel land on the same few pixels, so a small step reads only those.
 */
function pixelKernel(stepPx: number): Kernel {
  const byOffset = new Map<number, number>();
  const add = (offset: number, weight: number) => {
    if (weight > 0) byOffset.set(offset, (byOffset.get(offset) ?? 0) + weight);
  };
  BLUR_WEIGHTS.forEach((weight, i) => {
    const offset = (i - 6) * stepPx;
    const whole = Math.floor(offset);
    add(whole, weight * (1 - (offset - whole)));
    add(whole + 1, weight * (offset - whole));
  });
  const offsets = [...byOffset.keys()].sort((a, b) => a - b);
  return {
    offsets: Int32Array.from(offsets),
    weights: Float32Array.from(offsets.map((o) => byOffset.get(o)!)),
  };
}

const clampIndex = (i: number, length: number) => (i < 0 ? 0 : i >= length ? length - 1 : i);

/** The pass along each row; reads beyond a row's ends take its end pixel. */
function across(
  from: Uint8ClampedArray,
  to: Float32Array,
  width: number,
  height: number,
  kernel: Kernel,
): void {
  const { offsets, weights } = kernel;
  const taps = offsets.length;
  // Where no tap reaches past an end, the reads need no clamping.
  const first = Math.max(0, -offsets[0]);
  const last = Math.min(width, width - offsets[taps - 1]);
  for (let y = 0; y < height; y++) {
    const row = y * width * 4;
    for (let x = 0; x < width; x++) {
      let r = 0;
      let g = 0;
      let b = 0;
      let a = 0;
      const inside = x >= first && x < last;
      for (let k = 0; k < taps; k++) {
        const i = row + (inside ? x + offsets[k] : clampIndex(x + offsets[k], width)) * 4;
        const w = weights[k];
        r += from[i] * w;
        g += from[i + 1] * w;
        b += from[i + 2] * w;
        a += from[i + 3] * w;
      }
      const out = row + x * 4;
      to[out] = r;
      to[out + 1] = g;
      to[out + 2] = b;
      to[out + 3] = a;
    }
  }
}

/** The pass down each column, a whole row at a time (rows lie together in memory, columns do not). */
function down(
  from: Float32Array,
  to: Uint8ClampedArray,
  width: number,
  height: number,
  kernel: Kernel,
): void {
  const { offsets, weights } = kernel;
  const taps = offsets.length;
  const span = width * 4;
  const rows = new Int32Array(taps);
  for (let y = 0; y < height; y++) {
    for (let k = 0; k < taps; k++) rows[k] = clampIndex(y + offsets[k], height) * span;
    const out = y * span;
    for (let i = 0; i < span; i++) {
      let v = 0;
      for (let k = 0; k < taps; k++) v += from[rows[k] + i] * weights[k];
      to[out + i] = v;
    }
  }
}
