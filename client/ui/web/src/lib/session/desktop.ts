// The desktop panel's figures: who is logged in, the session's cost and the member's balance.

import type { SessionInfo } from '../types';
import { formatMinor, fractionDigitsOf } from './menu';

export const CASHIER_LOCK_MS = 60_000;
export const BALANCE_REFRESH_MS = 30_000;

export function isMemberSession(session: SessionInfo | null): boolean {
  const id = session?.member?.id;
  return session?.user_type === 'Member' && id !== undefined && id !== null && id !== '';
}

const nonBlank = (value: unknown) => (typeof value === 'string' && value.trim() !== '' ? value.trim() : null);

/** The name shown, or the translation key standing for it. */
export function shownName(session: SessionInfo | null): { text: string } | { key: string } {
  const name = nonBlank(session?.member?.display_name) ?? nonBlank(session?.member?.username);
  if (name) return { text: name };
  return { key: session?.user_type === 'Member' ? 'online.member' : 'online.guest' };
}

export function initials(name: string): string {
  const letters = name
    .trim()
    .split(/\s+/)
    .filter((word) => word !== '')
    .slice(0, 2)
    .map((word) => Array.from(word)[0].toUpperCase())
    .join('');
  return letters === '' ? '?' : letters;
}

// By the session's payment type, which comes from the server: a map, so that no type meets an
// inherited property.
export const PAYMENT_BADGES: ReadonlyMap<string, { key: string; tone: string }> = new Map([
  ['PrePaid', { key: 'online.prepaid', tone: 'cyan' }],
  ['PostPaid', { key: 'online.postpaid', tone: 'amber' }],
  ['Member', { key: 'online.play_and_pay', tone: 'violet' }],
]);

/** Session money: the currency, a blank, and the minor units with the session's fraction digits. */
export function sessionMoney(minor: number, session: SessionInfo | null): string {
  return `${session?.currency ?? ''} ${formatMinor(minor, fractionDigitsOf(session?.fraction_digits))}`;
}

/** The cost tile: time plus open orders, "—" without a session. */
export function costText(session: SessionInfo | null, openOrdersMinor: number): string {
  if (!session) return '—';
  const net =
    typeof session.net_amount === 'number' && Number.isFinite(session.net_amount) ? session.net_amount : 0;
  return sessionMoney(net + openOrdersMinor, session);
}

/** The member balance: hundredths with exactly two decimals and the locale's grouping. */
export function balanceText(balanceMinor: unknown, currency: string, locale?: string): string {
  if (typeof balanceMinor !== 'number' || !Number.isFinite(balanceMinor)) return '—';
  const magnitude = Math.abs(Math.trunc(balanceMinor));
  const whole = Math.floor(magnitude / 100);
  const cents = magnitude % 100;
  const sign = balanceMinor < 0 ? '-' : '';
  const grouped = new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }).format(whole);
  const decimal =
    new Intl.NumberFormat(locale, { minimumFractionDigits: 1 })
      .formatToParts(1.5)
      .find((part) => part.type === 'decimal')?.value ?? '.';
  return `${sign}${grouped}${decimal}${String(cents).padStart(2, '0')} ${currency}`.trim();
}

/** The first non-empty tab when the chosen one has become empty. */
export function chooseTab<T extends string>(chosen: T, counts: Record<T, number>, order: T[]): T {
  if (counts[chosen] > 0) return chosen;
  return order.find((tab) => counts[tab] > 0) ?? chosen;
}
