// The brand word wandering over the Standard scene: shown on becoming active, faded out 5.5 s later,
// moved to a new random spot 1.7 s after that and faded in again, then faded out 9..14 s later.

export const GHOST_FIRST_MS = 5500;
export const GHOST_MOVE_MS = 1700;
/** The word's fade in or out; it moves only once hidden, 1.7 s after a fade out begins. */
export const GHOST_FADE_MS = 1600;
/** The word's opacity while shown: a faint ghost. */
export const GHOST_OPACITY = 0.18;

export class BrandGhost {
  shown = $state(false);
  /** Centre in percent of the width (24..76) and height (30..68). */
  x = $state(50);
  y = $state(48);
  private timer: ReturnType<typeof setTimeout> | null = null;
  private active = false;

  constructor(private readonly random: () => number = Math.random) {
    this.place();
  }

  setActive(active: boolean): void {
    if (active === this.active) return;
    this.active = active;
    this.stop();
    this.shown = active;
    if (active) this.fadeOutAfter(GHOST_FIRST_MS);
  }

  dispose(): void {
    this.active = false;
    this.stop();
  }

  private place(): void {
    this.x = 24 + this.random() * 52;
    this.y = 30 + this.random() * 38;
  }

  private fadeOutAfter(ms: number): void {
    this.timer = setTimeout(() => {
      this.shown = false;
      this.timer = setTimeout(() => {
        this.place();
        this.shown = true;
        this.fadeOutAfter(9000 + this.random() * 5000);
      }, GHOST_MOVE_MS);
    }, ms);
  }

  private stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
