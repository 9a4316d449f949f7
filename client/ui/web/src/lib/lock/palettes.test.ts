import { describe, expect, it } from 'vitest';
import { blendLook, easeInOutCubic, hexRgb, lookOf, otherPalette, PALETTES, PaletteCycle } from './palettes';

/** Replays the given values, then repeats the last. */
function sequence(...values: number[]): () => number {
  let i = 0;
  return () => values[Math.min(i++, values.length - 1)];
}

describe('palettes', () => {
  it('holds the ten palettes with their colours', () => {
    expect(PALETTES.map((p) => p.name)).toEqual([
      'aurora',
      'chrome',
      'brushed',
      'copper',
      'copper-soft',
      'steel-cloud',
      'emerald-glass',
      'blue-steel',
      'cyan-glass',
      'anthracite',
    ]);
    expect(hexRgb('#ff8000')).toEqual([1, 128 / 255, 0]);
    expect(PALETTES[6].accent).toEqual(hexRgb('#65d5a3'));
    expect(PALETTES[9]).toMatchObject({ flowSpeed: 0.03, shape: 2, coreSize: 1.58 });
  });

  it('eases in and out', () => {
    expect([easeInOutCubic(0), easeInOutCubic(0.5), easeInOutCubic(1)]).toEqual([0, 0.5, 1]);
    expect(easeInOutCubic(0.25)).toBeCloseTo(0.0625);
    expect(easeInOutCubic(0.75)).toBeCloseTo(0.9375);
  });

  it('blends colours in RGB and numbers linearly; the shape moves from the previous target', () => {
    const from = lookOf(PALETTES[0]);
    const half = blendLook(from, PALETTES[3], 0.5);
    expect(half.base[0]).toBeCloseTo((PALETTES[0].base[0] + PALETTES[3].base[0]) / 2);
    expect(half.flowSpeed).toBeCloseTo((0.055 + 0.052) / 2);
    expect([half.fromShape, half.toShape, half.shapeBlend]).toEqual([5, 3, 0.5]);
    const next = blendLook(half, PALETTES[1], 0.2);
    expect([next.fromShape, next.toShape]).toEqual([3, 2]);
  });

  it('never picks the palette on screen as the next one', () => {
    for (const current of [0, 4, 9]) {
      for (const r of [0, 0.3, 0.5, 0.999]) {
        const next = otherPalette(current, () => r);
        expect(next).not.toBe(current);
        expect(next).toBeGreaterThanOrEqual(0);
        expect(next).toBeLessThan(10);
      }
    }
  });
});

describe('palette cycle', () => {
  it('changes after 9..17 s, then every 20..40 s, blending over 5.5..8 s', () => {
    // Start on palette 2, first change at 9 + 0.5 x 8 = 13 s.
    const cycle = new PaletteCycle(sequence(0.2, 0.5, 0.5, 0, 0));
    expect(cycle.paletteIndex).toBe(2);
    expect(cycle.look(12999).accent).toEqual(PALETTES[2].accent);
    // At 13 s: to palette 5 (0.5 of the nine others), blend 5.5 + 0 s, next change 20 + 0 s later.
    const start = cycle.look(13000);
    expect(cycle.paletteIndex).toBe(5);
    expect(start.accent).toEqual(PALETTES[2].accent);
    const mid = cycle.look(13000 + 2750);
    expect(mid.accent[0]).toBeCloseTo((PALETTES[2].accent[0] + PALETTES[5].accent[0]) / 2);
    expect(cycle.look(18500).accent).toEqual(PALETTES[5].accent);
    expect(cycle.look(32999).accent).toEqual(PALETTES[5].accent);
    cycle.look(33000);
    expect(cycle.paletteIndex).not.toBe(5);
  });

  it('the next blend starts from the look on screen at the change', () => {
    const later = new PaletteCycle(sequence(0, 0, 0.5, 0, 0, 0, 0, 0));
    later.look(9000); // blend 5.5 s, next change at 29 s
    const atChange = later.look(29000);
    expect(atChange.accent).toEqual(PALETTES[5].accent);
    expect([atChange.fromShape, atChange.toShape]).toEqual([5, PALETTES[later.paletteIndex].shape]);
  });
});
