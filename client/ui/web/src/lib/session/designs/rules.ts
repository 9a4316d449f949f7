// What the game-mode designs share: which design a name means, the identity, timer, money and clock
// texts, and what the render tier lets each design draw.

import type { RenderTier } from '../frame';
import {
  allApps,
  formatMinor,
  fractionDigitsOf,
  hms,
  serverText,
  type MenuAppView,
  type MenuCategoryView,
} from '../menu';

export const DESIGN_ORDER = [
  'arena',
  'cinema',
  'prism',
  'tablet',
  'holodeck',
  'starforge',
  'starport',
  'neonvice',
  'obsidian',
  'mirage',
  'aurora',
  'riptide',
  'voltage',
  'eclipse',
] as const;

export type DesignName = (typeof DESIGN_ORDER)[number];

export function designName(name: unknown): DesignName {
  return (DESIGN_ORDER as readonly unknown[]).includes(name) ? (name as DesignName) : 'arena';
}

const rank = (design: DesignName) => DESIGN_ORDER.indexOf(design);

/** Holodeck and later carry call cashier, the chat button and the QR card in their own bars. */
export const hasOwnServiceBar = (design: DesignName) => rank(design) >= rank('holodeck');
/** Starport and later show the remaining time when the session has a total. */
export const showsRemaining = (design: DesignName) => rank(design) >= rank('starport');
/** The designs after holodeck name the computer rather than the customer. */
export const namesHost = (design: DesignName) => rank(design) > rank('holodeck');
const BALANCE_DESIGNS: readonly DesignName[] = ['starforge', 'starport', 'neonvice', 'obsidian', 'mirage'];

// ---- Session texts ----------------------------------------------------------------------------

/** The fields of the server session the designs read. */
export interface DesignSession {
  hostname?: string | null;
  user_type?: string | null;
  member?: { display_name?: string | null; username?: string | null } | null;
  payment_type?: string | null;
  used_seconds?: number | null;
  total_seconds?: number | null;
  net_amount?: number | null;
  currency?: string | null;
  fraction_digits?: number | null;
}

export interface Identity {
  /** The text to show, or null for "online.guest". */
  name: string | null;
  handle: string | null;
  paymentKey: string | null;
}

const filled = (value: unknown): string | null =>
  typeof value === 'string' && value.trim() !== '' ? value : null;

export function identity(design: DesignName, session: DesignSession | null, isMember: boolean): Identity {
  if (namesHost(design)) return { name: filled(session?.hostname), handle: null, paymentKey: null };
  const display = filled(session?.member?.display_name);
  const username = filled(session?.member?.username);
  if (isMember) {
    return {
      name: display ?? username,
      handle: display !== null && username !== null ? `@${username}` : null,
      paymentKey: null,
    };
  }
  const payment = session?.payment_type ?? 'PostPaid';
  const paymentKey =
    payment === 'PrePaid'
      ? 'online.prepaid'
      : payment === 'PostPaid'
        ? 'online.postpaid'
        : 'online.play_and_pay';
  return { name: display ?? username, handle: null, paymentKey };
}

/** First letters of the first two words, upper-cased. */
export function initials(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .slice(0, 2)
    .map((word) => [...word][0] ?? '')
    .join('')
    .toUpperCase();
}

export function elapsedSeconds(runtime: number | null | undefined, session: DesignSession | null): number {
  if (typeof runtime === 'number' && Number.isFinite(runtime)) return Math.max(0, runtime);
  const used = session?.used_seconds;
  return typeof used === 'number' && Number.isFinite(used) ? Math.max(0, used) : 0;
}

export function sessionTimer(
  design: DesignName,
  runtime: number | null | undefined,
  session: DesignSession | null,
): { text: string; labelKey: string } {
  const elapsed = elapsedSeconds(runtime, session);
  const total = session?.total_seconds;
  if (showsRemaining(design) && typeof total === 'number' && total > 0) {
    return { text: hms(Math.max(0, total - elapsed)), labelKey: 'online.remaining_time' };
  }
  return { text: hms(elapsed), labelKey: 'online.elapsed_time' };
}

