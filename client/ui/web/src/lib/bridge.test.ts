import { describe, expect, it, vi } from 'vitest';
import { assetUrl, NativeBridge } from './bridge';
import { FakeBridge } from './bridge-fake';
import { Commands, COMMAND_NAMES } from './commands';
import { EngineEvents, EVENT_NAMES } from './events';

function native(info = {}) {
  const sent: Record<string, unknown>[] = [];
  const bridge = new NativeBridge({ postMessage: (text: string) => sent.push(JSON.parse(text)) }, info);
  return { bridge, sent, receiver: bridge.receiver() };
}

describe('native protocol', () => {
  it('sends an invocation as one JSON text and resolves with the reply payload', async () => {
    const { bridge, sent, receiver } = native();
    const answer = bridge.invoke('user_login', { username: 'a', password: 'b' });
    expect(sent).toEqual([
      { kind: 'invoke', id: 1, cmd: 'user_login', args: { username: 'a', password: 'b' } },
    ]);
    receiver.reply(1, true, '{"ok":true}');
    await expect(answer).resolves.toEqual({ ok: true });
  });

  it('rejects with the failure value and keeps replies apart by id', async () => {
    const { bridge, receiver } = native();
    const first = bridge.invoke('request_client_menu');
    const second = bridge.invoke('get_products');
    receiver.reply(2, false, '"connection not ready"');
    receiver.reply(1, true, 'null');
    await expect(second).rejects.toBe('connection not ready');
    await expect(first).resolves.toBeNull();
  });

  it('ignores replies to unknown ids and a second reply to the same id', async () => {
    const { bridge, receiver } = native();
    const call = bridge.invoke('get_products');
    receiver.reply(99, true, '[]');
    receiver.reply(1, true, '[1]');
    receiver.reply(1, true, '[2]');
    await expect(call).resolves.toEqual([1]);
  });

  it('rejects a reply whose payload is not JSON', async () => {
    const { bridge, receiver } = native();
    const call = bridge.invoke('get_products');
    receiver.reply(1, true, '{oops');
    await expect(call).rejects.toBe('bridge: reply is not JSON');
  });

  it('rejects when the native handler throws', async () => {
    const bridge = new NativeBridge({
      postMessage: () => {
        throw new Error('handler gone');
      },
    });
    await expect(bridge.invoke('ui_log')).rejects.toBe('handler gone');
  });

  it('delivers events to their listeners until unlistened; a throwing listener spares the others', () => {
    const { bridge, receiver } = native();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];
    bridge.listen('server-message', () => {
      throw new Error('bad listener');
    });
    const unlisten = bridge.listen('server-message', (p) => seen.push(p));
    receiver.event('server-message', '"hello"');
    receiver.event('other', '1');
    unlisten();
    receiver.event('server-message', '"late"');
    expect(seen).toEqual(['hello']);
    expect(errors).toHaveBeenCalledTimes(2);
  });

  it('drops an event whose payload is not JSON', () => {
    const { bridge, receiver } = native();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const handler = vi.fn();
    bridge.listen('client-runtime-state', handler);
    receiver.event('client-runtime-state', '{');
    expect(handler).not.toHaveBeenCalled();
  });

  it('sends a dialog and answers true only for OK', async () => {
    const { bridge, sent, receiver } = native();
    const ok = bridge.message('Exit?', {
      title: 'Exit Quorvanta',
      kind: 'warning',
      okLabel: 'Yes',
      cancelLabel: 'No',
    });
    expect(sent[0]).toEqual({
      kind: 'dialog',
      id: 1,
      title: 'Exit Quorvanta',
      message: 'Exit?',
      level: 'warning',
      okLabel: 'Yes',
      cancelLabel: 'No',
    });
    receiver.reply(1, true, 'true');
    await expect(ok).resolves.toBe(true);
    const cancelled = bridge.message('Again?');
    receiver.reply(2, true, 'false');
    await expect(cancelled).resolves.toBe(false);
  });

  it('reads platform and locale from the start information', async () => {
    expect(native({ platform: 'linux', locale: 'de-AT' }).bridge.platform()).toBe('linux');
    await expect(native({ platform: 'linux', locale: 'de-AT' }).bridge.locale()).resolves.toBe('de-AT');
    await expect(native({ locale: '' }).bridge.locale()).resolves.toBeNull();
    expect(native().bridge.platform()).toBe('');
  });

  it('reads the GPU flag from the start information: only true counts', () => {
    expect(native({ platform: 'linux', locale: null, gpu: true }).bridge.gpu()).toBe(true);
    expect(native({ platform: 'linux', locale: null, gpu: false }).bridge.gpu()).toBe(false);
    expect(native({ gpu: 'yes' }).bridge.gpu()).toBe(false);
    expect(native().bridge.gpu()).toBe(false);
  });

  it('builds asset URLs from the whole path, percent-encoded', () => {
    expect(assetUrl('/home/u/.cache/Quorvanta/menu-assets/a b#1.png')).toBe(
      'asset://localhost/%2Fhome%2Fu%2F.cache%2FQuorvanta%2Fmenu-assets%2Fa%20b%231.png',
    );
  });
});

