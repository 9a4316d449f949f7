// The member account panel's own state while it is shown: the chosen tab, the username and
// password forms with their checks and last message, and the phone-app link code with its expiry.

import { MAKER_WEB_ORIGIN } from '../maker';

export const MEMBER_TABS = ['overview', 'wallet', 'history', 'campaigns', 'account'] as const;
export type MemberTab = (typeof MEMBER_TABS)[number];

export interface MemberAccountOps {
  setUsername(name: string): Promise<boolean>;
  setPassword(change: { currentPassword: string; newPassword: string }): Promise<boolean>;
  claimStart(): Promise<unknown>;
}

export type LinkCode =
  | { state: 'idle' }
  | { state: 'loading' }
  | { state: 'ready'; code: string; url: string }
  | { state: 'expired' }
  | { state: 'error'; text: string | null };

/** The maker's account-link address for a claim code. */
export function linkAddress(code: string): string {
  return `${MAKER_WEB_ORIGIN}/link/${encodeURIComponent(code)}`;
}

export class MemberAccountState {
  tab = $state<MemberTab>('overview');
  username = $state('');
  currentPassword = $state('');
  newPassword = $state('');
  confirmPassword = $state('');
  /** The last change's outcome: a catalogue key and whether it succeeded. */
  message = $state.raw<{ key: string; ok: boolean } | null>(null);
  changing = $state(false);
  link = $state.raw<LinkCode>({ state: 'idle' });

  private expiryTimer: ReturnType<typeof setTimeout> | null = null;
  private linkGeneration = 0;

  constructor(
    private readonly ops: MemberAccountOps,
    initialUsername = '',
  ) {
    this.username = initialUsername;
  }

  async changeUsername(): Promise<void> {
    if (this.changing) return;
    const name = this.username.trim().toLowerCase();
    if (name.length < 3) {
      this.message = { key: 'online.member.account.username_too_short', ok: false };
      return;
    }
    this.changing = true;
    try {
      const ok = await this.ops.setUsername(name);
      this.message = ok
        ? { key: 'online.member.account.username_updated', ok: true }
        : { key: 'online.member.account.update_failed', ok: false };
    } finally {
      this.changing = false;
    }
  }

  /** The passwords go as typed; only the emptiness of the current one is judged after trimming. */
  async changePassword(): Promise<void> {
    if (this.changing) return;
    let refusal: string | null = null;
    if (this.currentPassword.trim() === '') refusal = 'online.member.account.current_password_required';
    else if (this.newPassword.length < 4) refusal = 'online.member.account.password_too_short';
    else if (this.confirmPassword !== this.newPassword) refusal = 'online.member.account.password_mismatch';
    if (refusal) {
      this.message = { key: refusal, ok: false };
      return;
    }
    this.changing = true;
    try {
      const ok = await this.ops.setPassword({
        currentPassword: this.currentPassword,
        newPassword: this.newPassword,
      });
      if (ok) {
        this.currentPassword = '';
        this.newPassword = '';
        this.confirmPassword = '';
      }
      this.message = ok
        ? { key: 'online.member.account.password_updated', ok: true }
        : { key: 'online.member.account.update_failed', ok: false };
    } finally {
      this.changing = false;
    }
  }

  /** Asks for a fresh link code; a newer request or the panel's closing wins over an older answer. */
  async startLink(): Promise<void> {
    this.cancelExpiry();
    const generation = ++this.linkGeneration;
    this.link = { state: 'loading' };
    let answer: { code?: unknown; expires_in?: unknown } | null;
    try {
      answer = (await this.ops.claimStart()) as typeof answer;
    } catch (err) {
      if (generation !== this.linkGeneration) return;
      this.link = { state: 'error', text: typeof err === 'string' && err.trim() !== '' ? err : null };
      return;
    }
    if (generation !== this.linkGeneration) return;
    const code = typeof answer?.code === 'string' ? answer.code : '';
    if (code === '') {
      this.link = { state: 'error', text: null };
      return;
    }
    this.link = { state: 'ready', code, url: linkAddress(code) };
    const seconds = typeof answer?.expires_in === 'number' ? answer.expires_in : 0;
    if (seconds > 0) {
      this.expiryTimer = setTimeout(() => {
        this.expiryTimer = null;
        if (this.link.state === 'ready') this.link = { state: 'expired' };
      }, seconds * 1000);
    }
  }

  /** The panel goes away: no timer may outlive it. */
  dispose(): void {
    this.linkGeneration++;
    this.cancelExpiry();
  }

  private cancelExpiry(): void {
    if (this.expiryTimer !== null) clearTimeout(this.expiryTimer);
    this.expiryTimer = null;
  }
}
