import { describe, expect, it } from 'vitest';
import type { SessionInfo } from '../types';
import { balanceText, chooseTab, costText, initials, isMemberSession, shownName } from './desktop';

describe('desktop panel figures', () => {
  it.each<[string, SessionInfo | null, object, boolean]>([
    [
      'member with display name',
      { user_type: 'Member', member: { id: 4, display_name: 'Ayla Demir', username: 'ayla' } },
      { text: 'Ayla Demir' },
      true,
    ],
    [
      'member with username only',
      { user_type: 'Member', member: { id: 4, display_name: ' ', username: 'ayla' } },
      { text: 'ayla' },
      true,
    ],
    [
      'member record without id',
      { user_type: 'Member', member: { username: '' } },
      { key: 'online.member' },
      false,
    ],
    ['guest', { user_type: 'Guest' }, { key: 'online.guest' }, false],
    ['nobody', null, { key: 'online.guest' }, false],
  ])('%s', (_name, session, shown, member) => {
    expect(shownName(session)).toEqual(shown);
    expect(isMemberSession(session)).toBe(member);
  });

  it.each([
    ['Ayla Demir Kaya', 'AD'],
    ['ayla', 'A'],
    ['  ', '?'],
    ['élan vital', 'ÉV'],
  ])('initials of %j are %s', (name, expected) => {
    expect(initials(name)).toBe(expected);
  });

  it.each<[SessionInfo | null, number, string]>([
    [{ net_amount: 1000, currency: 'EUR', fraction_digits: 2 }, 250, 'EUR 12.50'],
    [{ net_amount: 1000, currency: 'EUR' }, 0, 'EUR 10.00'],
    [{ net_amount: 1500, currency: 'JPY', fraction_digits: 0 }, 300, 'JPY 1800'],
    [{ net_amount: 12345, currency: 'KWD', fraction_digits: 3 }, 5, 'KWD 12.350'],
    [null, 250, '—'],
  ])('the cost of %j with %i open is %s', (session, open, expected) => {
    expect(costText(session, open)).toBe(expected);
  });

  it.each([
    [123456789, 'TRY', 'en-US', '1,234,567.89 TRY'],
    [123456789, 'EUR', 'de-DE', '1.234.567,89 EUR'],
    [-5, 'USD', 'en-US', '-0.05 USD'],
    [-1234, 'USD', 'en-US', '-12.34 USD'],
    [undefined, 'USD', 'en-US', '—'],
  ])('a balance of %j %s in %s reads %s', (minor, currency, locale, expected) => {
    expect(balanceText(minor, currency, locale)).toBe(expected);
  });

  it('falls back to the first non-empty tab', () => {
    const order = ['announcements', 'events', 'links'] as const;
    expect(chooseTab('announcements', { announcements: 0, events: 0, links: 2 }, [...order])).toBe('links');
    expect(chooseTab('events', { announcements: 1, events: 3, links: 2 }, [...order])).toBe('events');
  });
});