describe('typed wrappers', () => {
  it('every command of the table has a wrapper that invokes it', async () => {
    const fake = new FakeBridge();
    const invoked = new Set<string>();
    for (const name of COMMAND_NAMES) fake.handle(name, () => invoked.add(name));
    const commands = new Commands(fake) as unknown as Record<
      string,
      (...args: unknown[]) => Promise<unknown>
    >;
    const methods = Object.getOwnPropertyNames(Commands.prototype).filter(
      (m) => m !== 'constructor' && m !== 'call',
    );
    for (const method of methods) {
      await commands[method]({}, {}, {}).catch(() => {});
    }
    expect(COMMAND_NAMES).toHaveLength(49);
    expect([...invoked].sort()).toEqual([...COMMAND_NAMES].sort());
    expect(methods).toHaveLength(49);
  });

  it.each([
    [(c: Commands) => c.prepareWindow(true, 'Game'), 'prepare_window', { locked: true, displayMode: 'Game' }],
    [(c: Commands) => c.uiLog('warn', 'm'), 'ui_log', { level: 'warn', message: 'm' }],
    [
      (c: Commands) => c.uiLog('error', 'm', 'f.js:1:2'),
      'ui_log',
      { level: 'error', message: 'm', location: 'f.js:1:2' },
    ],
    [
      (c: Commands) => c.launchMenuApp('/g', null, null),
      'launch_menu_app',
      { exePath: '/g', launchUri: null, storeUrl: null },
    ],
    [(c: Commands) => c.userLogout(), 'user_logout', {}],
    [
      (c: Commands) => c.setupLocalAdmin('admin', 'p', 'p'),
      'setup_local_admin',
      { username: 'admin', password: 'p', confirmPassword: 'p' },
    ],
    [
      (c: Commands) => c.syncIdleScreenAssets([{ assetId: 'a', checksum: 'c', mime: 'm' }]),
      'sync_idle_screen_assets',
      { items: [{ assetId: 'a', checksum: 'c', mime: 'm' }] },
    ],
    [
      (c: Commands) =>
        c.releaseGameLicense({
          licenseId: 4,
          leaseToken: 't',
          reason: 'user_closed',
          sessionStillActive: true,
        }),
      'release_game_license',
      { licenseId: 4, leaseToken: 't', reason: 'user_closed', sessionStillActive: true },
    ],
  ])('argument keys of %#', async (run, cmd, args) => {
    const fake = new FakeBridge().answer(cmd, null);
    await run(new Commands(fake));
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  it('has one subscription per event', () => {
    const fake = new FakeBridge();
    const events = new EngineEvents(fake) as unknown as Record<string, (h: () => void) => () => void>;
    const methods = Object.getOwnPropertyNames(EngineEvents.prototype).filter((m) => m !== 'constructor');
    const unlisten = methods.map((m) => events[m](() => {}));
    expect(methods).toHaveLength(12);
    for (const name of Object.values(EVENT_NAMES)) expect(fake.listenerCount(name)).toBe(1);
    unlisten.forEach((u) => u());
    for (const name of Object.values(EVENT_NAMES)) expect(fake.listenerCount(name)).toBe(0);
  });
});

describe('fake bridge', () => {
  it('records calls, answers scripted values and rejects unknown commands like the dispatcher', async () => {
    const fake = new FakeBridge().answer('check_app_exists', true);
    await expect(fake.invoke('check_app_exists', { exePath: '/x' })).resolves.toBe(true);
    await expect(fake.invoke('Check_App_Exists')).rejects.toBe('Command Check_App_Exists not found');
    fake.handle('get_products', () => {
      throw 'boom';
    });
    await expect(fake.invoke('get_products')).rejects.toBe('boom');
    expect(fake.calls.map((c) => c.cmd)).toEqual(['check_app_exists', 'Check_App_Exists', 'get_products']);
  });
});
