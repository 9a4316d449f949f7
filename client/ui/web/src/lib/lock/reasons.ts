// Login refusals to sentences: a reason key K becomes the catalogue text "login.error." + K with
// the seconds and minutes it carries, or "login.error.default" when the catalogue has no such text.

import { reasonText, t } from '../i18n.svelte';
import type { LoginAttemptResult } from '../types';

export const LOGIN_ERROR_PREFIX = 'login.error.';

/**
 * The refusals of a server exchange that only say the link is down: no connection at all, or the
 * link lost while the request waited.
 */
const LINK_DOWN_REASONS: ReadonlySet<unknown> = new Set([
  'connection not ready',
  'client_disconnected',
  'client_writer_closed',
]);

/** Whether a rejected invocation's value says the server link is down rather than anything else. */
export function isLinkDown(reason: unknown): boolean {
  return LINK_DOWN_REASONS.has(reason);
}

export interface ReasonParts {
  key: string;
  seconds: number;
  minutes: number;
}

type AnswerFigures = Partial<
  Pick<LoginAttemptResult, 'reasonKey' | 'retryAfterSeconds' | 'reservedInMinutes'>
>;

/** A whole number of at least 0 from an answer field; absent, negative or not a number: null. */
function figure(value: unknown): number | null {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  return Math.max(0, Math.floor(value));
}

/** The number after the colon of "key:<n>" (an optional sign, then digits), else null. */
function trailingNumber(text: string): number | null {
  if (!/^[+-]?\d+$/.test(text)) return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

/**
 * "user_login": K is the answer's "reasonKey" ("default" when absent), with "retryAfterSeconds" and
 * "reservedInMinutes". A key still in the server's "loginDeviceLocked:<n>" or "seatReserved:<n>"
 * form is split here too, its number standing in for the figure the answer left out.
 */
export function userLoginReason(result: AnswerFigures | null | undefined): ReasonParts {
  const raw = typeof result?.reasonKey === 'string' && result.reasonKey !== '' ? result.reasonKey : 'default';
  let key = raw;
  let carried: number | null = null;
  const split = /^([A-Za-z][A-Za-z0-9_]*):([+-]?\d+)$/.exec(raw);
  if (split) {
    key = split[1];
    carried = trailingNumber(split[2]);
  }
  const reservation = key === 'seatReserved';
  return {
    key,
    seconds: figure(result?.retryAfterSeconds) ?? (reservation ? null : figure(carried)) ?? 0,
    minutes: figure(result?.reservedInMinutes) ?? (reservation ? figure(carried) : null) ?? 0,
  };
}

/**
 * "card_login": K is the part of "reasonKey" before its first colon ("cardNotRecognized" when
 * absent). The number after the colon is the wait in seconds when it is not 0, else the answer's
 * "retryAfterSeconds"; for "seatReserved" it is the reservation's minutes instead.
 */
export function cardLoginReason(result: AnswerFigures | null | undefined): ReasonParts {
  const raw =
    typeof result?.reasonKey === 'string' && result.reasonKey !== '' ? result.reasonKey : 'cardNotRecognized';
  const colon = raw.indexOf(':');
  const key = colon >= 0 ? raw.slice(0, colon) : raw;
  const carried = colon >= 0 ? trailingNumber(raw.slice(colon + 1).trim()) : null;
  if (key === 'seatReserved') {
    return {
      key,
      seconds: figure(result?.retryAfterSeconds) ?? 0,
      minutes: figure(carried) ?? figure(result?.reservedInMinutes) ?? 0,
    };
  }
  return {
    key,
    seconds:
      (carried !== null && carried !== 0 ? figure(carried) : null) ?? figure(result?.retryAfterSeconds) ?? 0,
    minutes: figure(result?.reservedInMinutes) ?? 0,
  };
}

/** The sentence of a reason. */
export function loginReasonText(parts: ReasonParts): string {
  return reasonText(LOGIN_ERROR_PREFIX, parts.key, { seconds: parts.seconds, minutes: parts.minutes });
}

/** The reason of a command's rejection text: "key", or "key:<n>" with its number, as "user_login" reads it. */
export function refusalReason(failure: unknown): ReasonParts {
  return userLoginReason({ reasonKey: typeof failure === 'string' ? failure : null });
}

/** The sentence of a rejected invocation whose value may be a reason key text. */
export function rejectionText(failure: unknown): string {
  return loginReasonText(refusalReason(failure));
}

/**
 * The catalogue's sentence for a rejection text that is a reason key the catalogue knows ("key" or
 * "key:<n>"), else null: the caller then shows the text itself or its own fallback.
 */
export function refusalWords(failure: unknown): string | null {
  if (typeof failure !== 'string' || failure.trim() === '') return null;
  const parts = refusalReason(failure);
  const id = `${LOGIN_ERROR_PREFIX}${parts.key}`;
  return t(id) === id ? null : loginReasonText(parts);
}
