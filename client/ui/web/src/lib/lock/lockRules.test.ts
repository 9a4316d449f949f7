import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GamerApp } from '../stores/session';
import type { IdleScreenConfig } from '../types';
import { AdminGateState } from './adminGate.svelte';
import {
  attractActive,
  clockDigits,
  effectiveAttractMode,
  idleLook,
  OVERLAY_CYCLES,
  setupRefusal,
  startOverlayCycle,
} from './lockRules';
import { LoginThrottle } from './loginThrottle.svelte';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const ITEM = { asset_id: 'a1' };
const GAME = { id: 1, name: 'Game' } as GamerApp;
const PATHS = new Map([['a1', 'asset://localhost/a1']]);
const NONE = new Map<string, string>();
// Asset ids are the server's: one that names a property every object inherits is an id like any other.
const BUILT_IN_NAMES = ['constructor', 'toString', '__proto__', 'hasOwnProperty', 'valueOf'];

describe('attract mode', () => {
  it.each<[string, IdleScreenConfig | null, ReadonlyMap<string, string>, GamerApp[], string]>([
    ['no record', null, PATHS, [GAME], 'Standard'],
    ['switched off', { enabled: false, mode: 'Media', items: [ITEM] }, PATHS, [], 'Standard'],
    ['no mode means Media', { enabled: true, items: [ITEM] }, PATHS, [], 'Media'],
    ['Media without items', { enabled: true, mode: 'Media', items: [] }, PATHS, [], 'Standard'],
    ['Media without synced files', { enabled: true, mode: 'Media', items: [ITEM] }, NONE, [], 'Standard'],
    ...BUILT_IN_NAMES.map(
      (id): [string, IdleScreenConfig, ReadonlyMap<string, string>, GamerApp[], string] => [
        `Media with the file of asset "${id}"`,
        { enabled: true, mode: 'Media', items: [{ asset_id: id }] },
        new Map([[id, `asset://localhost/${id}`]]),
        [],
        'Media',
      ],
    ),
    ['Gamer with games', { enabled: true, mode: 'Gamer' }, NONE, [GAME], 'Gamer'],
    ['Gamer without games', { enabled: true, mode: 'Gamer' }, NONE, [], 'Standard'],
    ['Mix', { enabled: true, mode: 'Mix' }, NONE, [], 'Mix'],
    ['Standard', { enabled: true, mode: 'Standard' }, PATHS, [GAME], 'Standard'],
    ['an unknown mode', { enabled: true, mode: 'Holo' }, PATHS, [GAME], 'Standard'],
    ['a mode in lower case', { enabled: true, mode: 'media', items: [ITEM] }, PATHS, [], 'Standard'],
  ])('%s', (_name, config, paths, games, mode) => {
    expect(effectiveAttractMode(config, paths, games)).toBe(mode);
  });
});

describe('idle look', () => {
  it('takes the defaults where the record is silent, and grey for Standard', () => {
    expect(idleLook(null, 'Standard')).toEqual({
      background: '#3f3f46',
      showDisplayName: false,
      displayNameColor: '#ffffff',
      showClock: false,
      clockColor: '#ffffff',
    });
    expect(idleLook({ enabled: true }, 'Media').background).toBe('#1a1a2e');
  });

  it('takes the record values', () => {
    const config: IdleScreenConfig = {
      enabled: true,
      background_color: '#000010',
      show_display_name: true,
      display_name_color: '#ff0000',
      show_clock: true,
      clock_color: '#00ff00',
    };
    expect(idleLook(config, 'Gamer')).toEqual({
      background: '#000010',
      showDisplayName: true,
      displayNameColor: '#ff0000',
      showClock: true,
      clockColor: '#00ff00',
    });
    expect(idleLook(config, 'Standard').background).toBe('#3f3f46');
  });
});

describe('attract activity', () => {
  it.each([
    ['kiosk', false, true],
    ['kiosk', true, false],
    ['connecting', false, false],
    ['session_active', false, false],
  ] as const)('%s with the dialog open %s: %s', (state, logging, active) => {
    expect(attractActive(state, logging)).toBe(active);
  });
});

