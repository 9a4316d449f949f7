import { describe, expect, it, vi } from 'vitest';
import { FakeBridge } from './bridge-fake';
import { Commands } from './commands';
import { dispatchRuntimeState, handleUiCommand, subscribeAll, uiCommandVariant } from './engineEvents';
import { EVENT_NAMES } from './events';

function targets(bridge = new FakeBridge()) {
  return {
    bridge,
    client: {
      setConnectingState: vi.fn(),
      setConnectionFailedState: vi.fn(),
      applyServerRuntimeSync: vi.fn(),
      applyRuntimeTick: vi.fn(),
      handleOpenOrdersTotal: vi.fn(),
      handlePrepaidOrderDeducted: vi.fn(),
      handleEngineLock: vi.fn(),
    },
    serverMessages: { show: vi.fn() },
    timeWarning: { setConfig: vi.fn() },
    gameLicense: { setSessionActive: vi.fn(), applyRevoke: vi.fn(async () => {}) },
    aiChat: { handleReply: vi.fn(), handleInfo: vi.fn() },
    switchLocale: vi.fn(async () => {}),
    commands: new Commands(bridge),
  };
}

describe('runtime reports', () => {
  it('feeds the store and the game-account session flag', () => {
    const t = targets();
    dispatchRuntimeState(t, { type: 'connecting' });
    expect(t.client.setConnectingState).toHaveBeenCalled();
    dispatchRuntimeState(t, { type: 'connection_failed' });
    expect(t.client.setConnectionFailedState).toHaveBeenCalled();
    expect(t.gameLicense.setSessionActive.mock.calls).toEqual([[false], [false]]);
    dispatchRuntimeState(t, {
      type: 'timer_tick',
      elapsed_seconds: 5,
      clock_hms: '10:00:00',
      clock_unix_ms: 9,
    });
    expect(t.client.applyRuntimeTick).toHaveBeenCalledWith(5, '10:00:00', 9);
  });

  it.each([
    [{ session_id: ' S ', status: 'Online' }, true],
    [{ session_id: 'S', status: 'Busy' }, true],
    [{ session_id: 'S', status: 'Paused' }, false],
    [{ session_id: '', status: 'Online' }, false],
    [null, false],
  ])('a server_sync with session %j sets the lending flag to %s', (session, flag) => {
    const t = targets();
    dispatchRuntimeState(t, { type: 'server_sync', kiosk_mode: true, session });
    expect(t.gameLicense.setSessionActive).toHaveBeenCalledWith(flag);
  });

  it('reads "displayMode" the same as "display_mode"', () => {
    const t = targets();
    dispatchRuntimeState(t, {
      type: 'server_sync',
      kiosk_mode: true,
      session: null,
      displayMode: 'Game',
      has_server_admin: true,
      display_name: 'PC',
    });
    expect(t.client.applyServerRuntimeSync).toHaveBeenCalledWith(true, null, 'Game', true, 'PC');
  });
});

