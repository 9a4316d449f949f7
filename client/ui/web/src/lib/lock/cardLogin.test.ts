import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyInitialLocale } from '../i18n.svelte';
import type { LoginAttemptResult } from '../types';
import { CardLoginController } from './cardLogin.svelte';

beforeAll(async () => {
  await applyInitialLocale('en');
});
beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const refused = (reasonKey: string | null): LoginAttemptResult => ({
  ok: false,
  reasonKey,
  retryAfterSeconds: null,
  isAdmin: false,
  reservedInMinutes: null,
});
const OK: LoginAttemptResult = {
  ok: true,
  reasonKey: null,
  retryAfterSeconds: null,
  isAdmin: false,
  reservedInMinutes: null,
};

function setup(answers: (LoginAttemptResult | Error)[]) {
  let now = 0;
  const sent: string[] = [];
  const closeCustomerLogin = vi.fn();
  const controller = new CardLoginController({
    cardLogin: async (uid) => {
      sent.push(uid);
      const next = answers.shift() ?? refused(null);
      if (next instanceof Error) throw next;
      return next;
    },
    closeCustomerLogin,
    now: () => now,
  });
  return { controller, sent, closeCustomerLogin, advance: (ms: number) => (now += ms) };
}

const NOT_ASSIGNED = 'This card has not been given to a member yet.';

describe('card login', () => {
  it('a refusal shows its toast, which goes after its time', async () => {
    const { controller } = setup([refused('cardNotAssigned')]);
    await controller.handleUid('04A1B2C3');
    expect(controller.toastText).toBe(NOT_ASSIGNED);
    await vi.advanceTimersByTimeAsync(3999);
    expect(controller.toastText).toBe(NOT_ASSIGNED);
    await vi.advanceTimersByTimeAsync(1);
    expect(controller.toastText).toBe('');
  });

  it('the same card within 10 s is not sent again and repeats the last message', async () => {
    const { controller, sent, advance } = setup([refused('cardNotAssigned'), refused('cardRevoked')]);
    await controller.handleUid('04A1B2C3');
    await vi.advanceTimersByTimeAsync(5000);
    advance(5000);
    await controller.handleUid('04A1B2C3');
    expect(sent).toEqual(['04A1B2C3']);
    expect(controller.toastText).toBe(NOT_ASSIGNED);
    advance(10000);
    await controller.handleUid('04A1B2C3');
    expect(sent).toEqual(['04A1B2C3', '04A1B2C3']);
    expect(controller.toastText).toBe('This card was cancelled. Ask the counter for a new one.');
  });

  it('a success closes the dialog and lets the same card in again at once', async () => {
    const { controller, sent, closeCustomerLogin } = setup([OK, OK]);
    await controller.handleUid('04A1B2C3');
    await controller.handleUid('04A1B2C3');
    expect(sent).toHaveLength(2);
    expect(closeCustomerLogin).toHaveBeenCalledTimes(2);
    expect(controller.toastText).toBe('');
    expect(controller.lastMessage).toBeNull();
  });

  it('"cardLoginDisabled" shows nothing and forgets the last message', async () => {
    const { controller, advance } = setup([refused('cardNotAssigned'), refused('cardLoginDisabled')]);
    await controller.handleUid('AAAA1111');
    await vi.advanceTimersByTimeAsync(5000);
    await controller.handleUid('BBBB2222');
    expect(controller.toastText).toBe('');
    expect(controller.lastMessage).toBeNull();
    advance(1);
    await controller.handleUid('BBBB2222');
    expect(controller.toastText).toBe('');
  });

  it('a reason without a key is "cardNotRecognized"; one the catalogue lacks is the default', async () => {
    const { controller } = setup([refused(null), refused('brandNewReason')]);
    await controller.handleUid('AAAA1111');
    expect(controller.toastText).toBe('This card is not recognized. Ask the counter to register it.');
    await controller.handleUid('BBBB2222');
    expect(controller.toastText).toBe('Login failed.');
  });

  it('drops cards while one login is in flight', async () => {
    let release: (value: LoginAttemptResult) => void = () => {};
    const sent: string[] = [];
    const controller = new CardLoginController({
      cardLogin: (uid) => {
        sent.push(uid);
        return new Promise((resolve) => (release = resolve));
      },
      closeCustomerLogin: () => {},
    });
    const first = controller.handleUid('AAAA1111');
    await controller.handleUid('BBBB2222');
    expect(controller.busy).toBe(true);
    release(OK);
    await first;
    expect(sent).toEqual(['AAAA1111']);
    expect(controller.busy).toBe(false);
  });

  it('a failing invocation is logged and shows the default text', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { controller } = setup([new Error('bridge gone')]);
    await controller.handleUid('AAAA1111');
    expect(errors).toHaveBeenCalledWith('cardLogin invoke failed:', expect.any(Error));
    expect(controller.toastText).toBe('Login failed.');
    expect(controller.busy).toBe(false);
  });

  it('a new toast replaces the old one and restarts its time', async () => {
    const { controller } = setup([]);
    controller.showToast('one two three');
    await vi.advanceTimersByTimeAsync(3000);
    const long = Array.from({ length: 20 }, () => 'word').join(' ');
    controller.showToast(long);
    await vi.advanceTimersByTimeAsync(6999);
    expect(controller.toastText).toBe(long);
    await vi.advanceTimersByTimeAsync(1);
    expect(controller.toastText).toBe('');
  });

  it('after disposal no toast shows and no card is sent', async () => {
    const { controller, sent } = setup([refused('cardNotAssigned')]);
    controller.dispose();
    await controller.handleUid('AAAA1111');
    expect(sent).toEqual([]);
    expect(controller.toastText).toBe('');
  });
});