describe('overlay cycles', () => {
  /** The visibility changes of a cycle over its first ms, as "+time visible". */
  async function trace(cycle: (typeof OVERLAY_CYCLES)[keyof typeof OVERLAY_CYCLES], ms: number) {
    const changes: string[] = [];
    const start = Date.now();
    const stop = startOverlayCycle(cycle, (v) =>
      changes.push(`${Date.now() - start} ${v ? 'shown' : 'hidden'}`),
    );
    await vi.advanceTimersByTimeAsync(ms);
    stop();
    return changes;
  }

  it.each([
    [
      'displayName',
      40000,
      [
        '0 shown',
        '10000 hidden',
        '13000 shown',
        '23000 hidden',
        '26000 shown',
        '36000 hidden',
        '39000 shown',
      ],
    ],
    [
      'brand',
      90000,
      ['0 shown', '15000 hidden', '35000 shown', '50000 hidden', '70000 shown', '85000 hidden'],
    ],
    ['persistentQr', 60000, ['0 shown', '22000 hidden', '28000 shown', '50000 hidden', '56000 shown']],
    [
      'clock',
      30000,
      ['0 shown', '8000 hidden', '10000 shown', '18000 hidden', '20000 shown', '28000 hidden', '30000 shown'],
    ],
  ] as const)('%s', async (name, ms, changes) => {
    expect(await trace(OVERLAY_CYCLES[name], ms)).toEqual(changes);
  });

  it('does nothing once stopped', async () => {
    const setVisible = vi.fn();
    const stop = startOverlayCycle(OVERLAY_CYCLES.clock, setVisible);
    stop();
    await vi.advanceTimersByTimeAsync(60000);
    expect(setVisible.mock.calls).toEqual([[true]]);
  });
});

describe('clock digits', () => {
  it.each([
    [new Date(2024, 0, 1, 0, 0), ['00', '00']],
    [new Date(2024, 0, 1, 9, 5), ['09', '05']],
    [new Date(2024, 0, 1, 23, 59), ['23', '59']],
  ])('%s', (date, digits) => {
    expect(clockDigits(date)).toEqual(digits);
  });
});

describe('setup dialog checks', () => {
  it.each([
    ['admin', 'secret', 'secret', null],
    ['  ', 'secret', 'secret', 'userOrPwdEmpty'],
    ['admin', '   ', '   ', 'userOrPwdEmpty'],
    ['', '', '', 'userOrPwdEmpty'],
    ['admin', 'abc', 'abc ', 'passwordMismatch'],
    ['admin', ' abc ', 'abc', 'passwordMismatch'],
    ['admin', ' abc ', ' abc ', null],
  ])('name %j, password %j, confirmation %j: %j', (name, password, confirm, refusal) => {
    expect(setupRefusal(name, password, confirm)).toBe(refusal);
  });
});

describe('administrator gate', () => {
  it.each([
    [true, true, false, 0],
    [true, false, false, 0],
    [false, true, false, 1],
    [false, false, true, 1],
  ])('server admin %s, local credential %s: setup %s', async (serverAdmin, local, needed, checks) => {
    const check = vi.fn(async () => local);
    const gate = new AdminGateState(check);
    await gate.evaluate(serverAdmin);
    expect(gate.setupNeeded).toBe(needed);
    expect(check).toHaveBeenCalledTimes(checks);
  });

  it('drops an answer that arrives after a newer evaluation started', async () => {
    let answerFirst: (value: boolean) => void = () => {};
    const answers = [new Promise<boolean>((r) => (answerFirst = r)), Promise.resolve(true)];
    const gate = new AdminGateState(() => answers.shift()!);
    const first = gate.evaluate(false);
    await gate.evaluate(false);
    answerFirst(false);
    await first;
    expect(gate.setupNeeded).toBe(false);
  });

  it('a failing check changes nothing', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const answers = [() => Promise.resolve(false), () => Promise.reject('localAdminStorageCorrupt')];
    const gate = new AdminGateState(() => answers.shift()!());
    await gate.evaluate(false);
    await gate.evaluate(false);
    expect(gate.setupNeeded).toBe(true);
    const fresh = new AdminGateState(() => Promise.reject('localAdminStorageCorrupt'));
    await fresh.evaluate(false);
    expect(fresh.setupNeeded).toBe(false);
    expect(errors).toHaveBeenCalledWith('has_local_admin_credentials failed:', 'localAdminStorageCorrupt');
  });

  it('a server administrator ends the need at once, and so does a created credential', async () => {
    const gate = new AdminGateState(async () => false);
    await gate.evaluate(false);
    await gate.evaluate(true);
    expect(gate.setupNeeded).toBe(false);
    await gate.evaluate(false);
    gate.created();
    expect(gate.setupNeeded).toBe(false);
  });
});

describe('administrator login wait', () => {
  it('waits only as long as the program answered, in whole seconds rounded up, until an administrator gets in', () => {
    let now = 0;
    const throttle = new LoginThrottle(() => now);
    expect(throttle.remainingMs()).toBe(0);
    throttle.recordWait(5);
    now += 1;
    expect(throttle.remainingSeconds()).toBe(5);
    now += 4000;
    expect(throttle.remainingSeconds()).toBe(1);
    throttle.recordSuccess();
    expect(throttle.remainingMs()).toBe(0);
  });

  it('keeps a wait the program answers, the longer wait winning', () => {
    let now = 0;
    const throttle = new LoginThrottle(() => now);
    throttle.recordWait(30);
    expect(throttle.remainingSeconds()).toBe(30);
    throttle.recordWait(10);
    expect(throttle.remainingSeconds()).toBe(30);
    throttle.recordWait(0);
    throttle.recordWait(Number.NaN);
    now += 30000;
    expect(throttle.remainingMs()).toBe(0);
  });
});
