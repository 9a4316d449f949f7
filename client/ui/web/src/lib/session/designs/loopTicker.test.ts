// The slow ticker of the designs' endless loops: which animations it holds, how far it moves them,
// and that it lets them go again.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tickLoops } from './loopTicker';

class FakeAnimation {
  paused = false;
  constructor(
    public currentTime: number,
    readonly iterations: number,
  ) {}
  readonly effect = { getTiming: () => ({ iterations: this.iterations }) };
  pause() {
    this.paused = true;
  }
  play() {
    this.paused = false;
  }
}

describe('tickLoops', () => {
  let clock = 0;
  let shown: FakeAnimation[] = [];
  const root = { getAnimations: () => shown as unknown as Animation[] };
  const start = () => tickLoops(root, 100, () => clock);

  beforeEach(() => {
    vi.useFakeTimers();
    clock = 1000;
  });
  afterEach(() => vi.useRealTimers());

  it('holds only the endless animations and moves them on by the time passed at each tick', () => {
    const drift = new FakeAnimation(250, Infinity);
    const entrance = new FakeAnimation(40, 1);
    shown = [drift, entrance];
    const stop = start();
    expect(drift.paused).toBe(true);
    expect(entrance.paused).toBe(false);
    clock += 100;
    vi.advanceTimersByTime(100);
    expect(drift.currentTime).toBe(350);
    clock += 100;
    vi.advanceTimersByTime(100);
    expect(drift.currentTime).toBe(450);
    expect(entrance.currentTime).toBe(40);
    stop();
  });

  it('takes up loops that start later from their own time, and plays the ones it holds on stop', () => {
    const first = new FakeAnimation(0, Infinity);
    shown = [first];
    const stop = start();
    const later = new FakeAnimation(30, Infinity);
    shown = [first, later];
    clock += 100;
    vi.advanceTimersByTime(100);
    expect(later.paused).toBe(true);
    expect(later.currentTime).toBe(30);
    clock += 100;
    vi.advanceTimersByTime(100);
    expect([first.currentTime, later.currentTime]).toEqual([200, 130]);

    // A loop whose element went away is let go; the rest run on their own again.
    shown = [later];
    clock += 100;
    vi.advanceTimersByTime(100);
    stop();
    expect(later.paused).toBe(false);
    expect(first.paused).toBe(true);
    clock += 500;
    vi.advanceTimersByTime(500);
    expect(later.currentTime).toBe(230);
  });

  it('does nothing where the page cannot list its animations', () => {
    const stop = tickLoops({} as Pick<Element, 'getAnimations'>);
    expect(() => stop()).not.toThrow();
  });
});
