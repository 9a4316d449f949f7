import { beforeAll, describe, expect, it } from 'vitest';
import { FakeBridge } from '../bridge-fake';
import { Commands } from '../commands';
import { applyInitialLocale } from '../i18n.svelte';
import { LoginThrottle } from '../lock/loginThrottle.svelte';
import { failureText, updateCredential } from './credentials';
import {
  checkDrawerCredential,
  checkDrawerSave,
  checkScreenCredential,
  checkScreenSave,
  parsePort,
  readConfigAnswer,
  type ScreenConnectionForm,
} from './settingsRules';

beforeAll(async () => {
  await applyInitialLocale('en');
});

describe('port', () => {
  it.each([
    [1, 1],
    [5001, 5001],
    [65535, 65535],
    [0, null],
    [65536, null],
    [-1, null],
    [5001.5, null],
    [Number.NaN, null],
    [null, null],
    ['', null],
    [' 80 ', 80],
    ['80a', null],
    ['1e3', null],
  ])('%j gives %j', (value, port) => {
    expect(parsePort(value)).toBe(port);
  });
});

const FORM: ScreenConnectionForm = {
  host: ' 10.0.0.5 ',
  port: 5001,
  protocolPassword: '',
  hasProtocolPassword: true,
  autoDiscover: false,
};

describe('settings screen save', () => {
  it.each<[string, Partial<ScreenConnectionForm>, unknown]>([
    [
      'an empty key field keeps the stored key: the key is left out',
      {},
      { server_host: ' 10.0.0.5 ', server_tcp_port: 5001, auto_discover: false },
    ],
    [
      'a typed key replaces it, as typed',
      { protocolPassword: ' new key ' },
      {
        server_host: ' 10.0.0.5 ',
        server_tcp_port: 5001,
        auto_discover: false,
        protocol_password: ' new key ',
      },
    ],
    [
      'port 65535 is accepted',
      { port: 65535, autoDiscover: true },
      { server_host: ' 10.0.0.5 ', server_tcp_port: 65535, auto_discover: true },
    ],
  ])('%s', (_name, change, config) => {
    expect(checkScreenSave({ ...FORM, ...change })).toEqual({ ok: true, value: config });
  });

  it.each<[string, Partial<ScreenConnectionForm>, string]>([
    ['port 0', { port: 0 }, 'settings.invalidPort'],
    ['port 65536', { port: 65536 }, 'settings.invalidPort'],
    ['an emptied port field', { port: null }, 'settings.invalidPort'],
    ['a key of blanks', { protocolPassword: '   ' }, 'settings.protocolPasswordHint'],
    ['no key typed and none stored', { hasProtocolPassword: false }, 'settings.protocolPasswordHint'],
    ['the port is checked first', { port: 0, protocolPassword: '  ' }, 'settings.invalidPort'],
  ])('%s is refused', (_name, change, messageKey) => {
    expect(checkScreenSave({ ...FORM, ...change })).toEqual({ ok: false, messageKey });
  });
});

describe('drawer save', () => {
  it.each([
    [' server.lan ', 5001, { ok: true, value: { server_host: 'server.lan', server_tcp_port: 5001 } }],
    ['   ', 1, { ok: true, value: { server_host: 'localhost', server_tcp_port: 1 } }],
    ['server.lan', 0, { ok: false, messageKey: 'settings.invalidPort' }],
    ['server.lan', 70000, { ok: false, messageKey: 'settings.invalidPort' }],
    ['server.lan', 80.5, { ok: false, messageKey: 'settings.invalidPort' }],
  ])('host %j, port %j', (host, port, checked) => {
    expect(checkDrawerSave(host, port)).toEqual(checked);
  });

  it('never carries a protocol password, so the stored one is kept', () => {
    const checked = checkDrawerSave('h', 5001);
    expect(checked.ok && Object.keys(checked.value)).toEqual(['server_host', 'server_tcp_port']);
  });
});

const CRED = { currentPassword: 'old', newUsername: ' boss ', newPassword: 'pw', confirmPassword: 'pw' };

