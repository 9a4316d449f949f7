// The interface's one shared state object: the engine's reports turned into the connection state and
// the session, put together from one state class per concern (the screen change, the session clock,
// the login dialog, the idle media) plus the data several screens read (orders, persistent QR).
// Screens read the concerns through the properties below.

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
import { IdleMedia } from './idleMedia.svelte';
import { LoginDialog } from './loginDialog.svelte';
import {
  ScreenChange,
  SCREEN_CHANGE_TIMING,
  type Commit,
  type ScreenChangeTiming,
} from './screenChange.svelte';
import { serverMessages as defaultServerMessages } from './serverMessages.svelte';
import { isSessionActive, normalizeDisplayMode, numberOr0 } from './session';
import { SessionClock } from './sessionClock.svelte';
import { timeWarning as defaultTimeWarning } from './timeWarning.svelte';

export { SCREEN_CHANGE_TIMING, type ScreenChangeTiming } from './screenChange.svelte';
export { CUSTOMER_LOGIN_MS } from './loginDialog.svelte';
export { PORT_POLL_ATTEMPTS, PORT_POLL_INTERVAL_MS } from './idleMedia.svelte';

export const PREPAID_NOTICE_MS = 10000;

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
  readonly screen: ScreenChange;
  readonly clock: SessionClock;
  readonly loginDialog = new LoginDialog();
  readonly idleMedia: IdleMedia;

  hasServerAdmin = $state(false);
  /**
   * Whether `hasServerAdmin` is an answer yet: set by the first "server_sync" that carries the flag,
   * or by a failed connection attempt (then no server administrator is known). Until then nothing
   * may be decided from the flag's initial false.
   */
  serverAdminKnown = $state(false);
  displayName = $state('');
  isAdmin = $state(false);
  openOrdersMinor = $state(0);
  prepaidOrderNotice = $state.raw<PrepaidNotice | null>(null);
  persistentQr = $state.raw<PersistentQrConfig | null>(null);
  persistentQrView = $derived(this.persistentQr ?? DEFAULT_PERSISTENT_QR);

  initialConnectionResolved = false;
  private prepaidNoticeTimer: ReturnType<typeof setTimeout> | null = null;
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
    this.screen = new ScreenChange(this.commands, this.deps);
    this.clock = new SessionClock(this.deps.now);
    this.idleMedia = new IdleMedia(this.commands, bridge);
    new EngineEvents(bridge).onClientMenuData((menu) => this.applyMenu(menu));
    this.requestMenu();
  }

  /** No menu record has arrived yet, and the one request after a server sync is not made yet. */
  private firstMenuAwaited = true;

  private requestMenu(): void {
    this.commands.requestClientMenu().catch((err) => console.warn('📋 request_client_menu failed:', err));
  }

  // ---- The concerns, as screens read them -----------------------------------------------------

  get connectionState() {
    return this.screen.connectionState;
  }
  set connectionState(value: ConnectionState) {
    this.screen.connectionState = value;
  }
  get displayMode() {
    return this.screen.displayMode;
  }
  set displayMode(value: DisplayMode) {
    this.screen.displayMode = value;
  }
  get stageVisible() {
    return this.screen.stageVisible;
  }
  get stageOpacity() {
    return this.screen.stageOpacity;
  }
  get stageTransition() {
    return this.screen.stageTransition;
  }
  get transitionTarget() {
    return this.screen.transitionTarget;
  }
  set transitionTarget(value: ConnectionState | null) {
    this.screen.transitionTarget = value;
  }
  get transitionTargetMode() {
    return this.screen.transitionTargetMode;
  }
  set transitionTargetMode(value: DisplayMode | null) {
    this.screen.transitionTargetMode = value;
  }
  get pendingCommit() {
    return this.screen.pendingCommit;
  }
  get stageReadyResolve() {
    return this.screen.stageReadyResolve;
  }
  get serverSession() {
    return this.clock.serverSession;
  }
  set serverSession(value: SessionInfo | null) {
    this.clock.serverSession = value;
  }
  get runtimeElapsedSeconds() {
    return this.clock.runtimeElapsedSeconds;
  }
  set runtimeElapsedSeconds(value: number | null) {
    this.clock.runtimeElapsedSeconds = value;
  }
  get runtimeClockHms() {
    return this.clock.runtimeClockHms;
  }
  get runtimeClockUnixMs() {
    return this.clock.runtimeClockUnixMs;
  }
  get logging() {
    return this.loginDialog.logging;
  }
  get idleScreenConfig() {
    return this.idleMedia.idleScreenConfig;
  }
  get idleAssetPaths() {
    return this.idleMedia.idleAssetPaths;
  }
  set idleAssetPaths(value: ReadonlyMap<string, string>) {
    this.idleMedia.idleAssetPaths = value;
  }
  get idleGamerApps() {
    return this.idleMedia.idleGamerApps;
  }
  get isLinux() {
    return this.idleMedia.isLinux;
  }
  get idleAssetServerPort() {
    return this.idleMedia.idleAssetServerPort;
  }

  setConnectionState(target: ConnectionState, mode: DisplayMode = this.displayMode, commit?: Commit): void {
    this.screen.setConnectionState(target, mode, commit);
  }

  /** Called by a page once its content is drawn. */
  markContentReady(): void {
    this.screen.signalStageReady();
  }

  mergeRuntimeElapsed(session: SessionInfo): SessionInfo {
    return this.clock.mergeRuntimeElapsed(session);
  }

  applyRuntimeTick(elapsedSeconds: unknown, clockHms: unknown, clockUnixMs: unknown): void {
    this.clock.applyRuntimeTick(elapsedSeconds, clockHms, clockUnixMs);
  }

  openCustomerLogin(ms?: number): void {
    this.loginDialog.open(ms);
  }

  closeCustomerLogin(): void {
    this.loginDialog.close();
  }

  clearCustomerLoginTimer(): void {
    this.loginDialog.clearTimer();
  }

  syncIdleScreenAssets(config: IdleScreenConfig | null): Promise<void> {
    return this.idleMedia.sync(config);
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
    // The request at start-up finds no link when the page is up before it ("connection not ready",
    // and no menu follows): without asking again the lock screen would keep its defaults instead of
    // the cafe's attract settings until the cafe pushed a menu.
    if (this.firstMenuAwaited) {
      this.firstMenuAwaited = false;
      this.requestMenu();
    }
    const mode = normalizeDisplayMode(displayMode) ?? this.displayMode;
    const received = session ?? null;
    const commit = () => {
      this.clock.apply(received);
      if (!received) {
        this.openOrdersMinor = 0;
        this.setPrepaidNotice(null);
      }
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

  // ---- Login commands -------------------------------------------------------------------------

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

  private applyMenu(menu: ClientMenuData | null | undefined): void {
    if (!menu || typeof menu !== 'object') return;
    this.firstMenuAwaited = false;
    this.idleMedia.applyMenu(menu);
    this.persistentQr = menu.persistent_qr ?? null;
  }
}

export const clientStore = new ClientStore();
