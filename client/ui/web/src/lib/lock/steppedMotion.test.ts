import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  AMBIENT_DRIFT_MS,
  CINEMA_DRIFT_MS,
  driftAt,
  filtered,
  PULSE_LEVELS,
  pulseAmount,
  pulseLevel,
} from './auroraPulse';
import { runMotion, TICK_MS, Ticker } from './lockTicker';
import {
  CROSSFADE_LEVELS,
  crossfadeLevel,
  FADE_LEVELS,
  fadeAt,
  heldUnderCrossfade,
  SteppedFade,
  steppedCrossfade,
} from './steppedFade.svelte';

/** The levels a motion shows when sampled every `stepMs` over `totalMs`. */
function levelsSeen(level: (ms: number) => number, stepMs: number, totalMs: number): number[] {
  const seen: number[] = [];
  for (let ms = 0; ms <= totalMs; ms += stepMs) seen.push(level(ms));
  return seen;
}

describe('aurora pulse', () => {
  it('eases from rest to its peak in 9 s and back in the next 9 s', () => {
    const at = (ms: number) => Number(pulseAmount(ms).toFixed(4));
    expect([0, 4500, 9000, 13500, 18000, 27000].map(at)).toEqual([0, 0.5, 1, 0.5, 0, 1]);
    // Eased: slow at both ends, fastest half way.
    expect(pulseAmount(900)).toBeLessThan(0.05);
    expect(pulseAmount(8100)).toBeGreaterThan(0.95);
  });

  it('puts saturation and brightness into the colour as the CSS filters would', () => {
    // A grey keeps its hue under any saturation and only brightens.
    expect(filtered([100, 100, 100, 1], 1.25, 1.12)).toEqual([112, 112, 112, 1]);
    // At rest nothing changes; alpha is kept.
    expect(filtered([101, 213, 163, 0.22], 1, 1)).toEqual([101, 213, 163, 0.22]);
    // More saturation pulls the channels apart, clamped to 0..255.
    const [r, g, b] = filtered([101, 213, 163, 1], 1.25, 1.12);
    expect(g - r).toBeGreaterThan(213 - 101);
    expect(filtered([250, 10, 10, 1], 1.25, 1.12)[0]).toBe(255);
    expect(b).toBeGreaterThan(163);
  });
});

describe('wash drifts', () => {
  it.each([
    ['ambient', AMBIENT_DRIFT_MS],
    ['cinema', CINEMA_DRIFT_MS],
  ])('the %s wash goes from one side to the other in its time and back, eased at its turns', (_, period) => {
    const at = (ms: number) => Number(driftAt(ms, period).toFixed(4)) + 0;
    expect([0, period / 2, period, 1.5 * period, 2 * period, 3 * period].map(at)).toEqual([
      -1, 0, 1, 0, -1, 1,
    ]);
    // Slow near its turns: the first tenth of the way moves it by under a tenth of its width.
    expect(driftAt(period / 10, period) + 1).toBeLessThan(0.1);
    // A paused clock that resumes continues from the same place (no jump across periods).
    expect(driftAt(period * 7 + 10, period)).toBeCloseTo(driftAt(period + 10, period), 9);
  });
});

describe('aurora pulse steps', () => {
  it('reaches rest and peak exactly and never jumps more than one step between ticks', () => {
    expect([0, 4500, 9000, 18000].map(pulseLevel)).toEqual([0, PULSE_LEVELS / 2, PULSE_LEVELS, 0]);
    const seen = levelsSeen(pulseLevel, TICK_MS, 18000);
    for (let i = 1; i < seen.length; i++) expect(Math.abs(seen[i] - seen[i - 1])).toBeLessThanOrEqual(1);
  });

  it('is drawn again fewer than once a second on average, and at most about once a second', () => {
    const seen = levelsSeen(pulseLevel, TICK_MS, 18000);
    const changes = seen.map((v, i) => i).filter((i) => i > 0 && seen[i] !== seen[i - 1]);
    // 6 steps up and 6 down in 18 s, where a redraw every second would be 18.
    expect(changes.length).toBe(2 * PULSE_LEVELS);
    const gaps = changes.slice(1).map((at, i) => (at - changes[i]) * TICK_MS);
    expect(Math.min(...gaps)).toBeGreaterThanOrEqual(750);
  });
});

