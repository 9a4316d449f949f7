// What the lock screen does with a card UID: one login at a time, a repeated card within 10 s only
// shows its last message again, and every refusal but "cardLoginDisabled" appears as a toast.

import { t } from '../i18n.svelte';
import type { LoginAttemptResult } from '../types';
import { ScanRepeatFilter, toastDurationMs } from './cardReader';
import { cardLoginReason, loginReasonText } from './reasons';

export interface CardLoginDeps {
  cardLogin: (uid: string) => Promise<LoginAttemptResult>;
  closeCustomerLogin: () => void;
  now?: () => number;
}

export class CardLoginController {
  toastText = $state('');
  busy = $state(false);
  lastMessage: string | null = null;
  private readonly repeats: ScanRepeatFilter;
  private toastTimer: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;

  constructor(private readonly deps: CardLoginDeps) {
    this.repeats = new ScanRepeatFilter(deps.now);
  }

  async handleUid(uid: string): Promise<void> {
    if (this.busy || this.disposed) return;
    if (!this.repeats.accept(uid)) {
      if (this.lastMessage !== null) this.showToast(this.lastMessage);
      return;
    }
    this.busy = true;
    try {
      let result: LoginAttemptResult;
      try {
        result = await this.deps.cardLogin(uid);
      } catch (err) {
        console.error('cardLogin invoke failed:', err);
        this.showMessage(t('login.error.default'));
        return;
      }
      if (result?.ok === true) {
        this.repeats.clear();
        this.lastMessage = null;
        this.deps.closeCustomerLogin();
        return;
      }
      const parts = cardLoginReason(result);
      if (parts.key === 'cardLoginDisabled') {
        this.lastMessage = null;
        return;
      }
      this.showMessage(loginReasonText(parts));
    } finally {
      this.busy = false;
    }
  }

  private showMessage(text: string): void {
    this.lastMessage = text;
    this.showToast(text);
  }

  /** A new toast replaces the one on screen and restarts its time. */
  showToast(text: string): void {
    if (this.disposed) return;
    this.clearToastTimer();
    this.toastText = text;
    this.toastTimer = setTimeout(() => {
      this.toastTimer = null;
      this.toastText = '';
    }, toastDurationMs(text));
  }

  dispose(): void {
    this.disposed = true;
    this.clearToastTimer();
  }

  private clearToastTimer(): void {
    if (this.toastTimer !== null) clearTimeout(this.toastTimer);
    this.toastTimer = null;
  }
}
