// The ordered screen change between the lock route and the session route: fade out, re-shape the
// window, apply the report's data, navigate, reveal, wait for the content, fade in. A newer change
// supersedes an older one through its token.

import type { Commands } from '../commands';
import type { ConnectionState, DisplayMode } from '../types';

export interface ScreenChangeTiming {
  fadeMs: number;
  darkMs: number;
  stageReadyMs: number;
  settleQuietMs: number;
  settleMaxMs: number;
}

export const SCREEN_CHANGE_TIMING: ScreenChangeTiming = {
  fadeMs: 400,
  darkMs: 32,
  stageReadyMs: 1200,
  settleQuietMs: 60,
  settleMaxMs: 450,
};

export interface ScreenChangeDeps {
  navigate: (route: string) => Promise<unknown>;
  flush: () => Promise<void>;
  nextFrame: () => Promise<void>;
  waitContentSettled: (quietMs: number, maxMs: number) => Promise<void>;
  timing: ScreenChangeTiming;
}

export type Commit = () => void;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class ScreenChange {
  connectionState = $state<ConnectionState>('connecting');
  displayMode = $state<DisplayMode>('Desktop');
  stageVisible = $state(true);
  stageOpacity = $state(1);
  stageTransition = $state(false);

  transitionToken = 0;
  transitionTarget: ConnectionState | null = null;
  transitionTargetMode: DisplayMode | null = null;
  pendingCommit: Commit | null = null;
  stageReadyResolve: (() => void) | null = null;

  constructor(
    private readonly commands: Commands,
    private readonly deps: ScreenChangeDeps,
  ) {}

  /** Decides whether a report needs a screen change; the commit is the report's data update. */
  setConnectionState(target: ConnectionState, mode: DisplayMode = this.displayMode, commit?: Commit): void {
    const running = this.transitionTarget !== null;
    const effectiveState = running ? this.transitionTarget! : this.connectionState;
    const effectiveMode = running ? (this.transitionTargetMode ?? this.displayMode) : this.displayMode;
    const modeChange =
      target === 'session_active' && effectiveState === 'session_active' && mode !== effectiveMode;
    if (target === effectiveState && !modeChange) {
      if (running) {
        if (commit) this.pendingCommit = commit;
      } else {
        commit?.();
      }
      return;
    }
    if (target === 'connecting') {
      this.transitionTarget = null;
      this.transitionTargetMode = null;
      this.connectionState = 'connecting';
      commit?.();
      return;
    }
    this.transitionTarget = target;
    this.transitionTargetMode = mode;
    this.pendingCommit = commit ?? null;
    this.transitionTo(target, mode, effectiveState !== 'connecting').catch((err) =>
      console.error('transition failed:', err),
    );
  }

  /** Fade out, re-shape the window, apply the data, navigate, reveal, fade in; newer changes win. */
  async transitionTo(target: ConnectionState, mode: DisplayMode, fadeOut: boolean): Promise<void> {
    const { timing, flush } = this.deps;
    const token = ++this.transitionToken;
    const latest = () => token === this.transitionToken;
    const locked = target === 'kiosk';
    const route = target === 'session_active' ? '/online' : '/idle';

    if (fadeOut) {
      this.stageTransition = true;
      this.stageOpacity = 0;
      await sleep(timing.fadeMs);
    }
    this.stageVisible = false;
    this.stageTransition = false;
    this.stageOpacity = 0;
    await flush();
    await sleep(timing.darkMs);

    this.displayMode = mode;
    try {
      await this.commands.prepareWindow(locked, mode);
    } catch (err) {
      console.error('prepare_window failed:', err);
    }
    if (!latest()) return;

    const commit = this.pendingCommit;
    this.pendingCommit = null;
    commit?.();
    const stageReady = this.armStageReady(timing.stageReadyMs);
    this.connectionState = target;
    this.deps.navigate(route).catch((err) => console.error('goto failed:', err));
    await flush();
    await stageReady;
    if (!latest()) return;

    try {
      await this.commands.revealWindow(locked, mode);
    } catch (err) {
      console.error('reveal_window failed:', err);
    }
    this.stageTransition = false;
    this.stageOpacity = 0;
    await flush();
    await this.deps.waitContentSettled(timing.settleQuietMs, timing.settleMaxMs);
    if (!latest()) return;

    this.stageVisible = true;
    this.stageTransition = true;
    await this.deps.nextFrame();
    this.stageOpacity = 1;
    await sleep(timing.fadeMs);
    if (latest()) {
      this.transitionTarget = null;
      this.transitionTargetMode = null;
    }
  }

  /** A wait that ends at the first of signalStageReady() or ms. */
  armStageReady(ms: number): Promise<void> {
    return new Promise((resolve) => {
      let ended = false;
      const end = () => {
        if (ended) return;
        ended = true;
        clearTimeout(timer);
        if (this.stageReadyResolve === end) this.stageReadyResolve = null;
        resolve();
      };
      const timer = setTimeout(end, ms);
      this.stageReadyResolve = end;
    });
  }

  signalStageReady(): void {
    this.stageReadyResolve?.();
  }
}
