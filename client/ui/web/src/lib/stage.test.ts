import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { STAGE_ID, waitContentSettled } from './stage';

const frame = () => new Promise<void>((r) => setTimeout(r, 16));

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = `<div id="${STAGE_ID}"><p>page</p></div>`;
});
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

function track(promise: Promise<void>) {
  const state = { done: false };
  void promise.then(() => (state.done = true));
  return state;
}

describe('content settled', () => {
  it('ends at once without a stage', async () => {
    document.body.innerHTML = '';
    await expect(waitContentSettled(60, 450)).resolves.toBeUndefined();
  });

  it('ends after a quiet period, restarted by changes, plus two frames', async () => {
    const wait = track(waitContentSettled(60, 450, { imagesMs: 300 }, frame));
    await vi.advanceTimersByTimeAsync(50);
    document.getElementById(STAGE_ID)!.append('more');
    await vi.advanceTimersByTimeAsync(59);
    expect(wait.done).toBe(false);
    await vi.advanceTimersByTimeAsync(1 + 32);
    expect(wait.done).toBe(true);
  });

  it('ends at the maximum even while the page keeps changing', async () => {
    const wait = track(waitContentSettled(60, 450, { imagesMs: 300 }, frame));
    for (let t = 0; t < 440; t += 40) {
      document.getElementById(STAGE_ID)!.setAttribute('data-t', String(t));
      await vi.advanceTimersByTimeAsync(40);
    }
    await vi.advanceTimersByTimeAsync(10 + 32);
    expect(wait.done).toBe(true);
  });

  it('waits for unfinished images, at most 300 ms', async () => {
    const img = document.createElement('img');
    document.getElementById(STAGE_ID)!.append(img);
    const wait = track(waitContentSettled(60, 450, { imagesMs: 300 }, frame));
    await vi.advanceTimersByTimeAsync(60 + 299);
    expect(wait.done).toBe(false);
    await vi.advanceTimersByTimeAsync(1 + 32);
    expect(wait.done).toBe(true);
  });

  it('goes on as soon as the image loads', async () => {
    const img = document.createElement('img');
    document.getElementById(STAGE_ID)!.append(img);
    const wait = track(waitContentSettled(60, 450, { imagesMs: 300 }, frame));
    await vi.advanceTimersByTimeAsync(100);
    img.dispatchEvent(new Event('load'));
    await vi.advanceTimersByTimeAsync(32);
    expect(wait.done).toBe(true);
  });
});
