// The menu state one session screen holds while it is shown: obtaining the menu (with the screen's
// retry rules), applying each arrival under a generation counter so only the newest menu's results
// land, hydration through the page-wide queue, and the launch paths both screens share.

import type { Bridge } from '../bridge-core';
import { EngineEvents } from '../events';
import { gameLicenseManager, type LaunchRequest } from '../stores/gameLicense.svelte';
import { clientStore, getLastClientMenu, setLastClientMenu, type ClientStore } from '../stores/client.svelte';
import type { ClientMenuData } from '../types';
import { Commands } from '../commands';
import { getBridge } from '../bridge';
import { DEFAULT_BACKGROUND, normalizeLayout, type ClientBackground, type MenuLayout } from './frame';
import { MenuHydrator } from './hydration';
import {
  activeCards,
  buildCategories,
  normalizeUri,
  platformOf,
  type MenuAppView,
  type MenuCard,
  type MenuCategoryView,
  type Platform,
} from './menu';

export type ScreenKind = 'game' | 'desktop';

export const GAME_RETRY_DELAYS_MS = [2000, 5000];
export const DESKTOP_RETRY_AT_MS = [2000, 5000];
export const DESKTOP_RELEASE_MS = 8000;

let sharedHydrator: MenuHydrator | null = null;

function hydratorFor(store: ClientStore, bridge: Bridge): MenuHydrator {
  sharedHydrator ??= new MenuHydrator({
    checkAppExists: async (exePath) => (await new Commands(bridge).checkAppExists(exePath)) === true,
    getClientMenuAsset: (id) => store.getClientMenuAsset(id),
    resolveAppIconPath: (path) => store.resolveAppIconPath(path),
    convertFileSrc: (path) => bridge.convertFileSrc(path),
  });
  return sharedHydrator;
}

/** What the game-account manager needs to lend an account for the app; null for an app that is not
 *  a game of a lending provider. */
export function gameLicenseRequest(app: MenuAppView): LaunchRequest | null {
  const provider =
    typeof app.game_license_provider_key === 'string' ? app.game_license_provider_key.trim() : '';
  if (app.kind !== 'game' || provider === '') return null;
  return {
    providerKey: provider.toLowerCase(),
    menuAppId: app.id,
    executablePath: app.exe_path,
    appLabel: app.name,
    storeAppId: app.store_app_id ?? null,
    launchUri: app.effective_launch_uri,
    storeUrl: app.effective_store_url,
  };
}

/** Starts the game with the customer's own account; an app without a provider starts as usual. */
export async function launchWithOwnAccount(
  app: MenuAppView,
  ordinaryLaunch: (app: MenuAppView) => void,
): Promise<void> {
  if (!app.launchable) return;
  const request = gameLicenseRequest(app);
  if (request === null) ordinaryLaunch(app);
  else await gameLicenseManager.tryOwnLogin(request);
}

export interface SessionMenuDeps {
  bridge: Bridge;
  store: ClientStore;
  hydrator: MenuHydrator;
}

export class SessionMenu {
  loading = $state(true);
  menuFailed = $state(false);
  categories = $state.raw<MenuCategoryView[]>([]);
  announcements = $state.raw<MenuCard[]>([]);
  events = $state.raw<MenuCard[]>([]);
  welcomeText = $state('');
  theme = $state('Arena');
  layout = $state.raw<MenuLayout>(normalizeLayout(undefined));
  background = $state.raw<ClientBackground>(DEFAULT_BACKGROUND);
  lightScheme = $state(false);
  orderingEnabled = $state(true);
  platform: Platform = 'other';

  private generation = 0;
  private stopped = false;
  private timers: ReturnType<typeof setTimeout>[] = [];
  private unlisten: (() => void) | null = null;
  private readonly commands: Commands;
  private readonly deps: SessionMenuDeps;

  constructor(
    readonly kind: ScreenKind,
    deps: Partial<SessionMenuDeps> = {},
  ) {
    const bridge = deps.bridge ?? getBridge();
    const store = deps.store ?? clientStore;
    this.deps = { bridge, store, hydrator: deps.hydrator ?? hydratorFor(store, bridge) };
    this.commands = new Commands(bridge);
  }

  start(): void {
    this.stopped = false;
    this.platform = platformOf(this.deps.bridge.platform());
    this.unlisten = new EngineEvents(this.deps.bridge).onClientMenuData((menu) => {
      this.menuFailed = false;
      this.apply(menu);
    });
    const cached = getLastClientMenu();
    if (this.kind === 'game') {
      if (cached) this.apply(cached);
      else this.requestWithRetries(0);
      return;
    }
    if (cached) this.apply(cached);
    this.commands.requestClientMenu().catch((err) => console.error('request_client_menu failed:', err));
    for (const at of DESKTOP_RETRY_AT_MS) {
      this.later(at, () => {
        if (!this.loading) return;
        this.commands
          .requestClientMenu()
          .catch((err) => console.error('request_client_menu retry failed:', err));
      });
    }
    this.later(DESKTOP_RELEASE_MS, () => {
      if (!this.loading) return;
      console.warn('[DesktopPanel] menu data did not arrive within 8s, releasing loading state');
      this.loading = false;
    });
  }

