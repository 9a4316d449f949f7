// Command wrappers of the client store that hold no store state: each turns a failure into a
// neutral value (null, false or an empty list) and a console line, so screens see an absent result.

import type { Commands, MenuEventParticipation } from '../commands';
import type { PlaceOrderItem } from '../types';

async function orElse<T, F>(run: () => Promise<T>, fallback: F, line: string): Promise<T | F> {
  try {
    return await run();
  } catch (err) {
    console.error(line, err);
    return fallback;
  }
}

export interface PlaceOrderOutcome {
  order: unknown;
  error?: string;
}

export class ClientWrappers {
  constructor(protected readonly commands: Commands) {}

  getMemberDashboard() {
    return orElse(() => this.commands.getMemberDashboard(), null, 'Failed to load member dashboard:');
  }

  getClientMenuAsset(assetId: string) {
    return orElse(
      () => this.commands.getClientMenuAsset(assetId),
      null,
      'Failed to fetch client menu asset:',
    );
  }

  getClientBackgroundAsset(assetId: string) {
    return orElse(
      () => this.commands.getClientBackgroundAsset(assetId),
      null,
      'Failed to fetch client background asset:',
    );
  }

  resolveAppIconPath(exePath: string) {
    return orElse(() => this.commands.resolveAppIconPath(exePath), null, 'Failed to resolve app icon path:');
  }

  trackMenuAnnouncementImpression(id: string) {
    return orElse(
      () => this.commands.trackMenuAnnouncementImpression(id),
      false,
      'Failed to track announcement impression:',
    );
  }

  trackMenuAnnouncementClick(id: string) {
    return orElse(
      () => this.commands.trackMenuAnnouncementClick(id),
      false,
      'Failed to track announcement click:',
    );
  }

  trackMenuEventImpression(id: string) {
    return orElse(
      () => this.commands.trackMenuEventImpression(id),
      false,
      'Failed to track event impression:',
    );
  }

  trackMenuEventClick(id: string) {
    return orElse(() => this.commands.trackMenuEventClick(id), false, 'Failed to track event click:');
  }

  submitMenuEventParticipation(data: MenuEventParticipation) {
    return orElse(
      () => this.commands.submitMenuEventParticipation(data),
      null,
      'Failed to submit event participation:',
    );
  }

  callCashier() {
    return orElse(() => this.commands.callCashier(), false, 'Failed to call cashier:');
  }

  getProducts() {
    return orElse(() => this.commands.getProducts(), [] as unknown[], 'getProducts failed:');
  }

  async placeOrder({
    items,
    note,
  }: {
    items: PlaceOrderItem[];
    note: string | null;
  }): Promise<PlaceOrderOutcome> {
    try {
      return { order: await this.commands.placeOrder(items, note) };
    } catch (err) {
      console.error('placeOrder failed:', err);
      return { order: null, error: typeof err === 'string' ? err : String(err) };
    }
  }

  async setMemberPassword(newPassword: string, currentPassword: string | null, setupMode = false) {
    try {
      await this.commands.setMemberPasswordV2(currentPassword, newPassword, setupMode);
      return true;
    } catch (err) {
      console.error('Failed to set password:', err);
      return false;
    }
  }
}
