import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RETRY_MS, playsInALoop } from './videoLoop';

// A video element in the page whose playing state the test sets: jsdom plays nothing.
type Playing = { paused: boolean; ended: boolean; currentTime: number; duration: number };

function video(play: () => Promise<void>, playing: Partial<Playing> = {}) {
  const el = document.createElement('video');
  el.loop = true;
  document.body.append(el);
  const state: Playing = { paused: true, ended: false, currentTime: 0, duration: 2, ...playing };
  for (const key of Object.keys(state) as (keyof Playing)[]) {
    Object.defineProperty(el, key, { configurable: true, get: () => state[key] });
  }
  el.play = vi.fn(() => {
    state.paused = false;
    return play();
  });
  return { el, state };
}

const atItsEnd: Partial<Playing> = { paused: true, ended: true, currentTime: 2 };

describe('playsInALoop', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    document.body.replaceChildren();
  });

  it('plays the video again when it stops at its end, without the element looping it', () => {
    const { el, state } = video(() => Promise.resolve(), atItsEnd);
    const action = playsInALoop(el);
    expect(el.loop).toBe(false);
    // "pause" and "ended" both mark the end: the first starts it, the second finds it playing.
    el.dispatchEvent(new Event('pause'));
    el.dispatchEvent(new Event('ended'));
    expect(el.play).toHaveBeenCalledTimes(1);
    // An end reported by "ended" alone, and one at the duration without the ended flag.
    Object.assign(state, { paused: true });
    el.dispatchEvent(new Event('ended'));
    Object.assign(state, { paused: true, ended: false, currentTime: 1.98 });
    el.dispatchEvent(new Event('pause'));
    expect(el.play).toHaveBeenCalledTimes(3);
    action.destroy();
    Object.assign(state, { paused: true, ended: true });
    el.dispatchEvent(new Event('ended'));
    expect(el.play).toHaveBeenCalledTimes(3);
  });

  it.each([
    ['paused half way (a slide put away)', { paused: true, ended: false, currentTime: 1 }],
    ['rewound to its start', { paused: true, ended: false, currentTime: 0 }],
    ['still playing', { paused: false, ended: false, currentTime: 2 }],
    ['of unknown length', { paused: true, ended: false, currentTime: 5, duration: NaN }],
  ])('leaves a video %s alone', (_, playing) => {
    const { el } = video(() => Promise.resolve(), playing);
    playsInALoop(el);
    el.dispatchEvent(new Event('pause'));
    expect(el.play).not.toHaveBeenCalled();
  });

  it('leaves a video taken out of the page alone', () => {
    const { el } = video(() => Promise.resolve(), atItsEnd);
    playsInALoop(el);
    el.remove();
    el.dispatchEvent(new Event('ended'));
    expect(el.play).not.toHaveBeenCalled();
  });

  it('tries a start cut short again while the video stands at its end, and only then', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const cut = () => Promise.reject(new DOMException('interrupted', 'AbortError'));
    const { el, state } = video(cut, atItsEnd);
    playsInALoop(el);
    el.dispatchEvent(new Event('ended'));
    await vi.advanceTimersByTimeAsync(0);
    expect(el.play).toHaveBeenCalledTimes(1);
    // The player's own pause lands after the start: it stands at its end again.
    Object.assign(state, { paused: true });
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    expect(el.play).toHaveBeenCalledTimes(2);
    // Cut short by a new source, which starts from its beginning by itself.
    Object.assign(state, { paused: true, ended: false, currentTime: 0 });
    await vi.advanceTimersByTimeAsync(RETRY_MS * 4);
    expect(el.play).toHaveBeenCalledTimes(2);
    expect(warn).not.toHaveBeenCalled();
  });

  it('logs a refused start and does not insist', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { el, state } = video(() => Promise.reject(new DOMException('no', 'NotAllowedError')), atItsEnd);
    playsInALoop(el);
    el.dispatchEvent(new Event('ended'));
    Object.assign(state, { paused: true });
    await vi.advanceTimersByTimeAsync(RETRY_MS * 4);
    expect(el.play).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][0])).toContain('could not start again');
  });

  it('drops a pending try when the element goes', async () => {
    const { el, state } = video(
      () => Promise.reject(new DOMException('interrupted', 'AbortError')),
      atItsEnd,
    );
    const action = playsInALoop(el);
    el.dispatchEvent(new Event('ended'));
    await vi.advanceTimersByTimeAsync(0);
    Object.assign(state, { paused: true });
    action.destroy();
    await vi.advanceTimersByTimeAsync(RETRY_MS * 4);
    expect(el.play).toHaveBeenCalledTimes(1);
  });
});
