// The game-mode page's frame rules: the layout's defaults, the theme's design and colours, the
// background's value, the side menu's sections and the render tier.

export type SideMenuSection = 'quick_launch' | 'announcements' | 'events' | 'links';

export interface MenuLayout {
  page_layout_preset: string;
  content_presentation: unknown;
  cards_flow_mode: string;
  poster_ratio: string;
  card_density: unknown;
  hover_effect: unknown;
  hero_enabled: unknown;
  hero_carousel_enabled: unknown;
  hero_carousel_interval_sec: unknown;
  hero_animation_enabled: unknown;
  hero_animation_type: string;
  side_menu_order: SideMenuSection[];
  show_logout_button: unknown;
}

const DEFAULT_SIDE_MENU: SideMenuSection[] = ['quick_launch', 'announcements', 'events', 'links'];

const LAYOUT_DEFAULTS: MenuLayout = {
  page_layout_preset: 'split_classic',
  content_presentation: 'poster_first',
  cards_flow_mode: 'scroll',
  poster_ratio: 'ratio9x16',
  card_density: 'large',
  hover_effect: 'scale_glow',
  hero_enabled: true,
  hero_carousel_enabled: true,
  hero_carousel_interval_sec: 8,
  hero_animation_enabled: true,
  hero_animation_type: 'fade',
  side_menu_order: DEFAULT_SIDE_MENU,
  show_logout_button: true,
};

const lowered = (value: unknown) => (typeof value === 'string' ? value.trim().toLowerCase() : '');
const oneOf = (value: unknown, allowed: readonly string[], fallback: string) => {
  const key = lowered(value);
  return allowed.includes(key) ? key : fallback;
};

export function normalizeSideMenu(value: unknown): SideMenuSection[] {
  if (!Array.isArray(value)) return [...DEFAULT_SIDE_MENU];
  const kept: SideMenuSection[] = [];
  for (const entry of value) {
    if ((DEFAULT_SIDE_MENU as unknown[]).includes(entry) && !kept.includes(entry as SideMenuSection)) {
      kept.push(entry as SideMenuSection);
    }
  }
  return kept.length > 0 ? kept : [...DEFAULT_SIDE_MENU];
}

function heroAnimationType(value: unknown): string {
  const key = lowered(value);
  if (key === 'slide') return 'slide_left';
  return ['none', 'slide_left', 'slide_right', 'slide_up', 'slide_down'].includes(key) ? key : 'fade';
}

export function normalizeLayout(raw: unknown): MenuLayout {
  const given = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const merged: Record<string, unknown> = { ...LAYOUT_DEFAULTS };
  for (const key of Object.keys(LAYOUT_DEFAULTS)) {
    if (given[key] !== undefined && given[key] !== null) merged[key] = given[key];
  }
  return {
    ...(merged as unknown as MenuLayout),
    page_layout_preset: oneOf(
      merged.page_layout_preset,
      ['hero_wide_top', 'catalog_wide_bottom', 'compact_focus'],
      'split_classic',
    ),
    cards_flow_mode: oneOf(merged.cards_flow_mode, ['wrap'], 'scroll'),
    poster_ratio: oneOf(
      merged.poster_ratio,
      ['ratio2x3', 'ratio16x9', 'ratio4x3', 'ratio3x2', 'ratio3x4'],
      'ratio9x16',
    ),
    hero_animation_type: heroAnimationType(merged.hero_animation_type),
    side_menu_order: normalizeSideMenu(given.side_menu_order),
  };
}

/** The sections with something to show, in the layout's order. */
export function visibleSideSections(
  order: SideMenuSection[],
  counts: { pinned: number; announcements: number; events: number; links: number },
): SideMenuSection[] {
  const present: Record<SideMenuSection, boolean> = {
    quick_launch: counts.pinned > 0,
    announcements: counts.announcements > 0,
    events: counts.events > 0,
    links: counts.links > 0,
  };
  return order.filter((section) => present[section]);
}

// ---- Theme ------------------------------------------------------------------------------------

export const DEFAULT_ACCENT = '#22d3ee';
export const DEFAULT_GLOW = 'rgba(34,211,238,0.45)';

export interface ThemeChoice {
  design: string;
  accent: string;
  glow: string;
}

const OVERRIDES: Record<string, [string, string, string]> = {
  CrimsonPulse: ['arena', '#fb7185', 'rgba(244, 63, 94, 0.45)'],
  EmeraldDepth: ['arena', '#34d399', 'rgba(16, 185, 129, 0.45)'],
  SunsetGlow: ['arena', '#fb923c', 'rgba(251, 146, 60, 0.45)'],
  MidnightSilver: ['cinema', '#cbd5e1', 'rgba(203, 213, 225, 0.35)'],
};

