// The Gamer mode's rules that hold no page state: its settings with their defaults and bounds, the
// poster's frame and tilt, the facts shown beside each game and the art's local address.

import type { GamerApp } from '../stores/session';

export type FrameStyle = 'slim' | 'bold' | 'polaroid' | 'neon' | 'gold';
export const FRAME_STYLES: readonly FrameStyle[] = ['slim', 'bold', 'polaroid', 'neon', 'gold'];

export interface GamerSettings {
  slide_duration_secs: number;
  transition: string;
  show_description: boolean;
  show_metadata: boolean;
  playback_order: string;
  max_items: number;
  bg_blur_px: number;
  bg_dim_percent: number;
  show_title: boolean;
  poster_frame: string;
  poster_tilt: string;
  poster_tilt_deg: number;
  backdrop_color: string;
  text_halo: boolean;
}

export const GAMER_DEFAULTS: Readonly<GamerSettings> = Object.freeze({
  slide_duration_secs: 8,
  transition: 'Random',
  show_description: true,
  show_metadata: true,
  playback_order: 'Random',
  max_items: 0,
  bg_blur_px: 6,
  bg_dim_percent: 15,
  show_title: true,
  poster_frame: 'Random',
  poster_tilt: 'Random',
  poster_tilt_deg: 8,
  backdrop_color: '#05060c',
  text_halo: true,
});

/** The "gamer" part of the idle settings over the defaults; fields of the wrong type keep the default. */
export function gamerSettings(value: unknown): GamerSettings {
  const out: GamerSettings = { ...GAMER_DEFAULTS };
  if (value === null || typeof value !== 'object') return out;
  const given = value as Record<string, unknown>;
  for (const key of Object.keys(out) as (keyof GamerSettings)[]) {
    if (typeof given[key] === typeof out[key]) (out as unknown as Record<string, unknown>)[key] = given[key];
  }
  return out;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** Milliseconds per game: at least 5 s, 12 s when unset. */
export function slideMs(settings: GamerSettings): number {
  const secs = settings.slide_duration_secs > 0 ? settings.slide_duration_secs : 12;
  return Math.max(5, secs) * 1000;
}

export const blurPx = (settings: GamerSettings) => clamp(settings.bg_blur_px, 0, 40);
/** Opacity of the backdrop colour laid over the art. */
export const dimOpacity = (settings: GamerSettings) =>
  Math.min(0.95, clamp(settings.bg_dim_percent, 0, 90) / 100);
export const tiltDeg = (settings: GamerSettings) => clamp(settings.poster_tilt_deg, 0, 30);

const HEX6 = /^#?([0-9a-f]{6})$/i;

/** The backdrop colour: six hex digits (with or without "#"), else #0a0a12. */
export function backdropColor(value: string): string {
  const match = HEX6.exec(value.trim());
  return match ? `#${match[1].toLowerCase()}` : '#0a0a12';
}

/** The text halo's colour as red, green and blue (5, 6, 12 when unparsable). */
export function haloRgb(value: string): [number, number, number] {
  const match = HEX6.exec(value.trim());
  if (!match) return [5, 6, 12];
  const n = parseInt(match[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

/** The games shown: the list cut to "max_items" when above 0. */
export function gamerGames(games: readonly GamerApp[], settings: GamerSettings): GamerApp[] {
  return settings.max_items > 0 ? games.slice(0, settings.max_items) : [...games];
}

export const gamerIdentity = (games: readonly GamerApp[]) => games.map((game) => String(game.id)).join('|');

/** What each game draws once for the "Random" frame and tilt settings. */
export interface GameDraw {
  frame: FrameStyle;
  tilt: number;
}

export function drawGame(angle: number, random: () => number = Math.random): GameDraw {
  const frame = FRAME_STYLES[Math.min(FRAME_STYLES.length - 1, Math.floor(random() * FRAME_STYLES.length))];
  const size = angle * (0.3 + random() * 0.7);
  return { frame, tilt: random() < 0.5 ? -size : size };
}

/** The frame to draw: none, the game's drawn one for "Random", else the setting's own. */
export function frameOf(settings: GamerSettings, draw: GameDraw): FrameStyle | 'none' {
  const name = settings.poster_frame;
  if (name === 'Random') return draw.frame;
  const lower = name.toLowerCase();
  return (FRAME_STYLES as readonly string[]).includes(lower) ? (lower as FrameStyle) : 'none';
}

/** The poster's tilt in degrees. */
export function tiltOf(settings: GamerSettings, draw: GameDraw): number {
  switch (settings.poster_tilt) {
    case 'Left':
      return -tiltDeg(settings);
    case 'Right':
      return tiltDeg(settings);
    case 'Random':
      return draw.tilt;
    default:
      return 0;
  }
}

/** A rating above 10 is out of 100: 87 reads 8.7, 7 reads 7.0. */
export function ratingText(rating: number): string {
  return (rating > 10 ? rating / 10 : rating).toFixed(1);
}

/** The chips beside the name: year, rating with a star, up to three genres. */
export function gameFacts(game: GamerApp): string[] {
  const facts: string[] = [];
  if (game.year !== null) facts.push(String(game.year));
  if (game.rating !== null) facts.push(`★ ${ratingText(game.rating)}`);
  facts.push(...game.genres.slice(0, 3));
  return facts;
}

/** A local art URL, made unique per checksum so a changed file is fetched again. */
export function artUrl(url: string, checksum: string | null): string {
  if (!checksum) return url;
  return `${url}?v=${encodeURIComponent(checksum)}`;
}
