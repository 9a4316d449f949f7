// Rules over the engine's session record and menu record that several stores share.

import type { DisplayMode, SessionInfo } from '../types';

const ACTIVE_STATUSES = new Set(['Online', 'Paused', 'Busy']);
const TICKING_STATUSES = new Set(['Online', 'Busy']);

function trimmedId(session: SessionInfo | null | undefined): string {
  return typeof session?.session_id === 'string' ? session.session_id.trim() : '';
}

/** "id:<session id>", else "start:<start time>", else "". */
export function sessionKey(session: SessionInfo | null | undefined): string {
  if (!session) return '';
  const id = trimmedId(session);
  if (id !== '') return `id:${id}`;
  const start = session.start_time;
  if (start !== undefined && start !== null && start !== 0) return `start:${start}`;
  return '';
}

export function isSessionActive(session: SessionInfo | null | undefined): boolean {
  return !!session && trimmedId(session) !== '' && ACTIVE_STATUSES.has(String(session.status));
}

/** A session whose elapsed time advances locally between reports (not a paused one). */
export function sessionTicks(session: SessionInfo | null | undefined): boolean {
  return !!session && TICKING_STATUSES.has(String(session.status));
}

/** The game-account manager's flag: a running (not paused) session with an id. */
export function sessionMayLendGames(session: SessionInfo | null | undefined): boolean {
  return !!session && trimmedId(session) !== '' && TICKING_STATUSES.has(String(session.status));
}

export function normalizeDisplayMode(value: unknown): DisplayMode | null {
  if (value === 'Game' || value === 'Desktop') return value;
  if (typeof value !== 'string') return null;
  const lowered = value.trim().toLowerCase();
  if (lowered === 'game') return 'Game';
  if (lowered === 'desktop') return 'Desktop';
  return null;
}

/** A finite number, else 0. */
export function numberOr0(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export interface GamerApp {
  id: unknown;
  name: string;
  description: string;
  genres: string[];
  rating: number | null;
  year: number | null;
  posterAssetId: string | null;
  posterChecksum: string | null;
  coverAssetId: string | null;
  coverChecksum: string | null;
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

function present(value: unknown): boolean {
  return typeof value === 'string' ? value !== '' : value !== null && value !== undefined;
}

/** The visible apps with a poster or cover, first occurrence of each id, in menu order. */
export function extractGamerApps(categories: unknown): GamerApp[] {
  if (!Array.isArray(categories)) return [];
  const seen = new Set<unknown>();
  const apps: GamerApp[] = [];
  for (const category of categories) {
    const list = (category as { apps?: unknown } | null)?.apps;
    if (!Array.isArray(list)) continue;
    for (const raw of list) {
      const app = (raw ?? {}) as Record<string, unknown>;
      if (app.visible !== true) continue;
      if (!present(app.cover_asset_id) && !present(app.poster_asset_id)) continue;
      if (seen.has(app.id)) continue;
      seen.add(app.id);
      const description =
        typeof app.description === 'string' && app.description.trim() !== ''
          ? app.description
          : typeof app.game_description === 'string'
            ? app.game_description
            : '';
      apps.push({
        id: app.id,
        name: typeof app.name === 'string' ? app.name : '',
        description,
        genres: Array.isArray(app.game_genres) ? (app.game_genres as string[]) : [],
        rating: typeof app.game_rating === 'number' ? app.game_rating : null,
        year: typeof app.game_release_year === 'number' ? app.game_release_year : null,
        posterAssetId: textOrNull(app.poster_asset_id),
        posterChecksum: textOrNull(app.poster_asset_checksum),
        coverAssetId: textOrNull(app.cover_asset_id),
        coverChecksum: textOrNull(app.cover_asset_checksum),
      });
    }
  }
  return apps;
}
