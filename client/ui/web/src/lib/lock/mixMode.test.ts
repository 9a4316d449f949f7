import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { keptMixMode, MixRotation, mixCandidates, mixIntervalMs, nextMixMode } from './mixMode.svelte';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('mix rules', () => {
  it.each([
    [{}, true, true, ['Standard', 'Media']],
    [{ mix_modes: [] }, false, true, ['Standard']],
    [{ mix_modes: ['Gamer', 'Media', 'Standard'] }, true, true, ['Gamer', 'Media', 'Standard']],
    [{ mix_modes: ['Gamer'] }, true, false, []],
    [{ mix_modes: ['Media', 'Mix', 'Other', 'Media'] }, true, false, ['Media']],
  ])('candidates of %j (media %s, games %s) are %j', (config, media, games, expected) => {
    expect(mixCandidates(config, media, games)).toEqual(expected);
  });

  it.each([
    [undefined, 60000],
    [0, 60000],
    [5, 15000],
    [15, 15000],
    [90, 90000],
  ])('interval %s seconds switches every %i ms', (secs, ms) => {
    expect(mixIntervalMs({ mix_interval_secs: secs })).toBe(ms);
  });

  it('the next mode is never the current one while another exists', () => {
    for (const r of [0, 0.5, 0.999]) {
      expect(nextMixMode(['Standard', 'Media', 'Gamer'], 'Media', () => r)).not.toBe('Media');
    }
    expect(nextMixMode(['Standard'], 'Standard')).toBe('Standard');
    expect(keptMixMode(['Media', 'Gamer'], 'Gamer')).toBe('Gamer');
    expect(keptMixMode(['Media', 'Gamer'], 'Standard')).toBe('Media');
    expect(keptMixMode([], 'Gamer')).toBe('Standard');
  });
});

describe('mix rotation', () => {
  it('fades out at each interval and comes back 700 ms later on another mode', async () => {
    const mix = new MixRotation(() => 0);
    mix.configure(['Standard', 'Media'], 15000);
    expect([mix.mode, mix.hidden]).toEqual(['Standard', false]);
    await vi.advanceTimersByTimeAsync(14999);
    expect(mix.hidden).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect([mix.mode, mix.hidden]).toEqual(['Standard', true]);
    await vi.advanceTimersByTimeAsync(700);
    expect([mix.mode, mix.hidden]).toEqual(['Media', false]);
    await vi.advanceTimersByTimeAsync(15700);
    expect(mix.mode).toBe('Standard');
    mix.stop();
  });

  it('one candidate never switches; a new list keeps a mode still listed and restarts the timer', async () => {
    const mix = new MixRotation(() => 0);
    mix.configure([], 15000);
    await vi.advanceTimersByTimeAsync(60000);
    expect([mix.mode, mix.hidden]).toEqual(['Standard', false]);

    mix.configure(['Media', 'Gamer'], 15000);
    expect(mix.mode).toBe('Media');
    await vi.advanceTimersByTimeAsync(10000);
    mix.configure(['Gamer', 'Media'], 15000);
    expect(mix.mode).toBe('Media');
    await vi.advanceTimersByTimeAsync(10000);
    expect(mix.hidden).toBe(false);
    await vi.advanceTimersByTimeAsync(5700);
    expect(mix.mode).toBe('Gamer');
    mix.stop();
    await vi.advanceTimersByTimeAsync(60000);
    expect(mix.mode).toBe('Gamer');
  });
});
