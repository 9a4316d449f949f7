// The designs mounted: which component each theme draws, that tier "none" creates no WebGL
// context, where the chat and cashier buttons live, and the cashier lock.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { getBridge } from '../../bridge';
import type { FakeBridge } from '../../bridge-fake';
import { applyInitialLocale } from '../../i18n.svelte';
import { aiChatStore } from '../../stores/aiChat.svelte';
import { clientStore } from '../../stores/client.svelte';
import type { DesignProps } from '../design';
import { DEFAULT_BACKGROUND, normalizeLayout, themeChoice, type RenderTier } from '../frame';
import { buildAppView, type MenuCategoryView } from '../menu';
import { CASHIER_CONFIRM_MS, CASHIER_LOCK_MS, CashierCall } from './designState.svelte';
import { DESIGNS, designComponent } from './registry';
import { DESIGN_ORDER, hasOwnServiceBar, type DesignName } from './rules';

const bridge = getBridge() as FakeBridge;
const games = ['Nebula', 'Frostline', 'Pixel Kart'].map((name, i) => ({
  ...buildAppView(
    { id: `g${i}`, name, app_kind: 'game', launch_uri: 'steam://run/1', hero_eligible: true },
    'linux',
  ),
  poster_url: `data:image/png;base64,p${i}`,
}));
const GRID: MenuCategoryView[] = [{ id: 'games', name: 'Games', icon: '🎮', sort_order: 0, apps: games }];

function props(design: DesignName, tier: RenderTier, withApps: boolean): DesignProps {
  const grid = withApps ? GRID : [];
  return {
    design,
    categories: grid,
    gridCategories: grid,
    menuLayout: normalizeLayout({ show_logout_button: true }),
    background: DEFAULT_BACKGROUND,
    backgroundValue: '#121218',
    themeAccent: '#22d3ee',
    themeGlow: 'rgba(34,211,238,0.45)',
    cardOpacity: 8,
    surfaceOpacity: 0.28,
    heroApp: withApps ? games[0] : null,
    heroTransitionKey: withApps ? games[0].id : 'none',
    heroTransitionIn: { x: 0, y: 0, duration: 0, opacity: 1 },
    heroTransitionOut: { x: 0, y: 0, duration: 0, opacity: 1 },
    heroKindLabel: 'Game',
    heroKindIcon: 'mdi:gamepad-variant',
    loading: false,
    searchQuery: '',
    pinnedApps: [],
    activeAnnouncements: [],
    activeEvents: [],
    sideLinkApps: [],
    sideMenuSections: [],
    welcomeText: '',
    isMemberSession: false,
    memberDrawerOpen: false,
    memberDashboard: null,
    loadingMemberDashboard: false,
    animationTier: tier,
    onLaunchApp: vi.fn(),
    onOpenEvent: vi.fn(),
    onOpenAnnouncement: vi.fn(),
    onSearchChange: vi.fn(),
    onOrder: vi.fn(),
    onLogout: vi.fn(),
    onToggleMemberPanel: vi.fn(),
    onCloseMemberPanel: vi.fn(),
    onRefreshMember: vi.fn(),
    onSetUsername: vi.fn(),
    onSetPassword: vi.fn(),
  };
}

class NoObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}

let mounted: ReturnType<typeof mount> | null = null;
let getContext: { mock: { calls: unknown[][]; contexts: unknown[] } };

function show(design: DesignName, tier: RenderTier, withApps: boolean): void {
  mounted = mount(DESIGNS[design], {
    target: document.body,
    props: props(design, tier, withApps),
    intro: false,
  });
  flushSync();
}

const webglRequests = () => getContext.mock.calls.filter((call) => String(call[0]).includes('webgl')).length;

beforeAll(async () => {
  await applyInitialLocale('en');
});
beforeEach(() => {
  vi.stubGlobal('ResizeObserver', NoObserver);
  vi.stubGlobal('IntersectionObserver', NoObserver);
  getContext = vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  clientStore.serverSession = { session_id: 'S-1', status: 'Online', hostname: 'PC-07' } as never;
  clientStore.persistentQr = { enabled: false, url: null } as never;
});
afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  aiChatStore.info = null;
  clientStore.serverSession = null;
  vi.unstubAllGlobals();
});

