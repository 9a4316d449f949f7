import { describe, expect, it } from 'vitest';
import {
  buildAppView,
  buildCategories,
  formatMinor,
  heroCandidates,
  heroIntervalMs,
  hms,
  linkApps,
  normalizeUri,
  pinnedApps,
  prepaidNoticeValues,
  searchCategories,
  serverText,
  storeAppIdOf,
  withInstalled,
  withoutLinks,
  type MenuApp,
} from './menu';

describe('launch targets', () => {
  it.each([
    ['  ', null],
    ['https://cafe.example/x', 'https://cafe.example/x'],
    ['HTTP://cafe.example', 'HTTP://cafe.example'],
    ['steam://run/730', 'steam://run/730'],
    ['com.epicgames.launcher://apps/Fortnite', 'com.epicgames.launcher://apps/Fortnite'],
    ['goggalaxy://openGameView/1', 'goggalaxy://openGameView/1'],
    ['ftp://files.example', null],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['cafe.example/menu', 'https://cafe.example/menu'],
  ])('normalises the URI %j to %j', (raw, expected) => {
    expect(normalizeUri(raw)).toBe(expected);
  });

  it.each([
    ['steam', ' app/730/Counter_Strike ', '730'],
    ['steam', 'https://store.example/?AppID=440&x=1', '440'],
    ['steam', 'game 570 edition', '570'],
    ['steam', 'x7', 'x7'],
    ['epic', ' Fortnite ', 'Fortnite'],
    ['gog', '', null],
  ] as const)('reads the %s store id from %j as %j', (platform, raw, expected) => {
    expect(storeAppIdOf(raw, platform)).toBe(expected);
  });

  const game = (over: Partial<MenuApp>): MenuApp => ({
    id: 'g',
    name: 'Game',
    app_kind: 'game',
    visible: true,
    exe_path: '',
    ...over,
  });

  it.each<[string, Partial<MenuApp>, string | null, string | null]>([
    [
      'steam run from a store id',
      { store_platform: 'Steam', store_app_id: 'app/730/more' },
      'steam://run/730',
      'https://store.steampowered.com/app/730/',
    ],
    [
      'epic id encoded',
      { store_platform: 'epic', store_app_id: 'a b' },
      'com.epicgames.launcher://apps/a%20b?action=launch&silent=true',
      'https://store.epicgames.com/p/a%20b',
    ],
    [
      'gog',
      { store_platform: 'GOG', store_app_id: '12' },
      'goggalaxy://openGameView/12',
      'https://www.gog.com/en/game/12',
    ],
    [
      'own launch URI wins',
      { store_platform: 'steam', store_app_id: '730', launch_uri: 'steam://rungameid/730' },
      'steam://rungameid/730',
      'https://store.steampowered.com/app/730/',
    ],
    [
      'own store url wins',
      { store_platform: 'steam', store_app_id: '730', store_url: ' https://shop.example ' },
      'steam://run/730',
      'https://shop.example',
    ],
    ['bad scheme gives no URI', { launch_uri: 'ftp://x' }, null, null],
    ['unknown store', { store_platform: 'itch', store_app_id: '99' }, null, null],
    [
      'link takes no store launcher',
      { app_kind: 'link', store_platform: 'steam', store_app_id: '730', launch_uri: 'ftp://x' },
      null,
      'https://store.steampowered.com/app/730/',
    ],
  ])('%s', (_name, over, uri, store) => {
    const view = buildAppView(game(over), 'linux');
    expect(view.effective_launch_uri).toBe(uri);
    expect(view.effective_store_url).toBe(store);
    expect(view.launchable).toBe(uri !== null || store !== null);
  });

  it('takes the platform path when non-blank, else exe_path, and stays unlaunchable until found', () => {
    const app = game({
      exe_path: '/opt/g',
      macos_path: '  ',
      linux_path: ' /usr/bin/g ',
      windows_path: 'C:\\g.exe',
    });
    expect(buildAppView(app, 'macos').exe_path).toBe('/opt/g');
    expect(buildAppView(app, 'linux').exe_path).toBe('/usr/bin/g');
    expect(buildAppView(app, 'windows').exe_path).toBe('C:\\g.exe');
    expect(buildAppView(app, 'other').exe_path).toBe('/opt/g');
    const view = buildAppView(app, 'linux');
    expect(view.launchable).toBe(false);
    expect(withInstalled(view, true).launchable).toBe(true);
    expect(withInstalled(view, false).launchable).toBe(false);
  });
});

