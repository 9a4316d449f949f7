// What the designs show: identity, timer, money and clock texts, the library's selection rules
// and what each render tier allows.
import { describe, expect, it } from 'vitest';
import { buildAppView, type MenuAppView, type MenuCategoryView } from '../menu';
import {
  backdropFxShown,
  cardWidth,
  categoryEntries,
  clockText,
  consoleTilt,
  designName,
  heroAnimates,
  heroMeta,
  identity,
  initials,
  isLongTitle,
  moneyLine,
  ownHeroCandidates,
  selectedApp,
  sessionTimer,
  type DesignName,
} from './rules';

const app = (id: string, extra: Record<string, unknown> = {}): MenuAppView => ({
  ...buildAppView({ id, name: id, app_kind: 'game', launch_uri: 'steam://run/1', ...extra }, 'linux'),
});
const category = (id: string, apps: MenuAppView[]): MenuCategoryView => ({
  id,
  name: id,
  icon: '',
  sort_order: 0,
  apps,
});

describe('identity', () => {
  const member = (display_name: string | null, username: string | null) => ({
    user_type: 'Member',
    hostname: 'PC-07',
    member: { display_name, username },
  });
  it.each<[DesignName, object | null, boolean, object]>([
    ['arena', member('Ayla Demir', 'ayla'), true, { name: 'Ayla Demir', handle: '@ayla', paymentKey: null }],
    // A member without a display name shows the username and no handle line.
    ['holodeck', member(null, 'ayla'), true, { name: 'ayla', handle: null, paymentKey: null }],
    ['tablet', member('  ', 'ayla'), true, { name: 'ayla', handle: null, paymentKey: null }],
    [
      'cinema',
      { payment_type: 'PrePaid' },
      false,
      { name: null, handle: null, paymentKey: 'online.prepaid' },
    ],
    ['prism', {}, false, { name: null, handle: null, paymentKey: 'online.postpaid' }],
    ['prism', null, false, { name: null, handle: null, paymentKey: 'online.postpaid' }],
    ['arena', { payment_type: 'PlayAndPay' }, false, { paymentKey: 'online.play_and_pay' }],
    // The nine later designs name the computer.
    ['starforge', member('Ayla Demir', 'ayla'), true, { name: 'PC-07', handle: null, paymentKey: null }],
    ['eclipse', { hostname: '' }, false, { name: null, handle: null, paymentKey: null }],
  ])('%s shows %j', (design, session, isMember, expected) => {
    expect(identity(design, session, isMember)).toMatchObject(expected);
  });

  it.each([
    ['Ayla Demir', 'AD'],
    ['ayla', 'A'],
    ['  jo  van der berg ', 'JV'],
    ['Élodie ünal', 'ÉÜ'],
  ])('the initials of %j are %s', (name, expected) => {
    expect(initials(name)).toBe(expected);
  });
});

describe('session time and money', () => {
  const session = { used_seconds: 100, total_seconds: 3700, net_amount: 1250, currency: 'EUR' };
  it.each<[DesignName, number | null, object, string, string]>([
    ['arena', 3725, session, '01:02:05', 'online.elapsed_time'],
    ['holodeck', null, session, '00:01:40', 'online.elapsed_time'],
    ['starforge', 100, session, '00:01:40', 'online.elapsed_time'],
    // From starport on the remaining time shows when there is a total.
    ['starport', 100, session, '01:00:00', 'online.remaining_time'],
    ['eclipse', 5000, session, '00:00:00', 'online.remaining_time'],
    ['voltage', 90000, { total_seconds: 0 }, '25:00:00', 'online.elapsed_time'],
    ['mirage', null, {}, '00:00:00', 'online.elapsed_time'],
  ])('%s with runtime %s shows %s', (design, runtime, given, text, labelKey) => {
    expect(sessionTimer(design, runtime, given)).toEqual({ text, labelKey });
  });

  const dashboard = { summary: { balance_minor: 4205 } };
  it.each<[DesignName, object, boolean, unknown, object]>([
    ['arena', session, true, dashboard, { labelKey: 'online.payable', amount: '12.50', currency: 'EUR' }],
    ['starport', session, true, dashboard, { labelKey: 'online.balance', amount: '42.05' }],
    ['mirage', session, false, dashboard, { labelKey: 'online.payable', amount: '12.50' }],
    ['starforge', session, true, null, { labelKey: 'online.payable' }],
    ['aurora', session, true, dashboard, { labelKey: 'online.payable' }],
    ['arena', { net_amount: 1250, fraction_digits: 0 }, false, null, { amount: '1250', currency: '' }],
    ['arena', { net_amount: 1250, fraction_digits: 3 }, false, null, { amount: '1.250' }],
  ])('%s money line of %j', (design, given, isMember, board, expected) => {
    expect(moneyLine(design, given, isMember, board)).toMatchObject(expected);
  });

  it('prints the clock as local 24-hour time, the store text when the time is unusable', () => {
    const at = new Date(2026, 0, 2, 21, 7, 9).getTime();
    expect(clockText(at, null)).toBe('21:07');
    expect(clockText(at, null, true)).toBe('21:07:09');
    expect(clockText(Number.NaN, '11:22:33')).toBe('11:22:33');
    expect(clockText(Number.NaN, null)).toBe('00:00:00');
  });
});

