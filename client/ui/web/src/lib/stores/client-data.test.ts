import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../bridge-fake';
import { effectiveAttractMode } from '../lock/lockRules';
import { playlist } from '../lock/slideshowRules';
import type { IdleScreenConfig, IdleScreenItem } from '../types';
import { ClientStore } from './client.svelte';
import { extractGamerApps } from './session';

function setup(platform = '', prepare: (bridge: FakeBridge) => void = () => {}) {
  const bridge = new FakeBridge();
  bridge.platformName = platform;
  bridge.answer('request_client_menu', null);
  prepare(bridge);
  const store = new ClientStore({
    bridge,
    serverMessages: { clear() {} },
    timeWarning: { reset() {} },
    navigate: async () => {},
    flush: async () => {},
    nextFrame: async () => {},
    waitContentSettled: async () => {},
  });
  return { bridge, store };
}
type Ctx = ReturnType<typeof setup>;

const IDLE: IdleScreenConfig = {
  enabled: true,
  items: [
    { asset_id: 'img-1', checksum: 'c1', mime: 'image/png' },
    { asset_id: 'vid-1', checksum: 'c2', mime: 'video/mp4' },
  ],
};

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('start', () => {
  it('listens to the menu first and asks for it once; a failed request is a warning', async () => {
    const bridge = new FakeBridge();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    let listenersAtRequest = -1;
    bridge.handle('request_client_menu', () => {
      listenersAtRequest = bridge.listenerCount('client-menu-data');
      return Promise.reject('connection not ready');
    });
    new ClientStore({ bridge });
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('request_client_menu')).toHaveLength(1);
    expect(listenersAtRequest).toBe(1);
    expect(warn).toHaveBeenCalledWith('📋 request_client_menu failed:', 'connection not ready');
  });

  it('asks a Linux host for the idle media port up to 30 times, 200 ms apart', async () => {
    let asked = 0;
    const ctx = setup('linux', (bridge) =>
      bridge.handle('get_idle_asset_server_port', () => (++asked < 3 ? Promise.reject('not yet') : 0)),
    );
    await vi.advanceTimersByTimeAsync(10_000);
    expect(asked).toBe(30);
    expect(ctx.store.isLinux).toBe(true);
    expect(ctx.store.idleAssetServerPort).toBe(0);
  });

  it('stops asking once a port above 0 answers', async () => {
    let asked = 0;
    const ctx = setup('linux', (bridge) =>
      bridge.handle('get_idle_asset_server_port', () => (++asked === 4 ? 8123 : 0)),
    );
    await vi.advanceTimersByTimeAsync(10_000);
    expect(asked).toBe(4);
    expect(ctx.store.idleAssetServerPort).toBe(8123);
  });

  it('asks nothing on other hosts', async () => {
    const ctx = setup('macos');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(ctx.bridge.callsOf('get_idle_asset_server_port')).toEqual([]);
    expect(ctx.store.isLinux).toBe(false);
  });
});