describe('menu model', () => {
  const menu = [
    {
      id: 'b',
      name: 'Tools',
      icon: '',
      sort_order: 2,
      apps: [
        {
          id: 't1',
          name: 'Browser',
          app_kind: 'browser',
          visible: true,
          sort_order: 1,
          launch_uri: 'cafe.example',
          pinned: true,
        },
        { id: 't2', name: 'Hidden', app_kind: 'app', visible: false, sort_order: 0 },
        {
          id: 'l1',
          name: 'Cafe site',
          app_kind: 'Link',
          visible: true,
          sort_order: 0,
          launch_uri: 'https://cafe.example',
        },
      ],
    },
    {
      id: 'a',
      name: 'Games',
      icon: '🎮',
      sort_order: 1,
      apps: [
        {
          id: 'g2',
          name: 'Zeta',
          app_kind: 'game',
          visible: true,
          sort_order: 5,
          hero_eligible: true,
          pinned: true,
          launch_uri: 'steam://run/2',
        },
        {
          id: 'g1',
          name: 'Alpha',
          app_kind: 'game',
          visible: true,
          sort_order: 1,
          hero_eligible: true,
          pinned: true,
          launch_uri: 'steam://run/1',
          description: ' ',
          game_description: 'From the store',
        },
      ],
    },
    { id: 'c', name: 'Empty', icon: '', sort_order: 3, apps: [{ id: 'x', visible: false }] },
  ];
  const categories = buildCategories(menu, 'linux');

  it('sorts categories and visible apps, keeping empty categories', () => {
    expect(categories.map((c) => [c.id, c.apps.map((a) => a.id)])).toEqual([
      ['a', ['g1', 'g2']],
      ['b', ['l1', 't1']],
      ['c', []],
    ]);
    expect(categories[0].apps[0].description).toBe('From the store');
    expect(categories[1].apps[0].kind).toBe('link');
  });

  it('derives the searched, grid, pinned, link and hero lists', () => {
    expect(searchCategories(categories, '  ').map((c) => c.id)).toEqual(['a', 'b']);
    expect(searchCategories(categories, ' ZET ').flatMap((c) => c.apps.map((a) => a.id))).toEqual(['g2']);
    expect(withoutLinks(searchCategories(categories, 'cafe'))).toEqual([]);
    expect(withoutLinks(categories).map((c) => c.apps.map((a) => a.id))).toEqual([['g1', 'g2'], ['t1']]);
    expect(pinnedApps(categories).map((a) => a.id)).toEqual(['g1', 't1', 'g2']);
    expect(linkApps(categories).map((a) => a.id)).toEqual(['l1']);
    const searched = searchCategories(categories, 'zeta');
    expect(heroCandidates(categories, searched, 'zeta').map((a) => a.id)).toEqual(['g2']);
    const none = searchCategories(categories, 'nothing');
    expect(heroCandidates(categories, none, 'nothing').map((a) => a.id)).toEqual(['g1', 'g2']);
  });
});

describe('texts and figures', () => {
  it.each([
    [2, 5000],
    [300, 60000],
    [undefined, 8000],
    [Number.NaN, 8000],
    [12.9, 12000],
  ])('a carousel interval of %j gives %i ms', (value, ms) => {
    expect(heroIntervalMs(value)).toBe(ms);
  });

  it.each([
    ['Tom &amp; Jerry &lt;3 &#x2F; &#39;x&#x27; &quot;', "Tom & Jerry <3 / 'x' \""],
    ['<b>plain</b>', '<b>plain</b>'],
    ['&amp;lt;', '&lt;'],
  ])('turns entities of %j back', (raw, shown) => {
    expect(serverText(raw)).toBe(shown);
  });

  it.each([
    [1250, 2, '12.50'],
    [-5, 2, '-0.05'],
    [1234567, 0, '1234567'],
    [9_007_199_254_740_991, 3, '9007199254740.991'],
  ])('prints %i minor units with %i digits as %s', (minor, digits, shown) => {
    expect(formatMinor(minor, digits)).toBe(shown);
  });

  it('prints durations and the prepaid notice', () => {
    expect([hms(0), hms(3725), hms(-1), hms(null)]).toEqual(['00:00:00', '01:02:05', '—', '—']);
    expect(prepaidNoticeValues({ amountMinor: 450, seconds: 20, currency: 'EUR' }, undefined)).toEqual({
      amount: 'EUR 4.50',
      minutes: 1,
    });
    expect(prepaidNoticeValues({ amountMinor: 450, seconds: 570, currency: 'JPY' }, 0)).toEqual({
      amount: 'JPY 450',
      minutes: 10,
    });
  });
});
