// Replacing the offline administrator credential: the current password is checked by the program,
// and a wrong one counts towards the same wait as a failed administrator login.

import type { Commands } from '../commands';
import { t } from '../i18n.svelte';
import { adminThrottle, type LoginThrottle } from '../lock/loginThrottle.svelte';
import { LOGIN_ERROR_PREFIX, loginReasonText } from '../lock/reasons';
import type { CredentialArgs } from './settingsRules';

/**
 * The text of a rejected command: a reason key the catalogue knows in words, any other failure text
 * as it is (shown as text), no text at all as the fallback message.
 */
export function failureText(failure: unknown, fallbackKey = 'settings.error'): string {
  if (typeof failure !== 'string' || failure.trim() === '') return t(fallbackKey);
  const id = `${LOGIN_ERROR_PREFIX}${failure}`;
  const known = t(id);
  return known === id ? failure : known;
}

export type Outcome = { ok: true } | { ok: false; text: string };

export async function updateCredential(
  commands: Pick<Commands, 'updateLocalAdmin'>,
  args: CredentialArgs,
  fallbackKey: string,
  throttle: LoginThrottle = adminThrottle,
): Promise<Outcome> {
  const wait = throttle.remainingSeconds();
  if (wait > 0)
    return { ok: false, text: loginReasonText({ key: 'loginDeviceLocked', seconds: wait, minutes: 0 }) };
  try {
    await commands.updateLocalAdmin(args.currentPassword, args.newUsername, args.newPassword);
    throttle.recordSuccess();
    return { ok: true };
  } catch (err) {
    if (err === 'invalidCredentials') throttle.recordFailure();
    return { ok: false, text: failureText(err, fallbackKey) };
  }
}
