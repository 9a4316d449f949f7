import { describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../bridge-fake';
import { GameLicenseManager, type LaunchRequest } from './gameLicense.svelte';

const REQUEST: LaunchRequest = {
  providerKey: 'steam',
  menuAppId: 'm-7',
  executablePath: '/usr/games/game',
  appLabel: 'Game',
  storeAppId: '570',
  launchUri: 'steam://run/570',
  storeUrl: 'https://store.example/570',
};

const LAUNCHED = {
  kind: 'launched',
  license_id: 42,
  lease_token: 'lease-42',
  provider_key: 'steam',
  username: 'lender',
  executable_path: '/usr/games/game',
  watch_process_name: 'game',
  process_pid: 4242,
  suspension_timeout_seconds: 300,
  heartbeat_interval_seconds: 30,
};

function denied(allow: boolean, fallback = '') {
  return {
    kind: 'denied',
    provider_key: 'steam',
    reason_code: 'no_free_account',
    localized_message: 'All accounts are in use',
    allow_user_login_fallback: allow,
    fallback_executable_path: fallback,
  };
}

function setup(active = true) {
  const bridge = new FakeBridge();
  bridge.answer('start_game_license_process_watcher', null);
  bridge.answer('launch_menu_app', 'local');
  bridge.answer('stop_game_license_process_watcher', null);
  const manager = new GameLicenseManager(bridge);
  manager.setSessionActive(active);
  return { bridge, manager };
}

describe('GameLicenseManager', () => {
  it('a grant hands the started game to the watcher', async () => {
    const { bridge, manager } = setup();
    bridge.answer('request_game_license', LAUNCHED);
    await manager.tryLaunch(REQUEST);
    expect(bridge.callsOf('request_game_license')).toEqual([
      {
        providerKey: 'steam',
        menuAppId: 'm-7',
        executablePath: '/usr/games/game',
        appLabel: 'Game',
        storeAppId: '570',
        launchUri: 'steam://run/570',
        preferOwnLogin: false,
      },
    ]);
    expect(bridge.callsOf('start_game_license_process_watcher')).toEqual([
      {
        licenseId: 42,
        leaseToken: 'lease-42',
        processPid: 4242,
        processName: 'game',
        executablePath: '/usr/games/game',
        heartbeatIntervalSeconds: 30,
      },
    ]);
    expect(manager.denialDialog).toBeNull();
    expect(manager.launchError).toBeNull();
  });

  it('a denial opens the dialog with its way out, and the fallback launches plainly', async () => {
    const { bridge, manager } = setup();
    bridge.answer('request_game_license', denied(true, '/usr/bin/steam'));
    await manager.tryLaunch(REQUEST);
    expect(bridge.callsOf('start_game_license_process_watcher')).toEqual([]);
    expect(manager.denialDialog).toEqual({
      providerKey: 'steam',
      reasonCode: 'no_free_account',
      localizedMessage: 'All accounts are in use',
      allowUserLoginFallback: true,
      fallbackExecutablePath: '/usr/bin/steam',
      fallbackLaunchUri: 'steam://run/570',
      fallbackStoreUrl: 'https://store.example/570',
    });
    await manager.fallbackLaunch();
    expect(bridge.callsOf('launch_menu_app')).toEqual([
      { exePath: '/usr/bin/steam', launchUri: 'steam://run/570', storeUrl: 'https://store.example/570' },
    ]);
    expect(manager.denialDialog).toBeNull();
  });

  it('a denial without a fallback path only closes on the own-account button; a failed fallback is logged', async () => {
    const { bridge, manager } = setup();
    bridge.answer('request_game_license', denied(false));
    await manager.tryLaunch(REQUEST);
    expect(manager.denialDialog?.allowUserLoginFallback).toBe(false);
    await manager.fallbackLaunch();
    expect(bridge.callsOf('launch_menu_app')).toEqual([]);
    expect(manager.denialDialog).toBeNull();

    bridge.answer('request_game_license', denied(true, '/usr/bin/steam'));
    bridge.fail('launch_menu_app', 'launchDeniedLocked');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await manager.tryLaunch(REQUEST);
    await manager.fallbackLaunch();
    expect(errors).toHaveBeenCalledWith('[game_license] fallback launch failed:', 'launchDeniedLocked');
    expect(manager.denialDialog).toBeNull();
    errors.mockRestore();
  });

  it('own login: allowed refusals launch plainly, others explain that own login is off', async () => {
    const { bridge, manager } = setup();
    bridge.answer('request_game_license', denied(true, ''));
    await manager.tryOwnLogin(REQUEST);
    expect(bridge.callsOf('request_game_license')[0]?.preferOwnLogin).toBe(true);
    // An empty fallback path launches the app's own executable.
    expect(bridge.callsOf('launch_menu_app')).toEqual([
      { exePath: '/usr/games/game', launchUri: 'steam://run/570', storeUrl: 'https://store.example/570' },
    ]);
    expect(manager.denialDialog).toBeNull();

    bridge.answer('request_game_license', denied(false, '/usr/bin/steam'));
    await manager.tryOwnLogin(REQUEST);
    expect(bridge.callsOf('launch_menu_app')).toHaveLength(1);
    expect(manager.denialDialog).toEqual({
      providerKey: 'steam',
      reasonCode: 'own_login_disabled',
      localizedMessage: 'All accounts are in use',
      allowUserLoginFallback: false,
      fallbackExecutablePath: '',
      fallbackLaunchUri: null,
      fallbackStoreUrl: null,
    });

    bridge.answer('request_game_license', LAUNCHED);
    await manager.tryOwnLogin(REQUEST);
    expect(bridge.callsOf('start_game_license_process_watcher')).toHaveLength(1);
  });

  it('failures of the request or the watcher start become an error that retries the same attempt', async () => {
    const { bridge, manager } = setup();
    bridge.fail('request_game_license', 'decrypt_credentials_failed');
    await manager.tryOwnLogin(REQUEST);
    expect(manager.launchError).toMatchObject({
      providerKey: 'steam',
      appLabel: 'Game',
      detail: 'decrypt_credentials_failed',
    });

    bridge.answer('request_game_license', LAUNCHED);
    bridge.fail('start_game_license_process_watcher', new Error('watcher refused'));
    await manager.retryLaunchError();
    expect(bridge.callsOf('request_game_license').map((c) => c.preferOwnLogin)).toEqual([true, true]);
    expect(manager.launchError?.detail).toBe('watcher refused');

    bridge.answer('start_game_license_process_watcher', null);
    await manager.retryLaunchError();
    expect(manager.launchError).toBeNull();
    // Nothing held: nothing happens.
    await manager.retryLaunchError();
    expect(bridge.callsOf('request_game_license')).toHaveLength(3);
    bridge.fail('request_game_license', 'x');
    await manager.tryLaunch(REQUEST);
    manager.dismissLaunchError();
    expect(manager.launchError).toBeNull();
  });

  it('without an active session refusals and failures are dropped, and ending it clears the dialogs', async () => {
    const { bridge, manager } = setup(false);
    bridge.answer('request_game_license', denied(true, '/usr/bin/steam'));
    await manager.tryLaunch(REQUEST);
    bridge.fail('request_game_license', 'connection not ready');
    await manager.tryLaunch(REQUEST);
    expect(manager.denialDialog).toBeNull();
    expect(manager.launchError).toBeNull();

    manager.setSessionActive(true);
    await manager.tryLaunch(REQUEST);
    bridge.answer('request_game_license', denied(false));
    await manager.tryLaunch(REQUEST);
    expect(manager.denialDialog).not.toBeNull();
    expect(manager.launchError).not.toBeNull();
    manager.setSessionActive(false);
    expect(manager.denialDialog).toBeNull();
    expect(manager.launchError).toBeNull();
  });

  it('a revocation stops the watcher of that licence; the death event is heard once per page', async () => {
    const { bridge, manager } = setup();
    await manager.applyRevoke({ license_id: 42 });
    expect(bridge.callsOf('stop_game_license_process_watcher')).toEqual([{ licenseId: 42 }]);

    manager.installListeners();
    manager.installListeners();
    expect(bridge.listenerCount('game-license-process-died')).toBe(1);
    bridge.emit('game-license-process-died', 42);
    expect(manager.denialDialog).toBeNull();
    expect(manager.launchError).toBeNull();
  });
});
