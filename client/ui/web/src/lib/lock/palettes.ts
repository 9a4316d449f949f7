// The Standard scene's palettes and how the scene moves from one to the next: when a change comes,
// how long its blend lasts, and the colours and values on screen at any moment of it.

export type Rgb = [number, number, number];

export interface IdlePalette {
  name: string;
  base: Rgb;
  deep: Rgb;
  accent: Rgb;
  highlight: Rgb;
  warm: Rgb;
  flowSpeed: number;
  flowScale: number;
  warp: number;
  intensity: number;
  particleSpeed: number;
  shape: number;
  shapeMix: number;
  coreSize: number;
}

/** "#rrggbb" as red, green and blue in 0..1 (sRGB). */
export function hexRgb(hex: string): Rgb {
  const n = parseInt(hex.slice(1), 16);
  return [((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}

type Row = [
  string,
  string,
  string,
  string,
  string,
  string,
  number,
  number,
  number,
  number,
  number,
  number,
  number,
  number,
];

// name, base, deep, accent, highlight, warm, flow speed, flow scale, warp, intensity, particle speed,
// shape (0 orbital, 1 sphere, 2 cosmos, 3 horizon, 4 crystal, 5 cloud), shape mix, core size
const ROWS: Row[] = [
  [
    'aurora',
    '#161a19',
    '#35413d',
    '#b7c9c3',
    '#f1f5f0',
    '#c08a4f',
    0.055,
    1.65,
    0.12,
    0.72,
    1,
    5,
    0.52,
    1.25,
  ],
  [
    'chrome',
    '#15191d',
    '#35424a',
    '#b7cbd4',
    '#f4f7f8',
    '#b88f62',
    0.045,
    1.55,
    0.085,
    0.58,
    0.75,
    2,
    0.46,
    1.36,
  ],
  [
    'brushed',
    '#171513',
    '#443a2c',
    '#d0bfa1',
    '#f3ead6',
    '#d79653',
    0.038,
    1.22,
    0.14,
    0.68,
    0.75,
    3,
    0.44,
    1.48,
  ],
  [
    'copper',
    '#1d120b',
    '#55301b',
    '#e29a56',
    '#ffdfb0',
    '#f27c3d',
    0.052,
    1.45,
    0.13,
    0.74,
    0.82,
    3,
    0.48,
    1.36,
  ],
  [
    'copper-soft',
    '#1f130b',
    '#5c341d',
    '#e0a064',
    '#ffd7a3',
    '#f0773e',
    0.046,
    1.34,
    0.16,
    0.76,
    0.72,
    3,
    0.42,
    1.52,
  ],
  [
    'steel-cloud',
    '#131819',
    '#33464c',
    '#aec1c6',
    '#e8eeee',
    '#b8a06f',
    0.036,
    1.48,
    0.09,
    0.58,
    0.62,
    5,
    0.46,
    1.58,
  ],
  [
    'emerald-glass',
    '#101b16',
    '#254a39',
    '#65d5a3',
    '#e4fff3',
    '#bcc873',
    0.042,
    1.52,
    0.11,
    0.7,
    0.72,
    5,
    0.5,
    1.5,
  ],
  [
    'blue-steel',
    '#111722',
    '#2f4666',
    '#88bde8',
    '#eaf7ff',
    '#b7a678',
    0.038,
    1.42,
    0.085,
    0.64,
    0.62,
    2,
    0.44,
    1.56,
  ],
  [
    'cyan-glass',
    '#0e1b1b',
    '#25515a',
    '#63d9dd',
    '#e7ffff',
    '#a9c989',
    0.044,
    1.46,
    0.12,
    0.68,
    0.68,
    5,
    0.48,
    1.54,
  ],
  [
    'anthracite',
    '#151616',
    '#333638',
    '#a7adae',
    '#f0f2f1',
    '#b98a5c',
    0.03,
    1.18,
    0.055,
    0.46,
    0.5,
    2,
    0.38,
    1.58,
  ],
];

export const PALETTES: readonly IdlePalette[] = ROWS.map((r) => ({
  name: r[0],
  base: hexRgb(r[1]),
  deep: hexRgb(r[2]),
  accent: hexRgb(r[3]),
  highlight: hexRgb(r[4]),
  warm: hexRgb(r[5]),
  flowSpeed: r[6],
  flowScale: r[7],
  warp: r[8],
  intensity: r[9],
  particleSpeed: r[10],
  shape: r[11],
  shapeMix: r[12],
  coreSize: r[13],
}));

export function easeInOutCubic(x: number): number {
  return x < 0.5 ? 4 * x * x * x : 1 - (-2 * x + 2) ** 3 / 2;
}

const lerp = (a: number, b: number, e: number) => a + (b - a) * e;
const lerpRgb = (a: Rgb, b: Rgb, e: number): Rgb => [
  lerp(a[0], b[0], e),
  lerp(a[1], b[1], e),
  lerp(a[2], b[2], e),
];

/** What the scene draws: the blended colours and values, and the two shapes mixed by `shapeBlend`. */
export interface SceneLook extends Omit<IdlePalette, 'name' | 'shape'> {
  fromShape: number;
  toShape: number;
  shapeBlend: number;
}

export function lookOf(palette: IdlePalette): SceneLook {
  const { name: _name, shape, ...rest } = palette;
  return { ...rest, fromShape: shape, toShape: shape, shapeBlend: 1 };
}

/** The look at eased progress `e` from `from` (what was on screen) to the palette `to`. */
export function blendLook(from: SceneLook, to: IdlePalette, e: number): SceneLook {
  return {
    base: lerpRgb(from.base, to.base, e),
    deep: lerpRgb(from.deep, to.deep, e),
    accent: lerpRgb(from.accent, to.accent, e),
    highlight: lerpRgb(from.highlight, to.highlight, e),
    warm: lerpRgb(from.warm, to.warm, e),
    flowSpeed: lerp(from.flowSpeed, to.flowSpeed, e),
    flowScale: lerp(from.flowScale, to.flowScale, e),
    warp: lerp(from.warp, to.warp, e),
    intensity: lerp(from.intensity, to.intensity, e),
    particleSpeed: lerp(from.particleSpeed, to.particleSpeed, e),
    shapeMix: lerp(from.shapeMix, to.shapeMix, e),
    coreSize: lerp(from.coreSize, to.coreSize, e),
    fromShape: from.toShape,
    toShape: to.shape,
    shapeBlend: e,
  };
}

/** A random palette index other than `current`. */
export function otherPalette(current: number, random: () => number): number {
  const pick = Math.min(PALETTES.length - 2, Math.floor(random() * (PALETTES.length - 1)));
  return pick >= current ? pick + 1 : pick;
}

/**
 * The palette cycle on the scene's own clock (milliseconds that run only while the scene is active):
 * a random palette at once, the first change 9..17 s later, each further one 20..40 s after the
 * previous, each blending over 5.5..8 s with ease-in-out-cubic progress from whatever was on screen.
 */
export class PaletteCycle {
  private index: number;
  private from: SceneLook;
  private blendStart = 0;
  private blendMs = 0;
  private nextChange: number;

  constructor(private readonly random: () => number = Math.random) {
    this.index = Math.min(PALETTES.length - 1, Math.floor(random() * PALETTES.length));
    this.from = lookOf(PALETTES[this.index]);
    this.nextChange = 9000 + random() * 8000;
  }

  get paletteIndex(): number {
    return this.index;
  }

  /** The look at scene time `ms` (which never goes back). */
  look(ms: number): SceneLook {
    if (ms >= this.nextChange) {
      this.from = this.blendAt(ms);
      this.index = otherPalette(this.index, this.random);
      this.blendStart = ms;
      this.blendMs = 5500 + this.random() * 2500;
      this.nextChange = ms + 20000 + this.random() * 20000;
    }
    return this.blendAt(ms);
  }

  private blendAt(ms: number): SceneLook {
    const progress = this.blendMs <= 0 ? 1 : Math.min(1, (ms - this.blendStart) / this.blendMs);
    return blendLook(this.from, PALETTES[this.index], easeInOutCubic(progress));
  }
}
