// What the screen change needs from the page: navigation, flushing pending updates, animation
// frames and the wait for the stage's content to settle.

import { goto } from '$app/navigation';
import { tick } from 'svelte';

export const STAGE_ID = 'stage-root';

export function navigateReplacing(route: string): Promise<void> {
  return goto(route, { replaceState: true });
}

export function flushUpdates(): Promise<void> {
  return tick();
}

export function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve());
    else setTimeout(resolve, 16);
  });
}

export interface SettleTiming {
  /** Longest wait for the stage's images once it is quiet. */
  imagesMs: number;
}

/**
 * Resolves once the stage has been quiet (no DOM change, no window resize) for quietMs, or after
 * maxMs at the latest; then waits for its pending images (imagesMs in all) and two frames.
 */
export function waitContentSettled(
  quietMs: number,
  maxMs: number,
  timing: SettleTiming = { imagesMs: 300 },
  frame: () => Promise<void> = nextFrame,
): Promise<void> {
  const stage = typeof document !== 'undefined' ? document.getElementById(STAGE_ID) : null;
  if (!stage || typeof MutationObserver === 'undefined') return Promise.resolve();
  return new Promise((resolve) => {
    let finished = false;
    let quietTimer: ReturnType<typeof setTimeout> | undefined;
    let width = window.innerWidth;
    let height = window.innerHeight;
    const restartQuiet = () => {
      clearTimeout(quietTimer);
      quietTimer = setTimeout(finish, quietMs);
    };
    const observer = new MutationObserver(restartQuiet);
    const watchSize = () => {
      if (finished) return;
      if (window.innerWidth !== width || window.innerHeight !== height) {
        width = window.innerWidth;
        height = window.innerHeight;
        restartQuiet();
      }
      void frame().then(watchSize);
    };
    const maxTimer = setTimeout(finish, maxMs);
    function finish() {
      if (finished) return;
      finished = true;
      observer.disconnect();
      clearTimeout(quietTimer);
      clearTimeout(maxTimer);
      void waitForImages(stage!, timing.imagesMs)
        .then(frame)
        .then(frame)
        .then(() => resolve());
    }
    observer.observe(stage, { childList: true, subtree: true, attributes: true, characterData: true });
    restartQuiet();
    void frame().then(watchSize);
  });
}

/** Waits until every unfinished image of the element has loaded or failed, at most ms in all. */
export function waitForImages(root: Element, ms: number): Promise<void> {
  const pending = [...root.querySelectorAll('img')].filter((img) => !img.complete || img.naturalWidth === 0);
  if (pending.length === 0) return Promise.resolve();
  const loads = pending.map(
    (img) =>
      new Promise<void>((resolve) => {
        img.addEventListener('load', () => resolve(), { once: true });
        img.addEventListener('error', () => resolve(), { once: true });
      }),
  );
  return Promise.race([
    Promise.all(loads).then(() => undefined),
    new Promise<void>((r) => setTimeout(r, ms)),
  ]);
}
