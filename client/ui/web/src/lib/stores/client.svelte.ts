// The interface's one shared state: the engine's reports turned into the connection state, the
// session's time figures between reports, the idle media and menu-derived data, and the ordered
// screen change between the lock route and the session route.

import type { Bridge } from '../bridge-core';
import { getBridge } from '../bridge';
import { Commands } from '../commands';
import { EngineEvents } from '../events';
import { DEFAULT_PERSISTENT_QR } from '../maker';
import { flushUpdates, navigateReplacing, nextFrame, waitContentSettled } from '../stage';
import type {
  ClientMenuData,
  ConnectionState,
  DisplayMode,
  IdleScreenConfig,
  LoginAttemptResult,
  PersistentQrConfig,
  PrepaidOrderDeducted,
  SessionInfo,
} from '../types';
import { ClientWrappers } from './clientWrappers';
import { serverMessages as defaultServerMessages } from './serverMessages.svelte';
import {
  extractGamerApps,
  isSessionActive,
  normalizeDisplayMode,
  numberOr0,
  sessionKey,
  sessionTicks,
  type GamerApp,
} from './session';
import { timeWarning as defaultTimeWarning } from './timeWarning.svelte';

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

export const CUSTOMER_LOGIN_MS = 60000;
export const PREPAID_NOTICE_MS = 10000;
export const PORT_POLL_ATTEMPTS = 30;
export const PORT_POLL_INTERVAL_MS = 200;

export interface ClientStoreDeps {
  bridge: Bridge;
  serverMessages: { clear(): void };
  timeWarning: { reset(): void };
  navigate: (route: string) => Promise<unknown>;
  flush: () => Promise<void>;
  nextFrame: () => Promise<void>;
  waitContentSettled: (quietMs: number, maxMs: number) => Promise<void>;
  now: () => number;
  timing: ScreenChangeTiming;
}

export interface PrepaidNotice {
  amountMinor: number;
  seconds: number;
  currency: string;
}

type Commit = () => void;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// The last menu record the game-mode page applied; read by both session screens at start.
let lastClientMenu: ClientMenuData | null = null;
export const getLastClientMenu = () => lastClientMenu;
export const setLastClientMenu = (menu: ClientMenuData | null) => {
  lastClientMenu = menu;
};
export const clearLastClientMenu = () => {
  lastClientMenu = null;
};

export class ClientStore extends ClientWrappers {
  connectionState = $state<ConnectionState>('connecting');
  displayMode = $state<DisplayMode>('Desktop');
  serverSession = $state.raw<SessionInfo | null>(null);
  runtimeElapsedSeconds = $state<number | null>(null);
  runtimeClockHms = $state('00:00:00');
  runtimeClockUnixMs = $state<number | null>(null);
  hasServerAdmin = $state(false);
  /**
   * Whether `hasServerAdmin` is an answer yet: set by the first "server_sync" that carries the flag,
   * or by a failed connection attempt (then no server administrator is known). Until then nothing
   * may be decided from the flag's initial false.
   */
  serverAdminKnown = $state(false);
  displayName = $state('');
  isAdmin = $state(false);
  logging = $state(false);
  openOrdersMinor = $state(0);
  prepaidOrderNotice = $state.raw<PrepaidNotice | null>(null);
  idleScreenConfig = $state.raw<IdleScreenConfig | null>(null);
  idleAssetPaths = $state.raw<Record<string, string>>({});
  idleGamerApps = $state.raw<GamerApp[]>([]);
  persistentQr = $state.raw<PersistentQrConfig | null>(null);
  isLinux = $state(false);
  stageVisible = $state(true);
  stageOpacity = $state(1);
  stageTransition = $state(false);
  persistentQrView = $derived(this.persistentQr ?? DEFAULT_PERSISTENT_QR);

