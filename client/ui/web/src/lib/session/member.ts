// Rules and formats of the member account: who counts as a member, and how its figures read.

import type { SessionInfo } from '../types';
import { formatLocaleMoney, minorOf } from './money';

/** A member session: user type "Member" with a member that has an id. */
export function isMemberSession(session: SessionInfo | null | undefined): boolean {
  const id = session?.member?.id;
  return session?.user_type === 'Member' && id !== undefined && id !== null && id !== '';
}

/** The currency of member amounts: the session's, else the dashboard's, else none. */
export function memberCurrency(sessionCurrency: unknown, dashboardCurrency: unknown): string {
  for (const value of [sessionCurrency, dashboardCurrency]) {
    if (typeof value === 'string' && value.trim() !== '') return value.trim();
  }
  return '';
}

/** Member amounts are hundredths: two decimals in the locale's form, then the currency. */
export function formatMemberAmount(minor: unknown, currency: string, locale: string): string {
  return formatLocaleMoney(minorOf(minor), currency, 2, locale);
}

/** "2h 5m", "45m", "0 m" with the catalogue's short units. */
export function formatMemberDuration(minutes: unknown, hourShort: string, minuteShort: string): string {
  const total = Math.trunc(minorOf(minutes));
  if (total <= 0) return `0 ${minuteShort}`;
  const hours = Math.floor(total / 60);
  const rest = total % 60;
  return hours > 0 ? `${hours}${hourShort} ${rest}${minuteShort}` : `${rest}${minuteShort}`;
}

/** A Unix time in the locale's date and time form; null for zero or none (shown as "not available"). */
export function formatMemberDate(unixSeconds: unknown, locale: string): string | null {
  const seconds = minorOf(unixSeconds);
  if (seconds === 0) return null;
  const date = new Date(seconds * 1000);
  try {
    return date.toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' });
  } catch {
    return date.toLocaleString();
  }
}

export type BadgeTone = 'green' | 'amber' | 'rose' | 'cyan';

/** The colour of a purchase status badge. */
export function statusTone(status: unknown): BadgeTone {
  const lowered = typeof status === 'string' ? status.toLowerCase() : '';
  if (lowered.includes('active')) return 'green';
  if (lowered.includes('expired')) return 'amber';
  if (lowered.includes('refund')) return 'rose';
  return 'cyan';
}

/** A link code in groups of four ("ABCD EFGH IJ"). */
export function groupLinkCode(code: string): string {
  return (code.match(/.{1,4}/g) ?? []).join(' ');
}

/** The member dashboard as the panel reads it ("get_member_dashboard"); every part may be missing. */
export interface MemberDashboard {
  profile?: {
    username?: string | null;
    display_name?: string | null;
    email?: string | null;
    mobile?: string | null;
    tier?: string | null;
    cloud_linked?: boolean | null;
  } | null;
  summary?: Record<string, number | string | null | undefined> | null;
  purchase_options?:
    { purchase_id?: unknown; package_name?: string; purchased_at?: number; status?: string }[] | null;
  transaction_ledger?:
    | {
        purchase_id?: unknown;
        name?: string;
        payment_minor?: number;
        currency?: string | null;
        purchased_at?: number;
        status?: string;
      }[]
    | null;
  session_usage_history?:
    { session_id?: unknown; source?: string; billed_minutes?: number; started_at?: number }[] | null;
}

/** A list of the dashboard, never anything but an array. */
export function listOf<T>(value: T[] | null | undefined, limit = Infinity): T[] {
  return Array.isArray(value) ? value.slice(0, limit) : [];
}
