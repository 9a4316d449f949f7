// The menu as both session screens use it: the server's menu record turned into categories of
// launchable entries, the launch-target rules, the layout's defaults and the lists derived for display.

import { uniqueById } from '../unique';

export type MenuAppKind = 'game' | 'browser' | 'link' | 'file' | 'app';
export type StorePlatform = 'steam' | 'epic' | 'gog' | 'none';
export type Platform = 'windows' | 'linux' | 'macos' | 'other';

/** One entry of the server's menu, as sent; only the keys read here are typed. */
export interface MenuApp {
  id?: string;
  name?: string;
  description?: string | null;
  exe_path?: string | null;
  sort_order?: number;
  pinned?: boolean;
  visible?: boolean;
  app_kind?: string;
  icon_asset_id?: string | null;
  icon_asset_checksum?: string | null;
  poster_asset_id?: string | null;
  poster_asset_checksum?: string | null;
  cover_asset_id?: string | null;
  cover_asset_checksum?: string | null;
  hero_eligible?: boolean;
  store_platform?: string | null;
  store_app_id?: string | null;
  launch_uri?: string | null;
  store_url?: string | null;
  windows_path?: string | null;
  linux_path?: string | null;
  macos_path?: string | null;
  game_license_provider_key?: string | null;
  game_description?: string | null;
  [key: string]: unknown;
}

export interface MenuAppView extends MenuApp {
  id: string;
  name: string;
  kind: MenuAppKind;
  exe_path: string;
  description: string;
  sort_order: number;
  installed: boolean;
  icon_url: string | null;
  poster_url: string | null;
  cover_url: string | null;
  effective_launch_uri: string | null;
  effective_store_url: string | null;
  launchable: boolean;
}