  transitionToken = 0;
  transitionTarget: ConnectionState | null = null;
  transitionTargetMode: DisplayMode | null = null;
  pendingCommit: Commit | null = null;
  stageReadyResolve: (() => void) | null = null;
  initialConnectionResolved = false;
  lastElapsedTickUnixMs: number | null = null;
  idleAssetServerPort = 0;
  private customerLoginTimer: ReturnType<typeof setTimeout> | null = null;
  private prepaidNoticeTimer: ReturnType<typeof setTimeout> | null = null;
  private idleSyncInProgress = false;
  private pendingIdleConfig: IdleScreenConfig | null = null;
  private readonly deps: ClientStoreDeps;

  constructor(deps: Partial<ClientStoreDeps> = {}) {
    const bridge = deps.bridge ?? getBridge();
    super(new Commands(bridge));
    this.deps = {
      bridge,
      serverMessages: deps.serverMessages ?? defaultServerMessages,
      timeWarning: deps.timeWarning ?? defaultTimeWarning,
      navigate: deps.navigate ?? navigateReplacing,
      flush: deps.flush ?? flushUpdates,
      nextFrame: deps.nextFrame ?? nextFrame,
      waitContentSettled: deps.waitContentSettled ?? ((quiet, max) => waitContentSettled(quiet, max)),
      now: deps.now ?? Date.now,
      timing: deps.timing ?? SCREEN_CHANGE_TIMING,
    };
    this.initPlatform();
    new EngineEvents(bridge).onClientMenuData((menu) => this.applyMenu(menu));
    this.commands.requestClientMenu().catch((err) => console.warn('📋 request_client_menu failed:', err));
  }

  // ---- Screen changes -------------------------------------------------------------------------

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

  /** Called by a page once its content is drawn. */
  markContentReady(): void {
    this.signalStageReady();
  }

  // ---- Engine reports -------------------------------------------------------------------------

  setConnectingState(): void {
    this.setConnectionState('connecting');
  }

  setConnectionFailedState(): void {
    this.serverAdminKnown = true;
    if (this.initialConnectionResolved) return;
    this.serverSession = null;
    this.setConnectionState('kiosk');
  }

  applyServerRuntimeSync(
    kioskMode: unknown,
    session: SessionInfo | null | undefined,
    displayMode: unknown,
    hasServerAdmin: unknown,
    displayName: unknown,
  ): void {
    if (typeof displayName === 'string' && displayName !== '') this.displayName = displayName;
    if (typeof hasServerAdmin === 'boolean') {
      this.hasServerAdmin = hasServerAdmin;
      this.serverAdminKnown = true;
    }
    this.initialConnectionResolved = true;
    const mode = normalizeDisplayMode(displayMode) ?? this.displayMode;
    const received = session ?? null;
    const commit = () => {
      if (received) {
        this.serverSession = this.mergeRuntimeElapsed(received);
      } else {
        this.serverSession = null;
        this.runtimeElapsedSeconds = null;
        this.lastElapsedTickUnixMs = null;
        this.openOrdersMinor = 0;
        this.setPrepaidNotice(null);
      }
      if (received?.last_ping) this.runtimeClockUnixMs = Number(received.last_ping) * 1000;
    };
    if (isSessionActive(received)) {
      this.setConnectionState('session_active', mode, commit);
      return;
    }
    clearLastClientMenu();
    this.deps.serverMessages.clear();
    this.deps.timeWarning.reset();
    if (kioskMode !== true) {
      this.setConnectionState('session_active', mode, commit);
      return;
    }
    // The computer is locked again, however the session ended: an administrator's unlock ends with
    // it, so the next customer never gets the administrator settings.
    this.setConnectionState('kiosk', mode, () => {
      this.isAdmin = false;
      commit();
    });
  }

  /** The received record with its elapsed time never running back within one session. */
  mergeRuntimeElapsed(session: SessionInfo): SessionInfo {
    const stored = sessionKey(this.serverSession);
    const same = stored !== '' && stored === sessionKey(session);
    const reported = Math.max(0, Math.floor(numberOr0(session.used_seconds)));
    const elapsed =
      same && this.runtimeElapsedSeconds !== null ? Math.max(this.runtimeElapsedSeconds, reported) : reported;
    const total = numberOr0(session.total_seconds);
    const remaining = total > 0 ? Math.max(0, total - elapsed) : session.remaining_seconds;
    this.runtimeElapsedSeconds = elapsed;
    return { ...session, used_seconds: elapsed, remaining_seconds: remaining };
  }