export function moneyLine(
  design: DesignName,
  session: DesignSession | null,
  isMember: boolean,
  dashboard: unknown,
): { labelKey: string; currency: string; amount: string } {
  const digits = fractionDigitsOf(session?.fraction_digits);
  const currency = session?.currency ?? '';
  const summary = (dashboard as { summary?: { balance_minor?: unknown } } | null)?.summary;
  const balance = summary?.balance_minor;
  if (BALANCE_DESIGNS.includes(design) && isMember && typeof balance === 'number') {
    return { labelKey: 'online.balance', currency, amount: formatMinor(balance, digits) };
  }
  const net = typeof session?.net_amount === 'number' ? session.net_amount : 0;
  return { labelKey: 'online.payable', currency, amount: formatMinor(net, digits) };
}

/** 24-hour "HH:MM" in the local zone; the store's clock text when the time cannot be formatted. */
export function clockText(
  unixMs: number | null | undefined,
  fallback: string | null | undefined,
  seconds = false,
): string {
  const date = new Date(typeof unixMs === 'number' ? unixMs : Date.now());
  if (Number.isNaN(date.getTime())) return fallback ?? '00:00:00';
  const pad = (n: number) => String(n).padStart(2, '0');
  const hm = `${pad(date.getHours())}:${pad(date.getMinutes())}`;
  return seconds ? `${hm}:${pad(date.getSeconds())}` : hm;
}

export function dateText(unixMs: number | null | undefined, locale: string): string {
  const date = new Date(typeof unixMs === 'number' ? unixMs : Date.now());
  try {
    return date.toLocaleDateString(locale, { weekday: 'long', day: 'numeric', month: 'long' });
  } catch {
    return '';
  }
}

// ---- Library ----------------------------------------------------------------------------------

/** The each-block key of the "all" entry: not a text, so no category id can take it. */
export const ALL_ENTRY_KEY = Symbol('all');

export interface CategoryEntry {
  id: string | null;
  name: string | null;
  icon: string;
  count: number;
}

/** "All" first (its count the sum), then one entry per grid category. */
export function categoryEntries(grid: MenuCategoryView[]): CategoryEntry[] {
  const total = grid.reduce((sum, category) => sum + category.apps.length, 0);
  return [
    { id: null, name: null, icon: 'mdi:view-grid', count: total },
    ...grid.map((c) => ({ id: c.id, name: c.name, icon: c.icon, count: c.apps.length })),
  ];
}

export function libraryApps(grid: MenuCategoryView[], category: string | null): MenuAppView[] {
  return allApps(category === null ? grid : grid.filter((c) => c.id === category));
}

/** The design's own hero candidates for its search text. */
export function ownHeroCandidates(categories: MenuCategoryView[], query: string): MenuAppView[] {
  const needle = query.trim().toLowerCase();
  const eligible = allApps(categories).filter((app) => app.hero_eligible === true && app.kind !== 'link');
  const matching = eligible.filter((app) => app.name.toLowerCase().includes(needle));
  return needle !== '' && matching.length > 0 ? matching : eligible;
}

/** The app a station design puts in its centre. */
export function selectedApp(
  chosenId: string | null,
  heroApp: MenuAppView | null,
  list: MenuAppView[],
  candidates: MenuAppView[],
): MenuAppView | null {
  const inList = (id: string | undefined) => list.find((app) => app.id === id) ?? null;
  return (
    (chosenId !== null ? inList(chosenId) : null) ??
    inList(heroApp?.id) ??
    candidates.find((app) => list.some((entry) => entry.id === app.id)) ??
    list[0] ??
    heroApp
  );
}

export const isLongTitle = (name: string) => [...name].length > 24;

export function heroMeta(app: MenuAppView): { rating: string | null; genres: string } {
  const rating = typeof app.game_rating === 'number' ? `★ ${app.game_rating}` : null;
  const genres = Array.isArray(app.game_genres)
    ? (app.game_genres as unknown[])
        .filter((g): g is string => typeof g === 'string' && g.trim() !== '')
        .slice(0, 3)
        .join(' · ')
    : '';
  return { rating, genres };
}

