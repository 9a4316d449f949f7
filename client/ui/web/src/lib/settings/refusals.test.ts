// Every refusal the administrator settings can get from the program's commands, in the catalogue's
// English words: the credential change ("update_local_admin"), the configuration commands
// ("save_client_config", "restore_default_config") and the administrator credential commands
// ("setup_local_admin", the PIN and clear commands).
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { getBridge } from '../bridge';
import type { FakeBridge } from '../bridge-fake';
import { applyInitialLocale } from '../i18n.svelte';
import { adminThrottle } from '../lock/loginThrottle.svelte';
import { rejectionText } from '../lock/reasons';
import AdminSettings from './AdminSettings.svelte';
import { configFailureText, credentialFailureText, failureText } from './credentials';

const LOCKED_1 = 'Too many failed attempts. This device is locked for 1 second.';
const LOCKED_5 = 'Too many failed attempts. This device is locked for 5 seconds.';
const LOCKED_300 = 'Too many failed attempts. This device is locked for 300 seconds.';

beforeAll(async () => {
  await applyInitialLocale('en');
});

describe('refusal keys in words', () => {
  it.each([
    // "update_local_admin"
    ['invalidCredentials', 'The current password is not correct.'],
    ['loginDeviceLocked:1', LOCKED_1],
    ['loginDeviceLocked:5', LOCKED_5],
    ['loginDeviceLocked:300', LOCKED_300],
    ['localAdminStorageCorrupt', 'Local admin storage is corrupted. Contact administrator.'],
    ['userOrPwdEmpty', 'Username and password are required.'],
    ['notImplemented', 'This action is not available on this computer.'],
    // a failure sentence stays as it is
    ['Failed to write config: disk full', 'Failed to write config: disk full'],
  ])('the credential change shows %j as %j', (key, text) => {
    expect(credentialFailureText(key, 'settings.error')).toBe(text);
  });

  it.each([
    [
      'connectionKeyRequired',
      'A Connection Key is required. It must match the Connection Key set on the server.',
    ],
    ['notImplemented', 'This action is not available on this computer.'],
    ['localAdminStorageCorrupt', 'Local admin storage is corrupted. Contact administrator.'],
    ['someKeyNobodyKnows', 'An error occurred.'],
    ['Failed to write config: disk full', 'An error occurred.'],
    [null, 'An error occurred.'],
  ])('the connection section shows %j as %j', (key, text) => {
    expect(configFailureText(key)).toBe(text);
  });

  it.each([
    [
      'connectionKeyRequired',
      'A Connection Key is required. It must match the Connection Key set on the server.',
    ],
    ['adminSessionRequired', 'Only a logged-in administrator can change the local admin credentials.'],
    ['pinLengthInvalid', 'The PIN must be exactly 4 digits long.'],
    ['passwordMismatch', 'Passwords do not match.'],
    ['loginDeviceLocked:1', LOCKED_1],
    ['loginDeviceLocked:300', LOCKED_300],
    ['invalidCredentials', 'An error occurred.'],
    ['seatReserved:2', expect.stringContaining('The reservation starts in 2 minutes.')],
  ])('the drawer shows %j as %j', (key, text) => {
    expect(failureText(key)).toEqual(text);
  });

  it.each([
    ['userOrPwdEmpty', 'Username and password are required.'],
    ['passwordMismatch', 'Passwords do not match.'],
    ['adminSessionRequired', 'Only a logged-in administrator can change the local admin credentials.'],
    ['localAdminStorageCorrupt', 'Local admin storage is corrupted. Contact administrator.'],
    ['loginDeviceLocked:5', LOCKED_5],
    ['invalidCredentials', 'Login failed.'],
  ])('the administrator setup shows %j as %j', (key, text) => {
    expect(rejectionText(key)).toBe(text);
  });
});

describe('settings screen', () => {
  const bridge = getBridge() as FakeBridge;
  let screen: ReturnType<typeof mount> | null = null;
  const message = () => document.querySelector('[data-field="credential-message"]')?.textContent?.trim();
  const save = () =>
    document.querySelector<HTMLButtonElement>('[data-section="credentials"] button')!.click();

  afterEach(() => {
    if (screen) unmount(screen);
    screen = null;
    adminThrottle.recordSuccess();
  });

  it.each([
    ['loginDeviceLocked:5', LOCKED_5],
    ['loginDeviceLocked:1', LOCKED_1],
    ['invalidCredentials', 'The current password is not correct.'],
  ])('shows the refusal %j of the credential change as %j', async (key, text) => {
    bridge.answer('get_client_config', { server_host: 'h', server_tcp_port: 5001, auto_discover: false });
    bridge.fail('update_local_admin', key);
    screen = mount(AdminSettings, { target: document.body });
    flushSync();
    save();
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
    expect(message()).toBe(text);
  });
});
