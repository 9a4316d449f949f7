import { afterEach, describe, expect, it, vi } from 'vitest';
import { AURORA_PULSE_MS, filtered, pulseAmount, runStepped } from './auroraPulse';
import { kenBurnsScale } from './gamerRules';
import { FADE_STEP_MS, fadeAt, SteppedFade } from './steppedFade.svelte';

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

describe('stepped clock', () => {
  afterEach(() => vi.useRealTimers());

  it('steps while running, keeps its place across a stop and skips hidden time', () => {
    vi.useFakeTimers();
    let now = 0;
    const seen: number[] = [];
    const clock = () => now;
    const advance = (ms: number) => {
      for (let i = 0; i < ms / 1000; i++) {
        now += 1000;
        vi.advanceTimersByTime(1000);
      }
    };
    let stop = runStepped(0, 1000, (ms) => seen.push(ms), clock);
    advance(3000);
    stop();
    advance(5000);
    expect(seen).toEqual([1000, 2000, 3000]);
    stop = runStepped(seen[seen.length - 1], 1000, (ms) => seen.push(ms), clock);
    advance(1000);
    // A late timer (a busy or throttled page) does not jump the scene ahead by more than 4 steps.
    now += 60000;
    advance(1000);
    stop();
    expect(seen.slice(3)).toEqual([4000, 8000]);
  });
});

describe('Ken Burns', () => {
  it('zooms by 1.08 + 0.045 sin(t / 6 s)', () => {
    expect(kenBurnsScale(0)).toBeCloseTo(1.08, 6);
    expect(kenBurnsScale(3000 * Math.PI)).toBeCloseTo(1.125, 6);
    expect(kenBurnsScale(9000 * Math.PI)).toBeCloseTo(1.035, 6);
  });
});

describe('stepped fade', () => {
  afterEach(() => vi.useRealTimers());

  it('shows its first state at once, then fades in steps over the whole time with its ease', () => {
    vi.useFakeTimers();
    const fade = new SteppedFade(0.55, 10000);
    fade.set(true);
    expect(fade.opacity).toBe(0.55);
    fade.set(false);
    vi.advanceTimersByTime(FADE_STEP_MS);
    expect(fade.opacity).toBeGreaterThan(0.54);
    vi.advanceTimersByTime(5000 - FADE_STEP_MS);
    expect(fade.opacity).toBeCloseTo(0.275, 6);
    vi.advanceTimersByTime(4800);
    expect(fade.opacity).toBeGreaterThan(0);
    vi.advanceTimersByTime(200);
    expect(fade.opacity).toBe(0);
    // Turned back half way: it fades from where it stands, and stops for good when asked.
    fade.set(true);
    vi.advanceTimersByTime(5000);
    fade.set(false);
    expect(fade.opacity).toBeCloseTo(0.275, 6);
    fade.stop();
    vi.advanceTimersByTime(20000);
    expect(fade.opacity).toBeCloseTo(0.275, 6);
    expect(fadeAt(0, 1, 0, 0)).toBe(1);
  });
});