describe('engine instructions', () => {
  it.each([
    ['Lock', ['Lock', undefined]],
    [{ Lock: true }, ['Lock', true]],
    [{}, ['None', undefined]],
    [{ LaunchMenuApp: '{}', Other: 1 }, ['LaunchMenuApp', '{}']],
  ] as const)('%j is the variant %j', (payload, expected) => {
    expect(uiCommandVariant(payload)).toEqual(expected);
  });

  it('no variant but the launch invokes a command; Lock hands its state to the client store', async () => {
    const t = targets();
    for (const payload of ['Lock', { Lock: true }, 'UserLogout', { GameLicenseGranted: '{}' }, {}]) {
      await handleUiCommand(t, payload);
    }
    expect(t.bridge.calls).toEqual([]);
    expect(t.gameLicense.applyRevoke).not.toHaveBeenCalled();
    expect(t.client.handleEngineLock.mock.calls).toEqual([[undefined], [true]]);
  });

  it('LaunchMenuApp launches with missing keys as null', async () => {
    const t = targets();
    t.bridge.answer('launch_menu_app', 'local');
    await handleUiCommand(t, { LaunchMenuApp: JSON.stringify({ exe_path: '/Applications/Game.app' }) });
    await handleUiCommand(t, {
      LaunchMenuApp: JSON.stringify({ exe_path: '/g', launch_uri: 'steam://run/1', store_url: 'https://s' }),
    });
    expect(t.bridge.callsOf('launch_menu_app')).toEqual([
      { exePath: '/Applications/Game.app', launchUri: null, storeUrl: null },
      { exePath: '/g', launchUri: 'steam://run/1', storeUrl: 'https://s' },
    ]);
  });

  it('an unparsable instruction only logs', async () => {
    const t = targets();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await handleUiCommand(t, { LaunchMenuApp: 'not json' });
    await handleUiCommand(t, { GameLicenseRevoked: '{broken' });
    expect(t.bridge.calls).toEqual([]);
    expect(errors.mock.calls.map((c) => c[0])).toEqual([
      'Failed to handle LaunchMenuApp:',
      'Failed to handle GameLicenseRevoked:',
    ]);
  });

  it('GameLicenseRevoked hands the parsed record to the game-account manager', async () => {
    const t = targets();
    await handleUiCommand(t, { GameLicenseRevoked: '{"license_id": 42, "reason": "admin_force_release"}' });
    expect(t.gameLicense.applyRevoke).toHaveBeenCalledWith({ license_id: 42, reason: 'admin_force_release' });
  });
});

describe('subscriptions', () => {
  it('installs the ten subscriptions and ends them all', () => {
    const t = targets();
    const unlisten = subscribeAll(t.bridge, t);
    expect(unlisten).toHaveLength(10);
    const subscribed = Object.values(EVENT_NAMES).filter((name) => t.bridge.listenerCount(name) > 0);
    expect(subscribed.sort()).toEqual(
      [
        'ui-command',
        'server-message',
        'client-runtime-state',
        'client://locale-changed',
        'client://shutdown-guard',
        'client-menu-data',
        'ai-chat-reply',
        'ai-chat-info',
        'open-orders-total',
        'prepaid-order-deducted',
      ].sort(),
    );
    unlisten.forEach((u) => u());
    expect(Object.values(EVENT_NAMES).every((name) => t.bridge.listenerCount(name) === 0)).toBe(true);
  });

  it('routes each event to its owner', async () => {
    const t = targets();
    subscribeAll(t.bridge, t);
    t.bridge.answer('set_shutdown_guard', null);
    t.bridge.emit('server-message', '   ');
    t.bridge.emit('server-message', 'Hello');
    expect(t.serverMessages.show.mock.calls).toEqual([['Hello']]);
    t.bridge.emit('client-menu-data', { time_warning: { enabled: true, minutes: 3 } });
    expect(t.timeWarning.setConfig).toHaveBeenCalledWith({ enabled: true, minutes: 3 });
    t.bridge.emit('client://locale-changed', ' FA ');
    expect(t.switchLocale).toHaveBeenCalledWith(' FA ');
    t.bridge.emit('ai-chat-reply', { request_id: 'r' });
    t.bridge.emit('ai-chat-info', { enabled: true });
    expect(t.aiChat.handleReply).toHaveBeenCalledWith({ request_id: 'r' });
    expect(t.aiChat.handleInfo).toHaveBeenCalledWith({ enabled: true });
    t.bridge.emit('open-orders-total', 300);
    t.bridge.emit('prepaid-order-deducted', { amount_minor: 1 });
    expect(t.client.handleOpenOrdersTotal).toHaveBeenCalledWith(300);
    expect(t.client.handlePrepaidOrderDeducted).toHaveBeenCalledWith({ amount_minor: 1 });
    for (const payload of [true, 'true', 1, null]) t.bridge.emit('client://shutdown-guard', payload);
    expect(t.bridge.callsOf('set_shutdown_guard').map((a) => a.enabled)).toEqual([true, false, false, false]);
  });

  it('logs a failed shutdown-guard answer', async () => {
    const t = targets();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    subscribeAll(t.bridge, t);
    t.bridge.fail('set_shutdown_guard', 'invalid args');
    t.bridge.emit('client://shutdown-guard', true);
    await Promise.resolve();
    await Promise.resolve();
    expect(errors).toHaveBeenCalledWith('[shutdown-guard] apply failed', 'invalid args');
  });
});