describe('lock ticker', () => {
  afterEach(() => vi.useRealTimers());

  it('ticks on the grid of the wall clock, never early after a late tick, and stops with its last listener', () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_100);
    const ticker = new Ticker();
    const seen: number[] = [];
    const stop = ticker.subscribe((wall) => seen.push(wall));
    vi.advanceTimersByTime(600);
    expect(seen).toEqual([1_000_250, 1_000_500]);
    // A busy page: the wall clock runs 630 ms ahead of the timers. The late tick comes when its timer
    // fires, and the next one is back on the grid rather than a whole period later.
    vi.setSystemTime(1_001_130);
    vi.advanceTimersByTime(300);
    expect(seen.slice(2)).toEqual([1_001_180, 1_001_250]);
    stop();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('runs a motion that keeps its place across a stop and skips hidden time', () => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
    const ticker = new Ticker();
    const seen: number[] = [];
    let stop = runMotion(0, (ms) => seen.push(ms), ticker);
    vi.advanceTimersByTime(1000);
    stop();
    vi.advanceTimersByTime(5000);
    // The first tick starts the clock.
    expect(seen).toEqual([250, 500, 750]);
    stop = runMotion(750, (ms) => seen.push(ms), ticker);
    vi.advanceTimersByTime(500);
    // A late tick (a busy or throttled page) moves the motion on by at most four ticks.
    vi.setSystemTime(Date.now() + 60000);
    vi.advanceTimersByTime(250);
    stop();
    expect(seen.slice(3)).toEqual([1000, 2000]);
  });
});

describe('stepped fade', () => {
  afterEach(() => vi.useRealTimers());

  it('shows its first state at once, then fades in at most its steps over the whole time with its ease', () => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
    const fade = new SteppedFade(0.55, 10000, new Ticker());
    fade.set(true);
    expect(fade.opacity).toBe(0.55);
    fade.set(false);
    const seen: number[] = [];
    for (let ms = 0; ms < 10000; ms += TICK_MS) {
      vi.advanceTimersByTime(TICK_MS);
      if (ms + TICK_MS === 5000) expect(fade.opacity).toBeCloseTo(0.275, 6);
      if (seen.at(-1) !== fade.opacity) seen.push(fade.opacity);
    }
    // 40 ticks, but only FADE_LEVELS changes, each down by one step, ending exactly hidden.
    expect(seen.length).toBe(FADE_LEVELS + 1);
    for (let i = 1; i < seen.length; i++) expect(seen[i - 1] - seen[i]).toBeCloseTo(0.55 / FADE_LEVELS, 6);
    expect(seen.at(-1)).toBe(0);
    // Turned back half way: it fades from where it stands, and stops for good when asked.
    fade.set(true);
    vi.advanceTimersByTime(5000);
    fade.set(false);
    expect(fade.opacity).toBeCloseTo(0.275, 6);
    fade.stop();
    vi.advanceTimersByTime(20000);
    expect(fade.opacity).toBeCloseTo(0.275, 6);
    expect(vi.getTimerCount()).toBe(0);
    expect(fadeAt(0, 1, 0, 0)).toBe(1);
  });

  it('times a fade from its call, not from the next tick', () => {
    vi.useFakeTimers();
    vi.setSystemTime(200);
    const fade = new SteppedFade(1, 700, new Ticker());
    fade.set(true);
    fade.set(false);
    vi.advanceTimersByTime(550); // ticks at 250, 500 and 750 ms: 50, 300, 550 ms into the fade
    expect(fade.opacity).toBeCloseTo(Math.round(fadeAt(1, 0, 550, 700) * FADE_LEVELS) / FADE_LEVELS, 6);
    vi.advanceTimersByTime(250);
    expect(fade.opacity).toBe(0);
  });

  it('crossfades a picture in a few steps: the first with its insertion, the last at its end', () => {
    const node = document.createElement('div');
    document.body.append(node);
    const writes: [number, string][] = [];
    let frame = 0;
    const style = node.style;
    Object.defineProperty(style, 'opacity', {
      get: () => writes.at(-1)?.[1] ?? '',
      set: (value: string) => writes.push([frame, value]),
    });
    const { tick, duration } = steppedCrossfade(node, { duration: 1400 });
    expect(duration).toBe(1400);
    for (frame = 0; frame <= 84; frame++) tick?.(frame / 84, 1 - frame / 84);
    expect(writes.length).toBe(CROSSFADE_LEVELS);
    // Evenly spread: at the start, half way and at the end (where the outgoing picture goes).
    expect(writes.map(([at]) => at)).toEqual([0, 42, 84]);
    expect(writes.map(([, opacity]) => opacity)).toEqual([String(1 / 3), String(2 / 3), '']);
    // The outgoing picture is not written at all: it stays whole under the incoming one.
    const leaving = document.createElement('div');
    expect(heldUnderCrossfade(leaving, { duration: 1400 })).toEqual({ duration: 1400 });
    node.remove();
  });

  it.each([
    [0, 1],
    [0.49, 1],
    [0.5, 2],
    [0.99, 2],
    [1, 3],
    [-0.1, 1],
    [1.2, 3],
  ])('shows step %s of the way in as level %i', (t, level) => {
    expect(crossfadeLevel(t)).toBe(level);
  });
});
