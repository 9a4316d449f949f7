import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../bridge-fake';
import type { SessionInfo } from '../types';
import { ClientStore, getLastClientMenu, setLastClientMenu } from './client.svelte';

const ONLINE: SessionInfo = {
  session_id: 'S-1',
  start_time: 1000,
  status: 'Online',
  used_seconds: 100,
  total_seconds: 3700,
  remaining_seconds: 3600,
  last_ping: 1700000000,
  member: { id: 1, username: 'ayla' },
};

function setup({ platform = '' } = {}) {
  const bridge = new FakeBridge();
  bridge.platformName = platform;
  const log: string[] = [];
  let clock = 1_000_000;
  bridge.answer('request_client_menu', null);
  const deps = {
    bridge,
    serverMessages: { clear: vi.fn() },
    timeWarning: { reset: vi.fn() },
    navigate: vi.fn(async (route: string) => {
      log.push(`navigate ${route}`);
    }),
    flush: async () => {},
    nextFrame: async () => {
      log.push('frame');
    },
    waitContentSettled: vi.fn(async () => {
      log.push('settle');
    }),
    now: () => clock,
  };
  const store = new ClientStore(deps);
  const stage = () => `visible=${store.stageVisible} opacity=${store.stageOpacity}`;
  bridge.handle('prepare_window', (a) => {
    log.push(`prepare locked=${a.locked} ${a.displayMode} [${stage()}]`);
    return true;
  });
  bridge.handle('reveal_window', (a) => {
    log.push(`reveal locked=${a.locked} ${a.displayMode}`);
    return true;
  });
  return {
    store,
    bridge,
    log,
    deps,
    advanceClock: (ms: number) => (clock += ms),
    commit: (name: string) => () => log.push(`commit ${name} [${stage()}]`),
  };
}

const at = (ms: number) => vi.advanceTimersByTimeAsync(ms);

