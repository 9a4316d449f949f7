import { describe, expect, it } from 'vitest';
import { BLUR_WEIGHTS, blurRgba, blurStep, fallbackScale } from './gamerBlur';

/** A `size` x `size` opaque grey image of `value`, with `bright` pixels set to 255. */
function image(size: number, value: number, bright: [number, number][] = []): Uint8ClampedArray {
  const data = new Uint8ClampedArray(size * size * 4);
  for (let i = 0; i < data.length; i += 4) data.set([value, value, value, 255], i);
  for (const [x, y] of bright) data.set([255, 255, 255, 255], (y * size + x) * 4);
  return data;
}
const red = (data: Uint8ClampedArray, size: number, x: number, y: number) => data[(y * size + x) * 4];

describe('gamer backdrop blur', () => {
  it('weights 13 taps by exp(-x² / 18), summing to 1', () => {
    expect(BLUR_WEIGHTS).toHaveLength(13);
    expect(BLUR_WEIGHTS.reduce((a, b) => a + b, 0)).toBeCloseTo(1, 12);
    expect(BLUR_WEIGHTS[0]).toBeCloseTo(BLUR_WEIGHTS[12], 12);
    expect(BLUR_WEIGHTS[0] / BLUR_WEIGHTS[6]).toBeCloseTo(Math.exp(-2), 12);
  });

  it.each([
    [6, 1280, 1, 3],
    [6, 1920, 1.5, 4],
    [40, 1920, 10, 4],
    [1, 1280, 1 / 6, 1],
    [0, 1920, 0, 1],
  ])(
    'blur %i on a canvas %i wide steps %f px and is worked %i times smaller without WebGL',
    (blur, width, step, scale) => {
      expect(blurStep(blur, width)).toBeCloseTo(step, 12);
      expect(fallbackScale(step)).toBe(scale);
    },
  );

  it('keeps a plain image plain, alpha included', () => {
    const data = image(9, 77);
    blurRgba(data, 9, 9, 1.5);
    expect(data).toEqual(image(9, 77));
  });

  it('spreads one bright pixel by the weights, the same to every side', () => {
    const data = image(15, 0, [[7, 7]]);
    blurRgba(data, 15, 15, 1);
    for (const [dx, dy] of [
      [0, 0],
      [3, 0],
      [2, 5],
      [6, 6],
    ]) {
      const want = 255 * BLUR_WEIGHTS[6 + dx] * BLUR_WEIGHTS[6 + dy];
      for (const [sx, sy] of [
        [1, 1],
        [-1, 1],
        [1, -1],
        [-1, -1],
      ]) {
        expect(Math.abs(red(data, 15, 7 + sx * dx, 7 + sy * dy) - want)).toBeLessThanOrEqual(0.5);
      }
    }
  });

  it('reaches only as far as its step takes the taps: half a pixel apart, three pixels', () => {
    const data = image(15, 0, [[7, 7]]);
    blurRgba(data, 15, 15, 0.5);
    expect(red(data, 15, 10, 7)).toBeGreaterThan(0);
    expect(red(data, 15, 11, 7)).toBe(0);
    expect(red(data, 15, 4, 7)).toBe(red(data, 15, 10, 7));
  });

  it('reads past the edges as the edge pixel, so a bright edge stays bright', () => {
    // Left half 200, right half 0.
    const size = 16;
    const data = image(size, 0);
    for (let y = 0; y < size; y++) for (let x = 0; x < 8; x++) data[(y * size + x) * 4] = 200;
    blurRgba(data, size, size, 1);
    for (const y of [0, 8, 15]) {
      expect(red(data, size, 0, y)).toBe(200);
      expect(red(data, size, 15, y)).toBe(0);
      expect(red(data, size, 7, y) + red(data, size, 8, y)).toBeCloseTo(200, -1);
    }
  });
});
