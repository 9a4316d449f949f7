// The lock screen's one clock for its stepped motion. Without a GPU every repaint costs a few
// milliseconds however small it is, and one of the full screen about a tenth of a second: the pulse,
// the fades and the clock's colon all step on the same ticks, aligned to the wall clock, so
// that the changes due at one moment share one repaint, and a slow motion is drawn again only when it
// has moved by a visible step.

/** The ticks' period: four a second, on the quarter seconds of the wall clock. */
export const TICK_MS = 250;

type TickListener = (wallMs: number) => void;

export class Ticker {
  private readonly listeners = new Set<TickListener>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private due = 0;

  constructor(
    private readonly periodMs: number = TICK_MS,
    private readonly now: () => number = () => Date.now(),
  ) {}

  /** The ticker's clock, in wall-clock milliseconds. */
  time(): number {
    return this.now();
  }

  /** Calls `listener` at every tick until the answer is called; the ticks run while anyone listens. */
  subscribe(listener: TickListener): () => void {
    this.listeners.add(listener);
    if (this.timer === null) this.schedule(this.now());
    return () => {
      this.listeners.delete(listener);
      if (this.listeners.size === 0 && this.timer !== null) {
        clearTimeout(this.timer);
        this.timer = null;
      }
    };
  }

  private schedule(from: number): void {
    // The next grid point after `from`; a tick that fired late does not make the next one early.
    this.due = (Math.floor(from / this.periodMs) + 1) * this.periodMs;
    this.timer = setTimeout(() => this.fire(), Math.max(0, this.due - this.now()));
  }

  private fire(): void {
    const wall = Math.max(this.now(), this.due);
    for (const listener of [...this.listeners]) listener(wall);
    if (this.listeners.size > 0) this.schedule(wall);
    else this.timer = null;
  }
}

export const lockTicker = new Ticker();

/**
 * Advances a clock on `ticker` while the page is visible, calling `onTick` with the time run so far at
 * every tick; the clock starts at `startMs`, so it keeps its place across stops. A late tick (a busy or
 * throttled page) moves it on by at most four periods. Answers the stop.
 */
export function runMotion(
  startMs: number,
  onTick: (elapsedMs: number) => void,
  ticker: Ticker = lockTicker,
): () => void {
  let elapsed = startMs;
  let last: number | null = null;
  return ticker.subscribe((wall) => {
    if (last !== null && (typeof document === 'undefined' || !document.hidden)) {
      elapsed += Math.min(wall - last, 4 * TICK_MS);
      onTick(elapsed);
    }
    last = wall;
  });
}

/**
 * A value in -1..1 or 0..1 put on a grid of `levels` steps per unit: a motion drawn only at these
 * levels is drawn again only when it has moved by one, and still reaches its ends exactly.
 */
export function levelOf(value: number, levels: number): number {
  return Math.round(value * levels);
}
