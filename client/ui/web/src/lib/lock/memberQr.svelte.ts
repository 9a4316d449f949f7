// The phone login in the login dialog: a QR code the member scans with the phone application, which
// approves the login on the server. The code is polled until approved, expired or refused.

import { t } from '../i18n.svelte';
import { MAKER_WEB_ORIGIN } from '../maker';

export type MemberQrState = 'loading' | 'qr' | 'approved' | 'expired' | 'error';

export interface MemberQrDeps {
  start: () => Promise<unknown>;
  poll: (pollToken: string) => Promise<unknown>;
}

export const MEMBER_QR_POLL_MS = 5000;
export const MEMBER_QR_RETRY_MS = 1500;
export const MEMBER_QR_MAX_RETRIES = 6;

/** The text the phone application reads from the code. */
export function memberQrText(pollToken: string): string {
  return `${MAKER_WEB_ORIGIN}/q/${encodeURIComponent(pollToken)}`;
}

function failureText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

export class MemberQrLogin {
  state = $state<MemberQrState>('loading');
  error = $state('');
  qrText = $state('');
  private token = '';
  private retries = 0;
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private expiryTimer: ReturnType<typeof setTimeout> | null = null;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private generation = 0;

  constructor(private readonly deps: MemberQrDeps) {}

  /** A fresh code (on mount and from the refresh button). */
  async start(): Promise<void> {
    this.stopTimers();
    const generation = ++this.generation;
    this.state = 'loading';
    this.error = '';
    this.token = '';
    let answer: unknown;
    try {
      answer = await this.deps.start();
    } catch (err) {
      if (generation === this.generation) this.startFailed(failureText(err));
      return;
    }
    if (generation !== this.generation) return;
    const record = (answer ?? {}) as { poll_token?: unknown; expires_in?: unknown };
    this.token = typeof record.poll_token === 'string' ? record.poll_token : '';
    const expiresIn = typeof record.expires_in === 'number' ? record.expires_in : 0;
    this.qrText = memberQrText(this.token);
    this.state = 'qr';
    this.retries = 0;
    this.pollTimer = setInterval(() => void this.pollOnce(), MEMBER_QR_POLL_MS);
    if (expiresIn > 0) {
      this.expiryTimer = setTimeout(() => {
        this.stopTimers();
        if (this.state === 'qr') this.state = 'expired';
      }, expiresIn * 1000);
    }
  }

  /** Stops every timer; answers that arrive afterwards change nothing. */
  dispose(): void {
    this.generation++;
    this.stopTimers();
  }

  private startFailed(text: string): void {
    if (text.toLowerCase().includes('not ready')) {
      if (this.retries < MEMBER_QR_MAX_RETRIES) {
        this.retries++;
        this.state = 'loading';
        this.retryTimer = setTimeout(() => void this.start(), MEMBER_QR_RETRY_MS);
        return;
      }
      this.retries = 0;
      this.fail(t('login.error.notConnected'));
      return;
    }
    this.fail(text);
  }

  private fail(text: string): void {
    this.stopTimers();
    this.error = text;
    this.state = 'error';
  }

  private async pollOnce(): Promise<void> {
    if (this.token === '') return;
    const generation = this.generation;
    let answer: unknown;
    try {
      answer = await this.deps.poll(this.token);
    } catch (err) {
      console.error('member_qr poll error:', err);
      return;
    }
    if (generation !== this.generation) return;
    if (answer === 'Approved') {
      this.stopTimers();
      this.state = 'approved';
    } else if (answer === 'Expired') {
      this.stopTimers();
      this.state = 'expired';
    } else if (answer !== null && typeof answer === 'object' && 'Error' in answer) {
      this.fail(String((answer as { Error: unknown }).Error ?? ''));
    }
  }

  private stopTimers(): void {
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    if (this.expiryTimer !== null) clearTimeout(this.expiryTimer);
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.pollTimer = this.expiryTimer = this.retryTimer = null;
  }
}
