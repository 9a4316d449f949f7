// The game-mode page mounted with a design of each theme: the member's dashboard it loads and hands
// on, the one QR card every design shows, the chat in the page accent, the app card's options menu,
// and menus whose ids repeat.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { getBridge } from '../bridge';
import type { FakeBridge } from '../bridge-fake';
import { applyInitialLocale } from '../i18n.svelte';
import { aiChatStore } from '../stores/aiChat.svelte';
import { clearLastClientMenu, clientStore, setLastClientMenu } from '../stores/client.svelte';
import type { SessionInfo } from '../types';
import DesktopPanel from './DesktopPanel.svelte';
import OnlinePage from './OnlinePage.svelte';
import { DESIGN_ORDER, hasOwnServiceBar, type DesignName } from './designs/rules';

// Each case mounts a whole page; a loaded machine may take seconds for one.
vi.setConfig({ testTimeout: 30_000 });

const bridge = getBridge() as FakeBridge;
const THEME_OF = Object.fromEntries(
  DESIGN_ORDER.map((design) => [
    design,
    { holodeck: 'HoloDeck', neonvice: 'NeonVice' }[design as string] ??
      design[0].toUpperCase() + design.slice(1),
  ]),
) as Record<DesignName, string>;
const MEMBER = (id: number): SessionInfo =>
  ({
    session_id: 'S-1',
    status: 'Online',
    hostname: 'PC-07',
    user_type: 'Member',
    member: { id, username: 'ayla', display_name: 'Ayla' },
    currency: 'EUR',
    fraction_digits: 2,
    net_amount: 300,
  }) as SessionInfo;
const GUEST = { session_id: 'S-2', status: 'Online', user_type: 'Guest', currency: 'EUR' } as SessionInfo;

const game = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  name: `Game ${id || 'blank'}`,
  visible: true,
  app_kind: 'game',
  exe_path: `/games/${id}`,
  launch_uri: 'steam://run/1',
  hero_eligible: true,
  ...extra,
});

const menuOf = (theme: string, categories: unknown[], extra: Record<string, unknown> = {}) => ({
  theme,
  layout: { show_logout_button: true },
  categories,
  ...extra,
});

let mounted: ReturnType<typeof mount> | null = null;
const settle = async () => {
  for (let i = 0; i < 8; i++) await new Promise((r) => setTimeout(r, 0));
  flushSync();
};
const $ = <T extends Element>(selector: string) => document.querySelector<T>(selector);

async function showPage(menu: Record<string, unknown>): Promise<void> {
  setLastClientMenu(menu);
  mounted = mount(OnlinePage, { target: document.body, intro: false });
  await settle();
}

// jsdom has no Web Animations: a transition's animation ends at once.
function finishedAnimation(): Partial<Animation> {
  let done: ((event: AnimationPlaybackEvent) => void) | null = null;
  return {
    cancel() {},
    get onfinish() {
      return done as Animation['onfinish'];
    },
    set onfinish(handler) {
      done = handler as typeof done;
      if (handler) setTimeout(() => done?.({} as AnimationPlaybackEvent), 0);
    },
  };
}

class NoObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}

let dashboards: { balance_minor: number }[];

beforeAll(async () => {
  await applyInitialLocale('en');
});
beforeEach(() => {
  vi.stubGlobal('ResizeObserver', NoObserver);
  vi.stubGlobal('IntersectionObserver', NoObserver);
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  Element.prototype.animate = vi.fn(() => finishedAnimation() as Animation);
  bridge.calls.length = 0;
  bridge.platformName = 'linux';
  dashboards = [{ balance_minor: 1250 }];
  bridge.handle('get_member_dashboard', () => ({
    profile: { username: 'ayla', display_name: 'Ayla' },
    summary: dashboards.shift() ?? { balance_minor: 0 },
  }));
  for (const cmd of ['track_menu_announcement_impression', 'track_menu_event_impression'])
    bridge.answer(cmd, true);
  bridge.answer('check_app_exists', true);
  bridge.answer('get_client_menu_asset', null);
  bridge.answer('resolve_app_icon_path', null);
  bridge.answer('get_open_orders_total', 0);
  bridge.answer('request_client_menu', null);
  bridge.answer('set_member_username', true);
  bridge.answer('set_member_password_v2', true);
  clientStore.serverSession = MEMBER(7);
  clientStore.persistentQr = { enabled: false, url: null } as never;
});
afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  clearLastClientMenu();
  clientStore.serverSession = null;
  clientStore.persistentQr = null;
  vi.unstubAllGlobals();
  Reflect.deleteProperty(Element.prototype, 'animate');
});

const dashboardCalls = () => bridge.callsOf('get_member_dashboard').length;

