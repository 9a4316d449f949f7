import { addMessages } from 'svelte-i18n';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { applyInitialLocale, switchLocale } from '../i18n.svelte';
import { cardLoginReason, loginReasonText, rejectionText, userLoginReason } from './reasons';

beforeAll(async () => {
  await applyInitialLocale('en');
});
afterAll(async () => {
  await switchLocale('en');
});

const RESERVED = (sentence: string) =>
  `This computer is reserved for another customer. ${sentence} Please use a different computer or ask the cashier.`;

const answer = (
  reasonKey: string | null,
  retryAfterSeconds: number | null = null,
  reservedInMinutes: number | null = null,
) => ({
  ok: false,
  reasonKey,
  retryAfterSeconds,
  isAdmin: false,
  reservedInMinutes,
});

describe('user_login refusals in English', () => {
  it.each([
    [
      'seatReserved with 0 minutes takes the =0 arm',
      answer('seatReserved', null, 0),
      RESERVED('The reservation starts in less than a minute.'),
    ],
    [
      'seatReserved with 1 minute takes "one"',
      answer('seatReserved', null, 1),
      RESERVED('The reservation starts in 1 minute.'),
    ],
    [
      'seatReserved with 7 minutes takes "other"',
      answer('seatReserved', null, 7),
      RESERVED('The reservation starts in 7 minutes.'),
    ],
    [
      'seatReserved without minutes counts 0',
      answer('seatReserved'),
      RESERVED('The reservation starts in less than a minute.'),
    ],
    [
      'loginDeviceLocked shows its seconds',
      answer('loginDeviceLocked', 30),
      'Too many failed attempts. This device is locked for 30 seconds.',
    ],
    [
      'a key still in the server form "loginDeviceLocked:<n>"',
      answer('loginDeviceLocked:300'),
      'Too many failed attempts. This device is locked for 300 seconds.',
    ],
    [
      'a key still in the server form "seatReserved:<n>"',
      answer('seatReserved:1'),
      RESERVED('The reservation starts in 1 minute.'),
    ],
    [
      'a negative reservation in the server form counts 0',
      answer('seatReserved:-5'),
      RESERVED('The reservation starts in less than a minute.'),
    ],
    [
      'the answer field wins over the number in the key',
      answer('loginDeviceLocked:9', 12),
      'Too many failed attempts. This device is locked for 12 seconds.',
    ],
    ['"loginDeviceLocked:" with letters is an unknown key', answer('loginDeviceLocked:abc'), 'Login failed.'],
    ['a known key', answer('userOrPwdEmpty'), 'Username and password are required.'],
    ['a key the catalogue lacks', answer('invalidCredentials'), 'Login failed.'],
    ['the server message itself', answer('Your account is blocked. Call us.'), 'Login failed.'],
    ['no key at all', answer(null), 'Login failed.'],
    ['an empty key', answer(''), 'Login failed.'],
    ['a key that is an object property name', answer('constructor'), 'Login failed.'],
    ['a prototype key', answer('__proto__'), 'Login failed.'],
  ])('%s', (_name, result, text) => {
    expect(loginReasonText(userLoginReason(result))).toBe(text);
  });

  it('a missing answer is the default text', () => {
    expect(loginReasonText(userLoginReason(undefined))).toBe('Login failed.');
  });
});

describe('card_login refusals', () => {
  it.each([
    ['no key is cardNotRecognized', answer(null), { key: 'cardNotRecognized', seconds: 0, minutes: 0 }],
    [
      'the number after the colon is the wait',
      answer('cardLoginThrottled:45', 10),
      { key: 'cardLoginThrottled', seconds: 45, minutes: 0 },
    ],
    [
      'a zero after the colon falls back to retryAfterSeconds',
      answer('cardLoginThrottled:0', 10),
      { key: 'cardLoginThrottled', seconds: 10, minutes: 0 },
    ],
    [
      'letters after the colon fall back too',
      answer('cardLoginThrottled:soon', 7),
      { key: 'cardLoginThrottled', seconds: 7, minutes: 0 },
    ],
    ['a colon with nothing after it', answer('cardRevoked:'), { key: 'cardRevoked', seconds: 0, minutes: 0 }],
    [
      'only the part before the first colon is the key',
      answer('a:b:3'),
      { key: 'a', seconds: 0, minutes: 0 },
    ],
    [
      'a reservation carries its minutes after the colon',
      answer('seatReserved:5', null, 2),
      { key: 'seatReserved', seconds: 0, minutes: 5 },
    ],
    [
      'a reservation without a number takes reservedInMinutes',
      answer('seatReserved', null, 2),
      { key: 'seatReserved', seconds: 0, minutes: 2 },
    ],
  ])('%s', (_name, result, parts) => {
    expect(cardLoginReason(result)).toEqual(parts);
  });

  it.each([
    [answer('cardLoginThrottled:45'), 'Too many card attempts. Please wait 45 seconds and try again.'],
    [answer('seatReserved:1'), RESERVED('The reservation starts in 1 minute.')],
    [answer('cardNotAssigned'), 'This card has not been given to a member yet.'],
    [answer('somethingNew:12'), 'Login failed.'],
  ])('%j reads "%s"', (result, text) => {
    expect(loginReasonText(cardLoginReason(result))).toBe(text);
  });
});

describe('rejections of the setup and settings commands', () => {
  it.each([
    ['passwordMismatch', 'Passwords do not match.'],
    ['localAdminStorageCorrupt', 'Local admin storage is corrupted. Contact administrator.'],
    ['Failed to write: disk full', 'Login failed.'],
    [{ code: 5 }, 'Login failed.'],
    [undefined, 'Login failed.'],
  ])('%j reads "%s"', (failure, text) => {
    expect(rejectionText(failure)).toBe(text);
  });
});

describe('a language with more plural forms', () => {
  it('takes the Polish one, few and many arms and the =0 arm', async () => {
    // Loading the Polish catalogue first, so that these texts replace its own.
    await switchLocale('pl');
    addMessages('pl', {
      'login.error.seatReserved':
        'Zarezerwowane. {minutes, plural, =0 {Za chwilę.} one {Za # minutę.} few {Za # minuty.} many {Za # minut.} other {Za # minuty.}}',
      'login.error.default': 'Logowanie nie powiodło się.',
    });
    addMessages('en', {
      'login.error.onlyInEnglish': 'Too many failed attempts. This device is locked for {seconds} seconds.',
    });
    const text = (reasonKey: string, minutes: number | null) =>
      loginReasonText(userLoginReason(answer(reasonKey, null, minutes)));
    expect(text('seatReserved', 0)).toBe('Zarezerwowane. Za chwilę.');
    expect(text('seatReserved', 1)).toBe('Zarezerwowane. Za 1 minutę.');
    expect(text('seatReserved', 3)).toBe('Zarezerwowane. Za 3 minuty.');
    expect(text('seatReserved', 5)).toBe('Zarezerwowane. Za 5 minut.');
    expect(text('seatReserved:22', null)).toBe('Zarezerwowane. Za 22 minuty.');
    expect(text('unknownKey', null)).toBe('Logowanie nie powiodło się.');
    // A key Polish has no text for comes from English, the fallback.
    expect(text('onlyInEnglish:8', null)).toBe(
      'Too many failed attempts. This device is locked for 8 seconds.',
    );
    await switchLocale('en');
  });
});