  stop(): void {
    this.stopped = true;
    this.unlisten?.();
    this.unlisten = null;
    for (const timer of this.timers) clearTimeout(timer);
    this.timers = [];
    this.generation++;
  }

  /** The failure overlay's retry: three attempts again. */
  retry(): void {
    this.menuFailed = false;
    this.requestWithRetries(0);
  }

  // A failure answered after stop() must not schedule anything: its timer would outlive the page.
  private later(ms: number, run: () => void): void {
    if (this.stopped) return;
    this.timers.push(setTimeout(run, ms));
  }

  private requestWithRetries(attempt: number): void {
    if (this.stopped) return;
    this.commands.requestClientMenu().catch(() => {
      if (this.stopped) return;
      if (attempt >= GAME_RETRY_DELAYS_MS.length) {
        this.menuFailed = true;
        return;
      }
      this.later(GAME_RETRY_DELAYS_MS[attempt], () => this.requestWithRetries(attempt + 1));
    });
  }

  apply(menu: ClientMenuData | null | undefined): void {
    if (!menu || typeof menu !== 'object') return;
    const generation = ++this.generation;
    this.loading = true;
    this.announcements = Array.isArray(menu.announcements) ? (menu.announcements as MenuCard[]) : [];
    this.events = Array.isArray(menu.events) ? (menu.events as MenuCard[]) : [];
    if (this.kind === 'game') {
      setLastClientMenu(menu);
      this.welcomeText = typeof menu.announcement === 'string' ? menu.announcement : '';
      for (const card of activeCards(this.announcements)) {
        void this.deps.store.trackMenuAnnouncementImpression(String(card.id ?? ''));
      }
      for (const card of activeCards(this.events)) {
        void this.deps.store.trackMenuEventImpression(String(card.id ?? ''));
      }
      this.theme = typeof menu.theme === 'string' ? menu.theme : 'Arena';
      // A fresh value at every menu: the page resolves the background again (a media file that
      // failed before is fetched again) even when this menu brings none.
      this.background =
        menu.background && typeof menu.background === 'object'
          ? { ...DEFAULT_BACKGROUND, ...(menu.background as Partial<ClientBackground>) }
          : { ...this.background };
    } else {
      this.lightScheme = menu.desktop_color_scheme === 'Light';
      this.orderingEnabled = menu.enable_ordering !== false;
    }
    this.layout = normalizeLayout(menu.layout);
    const categories = buildCategories(menu.categories, this.platform);
    if (generation !== this.generation) return;
    this.categories = categories;
    this.loading = false;
    const line =
      this.kind === 'game' ? 'Failed to hydrate client menu apps:' : 'Failed to hydrate desktop menu apps:';
    this.deps.hydrator
      .hydrate(
        categories,
        () => generation === this.generation,
        (index, app) => this.replaceApp(index, app),
      )
      .catch((err) => console.error(line, err));
  }

  private replaceApp(index: number, app: MenuAppView): void {
    this.categories = this.categories.map((category, i) =>
      i !== index ? category : { ...category, apps: category.apps.map((a) => (a.id === app.id ? app : a)) },
    );
  }

  // ---- Launch paths -----------------------------------------------------------------------------

  async launchApp(app: MenuAppView, failureLine = 'Failed to launch menu app:'): Promise<void> {
    if (!app.launchable) return;
    const request = gameLicenseRequest(app);
    if (request !== null) {
      await gameLicenseManager.tryLaunch(request);
      return;
    }
    try {
      await this.commands.launchMenuApp(app.exe_path, app.effective_launch_uri, app.effective_store_url);
    } catch (err) {
      console.error(failureLine, err);
    }
  }

  async openAnnouncement(card: MenuCard): Promise<void> {
    const uri = normalizeUri(card.link);
    if (uri === null) return;
    void this.deps.store.trackMenuAnnouncementClick(String(card.id ?? ''));
    try {
      await this.commands.launchMenuApp(uri, uri, null);
    } catch (err) {
      console.error('Failed to open announcement target:', err);
    }
  }

  async openEventLink(card: MenuCard): Promise<void> {
    const uri = normalizeUri(card.link);
    if (uri === null) return;
    try {
      await this.commands.launchMenuApp(uri, uri, null);
    } catch (err) {
      console.error('Failed to open event target:', err);
    }
  }
}