export interface MenuCategoryView {
  id: string;
  name: string;
  icon: string;
  sort_order: number;
  apps: MenuAppView[];
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const order = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** A stable sort by "sort_order" ascending: ties keep their order. */
export function bySortOrder<T extends { sort_order?: unknown }>(items: readonly T[]): T[] {
  return items
    .map((item, index) => ({ item, index }))
    .sort((a, b) => order(a.item.sort_order) - order(b.item.sort_order) || a.index - b.index)
    .map(({ item }) => item);
}

export function platformOf(name: unknown): Platform {
  const lowered = text(name).toLowerCase();
  return lowered === 'windows' || lowered === 'linux' || lowered === 'macos' ? lowered : 'other';
}

export function kindOf(value: unknown): MenuAppKind {
  const lowered = text(value).toLowerCase();
  return lowered === 'game' || lowered === 'browser' || lowered === 'link' || lowered === 'file'
    ? lowered
    : 'app';
}

export const KIND_LABEL: Record<MenuAppKind, string> = {
  game: 'online.kind.game',
  browser: 'online.kind.browser',
  link: 'online.kind.link',
  file: 'online.kind.file',
  app: 'online.kind.app',
};

export const KIND_ICON: Record<MenuAppKind, string> = {
  game: 'mdi:gamepad-variant',
  browser: 'mdi:web',
  link: 'mdi:link-variant',
  file: 'mdi:folder',
  app: 'mdi:application',
};

export const KIND_GLYPH: Record<MenuAppKind, string> = {
  game: '🎮',
  browser: '🌐',
  link: '🔗',
  file: '📁',
  app: '▣',
};

export function announcementIcon(type: unknown): string {
  const lowered = text(type).toLowerCase();
  if (lowered === 'event') return 'mdi:calendar-star';
  if (lowered === 'text') return 'mdi:text-box-outline';
  return 'mdi:bullhorn';
}

// ---- Launch targets ---------------------------------------------------------------------------

const STORE_HOSTS: Record<Exclude<StorePlatform, 'none'>, string> = {
  steam: 'https://store.steampowered.com',
  epic: 'https://store.epicgames.com',
  gog: 'https://www.gog.com',
};

const ALLOWED_SCHEMES = new Set(['http', 'https', 'steam', 'com.epicgames.launcher', 'goggalaxy']);

export function storePlatformOf(value: unknown): StorePlatform {
  const lowered = text(value).trim().toLowerCase();
  return lowered === 'steam' || lowered === 'epic' || lowered === 'gog' ? lowered : 'none';
}

export function storeAppIdOf(value: unknown, platform: StorePlatform): string | null {
  const trimmed = text(value).trim();
  if (trimmed === '') return null;
  if (platform !== 'steam') return trimmed;
  const tagged = /(?:app\/|appid=)(\d{2,})/i.exec(trimmed);
  if (tagged) return tagged[1];
  const bare = /(?<![0-9A-Za-z])(\d{2,})(?![0-9A-Za-z])/.exec(trimmed);
  return bare ? bare[1] : trimmed;
}

/** Only the five known schemes pass; a value without a scheme is taken as a web address. */
export function normalizeUri(value: unknown): string | null {
  const trimmed = text(value).trim();
  if (trimmed === '') return null;
  const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(trimmed);
  if (!scheme) return `https://${trimmed}`;
  return ALLOWED_SCHEMES.has(scheme[1].toLowerCase()) ? trimmed : null;
}

export function storeLauncherUri(platform: StorePlatform, id: string | null): string | null {
  if (id === null) return null;
  if (platform === 'steam') return `steam://run/${id}`;
  if (platform === 'epic')
    return `com.epicgames.launcher://apps/${encodeURIComponent(id)}?action=launch&silent=true`;
  if (platform === 'gog') return `goggalaxy://openGameView/${encodeURIComponent(id)}`;
  return null;
}

export function storePageUrl(platform: StorePlatform, id: string | null): string | null {
  if (id === null || platform === 'none') return null;
  const encoded = encodeURIComponent(id);
  if (platform === 'steam') return `${STORE_HOSTS.steam}/app/${encoded}/`;
  if (platform === 'epic') return `${STORE_HOSTS.epic}/p/${encoded}`;
  return `${STORE_HOSTS.gog}/en/game/${encoded}`;
}

export function resolveExePath(app: MenuApp, platform: Platform): string {
  const own =
    platform === 'windows'
      ? app.windows_path
      : platform === 'linux'
        ? app.linux_path
        : platform === 'macos'
          ? app.macos_path
          : null;
  const trimmed = text(own).trim();
  return trimmed !== '' ? trimmed : text(app.exe_path);
}

export function buildAppView(app: MenuApp, platform: Platform): MenuAppView {
  const kind = kindOf(app.app_kind);
  const store = storePlatformOf(app.store_platform);
  const storeId = storeAppIdOf(app.store_app_id, store);
  const ownUri = normalizeUri(app.launch_uri);
  const launchUri = kind === 'link' ? ownUri : (ownUri ?? storeLauncherUri(store, storeId));
  const storeUrlText = text(app.store_url).trim();
  const storeUrl = storeUrlText !== '' ? storeUrlText : storePageUrl(store, storeId);
  const description =
    text(app.description).trim() !== '' ? text(app.description) : text(app.game_description);
  return {
    ...app,
    id: text(app.id),
    name: text(app.name),
    kind,
    exe_path: resolveExePath(app, platform),
    description,
    sort_order: order(app.sort_order),
    installed: false,
    icon_url: null,
    poster_url: null,
    cover_url: null,
    effective_launch_uri: launchUri,
    effective_store_url: storeUrl,
    launchable: launchUri !== null || storeUrl !== null,
  };
}

/** The app after its existence check answered. */
export function withInstalled(app: MenuAppView, installed: boolean): MenuAppView {
  return {
    ...app,
    installed,
    launchable: installed || app.effective_launch_uri !== null || app.effective_store_url !== null,
  };
}

export function buildCategories(raw: unknown, platform: Platform): MenuCategoryView[] {
  const list = Array.isArray(raw) ? (raw as Record<string, unknown>[]) : [];
  const categories = bySortOrder(list.filter((entry) => entry && typeof entry === 'object')).map(
    (category) => {
      const apps = Array.isArray(category.apps) ? (category.apps as MenuApp[]) : [];
      return {
        id: text(category.id),
        name: text(category.name),
        icon: text(category.icon),
        sort_order: order(category.sort_order),
        apps: uniqueById(
          bySortOrder(apps.filter((app) => app && app.visible === true)).map((app) =>
            buildAppView(app, platform),
          ),
        ),
      };
    },
  );
  // A category id sent twice is one category: the later one's apps join the first's.
  const byId = new Map<string, MenuCategoryView>();
  for (const category of categories) {
    const first = byId.get(category.id);
    if (first) first.apps = uniqueById([...first.apps, ...category.apps]);
    else byId.set(category.id, category);
  }
  return [...byId.values()];
}

// ---- Announcements and events -----------------------------------------------------------------

export interface MenuEventField {
  id?: string;
  label?: string;
  required?: boolean;
}

export interface MenuCard {
  id?: string;
  title?: string;
  text?: string;
  link?: string | null;
  type?: string;
  active?: boolean;
  sort_order?: number;
  form_fields?: MenuEventField[];
  [key: string]: unknown;
}

/** The active cards by "sort_order"; a repeated id shows once (the lists are keyed by it). */
export function activeCards(raw: unknown): MenuCard[] {
  const list = Array.isArray(raw) ? (raw as MenuCard[]) : [];
  const seen = new Set<unknown>();
  return bySortOrder(list.filter((card) => card && card.active === true)).filter(
    (card) => card.id === undefined || card.id === null || (!seen.has(card.id) && (seen.add(card.id), true)),
  );
}

const ENTITIES: Record<string, string> = {
  '&amp;': '&',
  '&lt;': '<',
  '&gt;': '>',
  '&quot;': '"',
  '&#39;': "'",
  '&#x27;': "'",
  '&#x2F;': '/',
};

/** A server text as sent, with the common HTML entities turned back into characters. */
export function serverText(value: unknown): string {
  const raw = text(value);
  if (!raw.trim().includes('&')) return raw;
  return raw.replace(/&(?:amp|lt|gt|quot|#39|#x27|#x2F);/g, (entity) => ENTITIES[entity] ?? entity);
}

// ---- Derived lists ----------------------------------------------------------------------------

export function searchCategories(categories: MenuCategoryView[], query: string): MenuCategoryView[] {
  const needle = query.trim().toLowerCase();
  return categories
    .map((category) => ({
      ...category,
      apps: category.apps.filter((app) => app.name.toLowerCase().includes(needle)),
    }))
    .filter((category) => category.apps.length > 0);
}

export function withoutLinks(categories: MenuCategoryView[]): MenuCategoryView[] {
  return categories
    .map((category) => ({ ...category, apps: category.apps.filter((app) => app.kind !== 'link') }))
    .filter((category) => category.apps.length > 0);
}

/** Every app once, though an app may sit in several categories. */
export const allApps = (categories: MenuCategoryView[]) =>
  uniqueById(categories.flatMap((category) => category.apps));

export function pinnedApps(categories: MenuCategoryView[]): MenuAppView[] {
  return bySortOrder(
    allApps(categories).filter((app) => app.launchable && app.pinned === true && app.kind !== 'link'),
  );
}

export function linkApps(categories: MenuCategoryView[]): MenuAppView[] {
  return bySortOrder(allApps(categories).filter((app) => app.launchable && app.kind === 'link'));
}

/** Hero candidates: the search result when there is one, else every visible app. */
export function heroCandidates(
  categories: MenuCategoryView[],
  searched: MenuCategoryView[],
  query: string,
): MenuAppView[] {
  const source = query.trim() !== '' && searched.length > 0 ? searched : categories;
  return allApps(source).filter((app) => app.hero_eligible === true && app.kind !== 'link');
}

/** The carousel period: 8 s unless a finite number is set, whole seconds within 5..60. */
export function heroIntervalMs(value: unknown): number {
  const seconds = typeof value === 'number' && Number.isFinite(value) ? Math.floor(value) : 8;
  return Math.min(60, Math.max(5, seconds)) * 1000;
}

export interface HeroMotion {
  x: number;
  y: number;
  duration: number;
  opacity: number;
}

const STILL: HeroMotion = { x: 0, y: 0, duration: 0, opacity: 1 };

const HERO_MOTIONS: Record<string, { in: HeroMotion; out: HeroMotion }> = {
  fade: { in: { x: 0, y: 0, duration: 640, opacity: 0 }, out: { x: 0, y: 0, duration: 520, opacity: 0 } },
  slide_left: {
    in: { x: 40, y: 0, duration: 640, opacity: 0 },
    out: { x: -40, y: 0, duration: 480, opacity: 0 },
  },
  slide_right: {
    in: { x: -40, y: 0, duration: 640, opacity: 0 },
    out: { x: 40, y: 0, duration: 480, opacity: 0 },
  },
  slide_up: {
    in: { x: 0, y: 16, duration: 560, opacity: 0 },
    out: { x: 0, y: -16, duration: 420, opacity: 0 },
  },
  slide_down: {
    in: { x: 0, y: -16, duration: 560, opacity: 0 },
    out: { x: 0, y: 16, duration: 420, opacity: 0 },
  },
};

export function heroMotion(type: string, heroShownBefore: boolean): { in: HeroMotion; out: HeroMotion } {
  if (!heroShownBefore) return { in: STILL, out: STILL };
  return HERO_MOTIONS[type] ?? { in: STILL, out: STILL };
}

// ---- Formatting -------------------------------------------------------------------------------

/** Two-digit hours, minutes and seconds; "—" for a missing or negative figure. */
export function hms(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '—';
  const whole = Math.floor(seconds);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(Math.floor(whole / 3600))}:${pad(Math.floor((whole % 3600) / 60))}:${pad(whole % 60)}`;
}

/** Minor units printed with d decimals, without floating-point arithmetic on the amount. */
export function formatMinor(amountMinor: number, digits: number): string {
  const d = Math.max(0, Math.min(6, Math.floor(digits)));
  const amount = BigInt(Math.trunc(amountMinor));
  const negative = amount < 0n;
  const magnitude = negative ? -amount : amount;
  const scale = 10n ** BigInt(d);
  const whole = (magnitude / scale).toString();
  const fraction = d > 0 ? '.' + (magnitude % scale).toString().padStart(d, '0') : '';
  return `${negative ? '-' : ''}${whole}${fraction}`;
}

export function fractionDigitsOf(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? Math.floor(value) : 2;
}

/** The values of "desktop.prepaid_order_deducted". */
export function prepaidNoticeValues(
  notice: { amountMinor: number; seconds: number; currency: string },
  fractionDigits: unknown,
): { amount: string; minutes: number } {
  const amount = formatMinor(notice.amountMinor, fractionDigitsOf(fractionDigits));
  return {
    amount: `${notice.currency} ${amount}`,
    minutes: Math.max(1, Math.round(notice.seconds / 60)),
  };
}