describe('idle media', () => {
  it('turns the answered local paths into asset URLs', async () => {
    const ctx = setup('macos');
    ctx.bridge.answer('sync_idle_screen_assets', [
      { assetId: 'img-1', localPath: '/cache/idle-screen-assets/img 1.png' },
      { assetId: 'vid-1', localPath: '/cache/idle-screen-assets/vid-1.mp4' },
    ]);
    await ctx.store.syncIdleScreenAssets(IDLE);
    expect(ctx.bridge.callsOf('sync_idle_screen_assets')).toEqual([
      {
        items: [
          { assetId: 'img-1', checksum: 'c1', mime: 'image/png' },
          { assetId: 'vid-1', checksum: 'c2', mime: 'video/mp4' },
        ],
      },
    ]);
    expect(ctx.store.idleAssetPaths).toEqual(
      new Map([
        ['img-1', 'asset://localhost/%2Fcache%2Fidle-screen-assets%2Fimg%201.png'],
        ['vid-1', 'asset://localhost/%2Fcache%2Fidle-screen-assets%2Fvid-1.mp4'],
      ]),
    );
  });

  it('serves videos from the loopback media server on Linux once its port is known', async () => {
    const ctx = setup('linux', (bridge) => bridge.answer('get_idle_asset_server_port', 4711));
    await vi.advanceTimersByTimeAsync(0);
    ctx.bridge.answer('sync_idle_screen_assets', [
      { assetId: 'img-1', localPath: '/c/img-1.png' },
      { assetId: 'vid-1', localPath: '/c/my video.mp4' },
    ]);
    await ctx.store.syncIdleScreenAssets(IDLE);
    expect(ctx.store.idleAssetPaths.get('vid-1')).toBe('http://127.0.0.1:4711/my%20video.mp4');
    expect(ctx.store.idleAssetPaths.get('img-1')).toBe('asset://localhost/%2Fc%2Fimg-1.png');
  });

  it('plays videos on Linux without the media server from their cached files, never read into the page', async () => {
    // WebKitGTK plays no custom scheme; a blob: URL would hold the whole video in the page.
    const ctx = setup('linux', (bridge) => bridge.answer('get_idle_asset_server_port', 0));
    await vi.advanceTimersByTimeAsync(10_000);
    const fetched = vi.fn();
    vi.stubGlobal('fetch', fetched);
    const made = vi.spyOn(URL, 'createObjectURL');
    const cache = '/home/u/.cache/Quorvanta/idle-screen-assets';
    ctx.bridge.answer('sync_idle_screen_assets', [
      { assetId: 'img-1', localPath: `${cache}/img-1` },
      { assetId: 'vid-1', localPath: `${cache}/vid-1` },
      { assetId: 'odd', localPath: '/home/a b/#1%?/odd' },
    ]);
    await ctx.store.syncIdleScreenAssets({
      enabled: true,
      items: [...(IDLE.items ?? []), { asset_id: 'odd', checksum: 'c3', mime: 'video/webm' }],
    });
    expect(ctx.store.idleAssetPaths).toEqual(
      new Map([
        ['img-1', `asset://localhost/${encodeURIComponent(`${cache}/img-1`)}`],
        ['vid-1', `file://${cache}/vid-1`],
        ['odd', 'file:///home/a%20b/%231%25%3F/odd'],
      ]),
    );
    expect(new URL(ctx.store.idleAssetPaths.get('odd')!).pathname).toBe('/home/a%20b/%231%25%3F/odd');
    expect(fetched).not.toHaveBeenCalled();
    expect(made).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
    made.mockRestore();
  });

  it('empties the map for a disabled config or one without items', async () => {
    const ctx = setup();
    ctx.store.idleAssetPaths = new Map([['old', 'asset://localhost/x']]);
    await ctx.store.syncIdleScreenAssets({ enabled: false, items: IDLE.items });
    expect(ctx.store.idleAssetPaths).toEqual(new Map());
    ctx.store.idleAssetPaths = new Map([['old', 'asset://localhost/x']]);
    await ctx.store.syncIdleScreenAssets({ enabled: true, items: [] });
    expect(ctx.store.idleAssetPaths).toEqual(new Map());
    expect(ctx.bridge.callsOf('sync_idle_screen_assets')).toEqual([]);
  });

  it('keeps the old map when the sync fails', async () => {
    const ctx = setup();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    ctx.store.idleAssetPaths = new Map([['img-1', 'asset://localhost/old']]);
    ctx.bridge.fail('sync_idle_screen_assets', 'cache folder missing');
    await ctx.store.syncIdleScreenAssets(IDLE);
    expect(ctx.store.idleAssetPaths).toEqual(new Map([['img-1', 'asset://localhost/old']]));
    expect(errors).toHaveBeenCalledWith('Failed to sync idle screen assets:', 'cache folder missing');
  });

  it('runs one sync at a time and then only the newest config that came meanwhile', async () => {
    const ctx = setup();
    const answers: ReturnType<typeof deferred<unknown>>[] = [];
    ctx.bridge.handle('sync_idle_screen_assets', () => {
      const d = deferred<unknown>();
      answers.push(d);
      return d.promise;
    });
    const first = ctx.store.syncIdleScreenAssets(IDLE);
    const itemsOf = (id: string) => ({
      enabled: true,
      items: [{ asset_id: id, checksum: '', mime: 'image/png' }],
    });
    void ctx.store.syncIdleScreenAssets(itemsOf('second'));
    void ctx.store.syncIdleScreenAssets(itemsOf('third'));
    expect(answers).toHaveLength(1);
    answers[0].resolve([]);
    await vi.advanceTimersByTimeAsync(0);
    expect(answers).toHaveLength(2);
    answers[1].resolve([{ assetId: 'third', localPath: '/c/third.png' }]);
    await first;
    const synced = ctx.bridge
      .callsOf('sync_idle_screen_assets')
      .map((a) => (a.items as { assetId: string }[])[0].assetId);
    expect(synced).toEqual(['img-1', 'third']);
    expect([...ctx.store.idleAssetPaths.keys()]).toEqual(['third']);
  });

  // The lock screen's choice of the Media mode and its playlist both read the file map by asset id.
  it.each(['constructor', 'toString', '__proto__', 'hasOwnProperty', 'valueOf'])(
    'keeps the file of asset id "%s" under its own id',
    async (id) => {
      const ctx = setup();
      const config = { enabled: true, items: [{ asset_id: id, checksum: 'c', mime: 'image/png' }] };
      ctx.bridge.answer('sync_idle_screen_assets', [{ assetId: id, localPath: `/c/${id}.png` }]);
      await ctx.store.syncIdleScreenAssets(config);
      expect(effectiveAttractMode(config, ctx.store.idleAssetPaths, [])).toBe('Media');
      expect(playlist(config, ctx.store.idleAssetPaths).map((slide) => slide.url)).toEqual([
        `asset://localhost/${encodeURIComponent(`/c/${id}.png`)}`,
      ]);
    },
  );

  it('applies a menu record: idle media, gamer posters and the persistent QR link', async () => {
    const ctx = setup();
    ctx.bridge.answer('sync_idle_screen_assets', []);
    expect(ctx.store.persistentQrView).toEqual({ enabled: true, url: 'https://quorvanta.com/app' });
    ctx.bridge.emit('client-menu-data', {
      idle_screen: IDLE,
      persistent_qr: { enabled: false, url: 'https://cafe.example/qr' },
      categories: [{ apps: [{ id: 'a', name: 'A', visible: true, poster_asset_id: 'p' }] }],
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.bridge.callsOf('sync_idle_screen_assets')).toHaveLength(1);
    expect(ctx.store.idleScreenConfig).toEqual(IDLE);
    expect(ctx.store.idleGamerApps.map((a) => a.id)).toEqual(['a']);
    expect(ctx.store.persistentQrView).toEqual({ enabled: false, url: 'https://cafe.example/qr' });
    ctx.bridge.emit('client-menu-data', { categories: 'not a list', persistent_qr: null });
    expect(ctx.store.idleGamerApps).toEqual([]);
    expect(ctx.store.persistentQr).toBeNull();
    expect(ctx.bridge.callsOf('sync_idle_screen_assets')).toHaveLength(1);
  });
});

describe('gamer posters', () => {
  it('takes visible apps with art, first of each id, with their texts and numbers', () => {
    const apps = extractGamerApps([
      {
        apps: [
          {
            id: 1,
            name: 'One',
            visible: true,
            cover_asset_id: 'c1',
            cover_asset_checksum: 'k1',
            description: '  ',
          },
          { id: 2, name: 'Hidden', visible: false, poster_asset_id: 'p2' },
          { id: 3, name: 'No art', visible: true, poster_asset_id: '' },
        ],
      },
      { apps: 'broken' },
      {
        apps: [
          { id: 1, name: 'Duplicate', visible: true, poster_asset_id: 'p1' },
          {
            id: 4,
            visible: true,
            poster_asset_id: 'p4',
            description: 'Own text',
            game_genres: ['RPG'],
            game_rating: 4.5,
            game_release_year: '2020',
          },
        ],
      },
    ]);
    expect(apps).toEqual([
      {
        id: 1,
        name: 'One',
        description: '',
        genres: [],
        rating: null,
        year: null,
        posterAssetId: null,
        posterChecksum: null,
        coverAssetId: 'c1',
        coverChecksum: 'k1',
      },
      {
        id: 4,
        name: '',
        description: 'Own text',
        genres: ['RPG'],
        rating: 4.5,
        year: null,
        posterAssetId: 'p4',
        posterChecksum: null,
        coverAssetId: null,
        coverChecksum: null,
      },
    ]);
  });

  it('falls back to the game description', () => {
    const [app] = extractGamerApps([
      { apps: [{ id: 9, visible: true, poster_asset_id: 'p', game_description: 'From the store' }] },
    ]);
    expect(app.description).toBe('From the store');
  });
});

describe('orders, notices and the login dialog', () => {
  it('keeps the open-orders total as a number, 0 otherwise', async () => {
    const ctx = setup();
    ctx.store.handleOpenOrdersTotal(1999);
    expect(ctx.store.openOrdersMinor).toBe(1999);
    ctx.store.handleOpenOrdersTotal('12');
    expect(ctx.store.openOrdersMinor).toBe(0);
    ctx.bridge.answer('get_open_orders_total', 450);
    await ctx.store.refreshOpenOrdersTotal();
    expect(ctx.store.openOrdersMinor).toBe(450);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    ctx.bridge.fail('get_open_orders_total', 'client_response_timeout');
    await ctx.store.refreshOpenOrdersTotal();
    expect(ctx.store.openOrdersMinor).toBe(450);
    expect(errors).toHaveBeenCalledWith('Failed to load open orders total:', 'client_response_timeout');
  });

  it('shows a prepaid notice for 10 s, restarted by each notice', async () => {
    const ctx = setup();
    ctx.store.handlePrepaidOrderDeducted({ amount_minor: 500, seconds: 'x', currency: 'EUR' });
    expect(ctx.store.prepaidOrderNotice).toEqual({ amountMinor: 500, seconds: 0, currency: 'EUR' });
    await vi.advanceTimersByTimeAsync(6000);
    ctx.store.handlePrepaidOrderDeducted({ amount_minor: 700, seconds: 840 });
    await vi.advanceTimersByTimeAsync(9999);
    expect(ctx.store.prepaidOrderNotice).toEqual({ amountMinor: 700, seconds: 840, currency: '' });
    await vi.advanceTimersByTimeAsync(1);
    expect(ctx.store.prepaidOrderNotice).toBeNull();
  });

  it('closes the login dialog by itself after its time unless closed or kept open', async () => {
    const ctx = setup();
    ctx.store.openCustomerLogin(1000);
    expect(ctx.store.logging).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(ctx.store.logging).toBe(false);
    ctx.store.openCustomerLogin();
    await vi.advanceTimersByTimeAsync(59_999);
    expect(ctx.store.logging).toBe(true);
    ctx.store.clearCustomerLoginTimer();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(ctx.store.logging).toBe(true);
    ctx.store.closeCustomerLogin();
    expect(ctx.store.logging).toBe(false);
  });
});

describe('command wrappers', () => {
  it('user login sets the admin flag only for an ok admin answer and passes failures on', async () => {
    const ctx = setup();
    const answer = {
      ok: false,
      reasonKey: 'invalidCredentials',
      retryAfterSeconds: null,
      isAdmin: true,
      reservedInMinutes: null,
    };
    ctx.bridge.answer('user_login', answer);
    expect(await ctx.store.userLogin('admin', 'pw')).toEqual(answer);
    expect(ctx.store.isAdmin).toBe(false);
    ctx.bridge.answer('user_login', { ...answer, ok: true, reasonKey: null });
    await ctx.store.userLogin('admin', 'pw');
    expect(ctx.store.isAdmin).toBe(true);
    expect(ctx.bridge.callsOf('user_login').at(-1)).toEqual({ username: 'admin', password: 'pw' });
    ctx.bridge.fail('user_login', 'notConnected');
    await expect(ctx.store.userLogin('a', 'b')).rejects.toBe('notConnected');
    ctx.bridge.fail('card_login', 'cardLoginDisabled');
    await expect(ctx.store.cardLogin('04AABBCC')).rejects.toBe('cardLoginDisabled');
  });

  it.each([
    ['a customer login by name', (ctx: Ctx) => ctx.store.userLogin('ayla', 'pw'), 'user_login'],
    ['a card login', (ctx: Ctx) => ctx.store.cardLogin('04A1B2C3'), 'card_login'],
  ])('%s drops an administrator flag left from before', async (_name, login, cmd) => {
    const ctx = setup();
    ctx.store.isAdmin = true;
    ctx.bridge.answer(cmd, {
      ok: false,
      reasonKey: 'x',
      retryAfterSeconds: null,
      isAdmin: false,
      reservedInMinutes: null,
    });
    await login(ctx);
    expect(ctx.store.isAdmin).toBe(true);
    ctx.bridge.answer(cmd, {
      ok: true,
      reasonKey: null,
      retryAfterSeconds: null,
      isAdmin: false,
      reservedInMinutes: null,
    });
    await login(ctx);
    expect(ctx.store.isAdmin).toBe(false);
  });

  it('the engine locking the computer ends an administrator unlock, however the session ended', async () => {
    const ctx = setup();
    ctx.store.isAdmin = true;
    ctx.store.handleEngineLock(false);
    expect(ctx.store.isAdmin).toBe(true);
    ctx.store.handleEngineLock(true);
    expect(ctx.store.isAdmin).toBe(false);
    // A server report that locks the computer does the same, as part of the screen change.
    ctx.store.isAdmin = true;
    ctx.store.applyServerRuntimeSync(false, null, 'Desktop', true, 'PC-1');
    await vi.advanceTimersByTimeAsync(3000);
    expect(ctx.store.isAdmin).toBe(true);
    ctx.store.applyServerRuntimeSync(true, null, 'Desktop', true, 'PC-1');
    await vi.advanceTimersByTimeAsync(3000);
    expect(ctx.store.connectionState).toBe('kiosk');
    expect(ctx.store.isAdmin).toBe(false);
  });

  it('logout closes the dialog and drops the admin flag before asking, and passes failures on', async () => {
    const ctx = setup();
    ctx.store.isAdmin = true;
    ctx.store.openCustomerLogin();
    ctx.bridge.fail('user_logout', 'connection not ready');
    await expect(ctx.store.userLogout()).rejects.toBe('connection not ready');
    expect(ctx.store.isAdmin).toBe(false);
    expect(ctx.store.logging).toBe(false);
  });

  it('a new member name is kept trimmed and lower-cased in the session', async () => {
    const ctx = setup();
    ctx.store.serverSession = { session_id: 'S', status: 'Online', member: { id: 1, username: 'old' } };
    ctx.bridge.answer('set_member_username', true);
    expect(await ctx.store.setMemberUsername('  NewName ')).toBe(true);
    expect(ctx.store.serverSession?.member?.username).toBe('newname');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    ctx.bridge.fail('set_member_username', 'usernameTaken');
    expect(await ctx.store.setMemberUsername('x')).toBe(false);
    expect(errors).toHaveBeenCalledWith('Failed to set username:', 'usernameTaken');
  });

  it('turns failures into neutral values with their log lines', async () => {
    const ctx = setup();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const cases: [() => Promise<unknown>, string, unknown, string][] = [
      [
        () => ctx.store.getMemberDashboard(),
        'get_member_dashboard',
        null,
        'Failed to load member dashboard:',
      ],
      [
        () => ctx.store.getClientMenuAsset('a'),
        'get_client_menu_asset',
        null,
        'Failed to fetch client menu asset:',
      ],
      [
        () => ctx.store.getClientBackgroundAsset('a'),
        'get_client_background_asset',
        null,
        'Failed to fetch client background asset:',
      ],
      [
        () => ctx.store.resolveAppIconPath('/a'),
        'resolve_app_icon_path',
        null,
        'Failed to resolve app icon path:',
      ],
      [
        () => ctx.store.trackMenuAnnouncementImpression('1'),
        'track_menu_announcement_impression',
        false,
        'Failed to track announcement impression:',
      ],
      [
        () => ctx.store.trackMenuAnnouncementClick('1'),
        'track_menu_announcement_click',
        false,
        'Failed to track announcement click:',
      ],
      [
        () => ctx.store.trackMenuEventImpression('1'),
        'track_menu_event_impression',
        false,
        'Failed to track event impression:',
      ],
      [
        () => ctx.store.trackMenuEventClick('1'),
        'track_menu_event_click',
        false,
        'Failed to track event click:',
      ],
      [
        () =>
          ctx.store.submitMenuEventParticipation({
            eventId: 'e',
            fields: null,
            fullName: null,
            phone: null,
            email: null,
          }),
        'submit_menu_event_participation',
        null,
        'Failed to submit event participation:',
      ],
      [() => ctx.store.callCashier(), 'call_cashier', false, 'Failed to call cashier:'],
      [() => ctx.store.getProducts(), 'get_products', [], 'getProducts failed:'],
      [
        () => ctx.store.setMemberPassword('new', 'old'),
        'set_member_password_v2',
        false,
        'Failed to set password:',
      ],
    ];
    for (const [run, cmd, fallback, line] of cases) {
      ctx.bridge.fail(cmd, 'client_disconnected');
      expect(await run()).toEqual(fallback);
      expect(errors).toHaveBeenLastCalledWith(line, 'client_disconnected');
    }
    ctx.bridge.fail('place_order', 'decode Order: end of input');
    expect(await ctx.store.placeOrder({ items: [], note: null })).toEqual({
      order: null,
      error: 'decode Order: end of input',
    });
    expect(errors).toHaveBeenLastCalledWith('placeOrder failed:', 'decode Order: end of input');
  });

  it('passes answers through', async () => {
    const ctx = setup();
    ctx.bridge.answer('place_order', { id: 5, status: 'new' });
    expect(await ctx.store.placeOrder({ items: [], note: 'no ice' })).toEqual({
      order: { id: 5, status: 'new' },
    });
    expect(ctx.bridge.callsOf('place_order')).toEqual([{ items: [], note: 'no ice' }]);
    ctx.bridge.answer('set_member_password_v2', true);
    expect(await ctx.store.setMemberPassword('new', '', true)).toBe(true);
    expect(ctx.bridge.callsOf('set_member_password_v2')).toEqual([
      { currentPassword: '', newPassword: 'new', setupMode: true },
    ]);
  });
});
