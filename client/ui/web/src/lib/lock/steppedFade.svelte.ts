// The lock screen overlays' fades, stepped on the lock ticker. Without a GPU each repaint of the page
// costs even for a small area, and a CSS transition repaints on every frame: a 10 s fade at 60 frames
// a second costs more than the rest of the lock screen together. The fades keep their times and
// their ease; only the steps are coarser, and they share their repaints with the other overlays'.

import type { TransitionConfig } from 'svelte/transition';
import { lockTicker, type Ticker } from './lockTicker';

/** CSS's ease-in-out curve, close enough for an opacity step. */
export function easeInOut(x: number): number {
  const t = Math.min(1, Math.max(0, x));
  return t * t * (3 - 2 * t);
}

/**
 * A fade shows at most this many steps between hidden and visible: a long fade is written only when
 * it reaches its next step, not at every tick (a 10 s fade would otherwise repaint 40 times).
 */
export const FADE_LEVELS = 12;

/** The opacity `elapsedMs` into a fade from `from` to `to` lasting `durationMs`. */
export function fadeAt(from: number, to: number, elapsedMs: number, durationMs: number): number {
  if (durationMs <= 0) return to;
  return from + (to - from) * easeInOut(elapsedMs / durationMs);
}

export class SteppedFade {
  opacity = $state(0);
  private stopTicks: (() => void) | null = null;
  private started = false;

  constructor(
    private readonly visibleOpacity: number,
    private readonly durationMs: number,
    private readonly ticker: Ticker = lockTicker,
  ) {}

  /** Fades to visible or hidden; the first call shows its state at once. */
  set(visible: boolean): void {
    const to = visible ? this.visibleOpacity : 0;
    this.stop();
    if (!this.started) {
      this.started = true;
      this.opacity = to;
      return;
    }
    const from = this.opacity;
    if (from === to) return;
    const begun = this.ticker.time();
    const grain = this.visibleOpacity / FADE_LEVELS;
    this.stopTicks = this.ticker.subscribe((wall) => {
      // It ends on the first tick at or after its time, exactly at its target.
      const elapsed = wall - begun;
      if (elapsed >= this.durationMs) {
        this.opacity = to;
        this.stop();
        return;
      }
      const stepped = Math.round(fadeAt(from, to, elapsed, this.durationMs) / grain) * grain;
      if (Math.abs(stepped - this.opacity) >= grain / 2) this.opacity = stepped;
    });
  }

  stop(): void {
    this.stopTicks?.();
    this.stopTicks = null;
  }
}

/**
 * Steps of a stepped crossfade between two full-screen pictures: each is a repaint of the whole screen
 * (about a tenth of a second of the processor without a GPU), so a change of game every 8 s costs
 * about 3 % of a core in its steps alone.
 */
export const CROSSFADE_LEVELS = 3;

/** The step a crossfade shows `t` of the way in: the first at once, the last only at its end. */
export function crossfadeLevel(t: number): number {
  if (t >= 1) return CROSSFADE_LEVELS;
  return Math.min(CROSSFADE_LEVELS - 1, Math.floor(Math.max(0, t) * (CROSSFADE_LEVELS - 1)) + 1);
}

/**
 * The incoming picture of a crossfade (a Svelte `in` transition), laid over the outgoing one, which
 * stays opaque underneath until it is removed (so the two always add up to a whole picture). Its
 * opacity is written only at CROSSFADE_LEVELS steps evenly spread over the time: the first step
 * together with its insertion and the last together with the outgoing picture's removal, so a change
 * costs as many repaints as it shows steps.
 */
export function steppedCrossfade(node: Element, { duration }: { duration: number }): TransitionConfig {
  const style = (node as HTMLElement).style;
  const computed = Number(getComputedStyle(node).opacity);
  const full = Number.isFinite(computed) ? computed : 1;
  let shown = -1;
  return {
    duration,
    tick: (t) => {
      const level = crossfadeLevel(t);
      if (level === shown) return;
      shown = level;
      style.opacity = level === CROSSFADE_LEVELS ? '' : String((full * level) / CROSSFADE_LEVELS);
    },
  };
}

/** The outgoing picture of a crossfade (a Svelte `out` transition): unchanged until it is removed. */
export function heldUnderCrossfade(_node: Element, { duration }: { duration: number }): TransitionConfig {
  return { duration };
}