describe('credential change', () => {
  it.each([
    [
      'all fields, as typed',
      CRED,
      { ok: true, value: { currentPassword: 'old', newUsername: ' boss ', newPassword: 'pw' } },
    ],
    [
      'a mismatch',
      { ...CRED, confirmPassword: 'pW' },
      { ok: false, messageKey: 'settings.passwordMismatch' },
    ],
    [
      'an empty new password with a confirmation is sent',
      { ...CRED, newPassword: '', confirmPassword: 'x' },
      { ok: true, value: { currentPassword: 'old', newUsername: ' boss ', newPassword: '' } },
    ],
  ])('settings screen: %s', (_name, form, checked) => {
    expect(checkScreenCredential(form)).toEqual(checked);
  });

  it.each([
    [
      'all fields, the name trimmed',
      CRED,
      { ok: true, value: { currentPassword: 'old', newUsername: 'boss', newPassword: 'pw' } },
    ],
    [
      'a blank current password',
      { ...CRED, currentPassword: '  ' },
      { ok: false, messageKey: 'settings.error' },
    ],
    ['a mismatch', { ...CRED, confirmPassword: 'x' }, { ok: false, messageKey: 'settings.passwordMismatch' }],
    [
      'an empty new password with a confirmation',
      { ...CRED, newPassword: '', confirmPassword: 'x' },
      { ok: false, messageKey: 'settings.passwordMismatch' },
    ],
    [
      'a blank new password',
      { ...CRED, newPassword: ' ', confirmPassword: ' ' },
      { ok: false, messageKey: 'settings.error' },
    ],
    ['a blank new name', { ...CRED, newUsername: ' ' }, { ok: false, messageKey: 'settings.error' }],
  ])('drawer: %s', (_name, form, checked) => {
    expect(checkDrawerCredential(form)).toEqual(checked);
  });
});

describe('configuration answers', () => {
  const FALLBACK = { host: '', port: 5001, autoDiscover: true, hasProtocolPassword: false };

  it('reads the answer without any password', () => {
    const answer = {
      server_host: '10.0.0.9',
      server_tcp_port: 6001,
      auto_discover: false,
      discovered_cafe_id: null,
      hasProtocolPassword: true,
    };
    expect(readConfigAnswer(answer, FALLBACK)).toEqual({
      host: '10.0.0.9',
      port: 6001,
      autoDiscover: false,
      hasProtocolPassword: true,
    });
  });

  it('an answer that still carries the password counts as having one and drops its text', () => {
    const values = readConfigAnswer({ server_host: 'h', protocol_password: 'hunter2' }, FALLBACK);
    expect(values.hasProtocolPassword).toBe(true);
    expect(JSON.stringify(values)).not.toContain('hunter2');
  });

  it('keeps the fallback for missing or mistyped keys', () => {
    expect(readConfigAnswer(null, FALLBACK)).toEqual(FALLBACK);
    expect(readConfigAnswer({ server_tcp_port: '5001', auto_discover: 'yes' }, FALLBACK)).toEqual(FALLBACK);
  });
});

describe('failure texts', () => {
  it.each([
    ['userOrPwdEmpty', 'Username and password are required.'],
    ['invalidCredentials', 'An error occurred.'],
    ['Failed to write config: <b>disk</b> full', 'Failed to write config: <b>disk</b> full'],
    ['', 'An error occurred.'],
    [null, 'An error occurred.'],
    [{ message: 'x' }, 'An error occurred.'],
  ])('%j reads %j', (failure, text) => {
    expect(failureText(failure)).toBe(text);
  });
});

describe('credential update', () => {
  function setup() {
    let now = 0;
    const bridge = new FakeBridge();
    const throttle = new LoginThrottle(() => now);
    const commands = new Commands(bridge);
    const args = { currentPassword: 'guess', newUsername: 'admin', newPassword: 'new' };
    return {
      bridge,
      throttle,
      run: () => updateCredential(commands, args, 'settings.error', throttle),
      advance: (ms: number) => (now += ms),
    };
  }

  it('sends the three arguments and answers success', async () => {
    const { bridge, run } = setup();
    bridge.answer('update_local_admin', null);
    expect(await run()).toEqual({ ok: true });
    expect(bridge.callsOf('update_local_admin')).toEqual([
      { currentPassword: 'guess', newUsername: 'admin', newPassword: 'new' },
    ]);
  });

  it('wrong current passwords count nothing on the page; the wait the program answers is shown and kept', async () => {
    const { bridge, run, advance } = setup();
    bridge.fail('update_local_admin', 'invalidCredentials');
    for (let i = 0; i < 5; i++) {
      expect(await run()).toEqual({ ok: false, text: 'The current password is not correct.' });
    }
    expect(bridge.callsOf('update_local_admin')).toHaveLength(5);
    bridge.fail('update_local_admin', 'loginDeviceLocked:5');
    const locked = { ok: false, text: 'Too many failed attempts. This device is locked for 5 seconds.' };
    expect(await run()).toEqual(locked);
    // While the answered wait runs, the next try is not sent: its answer would be the same.
    advance(1);
    expect(await run()).toEqual(locked);
    expect(bridge.callsOf('update_local_admin')).toHaveLength(6);
    advance(5000);
    bridge.fail('update_local_admin', 'invalidCredentials');
    await run();
    expect(bridge.callsOf('update_local_admin')).toHaveLength(7);
  });

  it('other failures do not count', async () => {
    const { bridge, run, throttle } = setup();
    bridge.fail('update_local_admin', 'userOrPwdEmpty');
    for (let i = 0; i < 6; i++) await run();
    expect(throttle.remainingMs()).toBe(0);
  });
});