export const linkLabel = (url: string | null | undefined) => (url ?? '').replace(/^https?:\/\//i, '');

/** A link row's line under the name: its trimmed description (else its address) without the web scheme. */
export const linkText = (app: MenuAppView) =>
  linkLabel(serverText(app.description).trim() || app.effective_launch_uri);

const POSTER_ASPECTS: Record<string, string> = {
  ratio9x16: '9 / 16',
  ratio2x3: '2 / 3',
  ratio16x9: '16 / 9',
  ratio4x3: '4 / 3',
  ratio3x2: '3 / 2',
  ratio3x4: '3 / 4',
};

export function posterAspect(ratio: string): string {
  return POSTER_ASPECTS[ratio] ?? POSTER_ASPECTS.ratio9x16;
}

/** Width over height of the layout's poster ratio. */
export function posterAspectValue(ratio: string): number {
  const [w, h] = posterAspect(ratio).split(' / ').map(Number);
  return w / h;
}

export function cardWidth(density: unknown, row: 'library' | 'quick' = 'library'): string {
  const size = density === 'compact' ? 0 : density === 'medium' ? 1 : 2;
  const widths =
    row === 'library'
      ? ['clamp(9.5rem, 12vw, 11rem)', 'clamp(10.75rem, 13vw, 13rem)', 'clamp(12.25rem, 15vw, 15.75rem)']
      : ['clamp(7.75rem, 10vw, 10rem)', 'clamp(8.75rem, 11vw, 11rem)', 'clamp(9.5rem, 12vw, 12rem)'];
  return widths[size];
}

// ---- Render tier ------------------------------------------------------------------------------

export const FX_NAMES: Partial<Record<DesignName, string>> = {
  starforge: 'StarforgeFx',
  starport: 'StarportFx',
  neonvice: 'NeonViceFx',
  obsidian: 'ObsidianFx',
  mirage: 'MirageFx',
  aurora: 'AuroraFx',
  riptide: 'RiptideFx',
  voltage: 'VoltageFx',
  eclipse: 'EclipseFx',
};

const FX_WITH_FULL_LIBRARY: readonly DesignName[] = ['riptide', 'voltage'];
const MEDIA_BACKGROUNDS = ['image', 'video', 'gradient'];

/** Whether the design's WebGL backdrop runs. */
export function backdropFxShown(
  design: DesignName,
  tier: RenderTier,
  backgroundType: string,
  libraryEmpty: boolean,
): boolean {
  if (FX_NAMES[design] === undefined || tier !== 'full') return false;
  if (MEDIA_BACKGROUNDS.includes(backgroundType)) return false;
  return libraryEmpty || FX_WITH_FULL_LIBRARY.includes(design);
}

export function heroAnimates(
  tier: RenderTier,
  layout: { hero_animation_enabled: unknown; hero_animation_type: string },
): boolean {
  return tier === 'full' && layout.hero_animation_enabled !== false && layout.hero_animation_type !== 'none';
}

/** Continuous motion (CSS drifts, deck easing) runs only at the full tier. */
export const moves = (tier: RenderTier) => tier === 'full';

export function consoleTilt(tier: RenderTier): string {
  return tier === 'full' ? '26deg' : tier === 'reduced' ? '14deg' : '0deg';
}

/** Arena's card background alpha from the page's card opacity. */
export function arenaCardAlpha(cardOpacity: number): number {
  return Math.min(0.32, Math.max(0.08, cardOpacity / 100 + 0.08));
}

/** The app one step from the given one, wrapping round the list. */
export function wrapStep(list: MenuAppView[], id: string | null, direction: -1 | 1): MenuAppView | null {
  if (list.length === 0) return null;
  const index = list.findIndex((app) => app.id === id);
  return list[(((index < 0 ? 0 : index + direction) % list.length) + list.length) % list.length];
}