const OWN_DESIGNS = [
  'Cinema',
  'Prism',
  'Tablet',
  'HoloDeck',
  'Starforge',
  'Starport',
  'NeonVice',
  'Obsidian',
  'Mirage',
  'Aurora',
  'Riptide',
  'Voltage',
  'Eclipse',
];

export function themeChoice(theme: unknown): ThemeChoice {
  const name = typeof theme === 'string' ? theme : 'Arena';
  const override = Object.hasOwn(OVERRIDES, name) ? OVERRIDES[name] : null;
  if (override) return { design: override[0], accent: override[1], glow: override[2] };
  const design = OWN_DESIGNS.includes(name) ? name.toLowerCase() : 'arena';
  return { design, accent: DEFAULT_ACCENT, glow: DEFAULT_GLOW };
}

// ---- Background -------------------------------------------------------------------------------

export interface ClientBackground {
  bg_type: string;
  bg_value: string;
  media_asset_id?: string | null;
  media_mime?: string | null;
  media_checksum?: string | null;
  overlay_opacity: number;
  blur: number;
  card_opacity: number;
}

export const DEFAULT_BACKGROUND: ClientBackground = {
  bg_type: 'solid',
  bg_value: '#121218',
  media_asset_id: null,
  media_mime: null,
  media_checksum: null,
  overlay_opacity: 75,
  blur: 8,
  card_opacity: 6,
};

export const FALLBACK_COLOUR = '#121218';
export const MEDIA_FALLBACK = 'linear-gradient(145deg,#0b1017 0%,#0f1724 45%,#111827 100%)';

const HEX = /^#[0-9a-fA-F]{3,8}$/;
const COLOUR_FN = /^(?:rgba?|hsla?)\s*\(([^)]*)\)$/i;
const GRADIENT = /^(?:linear|radial|conic)-gradient\s*\(/i;
const UNSAFE = /[;{}]|url\s*\(|expression\s*\(/i;
const COLOUR_WORD = /^[A-Za-z]{3,20}$/;

/** A CSS background value the page may use, or the fallback colour. */
export function safeBackgroundColour(value: unknown): string {
  const trimmed = typeof value === 'string' ? value.trim() : '';
  if (HEX.test(trimmed) || COLOUR_WORD.test(trimmed)) return trimmed;
  const fn = COLOUR_FN.exec(trimmed);
  if (fn && /^[0-9\s,./%]*$/.test(fn[1])) return trimmed;
  if (GRADIENT.test(trimmed) && !UNSAFE.test(trimmed)) return trimmed;
  return FALLBACK_COLOUR;
}

/** The background without its media file: steps 2 and 3 of the resolution. */
export function backgroundValue(background: ClientBackground): string {
  if (background.bg_type === 'image' || background.bg_type === 'video') {
    const value = background.bg_value ?? '';
    return value.startsWith('http') || value.startsWith('asset:') ? value : MEDIA_FALLBACK;
  }
  return safeBackgroundColour(background.bg_value);
}

// ---- Render tier ------------------------------------------------------------------------------

export type RenderTier = 'none' | 'reduced' | 'full';

const SOFT_RENDERERS = ['intel', 'mesa', 'llvmpipe', 'swiftshader'];

export function tierFor(
  reducedMotion: boolean,
  contextCreated: boolean,
  renderer: string | null,
): RenderTier {
  if (reducedMotion) return 'none';
  if (!contextCreated) return 'reduced';
  if (renderer === null) return 'full';
  const name = renderer.toLowerCase();
  return SOFT_RENDERERS.some((soft) => name.includes(soft)) ? 'reduced' : 'full';
}

let cachedTier: RenderTier | null = null;

/** Decided once per page load; the test context is released at once. */
export function renderTier(): RenderTier {
  if (cachedTier !== null) return cachedTier;
  const reduced = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;
  if (reduced) return (cachedTier = 'none');
  let gl: WebGLRenderingContext | null = null;
  try {
    const canvas = document.createElement('canvas');
    gl = (canvas.getContext('webgl') ??
      canvas.getContext('experimental-webgl')) as WebGLRenderingContext | null;
  } catch {
    gl = null;
  }
  cachedTier = tierFor(false, gl !== null, gl ? rendererName(gl) : null);
  gl?.getExtension('WEBGL_lose_context')?.loseContext();
  return cachedTier;
}

/** The unmasked renderer name, or null when the context will not tell. */
function rendererName(gl: WebGLRenderingContext): string | null {
  try {
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    const name: unknown = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : null;
    return typeof name === 'string' ? name : null;
  } catch {
    return null;
  }
}
