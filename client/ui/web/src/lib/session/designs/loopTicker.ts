// The designs' endless CSS loops (drifting grids, sheens, glows, pulses) advanced by a slow ticker
// rather than by the renderer on every frame: without a GPU each frame of such a loop repaints the
// whole window, while the slow motions they draw look the same at a few steps a second.

export const LOOP_TICK_MS = 100;

type LoopRoot = Pick<Element, 'getAnimations'>;

const endless = (animation: Animation) => animation.effect?.getTiming().iterations === Infinity;

/**
 * Pauses every endless animation under `root` (those that start later too) and moves them on by
 * the elapsed time every `tickMs`; the stop function lets them run on their own again.
 */
export function tickLoops(root: LoopRoot, tickMs = LOOP_TICK_MS, now = () => performance.now()) {
  if (typeof root.getAnimations !== 'function') return () => {};
  // Only the animations still there: those of removed elements are let go.
  let held = new Map<Animation, { from: number; at: number }>();
  const tick = () => {
    const t = now();
    const current = new Map<Animation, { from: number; at: number }>();
    for (const animation of root.getAnimations({ subtree: true })) {
      if (!endless(animation)) continue;
      let entry = held.get(animation);
      if (!entry) {
        entry = { from: Number(animation.currentTime ?? 0), at: t };
        animation.pause();
      }
      current.set(animation, entry);
      animation.currentTime = entry.from + (t - entry.at);
    }
    held = current;
  };
  tick();
  const timer = setInterval(tick, tickMs);
  return () => {
    clearInterval(timer);
    for (const animation of held.keys()) animation.play();
    held.clear();
  };
}
