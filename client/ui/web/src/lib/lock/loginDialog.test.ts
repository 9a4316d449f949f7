// The login dialog in a page: what the customer sees after each answer of "user_login".
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { getBridge } from '../bridge';
import type { FakeBridge } from '../bridge-fake';
import { applyInitialLocale } from '../i18n.svelte';
import { clientStore } from '../stores/client.svelte';
import CustomerLoginDialog from './CustomerLoginDialog.svelte';
import { adminThrottle } from './loginThrottle.svelte';

const bridge = getBridge() as FakeBridge;
let dialog: ReturnType<typeof mount> | null = null;
const guestOptions = { enabled: true, options: [{ minutes: 60, amount: 1500 }], currency: 'EUR' };

function openDialog() {
  clientStore.openCustomerLogin();
  dialog = mount(CustomerLoginDialog, { target: document.body, intro: false });
  flushSync();
}

function closeDialog() {
  if (dialog) unmount(dialog);
  dialog = null;
  clientStore.closeCustomerLogin();
}

beforeAll(async () => {
  await applyInitialLocale('en');
  // jsdom has no Web Animations: the guest panel's fade ends at once.
  Element.prototype.animate ??= function (this: Element) {
    const animation = {
      onfinish: null as null | (() => void),
      effect: null,
      currentTime: 0,
      cancel: () => {},
      play: () => {},
    };
    setTimeout(() => animation.onfinish?.(), 0);
    return animation as unknown as Animation;
  };
});
beforeEach(() => {
  adminThrottle.recordSuccess();
  clientStore.isAdmin = false;
  bridge.answer('get_guest_login_options', guestOptions);
  openDialog();
});
afterEach(() => {
  closeDialog();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const $ = <T extends Element>(selector: string) => document.querySelector<T>(selector)!;
const errorLine = () => $('[data-field="login-error"]').textContent?.trim();
const signIn = () => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign In')!;

async function typeAndSubmit(name: string, password: string) {
  const nameField = $<HTMLInputElement>('input[name="username"]');
  const passwordField = $<HTMLInputElement>('input[name="password"]');
  nameField.value = name;
  nameField.dispatchEvent(new Event('input', { bubbles: true }));
  passwordField.value = password;
  passwordField.dispatchEvent(new Event('input', { bubbles: true }));
  passwordField.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  await vi.waitFor(() => expect(signIn().disabled || errorLine() !== '').toBe(true));
  await new Promise((r) => setTimeout(r, 0));
  flushSync();
}

const refusal = (reasonKey: string, extra: Record<string, unknown> = {}) => ({
  ok: false,
  reasonKey,
  retryAfterSeconds: null,
  isAdmin: false,
  reservedInMinutes: null,
  ...extra,
});

describe('login dialog', () => {
  it('shows the reason, clears the password and gives the focus back to the name', async () => {
    bridge.answer('user_login', refusal('seatReserved', { reservedInMinutes: 1 }));
    await typeAndSubmit('ayla', 'wrong');
    expect(bridge.callsOf('user_login').at(-1)).toEqual({ username: 'ayla', password: 'wrong' });
    expect(errorLine()).toContain('The reservation starts in 1 minute.');
    expect($<HTMLInputElement>('input[name="password"]').value).toBe('');
    expect($<HTMLInputElement>('input[name="username"]').value).toBe('ayla');
    expect(document.activeElement).toBe($('input[name="username"]'));
    expect(clientStore.logging).toBe(true);
  });

  it('a success closes the dialog', async () => {
    bridge.answer('user_login', { ...refusal(''), ok: true, reasonKey: null });
    await typeAndSubmit('ayla', 'right');
    expect(clientStore.logging).toBe(false);
  });

  it('a failing invocation shows the default text and logs', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.fail('user_login', 'bridge: reply is not JSON');
    await typeAndSubmit('ayla', 'pw');
    expect(errorLine()).toBe('Login failed.');
    expect(errors).toHaveBeenCalledWith('userLogin invoke failed:', 'bridge: reply is not JSON');
  });

  it('counts no failures itself: wrong administrator passwords wait only when the program says so', async () => {
    bridge.answer('user_login', refusal('invalidCredentials'));
    for (let i = 0; i < 5; i++) {
      await typeAndSubmit('admin', `guess${i}`);
      expect(errorLine()).toBe('Login failed.');
      expect(signIn().disabled).toBe(false);
    }
    expect(bridge.callsOf('user_login').slice(-5)).toHaveLength(5);
    // The program's throttle answers the wait after its own count of failures.
    bridge.answer('user_login', refusal('loginDeviceLocked', { retryAfterSeconds: 5 }));
    await typeAndSubmit('admin', 'guess5');
    expect(errorLine()).toBe('Too many failed attempts. This device is locked for 5 seconds.');
    expect(signIn().disabled).toBe(true);
    const sent = bridge.callsOf('user_login').length;
    await typeAndSubmit('admin', 'guess6');
    expect(bridge.callsOf('user_login')).toHaveLength(sent);
  });

  it.each([
    [1, 'Too many failed attempts. This device is locked for 1 second.'],
    [300, 'Too many failed attempts. This device is locked for 300 seconds.'],
  ])('a wait of %i seconds in the server form "loginDeviceLocked:<n>" reads %j', async (seconds, text) => {
    bridge.answer('user_login', refusal(`loginDeviceLocked:${seconds}`));
    await typeAndSubmit('admin', 'guess');
    expect(errorLine()).toBe(text);
    expect(signIn().disabled).toBe(true);
  });

  it('a wait the program answers counts down in the error line', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'Date'] });
    bridge.answer('user_login', refusal('loginDeviceLocked', { retryAfterSeconds: 3 }));
    await typeAndSubmit('ayla', 'pw');
    expect(errorLine()).toBe('Too many failed attempts. This device is locked for 3 seconds.');
    vi.advanceTimersByTime(1000);
    flushSync();
    expect(errorLine()).toBe('Too many failed attempts. This device is locked for 2 seconds.');
    vi.advanceTimersByTime(2000);
    flushSync();
    expect(errorLine()).toBe('');
    expect(signIn().disabled).toBe(false);
  });

  it('Enter in the name field moves to the password; Escape closes', async () => {
    const nameField = $<HTMLInputElement>('input[name="username"]');
    nameField.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    expect(document.activeElement).toBe($('input[name="password"]'));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', isComposing: true }));
    expect(clientStore.logging).toBe(true);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(clientStore.logging).toBe(false);
  });

  it('fetches the guest options once per opening; no guest button while it would open nothing', async () => {
    const fetched = () => bridge.callsOf('get_guest_login_options').length;
    const before = fetched();
    bridge.answer('user_login', refusal('invalidCredentials'));
    await typeAndSubmit('ayla', 'pw');
    expect(fetched()).toBe(before);
    bridge.answer('get_guest_login_options', { ...guestOptions, enabled: false });
    closeDialog();
    openDialog();
    await new Promise((r) => setTimeout(r, 0));
    expect(fetched()).toBe(before + 1);
    expect(bridge.callsOf('get_guest_login_options').at(-1)).toEqual({});
    flushSync();
    expect(document.body.textContent).not.toContain('Ask to open this PC');
  });

  it('the guest request stops the closing timer while open and restarts a full minute when closed', async () => {
    vi.useFakeTimers();
    closeDialog();
    openDialog();
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    $<HTMLButtonElement>('[data-action="guest-request"]').click();
    flushSync();
    expect($('[data-panel="guest-request"]').textContent).toContain('EUR15.00');
    await vi.advanceTimersByTimeAsync(120000);
    expect(clientStore.logging).toBe(true);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(clientStore.logging).toBe(true);
    [...document.querySelectorAll<HTMLButtonElement>('[data-panel="guest-request"] button')]
      .find((b) => b.textContent === 'Cancel')!
      .click();
    flushSync();
    await vi.advanceTimersByTimeAsync(59999);
    expect(clientStore.logging).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(clientStore.logging).toBe(false);
  });

  it('a failing guest options fetch is logged and the dialog still signs in', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.fail('get_guest_login_options', 'guestOptionsUnavailable');
    closeDialog();
    openDialog();
    await vi.waitFor(() =>
      expect(errors).toHaveBeenCalledWith('guest login options unavailable:', 'guestOptionsUnavailable'),
    );
    expect(document.body.textContent).not.toContain('Ask to open this PC');
    bridge.answer('user_login', { ...refusal(''), ok: true, reasonKey: null });
    await typeAndSubmit('ayla', 'right');
    expect(clientStore.logging).toBe(false);
  });

  it('a guest options fetch refused because the link is down is only a warning', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const warnings = vi.spyOn(console, 'warn').mockImplementation(() => {});
    for (const reason of ['connection not ready', 'client_disconnected', 'client_writer_closed']) {
      bridge.fail('get_guest_login_options', reason);
      closeDialog();
      openDialog();
      await vi.waitFor(() =>
        expect(warnings).toHaveBeenCalledWith('guest login options unavailable:', reason),
      );
      expect(document.body.textContent).not.toContain('Ask to open this PC');
    }
    expect(errors).not.toHaveBeenCalled();
    // A refusal that names another cause is still an error, even when it mentions the link.
    bridge.fail('get_guest_login_options', 'decode GuestLoginOptionsData: connection not ready');
    closeDialog();
    openDialog();
    await vi.waitFor(() =>
      expect(errors).toHaveBeenCalledWith(
        'guest login options unavailable:',
        'decode GuestLoginOptionsData: connection not ready',
      ),
    );
  });

  it('the guest request shows a duration the server repeats once, given or reloaded, and sends the first', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const minutesShown = () =>
      [...document.querySelectorAll('[data-panel="guest-request"] [data-minutes]')].map((b) =>
        b.getAttribute('data-minutes'),
      );
    const state = () => $('[data-panel="guest-request"]').getAttribute('data-state');
    const button = (text: string) =>
      [...document.querySelectorAll<HTMLButtonElement>('[data-panel="guest-request"] button')].find(
        (b) => b.textContent === text,
      )!;
    bridge.answer('get_guest_login_options', {
      ...guestOptions,
      options: [
        { minutes: 30, amount: 150 },
        { minutes: 60, amount: 250 },
        { minutes: 30, amount: 999 },
      ],
    });
    closeDialog();
    openDialog();
    await vi.waitFor(() => expect(document.querySelector('[data-action="guest-request"]')).not.toBeNull());
    $<HTMLButtonElement>('[data-action="guest-request"]').click();
    flushSync();
    expect(minutesShown()).toEqual(['30', '60']);

    $<HTMLButtonElement>('[data-panel="guest-request"] [data-minutes="30"]').click();
    flushSync();
    bridge.fail('send_guest_login_request', 'offline');
    button('Send request').click();
    await vi.waitFor(() => expect(state()).toBe('error'));
    expect(bridge.callsOf('send_guest_login_request').at(-1)).toEqual({ minutes: 30, quotedAmount: 150 });

    bridge.answer('get_guest_login_options', {
      ...guestOptions,
      options: [
        { minutes: 45, amount: 200 },
        { minutes: 45, amount: 300 },
      ],
    });
    button('Try again').click();
    await vi.waitFor(() => expect(state()).toBe('select'));
    flushSync();
    expect(minutesShown()).toEqual(['45']);
  });
});
