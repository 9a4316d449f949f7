import { afterEach, describe, expect, it, vi } from 'vitest';
import { playsInALoop } from './videoLoop';

function video(play: () => Promise<void>): HTMLVideoElement {
  const el = document.createElement('video');
  el.loop = true;
  el.play = vi.fn(play);
  return el;
}

describe('playsInALoop', () => {
  afterEach(() => vi.restoreAllMocks());

  it('plays the video again each time it ends, without the element looping it', () => {
    const el = video(() => Promise.resolve());
    const action = playsInALoop(el);
    expect(el.loop).toBe(false);
    el.dispatchEvent(new Event('ended'));
    el.dispatchEvent(new Event('ended'));
    expect(el.play).toHaveBeenCalledTimes(2);
    action.destroy();
    el.dispatchEvent(new Event('ended'));
    expect(el.play).toHaveBeenCalledTimes(2);
  });

  it('logs a refused start but not one cut short by a new source', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const refused = video(() => Promise.reject(new DOMException('no', 'NotAllowedError')));
    playsInALoop(refused);
    refused.dispatchEvent(new Event('ended'));
    const aborted = video(() => Promise.reject(new DOMException('gone', 'AbortError')));
    playsInALoop(aborted);
    aborted.dispatchEvent(new Event('ended'));
    await vi.waitFor(() => expect(warn).toHaveBeenCalledTimes(1));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][0])).toContain('could not start again');
  });
});
