// The embedded campaign code hides most of the time behind a small badge: it first shows after
// 45 s, stays 12 s, goes for 4 minutes, and so on; the badge shows it at once.

export type EmbeddedQrState = 'settling' | 'visible' | 'hidden';

export const EMBEDDED_QR_MS: Record<EmbeddedQrState, number> = {
  settling: 45000,
  visible: 12000,
  hidden: 240000,
};

export class EmbeddedQrCycle {
  state = $state<EmbeddedQrState>('settling');
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly durations: Record<EmbeddedQrState, number> = EMBEDDED_QR_MS) {}

  /** Starts (or restarts) from "settling". */
  start(): void {
    this.enter('settling');
  }

  /** The badge was pressed: visible now, the cycle continuing from there. */
  showNow(): void {
    this.enter('visible');
  }

  stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private enter(state: EmbeddedQrState): void {
    this.stop();
    this.state = state;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.enter(state === 'visible' ? 'hidden' : 'visible');
    }, this.durations[state]);
  }
}