/** Runs a first report to the lock screen to its end. */
async function lockFirst(ctx: ReturnType<typeof setup>) {
  ctx.store.applyServerRuntimeSync(true, null, 'Desktop', false, 'PC-1');
  await at(2000);
  ctx.log.length = 0;
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('screen change', () => {
  it('runs its steps in order: dark stage, prepare, commit, navigate, reveal, settle, fade in', async () => {
    const ctx = setup();
    const { store, log } = ctx;
    store.setConnectionState('kiosk', 'Desktop', ctx.commit('data'));
    // From "connecting" there is no fade-out: the stage goes dark at once.
    expect(store.stageVisible).toBe(false);
    expect(store.stageOpacity).toBe(0);
    await at(31);
    expect(log).toEqual([]);
    await at(1);
    expect(log).toEqual([
      'prepare locked=true Desktop [visible=false opacity=0]',
      'commit data [visible=false opacity=0]',
      'navigate /idle',
    ]);
    expect(store.connectionState).toBe('kiosk');
    // No page signalled: the stage-ready wait ends after 1200 ms.
    await at(1199);
    expect(log.at(-1)).toBe('navigate /idle');
    await at(1);
    expect(log.slice(3)).toEqual(['reveal locked=true Desktop', 'settle', 'frame']);
    expect(store.stageVisible).toBe(true);
    expect(store.stageTransition).toBe(true);
    expect(store.stageOpacity).toBe(1);
    expect(store.transitionTarget).toBe('kiosk');
    await at(400);
    expect(store.transitionTarget).toBeNull();
    expect(store.transitionTargetMode).toBeNull();
  });

  it('fades out for 400 ms before going dark when it leaves a shown screen', async () => {
    const ctx = setup();
    await lockFirst(ctx);
    const { store, log } = ctx;
    store.setConnectionState('session_active', 'Game', ctx.commit('session'));
    expect(store.stageVisible).toBe(true);
    expect(store.stageTransition).toBe(true);
    expect(store.stageOpacity).toBe(0);
    await at(400);
    expect(store.stageVisible).toBe(false);
    expect(store.stageTransition).toBe(false);
    await at(31);
    expect(log).toEqual([]);
    await at(1);
    expect(log).toEqual([
      'prepare locked=false Game [visible=false opacity=0]',
      'commit session [visible=false opacity=0]',
      'navigate /online',
    ]);
    expect(store.displayMode).toBe('Game');
  });

  it('reveals as soon as the new page marks its content ready', async () => {
    const ctx = setup();
    const { store, log } = ctx;
    store.setConnectionState('kiosk', 'Desktop');
    await at(32);
    expect(store.stageReadyResolve).not.toBeNull();
    store.markContentReady();
    expect(store.stageReadyResolve).toBeNull();
    await at(0);
    expect(log).toContain('reveal locked=true Desktop');
  });

  it('keeps going when the window commands fail, logging each', async () => {
    const ctx = setup();
    const { store, bridge, log } = ctx;
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.fail('prepare_window', 'main thread gone');
    bridge.fail('reveal_window', 'main thread gone');
    store.setConnectionState('kiosk', 'Desktop');
    await at(2000);
    expect(errors).toHaveBeenCalledWith('prepare_window failed:', 'main thread gone');
    expect(errors).toHaveBeenCalledWith('reveal_window failed:', 'main thread gone');
    expect(log).toEqual(['navigate /idle', 'settle', 'frame']);
    expect(store.stageVisible).toBe(true);
    expect(store.stageOpacity).toBe(1);
  });

  it('logs a failed navigation and still reveals', async () => {
    const ctx = setup();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    ctx.deps.navigate.mockRejectedValueOnce(new Error('no route'));
    ctx.store.setConnectionState('kiosk', 'Desktop');
    await at(2000);
    expect(errors).toHaveBeenCalledWith('goto failed:', expect.any(Error));
    expect(ctx.log).toContain('reveal locked=true Desktop');
  });

  it('lets a newer change supersede a running one: only the newest commits, navigates and reveals', async () => {
    const ctx = setup();
    await lockFirst(ctx);
    const { store, log } = ctx;
    store.setConnectionState('session_active', 'Desktop', ctx.commit('A'));
    await at(100);
    store.setConnectionState('kiosk', 'Desktop', ctx.commit('B'));
    expect(store.transitionTarget).toBe('kiosk');
    await at(3000);
    expect(log).toEqual([
      'prepare locked=false Desktop [visible=false opacity=0]',
      'prepare locked=true Desktop [visible=false opacity=0]',
      'commit B [visible=false opacity=0]',
      'navigate /idle',
      'reveal locked=true Desktop',
      'settle',
      'frame',
    ]);
    expect(store.connectionState).toBe('kiosk');
    expect(store.transitionTarget).toBeNull();
  });

  it('stops an overtaken change after the stage-ready wait, before its reveal', async () => {
    const ctx = setup();
    await lockFirst(ctx);
    const { store, log } = ctx;
    store.setConnectionState('session_active', 'Desktop');
    await at(500); // change 1 is in its stage-ready wait
    store.setConnectionState('session_active', 'Game'); // a mode change supersedes it
    await at(3000);
    expect(log.filter((l) => l.startsWith('reveal'))).toEqual(['reveal locked=false Game']);
    expect(log.filter((l) => l.startsWith('navigate'))).toEqual(['navigate /online', 'navigate /online']);
    expect(store.displayMode).toBe('Game');
  });

  it('parks reports that arrive during a change: the latest commit runs at the commit step', async () => {
    const ctx = setup();
    await lockFirst(ctx);
    const { store, log } = ctx;
    store.setConnectionState('session_active', 'Desktop', ctx.commit('first'));
    await at(200);
    store.setConnectionState('session_active', 'Desktop', ctx.commit('second'));
    store.setConnectionState('session_active', 'Desktop', ctx.commit('third'));
    await at(3000);
    expect(log.filter((l) => l.startsWith('commit'))).toEqual(['commit third [visible=false opacity=0]']);
    expect(log.filter((l) => l.startsWith('prepare'))).toHaveLength(1);
  });

  it('does not run a commit parked after the commit step; the next report applies at once', async () => {
    const ctx = setup();
    await lockFirst(ctx);
    const { store, log } = ctx;
    store.setConnectionState('session_active', 'Desktop', ctx.commit('entry'));
    await at(600); // past the commit step, waiting for the stage
    store.setConnectionState('session_active', 'Desktop', ctx.commit('late'));
    await at(3000);
    expect(log.filter((l) => l.startsWith('commit'))).toEqual(['commit entry [visible=false opacity=0]']);
    store.setConnectionState('session_active', 'Desktop', ctx.commit('next'));
    expect(log.at(-1)).toBe('commit next [visible=true opacity=1]');
  });

  it('sets "connecting" at once during a change, which still completes to its target', async () => {
    const ctx = setup();
    await lockFirst(ctx);
    const { store, log } = ctx;
    store.setConnectionState('session_active', 'Desktop');
    await at(100);
    store.setConnectingState();
    expect(store.connectionState).toBe('connecting');
    expect(store.transitionTarget).toBeNull();
    await at(3000);
    expect(store.connectionState).toBe('session_active');
    expect(log).toContain('navigate /online');
    expect(log.filter((l) => l.startsWith('reveal'))).toHaveLength(1);
  });

  it('changes to "connecting" without window commands or navigation', async () => {
    const ctx = setup();
    await lockFirst(ctx);
    ctx.store.setConnectionState('connecting', 'Desktop', ctx.commit('c'));
    await at(3000);
    expect(ctx.log).toEqual(['commit c [visible=true opacity=1]']);
    expect(ctx.store.connectionState).toBe('connecting');
  });
});

describe('screen change decisions', () => {
  type Row = {
    name: string;
    running: [string, string] | null;
    target: 'kiosk' | 'session_active' | 'connecting';
    mode: 'Game' | 'Desktop';
    change: boolean;
    fadeOut?: boolean;
  };
  const rows: Row[] = [
    {
      name: 'same state, same mode: data only',
      running: null,
      target: 'kiosk',
      mode: 'Desktop',
      change: false,
    },
    {
      name: 'kiosk to session',
      running: null,
      target: 'session_active',
      mode: 'Desktop',
      change: true,
      fadeOut: true,
    },
    {
      name: 'during a change to the same target',
      running: ['session_active', 'Desktop'],
      target: 'session_active',
      mode: 'Desktop',
      change: false,
    },
    {
      name: 'mode differs from the running target mode',
      running: ['session_active', 'Desktop'],
      target: 'session_active',
      mode: 'Game',
      change: true,
      fadeOut: true,
    },
    {
      name: 'a mode does not matter for the lock screen',
      running: ['kiosk', 'Desktop'],
      target: 'kiosk',
      mode: 'Game',
      change: false,
    },
  ];

  for (const row of rows) {
    it(row.name, async () => {
      const ctx = setup();
      await lockFirst(ctx);
      const { store } = ctx;
      if (row.running) {
        store.transitionTarget = row.running[0] as 'kiosk';
        store.transitionTargetMode = row.running[1] as 'Desktop';
      }
      const spy = vi.spyOn(store.screen, 'transitionTo').mockResolvedValue();
      const commit = vi.fn();
      store.setConnectionState(row.target, row.mode, commit);
      if (row.change) {
        expect(spy).toHaveBeenCalledWith(row.target, row.mode, row.fadeOut);
        expect(commit).not.toHaveBeenCalled();
        expect(store.pendingCommit).toBe(commit);
      } else {
        expect(spy).not.toHaveBeenCalled();
        // Without a running change the data applies at once; with one it is parked.
        expect(commit).toHaveBeenCalledTimes(row.running ? 0 : 1);
        expect(store.pendingCommit).toBe(row.running ? commit : null);
      }
    });
  }

  it('logs a failed change as "transition failed:"', async () => {
    const ctx = setup();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(ctx.store.screen, 'transitionTo').mockRejectedValue(new Error('boom'));
    ctx.store.setConnectionState('kiosk', 'Desktop');
    await at(0);
    expect(errors).toHaveBeenCalledWith('transition failed:', expect.any(Error));
  });
});

describe('engine reports', () => {
  it.each([
    ['no menu came after the request at start-up', false, 2],
    ['the menu came', true, 1],
  ])('asks for the menu again at the first server sync only when %s', async (_case, menuCame, requests) => {
    const ctx = setup();
    if (menuCame) ctx.bridge.emit('client-menu-data', { categories: [] });
    ctx.store.applyServerRuntimeSync(true, null, undefined, false, 'PC-1');
    ctx.store.applyServerRuntimeSync(true, null, undefined, false, 'PC-1');
    await at(2000);
    expect(ctx.bridge.callsOf('request_client_menu')).toHaveLength(requests);
  });

  it('first server_sync with kiosk mode and no session goes to the lock screen without fade', async () => {
    const ctx = setup();
    const spy = vi.spyOn(ctx.store.screen, 'transitionTo');
    ctx.store.applyServerRuntimeSync(true, null, undefined, true, 'PC-7');
    expect(spy).toHaveBeenCalledWith('kiosk', 'Desktop', false);
    expect(ctx.store.hasServerAdmin).toBe(true);
    expect(ctx.store.displayName).toBe('PC-7');
    expect(ctx.store.initialConnectionResolved).toBe(true);
  });

  it('keeps display name and admin flag when the report leaves them out', async () => {
    const ctx = setup();
    await lockFirst(ctx);
    ctx.store.hasServerAdmin = true;
    ctx.store.applyServerRuntimeSync(true, null, undefined, undefined, '');
    expect(ctx.store.displayName).toBe('PC-1');
    expect(ctx.store.hasServerAdmin).toBe(true);
  });

  it.each([
    ['Online, blank id', { ...ONLINE, session_id: '  ' }, 'kiosk'],
    ['Paused', { ...ONLINE, status: 'Paused' }, 'session_active'],
    ['Busy', { ...ONLINE, status: 'Busy' }, 'session_active'],
    ['Idle', { ...ONLINE, status: 'Idle' }, 'kiosk'],
  ] as const)('a session that is %s leads to %s with kiosk mode on', async (_, session, expected) => {
    const ctx = setup();
    ctx.store.applyServerRuntimeSync(true, session, 'Desktop', false, '');
    await at(2000);
    expect(ctx.store.connectionState).toBe(expected);
  });

  it('normalises the display mode and falls back to the current one', async () => {
    const ctx = setup();
    await lockFirst(ctx);
    const spy = vi.spyOn(ctx.store.screen, 'transitionTo').mockResolvedValue();
    ctx.store.applyServerRuntimeSync(true, ONLINE, '  GAME ', false, '');
    expect(spy).toHaveBeenLastCalledWith('session_active', 'Game', true);
    ctx.store.transitionTarget = null;
    ctx.store.applyServerRuntimeSync(true, ONLINE, 'Tablet', false, '');
    expect(spy).toHaveBeenLastCalledWith('session_active', 'Desktop', true);
  });

  it('clears session data, messages, warning and the last menu when the session ends', async () => {
    const ctx = setup();
    await lockFirst(ctx);
    ctx.store.applyServerRuntimeSync(true, ONLINE, 'Desktop', false, '');
    await at(3000);
    ctx.store.handleOpenOrdersTotal(1250);
    ctx.store.handlePrepaidOrderDeducted({ amount_minor: 500, seconds: 600, currency: 'EUR' });
    setLastClientMenu({ categories: [] });
    ctx.deps.serverMessages.clear.mockClear();
    ctx.store.applyServerRuntimeSync(false, null, 'Desktop', false, '');
    // Kiosk mode off: the state stays and only the data is cleared.
    expect(ctx.store.connectionState).toBe('session_active');
    expect(ctx.store.serverSession).toBeNull();
    expect(ctx.store.runtimeElapsedSeconds).toBeNull();
    expect(ctx.store.openOrdersMinor).toBe(0);
    expect(ctx.store.prepaidOrderNotice).toBeNull();
    expect(getLastClientMenu()).toBeNull();
    expect(ctx.deps.serverMessages.clear).toHaveBeenCalledTimes(1);
    expect(ctx.deps.timeWarning.reset).toHaveBeenCalled();
  });

  it('takes the clock from the session heartbeat', async () => {
    const ctx = setup();
    await lockFirst(ctx);
    ctx.store.applyServerRuntimeSync(true, ONLINE, 'Desktop', false, '');
    await at(3000);
    expect(ctx.store.runtimeClockUnixMs).toBe(1700000000 * 1000);
  });

  it('shows the lock screen on a failed connection before any server_sync, and ignores later ones', async () => {
    const ctx = setup();
    ctx.store.serverSession = ONLINE;
    ctx.store.setConnectionFailedState();
    expect(ctx.store.serverSession).toBeNull();
    await at(2000);
    expect(ctx.store.connectionState).toBe('kiosk');
    ctx.store.applyServerRuntimeSync(true, ONLINE, 'Desktop', false, '');
    await at(3000);
    ctx.log.length = 0;
    ctx.store.setConnectionFailedState();
    await at(3000);
    expect(ctx.store.connectionState).toBe('session_active');
    expect(ctx.store.serverSession?.session_id).toBe('S-1');
    expect(ctx.log).toEqual([]);
  });
});

describe('elapsed time', () => {
  async function inSession(session: SessionInfo = ONLINE) {
    const ctx = setup();
    await lockFirst(ctx);
    ctx.store.applyServerRuntimeSync(true, session, 'Desktop', false, '');
    await at(3000);
    return ctx;
  }

  it.each([
    ['same session, lower report: keeps the stored time', { ...ONLINE, used_seconds: 50 }, 100, 3600],
    ['same session, higher report: takes it', { ...ONLINE, used_seconds: 160 }, 160, 3540],
    ['another session: takes the report as is', { ...ONLINE, session_id: 'S-2', used_seconds: 10 }, 10, 3690],
    ['no total: keeps the server remaining', { ...ONLINE, total_seconds: 0, remaining_seconds: 77 }, 100, 77],
    ['remaining never below 0', { ...ONLINE, used_seconds: 5000 }, 5000, 0],
    [
      'fractions and negatives floor to whole seconds',
      { ...ONLINE, session_id: 'S-3', used_seconds: -3.5 },
      0,
      3700,
    ],
  ] as const)('merge: %s', async (_, received, elapsed, remaining) => {
    const ctx = await inSession();
    ctx.store.applyServerRuntimeSync(true, received, 'Desktop', false, '');
    expect(ctx.store.runtimeElapsedSeconds).toBe(elapsed);
    expect(ctx.store.serverSession?.used_seconds).toBe(elapsed);
    expect(ctx.store.serverSession?.remaining_seconds).toBe(remaining);
  });

  it('a session keyed by start time merges with itself', async () => {
    const ctx = await inSession({ ...ONLINE, session_id: '', status: 'Online' });
    // A blank id is no active session; the data is still kept while kiosk mode is on.
    expect(ctx.store.connectionState).toBe('kiosk');
    ctx.store.serverSession = { ...ONLINE, session_id: '', used_seconds: 90 };
    ctx.store.runtimeElapsedSeconds = 90;
    const merged = ctx.store.mergeRuntimeElapsed({ ...ONLINE, session_id: '', used_seconds: 20 });
    expect(merged.used_seconds).toBe(90);
  });

  type TickRow = [string, Partial<SessionInfo>, number, number, number];
  const ticks: TickRow[] = [
    // name, session change, elapsed reported, real ms since last tick, expected
    ['a lower report while online moves on by the real time', {}, 50, 3000, 103],
    ['the step is at most 5 s', {}, 50, 60000, 105],
    ['a paused session holds', { status: 'Paused' }, 50, 3000, 100],
    ['a higher report is taken', {}, 130, 1000, 130],
  ];
  it.each(ticks)('tick: %s', async (_, change, reported, sinceMs, expected) => {
    const ctx = await inSession({ ...ONLINE, ...change });
    ctx.store.applyRuntimeTick(100, '10:00:00', 2_000_000);
    ctx.store.applyRuntimeTick(reported, ' 10:00:03 ', 2_000_000 + sinceMs);
    expect(ctx.store.runtimeElapsedSeconds).toBe(expected);
    expect(ctx.store.serverSession?.used_seconds).toBe(expected);
    expect(ctx.store.serverSession?.remaining_seconds).toBe(3700 - expected);
    expect(ctx.store.runtimeClockHms).toBe('10:00:03');
    expect(ctx.store.runtimeClockUnixMs).toBe(2_000_000 + sinceMs);
  });

  it('the first tick of a session has no step, and a missing clock uses the page clock', async () => {
    const ctx = await inSession();
    ctx.advanceClock(7000);
    ctx.store.applyRuntimeTick(40, '', undefined);
    expect(ctx.store.runtimeElapsedSeconds).toBe(100);
    expect(ctx.store.runtimeClockHms).toBe('00:00:00');
    expect(ctx.store.runtimeClockUnixMs).toBe(1_007_000);
  });

  it('without a session the reported value is taken', () => {
    const ctx = setup();
    ctx.store.applyRuntimeTick(12.9, '01:02:03', 5000);
    expect(ctx.store.runtimeElapsedSeconds).toBe(12);
    expect(ctx.store.serverSession).toBeNull();
  });
});
