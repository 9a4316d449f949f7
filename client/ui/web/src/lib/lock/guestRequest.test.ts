import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { GuestLoginOptionsData } from '../types';
import { GuestRequest, guestPriceText } from './guestRequest.svelte';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

const OPTIONS: GuestLoginOptionsData = {
  enabled: true,
  options: [
    { minutes: 30, amount: 150 },
    { minutes: 60, amount: 250 },
  ],
  currency: 'EUR',
  fraction_digits: 2,
};

function setup(
  overrides: { send?: () => Promise<unknown>; reload?: () => Promise<GuestLoginOptionsData> } = {},
) {
  let rejected: ((reason: unknown) => void) | null = null;
  const unlisten = vi.fn();
  const deps = {
    send: vi.fn(overrides.send ?? (async () => null)),
    cancel: vi.fn(async () => null),
    reloadOptions: vi.fn(overrides.reload ?? (async () => OPTIONS)),
    onRejected: (handler: (reason: unknown) => void) => {
      rejected = handler;
      return unlisten;
    },
    close: vi.fn(),
  };
  const panel = new GuestRequest(deps, OPTIONS);
  return { panel, deps, unlisten, reject: (reason: unknown) => rejected?.(reason) };
}

describe('guest price text', () => {
  it.each([
    [12345, 'TL', 2, 'TL123.45'],
    [12345, 'EURO', 2, '123.45EURO'],
    [12345, '', 2, '123.45'],
    [12345, null, undefined, '123.45'],
    [500, '$', 0, '$500'],
    [5, '€', 3, '€0.005'],
    [123456789, 'USD', 2, 'USD1,234,567.89'],
  ])('%i minor units in %s with %s digits read %s', (amount, currency, digits, text) => {
    expect(guestPriceText(amount, currency, digits, 'en-US')).toBe(text);
  });

  it('follows the number format of the environment', () => {
    expect(guestPriceText(12345, 'TL', 2, 'de-DE')).toBe('TL123,45');
  });
});

describe('guest request', () => {
  it('sends the chosen duration with its price and waits; cancelling goes back to the choice', async () => {
    const { panel, deps } = setup();
    await panel.send();
    expect(deps.send).not.toHaveBeenCalled();
    panel.select(60);
    const sending = panel.send();
    expect(panel.state).toBe('sending');
    panel.select(30);
    void panel.send();
    await sending;
    expect(deps.send).toHaveBeenCalledTimes(1);
    expect(deps.send).toHaveBeenCalledWith(60, 250);
    expect(panel.state).toBe('waiting');
    await panel.cancelRequest();
    expect(deps.cancel).toHaveBeenCalledTimes(1);
    expect(panel.state).toBe('select');
  });

  it.each([
    ['sessionNotSettled: open session', 'blocked'],
    ['server busy', 'error'],
  ])('a send refused with %j shows %s', async (failure, state) => {
    const { panel } = setup({ send: () => Promise.reject(failure) });
    panel.select(30);
    await panel.send();
    expect(panel.state).toBe(state);
    expect(console.error).toHaveBeenCalledWith('guest login request failed:', failure);
  });

  it.each([
    ['select', '  too busy  ', 'too busy'],
    ['waiting', undefined, ''],
  ])('a cashier refusal in %s shows rejected with %j trimmed', async (from, payload, reason) => {
    const { panel, reject } = setup();
    if (from === 'waiting') {
      panel.select(30);
      await panel.send();
    }
    reject(payload);
    expect([panel.state, panel.reason]).toEqual(['rejected', reason]);
    panel.tryAgain();
    expect([panel.state, panel.reason, panel.selected]).toEqual(['select', '', null]);
  });

  it('retry reloads the options; disabled ones close the panel, a failure stays in error', async () => {
    const fresh = { ...OPTIONS, options: [{ minutes: 15, amount: 90 }] };
    const answers: (GuestLoginOptionsData | Error)[] = [
      new Error('down'),
      fresh,
      { ...OPTIONS, enabled: false },
    ];
    const { panel, deps } = setup({
      reload: async () => {
        const next = answers.shift()!;
        if (next instanceof Error) throw next;
        return next;
      },
    });
    const retried = panel.retry();
    expect(panel.state).toBe('loading');
    await retried;
    expect(panel.state).toBe('error');
    panel.select(30);
    await panel.retry();
    expect([panel.state, panel.selected, panel.options]).toEqual(['select', null, fresh]);
    await panel.retry();
    expect(deps.close).toHaveBeenCalledTimes(1);
  });

  it('going away while a request is out withdraws it and stops listening', async () => {
    const quiet = setup();
    quiet.panel.dispose();
    expect(quiet.deps.cancel).not.toHaveBeenCalled();
    expect(quiet.unlisten).toHaveBeenCalledTimes(1);

    const { panel, deps, unlisten, reject } = setup();
    panel.select(30);
    await panel.send();
    panel.dispose();
    panel.dispose();
    expect(deps.cancel).toHaveBeenCalledTimes(1);
    expect(unlisten).toHaveBeenCalledTimes(1);
    reject('late');
    expect(panel.state).toBe('waiting');
  });
});
