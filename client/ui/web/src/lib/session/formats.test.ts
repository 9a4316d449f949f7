// Money, wallet and member formats of the session panels: integer minor units in, exact text out.
import { describe, expect, it } from 'vitest';
import {
  formatMemberAmount,
  formatMemberDate,
  formatMemberDuration,
  groupLinkCode,
  isMemberSession,
  memberCurrency,
  statusTone,
} from './member';
import { formatLocaleMoney, formatOrderMoney, fractionDigitsOf, minorOf, walletCheck } from './money';

describe('order money', () => {
  it.each([
    [1000, 'EUR', 2, 'EUR 10.00'],
    [-300, 'EUR', 2, '-EUR 3.00'],
    [5, 'EUR', 2, 'EUR 0.05'],
    [-5, 'EUR', 2, '-EUR 0.05'],
    [0, 'EUR', 2, 'EUR 0.00'],
    [1500, 'JPY', 0, 'JPY 1500'],
    [1234, 'KWD', 3, 'KWD 1.234'],
    [7, 'KWD', 3, 'KWD 0.007'],
    [123456789012345, 'TRY', 2, 'TRY 1234567890123.45'],
    [999, '', 2, '9.99'],
    [999, null, 2, '9.99'],
  ] as const)('%d %s with %d decimals is %s', (minor, currency, digits, text) => {
    expect(formatOrderMoney(minor, currency, digits)).toBe(text);
  });

  it('counts the session decimals as 2 when they are absent or unusable', () => {
    expect([0, 3, undefined, null, -1, 2.5, '3', 9].map(fractionDigitsOf)).toEqual([0, 3, 2, 2, 2, 2, 2, 2]);
  });

  it('takes whole minor units of what the server sends', () => {
    expect([12, 12.9, -12.9, '40', 'x', null, NaN, Infinity].map(minorOf)).toEqual([
      12, 12, -12, 40, 0, 0, 0, 0,
    ]);
  });
});

describe('amounts in the locale number form', () => {
  it.each([
    ['en', 123456750, 'EUR', 2, '1,234,567.50 EUR'],
    ['de', 123456750, 'EUR', 2, '1.234.567,50 EUR'],
    ['fr', 123456750, 'EUR', 2, '1\u202f234\u202f567,50 EUR'],
    ['hi', 123456750, 'INR', 2, '12,34,567.50 INR'],
    ['en', 1500, 'JPY', 0, '1,500 JPY'],
    ['de', -1234, 'KWD', 3, '-1,234 KWD'],
    ['en', 250, '', 2, '2.50'],
  ] as const)('%s: %d %s with %d decimals is %s', (locale, minor, currency, digits, text) => {
    expect(formatLocaleMoney(minor, currency, digits, locale)).toBe(text);
  });

  it('prints hundredths of member amounts with two decimals and the currency after', () => {
    expect(formatMemberAmount(1234567, 'EUR', 'de')).toBe('12.345,67 EUR');
    expect(formatMemberAmount(-5, '', 'en')).toBe('-0.05');
    expect(formatMemberAmount(undefined, 'USD', 'en')).toBe('0.00 USD');
  });
});

describe('the wallet against the cart', () => {
  it.each([
    ['unknown wallet never blocks', null, 0, 99999, { known: false, availableMinor: 0, blocked: false }],
    [
      'total equal to what is available',
      1000,
      300,
      700,
      { known: true, availableMinor: 700, blocked: false },
    ],
    ['one minor unit more', 1000, 300, 701, { known: true, availableMinor: 700, blocked: true }],
    [
      'open orders above the wallet block even an empty cart',
      200,
      500,
      0,
      { known: true, availableMinor: -300, blocked: true },
    ],
    ['empty cart, empty wallet', 0, 0, 0, { known: true, availableMinor: 0, blocked: false }],
  ] as const)('%s', (_name, wallet, open, total, expected) => {
    expect(walletCheck(wallet, open, total)).toEqual(expected);
  });
});

describe('member figures', () => {
  it.each([
    [125, '2h 5m'],
    [120, '2h 0m'],
    [45, '45m'],
    [0, '0 m'],
    [-10, '0 m'],
    [undefined, '0 m'],
  ])('%s minutes read %s', (minutes, text) => {
    expect(formatMemberDuration(minutes, 'h', 'm')).toBe(text);
  });

  it('shows no date for zero or none, and the locale form otherwise', () => {
    expect(formatMemberDate(0, 'en')).toBeNull();
    expect(formatMemberDate(undefined, 'en')).toBeNull();
    expect(formatMemberDate(1700000000, 'en')).toMatch(/2023/);
  });

  it.each([
    ['Active', 'green'],
    ['INACTIVE', 'green'],
    ['expired', 'amber'],
    ['Refunded', 'rose'],
    ['pending', 'cyan'],
    [null, 'cyan'],
  ])('status %s is %s', (status, tone) => {
    expect(statusTone(status)).toBe(tone);
  });

  it('groups a link code by four', () => {
    expect(groupLinkCode('ABCDEFGHIJ')).toBe('ABCD EFGH IJ');
    expect(groupLinkCode('ABCD')).toBe('ABCD');
    expect(groupLinkCode('')).toBe('');
  });

  it('counts a session as a member session only with a member id', () => {
    expect(isMemberSession({ user_type: 'Member', member: { id: 7 } })).toBe(true);
    expect(isMemberSession({ user_type: 'Member', member: { id: null } })).toBe(false);
    expect(isMemberSession({ user_type: 'Member', member: null })).toBe(false);
    expect(isMemberSession({ user_type: 'Guest', member: { id: 7 } })).toBe(false);
    expect(isMemberSession(null)).toBe(false);
  });

  it("takes the session's currency, else the dashboard's", () => {
    expect(memberCurrency('EUR', 'USD')).toBe('EUR');
    expect(memberCurrency(' ', 'USD')).toBe('USD');
    expect(memberCurrency(null, undefined)).toBe('');
  });
});
