// The interface's side of lent game accounts. The session screen starts a game of a lending
// provider through `tryLaunch` (or `tryOwnLogin` when the customer wants their own account); the
// program lends an account, starts the game and answers, and the manager hands the started process
// to the program's watcher. A refusal becomes `denialDialog` (with the way out the server allows), a
// failure becomes `launchError` with a retry. Dialogs exist only while a session may lend games.
// The program releases lent accounts itself, when a game ends or the session does.

import { getBridge } from '../bridge';
import type { Bridge } from '../bridge-core';
import { Commands } from '../commands';
import { EngineEvents } from '../events';
import type { LicenseResponse } from '../types';

/** What the session screen passes for a game with a lending provider. */
export interface LaunchRequest {
  /** The menu app's provider key, trimmed and lower-cased. */
  providerKey: string;
  menuAppId: string | null;
  executablePath: string;
  appLabel: string;
  storeAppId: string | null;
  launchUri: string | null;
  storeUrl: string | null;
}

export interface DenialDialog {
  providerKey: string;
  /** The server's refusal code, or "own_login_disabled". */
  reasonCode: string;
  localizedMessage: string | null;
  allowUserLoginFallback: boolean;
  fallbackExecutablePath: string;
  fallbackLaunchUri: string | null;
  fallbackStoreUrl: string | null;
}

export interface LaunchError {
  providerKey: string;
  appLabel: string;
  detail: string;
  retry: () => Promise<void>;
}

type Launched = Extract<LicenseResponse, { kind: 'launched' }>;
type Denied = Extract<LicenseResponse, { kind: 'denied' }>;

function failureText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return typeof err === 'string' ? err : String(err);
}

export class GameLicenseManager {
  sessionActive = $state(false);
  denialDialog = $state.raw<DenialDialog | null>(null);
  launchError = $state.raw<LaunchError | null>(null);
  listenersInstalled = false;
  private readonly commands: Commands;
  private readonly events: EngineEvents;

  constructor(bridge: Bridge = getBridge()) {
    this.commands = new Commands(bridge);
    this.events = new EngineEvents(bridge);
  }

  /** Once per page: the program reports games whose account it has already taken back. */
  installListeners(): void {
    if (this.listenersInstalled) return;
    this.listenersInstalled = true;
    // The account is already released; nothing is shown for it.
    this.events.onGameLicenseProcessDied(() => {});
  }

  setSessionActive(flag: boolean): void {
    this.sessionActive = flag;
    if (!flag) {
      this.denialDialog = null;
      this.launchError = null;
    }
  }

  /** Lends an account of the game's provider and starts the game with it. */
  async tryLaunch(request: LaunchRequest): Promise<void> {
    try {
      const answer = await this.requestAccount(request, false);
      if (answer.kind === 'denied') {
        this.showDenial({
          providerKey: answer.provider_key,
          reasonCode: answer.reason_code,
          localizedMessage: answer.localized_message,
          allowUserLoginFallback: answer.allow_user_login_fallback,
          fallbackExecutablePath: answer.fallback_executable_path,
          fallbackLaunchUri: request.launchUri ?? null,
          fallbackStoreUrl: request.storeUrl ?? null,
        });
        return;
      }
      await this.startWatcher(answer);
    } catch (err) {
      this.showError(request, err, () => this.tryLaunch(request));
    }
  }

  /** Starts the game with the customer's own account where the server allows it. */
  async tryOwnLogin(request: LaunchRequest): Promise<void> {
    try {
      const answer = await this.requestAccount(request, true);
      if (answer.kind === 'denied') {
        if (answer.allow_user_login_fallback) {
          const exePath = answer.fallback_executable_path || request.executablePath;
          await this.commands.launchMenuApp(exePath, request.launchUri ?? null, request.storeUrl ?? null);
          return;
        }
        this.showDenial({
          providerKey: answer.provider_key,
          reasonCode: 'own_login_disabled',
          localizedMessage: answer.localized_message,
          allowUserLoginFallback: false,
          fallbackExecutablePath: '',
          fallbackLaunchUri: null,
          fallbackStoreUrl: null,
        });
        return;
      }
      await this.startWatcher(answer);
    } catch (err) {
      this.showError(request, err, () => this.tryOwnLogin(request));
    }
  }

  /** The refusal dialog's own-account button: a plain launch of the fallback. */
  async fallbackLaunch(): Promise<void> {
    const dialog = this.denialDialog;
    if (dialog && dialog.fallbackExecutablePath) {
      try {
        await this.commands.launchMenuApp(
          dialog.fallbackExecutablePath,
          dialog.fallbackLaunchUri,
          dialog.fallbackStoreUrl,
        );
      } catch (err) {
        console.error('[game_license] fallback launch failed:', err);
      }
    }
    this.closeDialog();
  }

  closeDialog(): void {
    this.denialDialog = null;
  }

  dismissLaunchError(): void {
    this.launchError = null;
  }

  async retryLaunchError(): Promise<void> {
    const held = this.launchError;
    if (!held) return;
    this.launchError = null;
    await held.retry();
  }

  /** The server took a lent account back: stop watching its game. */
  async applyRevoke(record: { license_id?: unknown } | null): Promise<void> {
    await this.commands.stopGameLicenseProcessWatcher(Number(record?.license_id));
  }

  private async requestAccount(request: LaunchRequest, preferOwnLogin: boolean): Promise<Launched | Denied> {
    const answer = await this.commands.requestGameLicense({
      providerKey: request.providerKey,
      menuAppId: request.menuAppId ?? null,
      executablePath: request.executablePath,
      appLabel: request.appLabel,
      storeAppId: request.storeAppId ?? null,
      launchUri: request.launchUri ?? null,
      preferOwnLogin,
    });
    return answer;
  }

  private async startWatcher(launched: Launched): Promise<void> {
    await this.commands.startGameLicenseProcessWatcher({
      licenseId: launched.license_id,
      leaseToken: launched.lease_token,
      processPid: launched.process_pid,
      processName: launched.watch_process_name,
      executablePath: launched.executable_path,
      heartbeatIntervalSeconds: launched.heartbeat_interval_seconds,
    });
  }

  private showDenial(dialog: DenialDialog): void {
    if (this.sessionActive) this.denialDialog = dialog;
  }

  private showError(request: LaunchRequest, err: unknown, retry: () => Promise<void>): void {
    if (!this.sessionActive) return;
    this.launchError = {
      providerKey: request.providerKey,
      appLabel: request.appLabel,
      detail: failureText(err),
      retry,
    };
  }
}

export const gameLicenseManager = new GameLicenseManager();