  applyRuntimeTick(elapsedSeconds: unknown, clockHms: unknown, clockUnixMs: unknown): void {
    const now =
      typeof clockUnixMs === 'number' && Number.isFinite(clockUnixMs) && clockUnixMs > 0
        ? Math.floor(clockUnixMs)
        : this.deps.now();
    const reported = Math.max(0, Math.floor(numberOr0(elapsedSeconds)));
    let value = reported;
    const session = this.serverSession;
    if (
      isSessionActive(session) &&
      this.runtimeElapsedSeconds !== null &&
      reported < this.runtimeElapsedSeconds
    ) {
      const last = this.lastElapsedTickUnixMs;
      const step = last === null ? 0 : Math.min(5, Math.max(0, Math.floor((now - last) / 1000)));
      value = sessionTicks(session) ? this.runtimeElapsedSeconds + step : this.runtimeElapsedSeconds;
    }
    this.runtimeElapsedSeconds = value;
    const hms = typeof clockHms === 'string' ? clockHms.trim() : '';
    this.runtimeClockHms = hms === '' ? '00:00:00' : hms;
    this.runtimeClockUnixMs = now;
    this.lastElapsedTickUnixMs = now;
    if (session) {
      const total = numberOr0(session.total_seconds);
      this.serverSession = {
        ...session,
        used_seconds: value,
        remaining_seconds: total > 0 ? Math.max(0, total - value) : session.remaining_seconds,
      };
    }
  }

  /** The engine locked the computer: whoever had unlocked it as administrator no longer has. */
  handleEngineLock(locked: unknown): void {
    if (locked === true) this.isAdmin = false;
  }

  handleOpenOrdersTotal(value: unknown): void {
    this.openOrdersMinor = numberOr0(value);
  }

  handlePrepaidOrderDeducted(data: PrepaidOrderDeducted | null | undefined): void {
    this.setPrepaidNotice({
      amountMinor: numberOr0(data?.amount_minor),
      seconds: numberOr0(data?.seconds),
      currency: typeof data?.currency === 'string' ? data.currency : '',
    });
  }

  private setPrepaidNotice(notice: PrepaidNotice | null): void {
    if (this.prepaidNoticeTimer !== null) clearTimeout(this.prepaidNoticeTimer);
    this.prepaidNoticeTimer = null;
    this.prepaidOrderNotice = notice;
    if (notice) {
      this.prepaidNoticeTimer = setTimeout(() => {
        this.prepaidNoticeTimer = null;
        this.prepaidOrderNotice = null;
      }, PREPAID_NOTICE_MS);
    }
  }

  // ---- Login dialog and login commands --------------------------------------------------------

  openCustomerLogin(ms = CUSTOMER_LOGIN_MS): void {
    this.clearCustomerLoginTimer();
    this.logging = true;
    this.customerLoginTimer = setTimeout(() => this.closeCustomerLogin(), ms);
  }

  closeCustomerLogin(): void {
    this.clearCustomerLoginTimer();
    this.logging = false;
  }

  clearCustomerLoginTimer(): void {
    if (this.customerLoginTimer !== null) clearTimeout(this.customerLoginTimer);
    this.customerLoginTimer = null;
  }

  /** A successful login decides the administrator flag: a customer's login never keeps it. */
  async userLogin(username: string, password: string): Promise<LoginAttemptResult> {
    const result = await this.commands.userLogin(username, password);
    if (result?.ok === true) this.isAdmin = result.isAdmin === true;
    return result;
  }

  async cardLogin(uid: string): Promise<LoginAttemptResult> {
    const result = await this.commands.cardLogin(uid);
    if (result?.ok === true) this.isAdmin = false;
    return result;
  }

