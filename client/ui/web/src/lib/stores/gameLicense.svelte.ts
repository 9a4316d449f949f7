// The interface's side of lent game accounts, as far as the frame needs it: the session flag fed by
// the runtime reports and the server's revocation. The launch paths and their dialogs build on this.

import { getBridge } from '../bridge';
import type { Bridge } from '../bridge-core';
import { Commands } from '../commands';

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

  /** The server took a lent account back: stop watching its game. */
  async applyRevoke(record: { license_id?: unknown } | null): Promise<void> {
    await this.commands.stopGameLicenseProcessWatcher(Number(record?.license_id));
  }
}

export const gameLicenseManager = new GameLicenseManager();