describe('library', () => {
  const [a, b, c, link] = [
    app('a', { hero_eligible: true }),
    app('b'),
    app('c', { hero_eligible: true }),
    app('l', { app_kind: 'link', hero_eligible: true }),
  ];
  const grid = [category('x', [a, b]), category('y', [c])];

  it('counts "all" as the sum of the categories', () => {
    expect(categoryEntries(grid).map((e) => [e.id, e.count])).toEqual([
      [null, 3],
      ['x', 2],
      ['y', 1],
    ]);
  });

  it('takes matching hero-eligible apps for a search, else all eligible, never links', () => {
    const all = [category('x', [a, b, link]), category('y', [c])];
    expect(ownHeroCandidates(all, '').map((x) => x.id)).toEqual(['a', 'c']);
    expect(ownHeroCandidates(all, 'C').map((x) => x.id)).toEqual(['c']);
    expect(ownHeroCandidates(all, 'zzz').map((x) => x.id)).toEqual(['a', 'c']);
  });

  it.each([
    // chosen, page hero, list, candidates: the selected app
    ['b', a, [a, b], [a], 'b'],
    ['gone', a, [b, a], [a], 'a'],
    [null, app('elsewhere'), [b, c], [a, c], 'c'],
    [null, null, [b], [], 'b'],
    [null, a, [], [], 'a'],
    [null, null, [], [], null],
  ] as const)('chosen %s with hero %o selects %s', (chosen, hero, list, candidates, expected) => {
    expect(selectedApp(chosen, hero, [...list], [...candidates])?.id ?? null).toBe(expected);
  });

  it('switches to the long title style past 24 characters', () => {
    expect(isLongTitle('x'.repeat(24))).toBe(false);
    expect(isLongTitle('x'.repeat(25))).toBe(true);
  });

  it('shows the rating with a star and up to three genres', () => {
    expect(
      heroMeta(app('g', { game_rating: 4.5, game_genres: ['RPG', '', 'Co-op', 'War', 'Sci-fi'] })),
    ).toEqual({
      rating: '★ 4.5',
      genres: 'RPG · Co-op · War',
    });
    expect(heroMeta(app('g'))).toEqual({ rating: null, genres: '' });
  });

  it.each([
    ['compact', 'library', 'clamp(9.5rem, 12vw, 11rem)'],
    ['medium', 'library', 'clamp(10.75rem, 13vw, 13rem)'],
    ['huge', 'library', 'clamp(12.25rem, 15vw, 15.75rem)'],
    ['compact', 'quick', 'clamp(7.75rem, 10vw, 10rem)'],
    [undefined, 'quick', 'clamp(9.5rem, 12vw, 12rem)'],
  ] as const)('card density %s in a %s row is %s wide', (density, row, width) => {
    expect(cardWidth(density, row)).toBe(width);
  });
});

describe('render tier', () => {
  it.each<[DesignName, string, string, boolean, boolean]>([
    ['starport', 'full', 'solid', true, true],
    ['starport', 'full', 'solid', false, false],
    ['starport', 'reduced', 'solid', true, false],
    ['starport', 'none', 'solid', true, false],
    ['eclipse', 'full', 'image', true, false],
    ['aurora', 'full', 'gradient', true, false],
    ['mirage', 'full', 'video', true, false],
    ['starforge', 'full', 'color', true, true],
    // riptide and voltage run theirs whatever the library holds.
    ['riptide', 'full', 'solid', false, true],
    ['voltage', 'full', 'solid', false, true],
    ['voltage', 'reduced', 'solid', false, false],
    // The first five designs have no backdrop effect.
    ['holodeck', 'full', 'solid', true, false],
    ['arena', 'full', 'solid', true, false],
  ])(
    '%s at tier %s with a %s background (library empty: %s) runs its effect: %s',
    (d, tier, bg, empty, shown) => {
      expect(backdropFxShown(d, tier as 'full', bg, empty)).toBe(shown);
    },
  );

  it('animates the hero only at the full tier with animation on and a type other than none', () => {
    const on = { hero_animation_enabled: true, hero_animation_type: 'fade' };
    expect(heroAnimates('full', on)).toBe(true);
    expect(heroAnimates('reduced', on)).toBe(false);
    expect(heroAnimates('full', { ...on, hero_animation_enabled: false })).toBe(false);
    expect(heroAnimates('full', { ...on, hero_animation_type: 'none' })).toBe(false);
  });

  it('tilts the station consoles 26°, 14° or not at all', () => {
    expect(['full', 'reduced', 'none'].map((tier) => consoleTilt(tier as 'full'))).toEqual([
      '26deg',
      '14deg',
      '0deg',
    ]);
  });

  it('takes arena for a design name outside the list', () => {
    expect(designName('starport')).toBe('starport');
    expect(designName('Starport')).toBe('arena');
    expect(designName(undefined)).toBe('arena');
  });
});