  async userLogout(): Promise<void> {
    this.closeCustomerLogin();
    this.isAdmin = false;
    await this.commands.userLogout();
  }

  async setMemberUsername(name: string): Promise<boolean> {
    try {
      await this.commands.setMemberUsername(name);
    } catch (err) {
      console.error('Failed to set username:', err);
      return false;
    }
    const session = this.serverSession;
    if (session?.member) {
      this.serverSession = { ...session, member: { ...session.member, username: name.trim().toLowerCase() } };
    }
    return true;
  }

  async refreshOpenOrdersTotal(): Promise<void> {
    try {
      this.openOrdersMinor = numberOr0(await this.commands.getOpenOrdersTotal());
    } catch (err) {
      console.error('Failed to load open orders total:', err);
    }
  }

  // ---- Idle media and menu-derived data -------------------------------------------------------

  async syncIdleScreenAssets(config: IdleScreenConfig | null): Promise<void> {
    this.idleScreenConfig = config;
    const items = Array.isArray(config?.items) ? config.items : [];
    if (!config?.enabled || items.length === 0) {
      this.pendingIdleConfig = null;
      this.idleAssetPaths = {};
      return;
    }
    if (this.idleSyncInProgress) {
      this.pendingIdleConfig = config;
      return;
    }
    this.idleSyncInProgress = true;
    try {
      const refs = items.map((item) => ({
        assetId: item.asset_id,
        checksum: item.checksum ?? '',
        mime: item.mime ?? '',
      }));
      const answered = await this.commands.syncIdleScreenAssets(refs);
      const mimeOf = new Map(items.map((item) => [item.asset_id, item.mime ?? '']));
      const next: Record<string, string> = {};
      for (const entry of Array.isArray(answered) ? answered : []) {
        if (typeof entry?.assetId !== 'string' || typeof entry.localPath !== 'string') continue;
        next[entry.assetId] = this.idleMediaUrl(entry.localPath, mimeOf.get(entry.assetId) ?? '');
      }
      for (const url of Object.values(this.idleAssetPaths)) {
        if (url.startsWith('blob:')) URL.revokeObjectURL(url);
      }
      this.idleAssetPaths = next;
    } catch (err) {
      console.error('Failed to sync idle screen assets:', err);
    } finally {
      this.idleSyncInProgress = false;
      const pending = this.pendingIdleConfig;
      this.pendingIdleConfig = null;
      if (pending) await this.syncIdleScreenAssets(pending);
    }
  }

  private idleMediaUrl(localPath: string, mime: string): string {
    if (this.isLinux && mime.startsWith('video/') && this.idleAssetServerPort > 0) {
      const name = localPath.split(/[\\/]/).pop() ?? '';
      return `http://127.0.0.1:${this.idleAssetServerPort}/${encodeURIComponent(name)}`;
    }
    return this.deps.bridge.convertFileSrc(localPath);
  }

  private applyMenu(menu: ClientMenuData | null | undefined): void {
    if (!menu || typeof menu !== 'object') return;
    if (menu.idle_screen) void this.syncIdleScreenAssets(menu.idle_screen);
    this.idleGamerApps = extractGamerApps(menu.categories);
    this.persistentQr = menu.persistent_qr ?? null;
  }

  private initPlatform(): void {
    this.isLinux = this.deps.bridge.platform() === 'linux';
    if (this.isLinux) void this.pollIdleAssetServerPort();
  }

  private async pollIdleAssetServerPort(): Promise<void> {
    for (let attempt = 0; attempt < PORT_POLL_ATTEMPTS; attempt++) {
      if (attempt > 0) await sleep(PORT_POLL_INTERVAL_MS);
      try {
        const port = await this.commands.getIdleAssetServerPort();
        if (typeof port === 'number' && port > 0) {
          this.idleAssetServerPort = port;
          return;
        }
      } catch {
        // Asked again on the next round.
      }
    }
  }
}

export const clientStore = new ClientStore();
