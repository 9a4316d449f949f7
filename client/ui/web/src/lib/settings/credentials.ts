// Replacing the offline administrator credential: the current password is checked by the program,
// which also decides when a wrong one makes the next check wait ("loginDeviceLocked:<n>").

import type { Commands } from '../commands';
import { t } from '../i18n.svelte';
import { adminThrottle, type LoginThrottle } from '../lock/loginThrottle.svelte';
import { loginReasonText, refusalReason, refusalWords } from '../lock/reasons';
import type { CredentialArgs } from './settingsRules';

// A reason key as the commands answer it: one word, perhaps with a number after a colon.
const REASON_KEY = /^[A-Za-z][A-Za-z0-9_]*(:[+-]?\d+)?$/;

/**
 * The text of a rejected command: a reason key the catalogue knows in words (with the number a
 * "key:<n>" carries), any other key as the fallback message (a key is never shown as it is), a
 * failure sentence as it is (shown as text), no text at all as the fallback message.
 */
export function failureText(failure: unknown, fallbackKey = 'settings.error'): string {
  if (typeof failure !== 'string' || failure.trim() === '') return t(fallbackKey);
  const words = refusalWords(failure);
  if (words !== null) return words;
  return REASON_KEY.test(failure.trim()) ? t(fallbackKey) : failure;
}

/** The text of a rejected configuration command: known reason keys in words, anything else the fallback. */
export function configFailureText(failure: unknown, fallbackKey = 'settings.error'): string {
  return refusalWords(failure) ?? t(fallbackKey);
}

export type Outcome = { ok: true } | { ok: false; text: string };

/** A rejection of "update_local_admin" in words: there a wrong password is the current one. */
export function credentialFailureText(failure: unknown, fallbackKey: string): string {
  if (failure === 'invalidCredentials') return t('settings.currentPasswordWrong');
  return failureText(failure, fallbackKey);
}

export async function updateCredential(
  commands: Pick<Commands, 'updateLocalAdmin'>,
  args: CredentialArgs,
  fallbackKey: string,
  throttle: LoginThrottle = adminThrottle,
): Promise<Outcome> {
  // A wait the program answered earlier is still running: its answer would be the same.
  const wait = throttle.remainingSeconds();
  if (wait > 0)
    return { ok: false, text: loginReasonText({ key: 'loginDeviceLocked', seconds: wait, minutes: 0 }) };
  try {
    await commands.updateLocalAdmin(args.currentPassword, args.newUsername, args.newPassword);
    throttle.recordSuccess();
    return { ok: true };
  } catch (err) {
    const reason = refusalReason(err);
    if (reason.key === 'loginDeviceLocked') throttle.recordWait(reason.seconds);
    return { ok: false, text: credentialFailureText(err, fallbackKey) };
  }
}