describe('the design of each theme', () => {
  it('draws every design with a component of its own, and unknown themes with arena', () => {
    const themes = ['Arena', 'Cinema', 'Prism', 'Tablet', 'HoloDeck', 'Starforge', 'Starport', 'NeonVice']
      .concat(['Obsidian', 'Mirage', 'Aurora', 'Riptide', 'Voltage', 'Eclipse'])
      .map((theme) => designComponent(themeChoice(theme).design));
    expect(new Set(themes).size).toBe(14);
    expect(themes).toEqual(DESIGN_ORDER.map((design) => DESIGNS[design]));
    expect(designComponent(themeChoice('CrimsonPulse').design)).toBe(DESIGNS.arena);
    expect(designComponent(themeChoice('MidnightSilver').design)).toBe(DESIGNS.cinema);
    expect(designComponent(themeChoice('Vaporwave').design)).toBe(DESIGNS.arena);
  });

  it.each(DESIGN_ORDER)('%s marks its root and shows the library', (design) => {
    show(design, 'reduced', true);
    const root = document.querySelector(`[data-design="${design}"]`);
    expect(root?.getAttribute('data-tier')).toBe('reduced');
    expect(root?.getAttribute('style')).toContain('--vq-surface-0');
    const shown = [...document.querySelectorAll('[data-app], [data-deck-app]')].map(
      (el) => el.getAttribute('data-app') ?? el.getAttribute('data-deck-app'),
    );
    expect(shown).toContain('g2');
  });
});

describe('render tiers', () => {
  it.each(DESIGN_ORDER)('%s creates no WebGL context at tier "none" or "reduced"', (design) => {
    for (const tier of ['none', 'reduced'] as const) {
      for (const withApps of [true, false]) {
        show(design, tier, withApps);
        unmount(mounted!);
        mounted = null;
      }
    }
    expect(webglRequests()).toBe(0);
  });

  const WEBGL_DESIGNS = DESIGN_ORDER.filter((d) => hasOwnServiceBar(d) && d !== 'holodeck');
  it.each(WEBGL_DESIGNS)('%s asks for WebGL at tier "full" with an empty library', (design) => {
    show(design, 'full', false);
    expect(webglRequests()).toBeGreaterThan(0);
  });

  it.each(['starport', 'aurora', 'eclipse', 'starforge'] as const)(
    '%s draws its poster deck with WebGL at tier "full", and with CSS cards when WebGL fails',
    async (design) => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      const error = vi.spyOn(console, 'error').mockImplementation(() => {});
      show(design, 'full', true);
      // The CSS cards stand until the WebGL deck draws.
      expect(document.querySelector('.vd-deck__canvas')).not.toBeNull();
      await vi.waitFor(() => expect(warn).toHaveBeenCalledWith('[starforge] poster deck WebGL unavailable'), {
        timeout: 15_000,
      });
      flushSync();
      const deckAsked = getContext.mock.contexts.some((canvas) =>
        (canvas as Element).classList?.contains('vd-deck__canvas'),
      );
      expect(deckAsked).toBe(true);
      expect(document.querySelector('.vd-deck__canvas')).toBeNull();
      const cards = [...document.querySelectorAll('.vd-deck__card')].map((el) =>
        el.getAttribute('data-deck-app'),
      );
      expect(cards).toEqual(expect.arrayContaining(['g0', 'g1', 'g2']));
      warn.mockRestore();
      error.mockRestore();
    },
    30_000,
  );

  it('draws the station heroes with the WebGL hero canvas at tier "full" only', () => {
    show('starport', 'full', true);
    expect(document.querySelector('[data-hero-canvas]')).not.toBeNull();
    unmount(mounted!);
    show('starport', 'reduced', true);
    expect(document.querySelector('[data-hero-canvas]')).toBeNull();
    expect(document.querySelector('.vd-hero-still')).not.toBeNull();
  });
});

describe('endless loops at tier "full"', () => {
  const loop = () => ({
    currentTime: 0,
    paused: false,
    effect: { getTiming: () => ({ iterations: Infinity }) },
    pause() {
      this.paused = true;
    },
    play() {
      this.paused = false;
    },
  });
  afterEach(() => {
    bridge.gpuFound = false;
    Reflect.deleteProperty(Element.prototype, 'getAnimations');
  });

  it.each([
    ['run on their own with a GPU', true, false],
    ['step a few times a second without one', false, true],
  ])('%s', (_, gpu, held) => {
    bridge.gpuFound = gpu;
    const drift = loop();
    Element.prototype.getAnimations = () => [drift as unknown as Animation];
    show('arena', 'full', true);
    expect(drift.paused).toBe(held);
  });
});

