import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { messageAge, ServerMessagesStore, unreadBadge } from './serverMessages.svelte';
import { formatRemaining, TimeWarningStore, warningInputs } from './timeWarning.svelte';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('server messages', () => {
  it('shows toasts one at a time in arrival order, 8 s each', async () => {
    const store = new ServerMessagesStore(() => 1000);
    store.show('  first ');
    store.show('second');
    expect(store.current).toEqual({ id: 1, message: 'first' });
    await vi.advanceTimersByTimeAsync(7999);
    expect(store.current?.id).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.current).toEqual({ id: 2, message: 'second' });
    await vi.advanceTimersByTimeAsync(8000);
    expect(store.current).toBeNull();
    expect(store.history.map((e) => e.message)).toEqual(['second', 'first']);
    expect(store.history[0]).toEqual({ id: 2, message: 'second', receivedAt: 1000, read: false });
  });

  it('ignores blank texts', () => {
    const store = new ServerMessagesStore();
    store.show('   ');
    store.show(undefined);
    expect(store.history).toEqual([]);
    expect(store.current).toBeNull();
  });

  it('dismiss moves to the next toast at once and restarts its time', async () => {
    const store = new ServerMessagesStore();
    store.show('a');
    store.show('b');
    await vi.advanceTimersByTimeAsync(5000);
    store.dismiss();
    expect(store.current?.message).toBe('b');
    await vi.advanceTimersByTimeAsync(7999);
    expect(store.current?.message).toBe('b');
  });

  it('counts unread entries; opening the panel marks all read', () => {
    const store = new ServerMessagesStore();
    for (let i = 0; i < 12; i++) store.show(`m${i}`);
    expect(store.unreadCount).toBe(12);
    expect(unreadBadge(store.unreadCount)).toBe('9+');
    store.togglePanel();
    expect(store.panelOpen).toBe(true);
    expect(store.unreadCount).toBe(0);
    store.togglePanel();
    expect(store.panelOpen).toBe(false);
    store.show('new');
    expect(unreadBadge(store.unreadCount)).toBe('1');
    store.closePanel();
    expect(store.panelOpen).toBe(false);
  });

  it('clear drops queue, history, toast and panel, and stops the timer', async () => {
    const store = new ServerMessagesStore();
    store.show('a');
    store.show('b');
    store.togglePanel();
    store.clear();
    expect([store.current, store.history, store.panelOpen]).toEqual([null, [], false]);
    await vi.advanceTimersByTimeAsync(20000);
    expect(store.current).toBeNull();
  });

  it.each([
    [0, ['online.messages.just_now']],
    [59_999, ['online.messages.just_now']],
    [60_000, ['online.messages.minutes_ago', { count: 1 }]],
    [59 * 60_000, ['online.messages.minutes_ago', { count: 59 }]],
    [60 * 60_000, ['online.messages.hours_ago', { count: 1 }]],
    [150 * 60_000, ['online.messages.hours_ago', { count: 2 }]],
  ])('an entry %i ms old reads %j', (age, expected) => {
    expect(messageAge(1_000_000, 1_000_000 + age)).toEqual(expected);
  });
});

describe('session-end warning', () => {
  function warning() {
    const play = vi.fn();
    return { store: new TimeWarningStore(play), play };
  }

  it('shows at the threshold with one sound; dismissed it stays away; time added re-arms it', () => {
    const { store, play } = warning();
    store.setConfig({ enabled: true, minutes: 5, sound: '' });
    store.evaluate('S', 301);
    expect(store.visible).toBe(false);
    store.evaluate('S', 300);
    expect(store.visible).toBe(true);
    store.evaluate('S', 299);
    expect(play).toHaveBeenCalledTimes(1);
    expect(play).toHaveBeenCalledWith('/sounds/session-end.mp3', 0.8);
    store.dismiss();
    store.evaluate('S', 200);
    expect(store.visible).toBe(false);
    store.evaluate('S', 900);
    store.evaluate('S', 250);
    expect(store.visible).toBe(true);
    expect(play).toHaveBeenCalledTimes(2);
  });

  it('starts afresh for another session and resets without one', () => {
    const { store, play } = warning();
    store.evaluate('S1', 100);
    store.dismiss();
    store.evaluate('S2', 100);
    expect(store.visible).toBe(true);
    expect(play).toHaveBeenCalledTimes(2);
    store.evaluate(null, null);
    expect([store.visible, store.dismissed, store.soundPlayed, store.sessionKey]).toEqual([
      false,
      false,
      false,
      null,
    ]);
    store.evaluate('S2', 0);
    expect(store.sessionKey).toBeNull();
  });

  it('stays hidden while disabled', () => {
    const { store, play } = warning();
    store.setConfig({ enabled: false, minutes: 5 });
    store.evaluate('S', 10);
    expect(store.visible).toBe(false);
    expect(play).not.toHaveBeenCalled();
  });

  it.each([
    [{ enabled: true, minutes: 0 }, 5],
    [{ enabled: true }, 5],
    [{ enabled: true, minutes: -4 }, 1],
    [{ enabled: true, minutes: 7.9 }, 7],
    [{ enabled: true, minutes: 0.5 }, 5],
  ])('config %j means %i minutes', (config, minutes) => {
    const { store } = warning();
    store.setConfig(config);
    expect(store.config.minutes).toBe(minutes);
  });

  it.each([
    ['/sounds/doorbell.wav', '/sounds/doorbell.mp3'],
    ['/sounds/Door.wav', '/sounds/Door.wav'],
    ['/sounds/../x.wav', '/sounds/../x.wav'],
    ['/sounds/phone-ring.mp3', '/sounds/phone-ring.mp3'],
    ['', '/sounds/session-end.mp3'],
    [null, '/sounds/session-end.mp3'],
  ])('sound %s plays %s', (sound, played) => {
    const { store, play } = warning();
    store.setConfig({ enabled: true, minutes: 5, sound });
    store.evaluate('S', 60);
    expect(play).toHaveBeenCalledWith(played, 0.8);
  });

  it('ignores a missing config', () => {
    const { store } = warning();
    store.setConfig({ enabled: false, minutes: 9 });
    store.setConfig(null);
    expect(store.config.minutes).toBe(9);
  });

  it('takes the key and remaining time only from a shown session', () => {
    expect(warningInputs('kiosk', { session_id: 'S', remaining_seconds: 5 })).toEqual([null, null]);
    expect(warningInputs('session_active', null)).toEqual([null, null]);
    expect(warningInputs('session_active', { session_id: 'S', remaining_seconds: 5 })).toEqual(['S', 5]);
    expect(warningInputs('session_active', { start_time: 77, remaining_seconds: 5 })).toEqual(['77', 5]);
  });

  it.each([
    [3599.9, '59:59'],
    [3600, '1:00:00'],
    [36125, '10:02:05'],
    [-5, '00:00'],
    [null, '00:00'],
  ])('remaining %s reads %s', (seconds, text) => {
    expect(formatRemaining(seconds)).toBe(text);
  });
});