describe('the member dashboard on the game page', () => {
  it('loads it for each member, not for each session report, and drops it for a guest', async () => {
    await showPage(menuOf('Starport', [{ id: 'c', apps: [game('a')] }]));
    expect(dashboardCalls()).toBe(1);
    expect($('[data-field="money"]')?.textContent).toBe('EUR 12.50');

    clientStore.serverSession = { ...MEMBER(7), used_seconds: 61 } as SessionInfo;
    await settle();
    expect(dashboardCalls()).toBe(1);

    dashboards = [{ balance_minor: 4000 }];
    clientStore.serverSession = MEMBER(8);
    await settle();
    expect([dashboardCalls(), $('[data-field="money"]')?.textContent]).toEqual([2, 'EUR 40.00']);

    clientStore.serverSession = GUEST;
    await settle();
    expect([dashboardCalls(), $('[data-field="money"]')?.textContent]).toEqual([2, 'EUR 0.00']);
  });

  it('loads it again after a username or password change that succeeded, not after a refusal', async () => {
    await showPage(menuOf('Starforge', [{ id: 'c', apps: [game('a')] }]));
    $<HTMLButtonElement>('[data-action="member"]')!.click();
    await settle();
    $<HTMLButtonElement>('[data-tab="account"]')!.click();
    flushSync();
    const type = (name: string, value: string) => {
      const field = $<HTMLInputElement>(`input[name="${name}"]`)!;
      field.value = value;
      field.dispatchEvent(new Event('input', { bubbles: true }));
    };
    dashboards = [{ balance_minor: 700 }, { balance_minor: 800 }];
    type('member-username', 'ayla.new');
    $<HTMLButtonElement>('[data-action="update-username"]')!.click();
    await settle();
    expect(dashboardCalls()).toBe(2);
    expect($('[data-field="account-message"]')?.textContent?.trim()).toBe('Your username has been changed.');
    expect($('[data-field="money"]')?.textContent).toBe('EUR 7.00');

    type('current-password', 'old1');
    type('new-password', 'new-pass');
    type('confirm-password', 'new-pass');
    $<HTMLButtonElement>('[data-action="update-password"]')!.click();
    await settle();
    expect(bridge.callsOf('set_member_password_v2')).toEqual([
      { currentPassword: 'old1', newPassword: 'new-pass', setupMode: false },
    ]);
    expect([dashboardCalls(), $('[data-field="money"]')?.textContent]).toEqual([3, 'EUR 8.00']);

    vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.fail('set_member_username', 'usernameTaken');
    type('member-username', 'taken');
    $<HTMLButtonElement>('[data-action="update-username"]')!.click();
    await settle();
    expect(dashboardCalls()).toBe(3);
  });

  const BALANCE_DESIGNS: DesignName[] = ['starforge', 'starport', 'neonvice', 'obsidian', 'mirage'];
  it.each(DESIGN_ORDER)('%s shows the member balance only where its design does', async (design) => {
    await showPage(menuOf(THEME_OF[design], [{ id: 'c', apps: [game('a')] }]));
    const text = document.body.textContent ?? '';
    const balance = BALANCE_DESIGNS.includes(design);
    expect(text.includes('12.50')).toBe(balance);
    if (balance) expect(text).toContain('Balance');
  });
});

describe('the persistent QR card', () => {
  it.each(DESIGN_ORDER)('%s shows it exactly once', async (design) => {
    vi.spyOn(console, 'error').mockImplementation(() => {}); // jsdom draws no canvas
    clientStore.persistentQr = { enabled: true, url: 'https://cafe.example/app' } as never;
    await showPage(menuOf(THEME_OF[design], [{ id: 'c', apps: [game('a')] }]));
    const cards = [...document.querySelectorAll('[data-qr-variant]')].map((el) =>
      el.getAttribute('data-qr-variant'),
    );
    expect(cards).toHaveLength(1);
    expect(cards[0] === 'default').toBe(!hasOwnServiceBar(design));
  });
});

describe('the assistant chat on the game page', () => {
  const CHAT_INFO = { enabled: true, price_minor: 50, currency: 'EUR', balance_minor: 500 };
  beforeEach(() => {
    bridge.answer('get_ai_chat_info', CHAT_INFO);
    aiChatStore.info = CHAT_INFO;
    // The page keeps the chat on the session (a new one closes it and asks for consent again).
    aiChatStore.syncSession('S-1');
  });
  afterEach(() => {
    aiChatStore.open = false;
    aiChatStore.info = null;
  });

  // The page's own round button (the first four designs) and the drawer of every design stand
  // outside the page's container; they are coloured with its accent all the same.
  it.each([
    ['CrimsonPulse', '#fb7185', 'rgb(251, 113, 133)'],
    ['MidnightSilver', '#cbd5e1', 'rgb(203, 213, 225)'],
    ['Prism', '#22d3ee', 'rgb(34, 211, 238)'],
    ['Tablet', '#22d3ee', 'rgb(34, 211, 238)'],
    ['HoloDeck', '#22d3ee', null],
  ])('under "%s" shows the button and the chat in the accent %s', async (theme, accent, colour) => {
    await showPage(menuOf(theme, [{ id: 'c', apps: [game('a')] }]));
    const button = $<HTMLButtonElement>('[data-action="ai-chat"]')!;
    if (colour !== null) expect(getComputedStyle(button).backgroundColor).toBe(colour);
    button.click();
    await settle();
    const consent = $<HTMLButtonElement>('[data-panel="assistant-chat"] [data-action="consent"]')!;
    expect(consent.className).toContain('bg-[var(--online-accent');
    expect(getComputedStyle(consent).getPropertyValue('--online-accent')).toBe(accent);
  });
});

