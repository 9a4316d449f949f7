// The interface's side of lent game accounts, as far as the frame needs it: the session flag fed by
// the runtime reports and the server's revocation. The launch paths and their dialogs build on this.

import { getBridge } from '../bridge';
import type { Bridge } from '../bridge-core';
import { Commands } from '../commands';

/** What the session screen passes to launch a game through a lent account. */
export interface GameLaunchRequest {
  providerKey: string;
  menuAppId: string;
  executablePath: string;
  appLabel: string;
  storeAppId: string | null;
  launchUri: string | null;
  storeUrl: string | null;
}

export class GameLicenseManager {
  sessionActive = $state(false);
  denialDialog = $state.raw<Record<string, unknown> | null>(null);
  launchError = $state.raw<Record<string, unknown> | null>(null);
  private readonly commands: Commands;

  constructor(bridge: Bridge = getBridge()) {
    this.commands = new Commands(bridge);
  }

  setSessionActive(flag: boolean): void {
    this.sessionActive = flag;
    if (!flag) {
      this.denialDialog = null;
      this.launchError = null;
    }
  }

  // The launch paths are filled in with the game-account work; until then a refusal or a failure
  // still reaches the dialogs so the session screen can be built against them.
  installListeners(): void {}

  async tryLaunch(request: GameLaunchRequest): Promise<void> {
    await this.request(request, false, () => this.tryLaunch(request));
  }

  async tryOwnLogin(request: GameLaunchRequest): Promise<void> {
    await this.request(request, true, () => this.tryOwnLogin(request));
  }

  async fallbackLaunch(): Promise<void> {
    const dialog = this.denialDialog;
    this.denialDialog = null;
    const exePath = typeof dialog?.fallbackExecutablePath === 'string' ? dialog.fallbackExecutablePath : '';
    if (exePath === '') return;
    const uri = typeof dialog?.fallbackLaunchUri === 'string' ? dialog.fallbackLaunchUri : null;
    const store = typeof dialog?.fallbackStoreUrl === 'string' ? dialog.fallbackStoreUrl : null;
    await this.commands
      .launchMenuApp(exePath, uri, store)
      .catch((err) => console.error('[game_license] fallback launch failed:', err));
  }

  closeDialog(): void {
    this.denialDialog = null;
  }

  dismissLaunchError(): void {
    this.launchError = null;
  }

  retryLaunchError(): void {
    const error = this.launchError;
    if (!error) return;
    this.launchError = null;
    if (typeof error.retry === 'function') void (error.retry as () => Promise<void>)();
  }

  private async request(request: GameLaunchRequest, preferOwnLogin: boolean, retry: () => Promise<void>) {
    try {
      const answer = await this.commands.requestGameLicense({
        providerKey: request.providerKey,
        menuAppId: request.menuAppId,
        executablePath: request.executablePath,
        appLabel: request.appLabel,
        storeAppId: request.storeAppId,
        launchUri: request.launchUri,
        preferOwnLogin,
      });
      if (answer?.kind === 'denied' && this.sessionActive) {
        this.denialDialog = {
          providerKey: answer.provider_key,
          reasonCode: preferOwnLogin ? 'own_login_disabled' : answer.reason_code,
          localizedMessage: answer.localized_message,
          allowUserLoginFallback: preferOwnLogin ? false : answer.allow_user_login_fallback,
          fallbackExecutablePath: preferOwnLogin ? '' : answer.fallback_executable_path,
          fallbackLaunchUri: preferOwnLogin ? null : request.launchUri,
          fallbackStoreUrl: preferOwnLogin ? null : request.storeUrl,
        };
      }
    } catch (err) {
      if (this.sessionActive) {
        this.launchError = {
          providerKey: request.providerKey,
          appLabel: request.appLabel,
          detail: err instanceof Error ? err.message : String(err),
          retry,
        };
      }
    }
  }

  /** The server took a lent account back: stop watching its game. */
  async applyRevoke(record: { license_id?: unknown } | null): Promise<void> {
    await this.commands.stopGameLicenseProcessWatcher(Number(record?.license_id));
  }
}

export const gameLicenseManager = new GameLicenseManager();
