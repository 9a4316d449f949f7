// The lock screen overlays' fades, set a few times a second. Without a GPU each repaint of the page
// costs even for a small area, and a CSS transition repaints on every frame: a 10 s fade at 60 frames
// a second costs more than the rest of the lock screen together. The fades keep their times and
// their ease; only the steps are coarser.

/** How often a running fade is set. */
export const FADE_STEP_MS = 200;

/** CSS's ease-in-out curve, close enough for an opacity step. */
export function easeInOut(x: number): number {
  const t = Math.min(1, Math.max(0, x));
  return t * t * (3 - 2 * t);
}

/** The opacity `elapsedMs` into a fade from `from` to `to` lasting `durationMs`. */
export function fadeAt(from: number, to: number, elapsedMs: number, durationMs: number): number {
  if (durationMs <= 0) return to;
  return from + (to - from) * easeInOut(elapsedMs / durationMs);
}

export class SteppedFade {
  opacity = $state(0);
  private timer: ReturnType<typeof setInterval> | null = null;
  private started = false;

  constructor(
    private readonly visibleOpacity: number,
    private readonly durationMs: number,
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
    let elapsed = 0;
    this.timer = setInterval(() => {
      elapsed += FADE_STEP_MS;
      this.opacity = fadeAt(from, to, elapsed, this.durationMs);
      if (elapsed >= this.durationMs) this.stop();
    }, FADE_STEP_MS);
  }

  stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }
}