describe("the app card's options menu", () => {
  const PROVIDED = game('lent', { game_license_provider_key: ' Steam ', store_app_id: '570' });

  it('offers the cafe account or the own account for a game of a lending provider', async () => {
    bridge.answer('request_game_license', {
      kind: 'denied',
      provider_key: 'steam',
      reason_code: 'no_free_account',
      allow_user_login_fallback: false,
    });
    await showPage(menuOf('HoloDeck', [{ id: 'c', apps: [PROVIDED, game('plain')] }]));
    const options = () => [...document.querySelectorAll('[data-action="app-options"]')];
    expect(options()).toHaveLength(1);
    expect(options()[0].getAttribute('aria-label')).toBe('App options');

    const choose = async (action: string) => {
      (options()[0] as HTMLButtonElement).click();
      flushSync();
      expect($('[data-menu="app-options"]')?.textContent).toContain('Launch with my own account');
      $<HTMLButtonElement>(`[data-action="${action}"]`)!.click();
      await settle();
      expect($('[data-menu="app-options"]')).toBeNull();
    };
    await choose('launch-own-account');
    await choose('launch-cafe-account');
    const requests = bridge.callsOf('request_game_license');
    expect(requests.map((r) => [r.providerKey, r.menuAppId, r.preferOwnLogin])).toEqual([
      ['steam', 'lent', true],
      ['steam', 'lent', false],
    ]);

    (options()[0] as HTMLButtonElement).click();
    flushSync();
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    flushSync();
    expect($('[data-menu="app-options"]')).toBeNull();
  });
});

describe('a menu with repeated and empty ids', () => {
  const REPEATED = [
    {
      id: '',
      name: 'Blank',
      sort_order: 0,
      apps: [game(''), game('x'), game('x'), game('', { name: 'Twin' })],
    },
    { id: '', name: 'Blank again', sort_order: 1, apps: [game('y')] },
    {
      id: 'more',
      name: 'More',
      sort_order: 2,
      apps: [
        game('x', { pinned: true }),
        game('z', { pinned: true }),
        game('z', { pinned: true }),
        game('l', { app_kind: 'link', launch_uri: 'https://cafe.example' }),
        game('l', { app_kind: 'link', launch_uri: 'https://cafe.example' }),
      ],
    },
    { id: 'more', name: 'More again', sort_order: 3, apps: [game('w')] },
  ];
  const CARDS = [
    { id: 'n', title: 'News', active: true },
    { id: 'n', title: 'News again', active: true },
  ];
  const MENU = (theme: string) =>
    menuOf(theme, REPEATED, {
      announcements: CARDS,
      events: CARDS,
      layout: {
        show_logout_button: true,
        side_menu_order: ['quick_launch', 'announcements', 'events', 'links'],
      },
    });

  it.each(DESIGN_ORDER)('%s keeps it on screen', async (design) => {
    const errors = vi.spyOn(console, 'error');
    await showPage(MENU(THEME_OF[design]));
    const drawer = $<HTMLButtonElement>('[data-action="drawer"]');
    drawer?.click();
    await settle();
    const shown = new Set(
      [...document.querySelectorAll('[data-app], [data-deck-app]')].map(
        (el) => el.getAttribute('data-app') ?? el.getAttribute('data-deck-app'),
      ),
    );
    expect(shown.has('x') && shown.has('z')).toBe(true);
    expect(errors).not.toHaveBeenCalled();
  });

  it('the desktop panel keeps it on screen, its search included', async () => {
    const errors = vi.spyOn(console, 'error');
    setLastClientMenu({ ...MENU('Arena'), desktop_color_scheme: 'Dark' });
    mounted = mount(DesktopPanel, { target: document.body, intro: false });
    await settle();
    const search = $<HTMLInputElement>('[data-panel="desktop"] [data-field="search"]')!;
    search.value = 'game';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    const apps = [...document.querySelectorAll('[data-section="apps"] [data-app]')].map((el) =>
      el.getAttribute('data-app'),
    );
    expect(apps).toEqual(['', 'x', 'y', 'z', 'w']);
    expect(errors).not.toHaveBeenCalled();
  });
});