describe("prism's link rows", () => {
  it.each([
    ['https://cafe.example/news', 'cafe.example/news'],
    ['HTTP://forum.example', 'forum.example'],
    ['Tournaments &amp; news', 'Tournaments & news'],
    // Blanks around the description are not part of it.
    ['  https://cafe.example/news ', 'cafe.example/news'],
    ['\n\thttp://forum.example', 'forum.example'],
  ])('show the name and the description %j as "%s"', (description, shown) => {
    const link = buildAppView(
      {
        id: 'l1',
        name: 'Cafe news',
        app_kind: 'link',
        launch_uri: 'https://cafe.example/?ref=menu',
        description,
      },
      'linux',
    );
    mounted = mount(DESIGNS.prism, {
      target: document.body,
      props: { ...props('prism', 'reduced', true), sideLinkApps: [link], sideMenuSections: ['links'] },
      intro: false,
    });
    flushSync();
    const row = document.querySelector('.prism-side .vd-side__row');
    expect(row?.querySelector('.vd-side__head')?.textContent).toBe('Cafe news');
    expect(row?.querySelector('.vd-side__text')?.textContent).toBe(shown);
  });
});

describe('station and voltage marks', () => {
  const showWith = (design: DesignName, overrides: Partial<DesignProps>) => {
    mounted = mount(DESIGNS[design], {
      target: document.body,
      props: { ...props(design, 'reduced', true), ...overrides },
      intro: false,
    });
    flushSync();
  };

  it.each(['starport', 'neonvice', 'obsidian', 'mirage'] as const)(
    '%s draws its window mullions over an image background too, without the star field',
    (design) => {
      showWith(design, {
        background: { ...DEFAULT_BACKGROUND, bg_type: 'image', bg_value: 'asset://bg.jpg' },
      });
      expect(document.querySelectorAll('.st-mullions').length).toBe(1);
      expect(document.querySelector(`.${design}-backdrop`)).toBeNull();
    },
  );

  it.each([
    ['x'.repeat(24), false],
    ['x'.repeat(25), true],
  ])('starport gives the hero name %j the long title class: %s', (name, long) => {
    const hero = { ...games[0], name };
    showWith('starport', {
      heroApp: hero,
      categories: [{ ...GRID[0], apps: [hero] }],
      gridCategories: [{ ...GRID[0], apps: [hero] }],
    });
    const title = document.querySelector('[data-field="hero-title"]')!;
    expect(title.classList.contains('sp-hero__title--long')).toBe(long);
  });

  it("voltage tags its marquee with the page hero's kind, and another app with its own", () => {
    showWith('voltage', { heroKindLabel: 'Featured game' });
    expect(document.querySelector('[data-field="kind"]')?.textContent).toBe('Featured game');
    unmount(mounted!);
    const link = { ...games[0], id: 'l1', kind: 'link' as const };
    showWith('voltage', { heroApp: link, heroKindLabel: 'Link' });
    expect(document.querySelector('[data-field="kind"]')?.textContent).toBe('Game');
  });
});

describe('service buttons', () => {
  it.each(DESIGN_ORDER)(
    '%s shows the chat and cashier buttons once when it owns them, else not',
    (design) => {
      aiChatStore.info = { enabled: true } as never;
      show(design, 'none', true);
      const own = hasOwnServiceBar(design) ? 1 : 0;
      expect(document.querySelectorAll('[data-action="ai-chat"]').length).toBe(own);
      expect(document.querySelectorAll('[data-action="call-cashier"]').length).toBe(own);
      expect(document.querySelectorAll('[data-action="order"]').length).toBe(1);
    },
  );

  it('sends one cashier call for two presses within 30 s, and locks the button', async () => {
    bridge.calls.length = 0;
    bridge.answer('call_cashier', true);
    show('starport', 'none', true);
    const button = document.querySelector<HTMLButtonElement>('[data-action="call-cashier"]')!;
    button.click();
    button.click();
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
    expect(bridge.calls.filter((c) => c.cmd === 'call_cashier').length).toBe(1);
    expect(button.disabled).toBe(true);
    expect(button.getAttribute('aria-label')).toBe('Cashier has been notified');
  });

  it('keeps the lock 30 s whatever the answer and confirms a true answer for 2.5 s', async () => {
    vi.useFakeTimers();
    try {
      const answers = [false, true];
      const call = vi.fn(() => Promise.resolve(answers.shift() ?? false));
      const cashier = new CashierCall(call);
      await cashier.press();
      expect([cashier.locked, cashier.confirmed]).toEqual([true, false]);
      await cashier.press();
      expect(call).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(CASHIER_LOCK_MS);
      expect(cashier.locked).toBe(false);
      await cashier.press();
      expect([call.mock.calls.length, cashier.confirmed]).toEqual([2, true]);
      vi.advanceTimersByTime(CASHIER_CONFIRM_MS);
      expect([cashier.locked, cashier.confirmed]).toEqual([true, false]);
      cashier.dispose();
    } finally {
      vi.useRealTimers();
    }
  });
});
