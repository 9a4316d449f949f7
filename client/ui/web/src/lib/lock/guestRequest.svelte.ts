// The guest request: a customer without an account picks a duration and asks the cashier to open the
// computer; the cashier's refusal arrives as an event with its reason.

import type { GuestLoginOptionsData } from '../types';
import { uniqueBy } from '../unique';

export type GuestRequestState =
  'select' | 'sending' | 'waiting' | 'rejected' | 'blocked' | 'error' | 'loading';

export interface GuestRequestDeps {
  send: (minutes: number, quotedAmount: number) => Promise<unknown>;
  cancel: () => Promise<unknown>;
  reloadOptions: () => Promise<GuestLoginOptionsData>;
  /** Subscribes to the cashier's refusals; answers the function that ends the subscription. */
  onRejected: (handler: (reason: unknown) => void) => () => void;
  /** Closes the panel (the dialog restarts its timer). */
  close: () => void;
}

/**
 * A price in minor units as text: `fraction_digits` (2 when absent) digits in the given number format;
 * a currency of up to 3 characters goes in front, a longer one behind, both without a space.
 */
export function guestPriceText(
  amount: number,
  currency: string | null | undefined,
  fractionDigits?: number,
  locale?: string,
): string {
  const digits =
    typeof fractionDigits === 'number' && fractionDigits >= 0 && fractionDigits <= 20
      ? Math.trunc(fractionDigits)
      : 2;
  const number = (amount / 10 ** digits).toLocaleString(locale, {
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  });
  const symbol = currency ?? '';
  if (symbol === '') return number;
  return symbol.length <= 3 ? `${symbol}${number}` : `${number}${symbol}`;
}

/** The options as the panel shows them: a duration once (its buttons are keyed by it and a choice is
 *  its minutes), the first of a repeated one, which is also the one a choice sends. */
export function guestOptionsOf(data: GuestLoginOptionsData): GuestLoginOptionsData {
  return { ...data, options: uniqueBy(data.options ?? [], (option) => option.minutes) };
}

function failureText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

export class GuestRequest {
  state = $state<GuestRequestState>('select');
  options = $state.raw<GuestLoginOptionsData>({ enabled: false, options: [], currency: '' });
  selected = $state<number | null>(null);
  reason = $state('');
  private unlisten: (() => void) | null = null;
  private disposed = false;

  constructor(
    private readonly deps: GuestRequestDeps,
    options: GuestLoginOptionsData,
  ) {
    this.options = guestOptionsOf(options);
    this.unlisten = deps.onRejected((payload) => {
      if (this.disposed) return;
      this.reason = typeof payload === 'string' ? payload.trim() : '';
      this.state = 'rejected';
    });
  }

  get selectedOption(): { minutes: number; amount: number } | undefined {
    return this.options.options.find((option) => option.minutes === this.selected);
  }

  select(minutes: number): void {
    if (this.state === 'select') this.selected = minutes;
  }

  async send(): Promise<void> {
    const option = this.selectedOption;
    if (!option || this.state === 'sending') return;
    this.state = 'sending';
    try {
      await this.deps.send(option.minutes, option.amount);
      if (this.state === 'sending') this.state = 'waiting';
    } catch (err) {
      console.error('guest login request failed:', err);
      if (this.state === 'sending')
        this.state = failureText(err).includes('sessionNotSettled') ? 'blocked' : 'error';
    }
  }

  async cancelRequest(): Promise<void> {
    try {
      await this.deps.cancel();
    } catch (err) {
      console.error('guest login request cancel failed:', err);
    }
    this.state = 'select';
  }

  tryAgain(): void {
    this.selected = null;
    this.reason = '';
    this.state = 'select';
  }

  async retry(): Promise<void> {
    this.state = 'loading';
    try {
      const options = await this.deps.reloadOptions();
      if (!options?.enabled) {
        this.deps.close();
        return;
      }
      this.options = guestOptionsOf(options);
      this.selected = null;
      this.state = 'select';
    } catch (err) {
      console.error('guest login options reload failed:', err);
      this.state = 'error';
    }
  }

  /** The panel goes away: a request still out is withdrawn. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.unlisten?.();
    this.unlisten = null;
    if (this.state === 'sending' || this.state === 'waiting') void this.deps.cancel().catch(() => {});
  }
}
