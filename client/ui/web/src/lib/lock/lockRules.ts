// The lock screen's rules that hold no page state: which attract mode shows, the idle settings with
// their defaults, the overlay cycles, the clock digits and the checks of the setup dialog.

import type { GamerApp } from '../stores/session';
import type { ConnectionState, IdleScreenConfig } from '../types';

export type AttractMode = 'Standard' | 'Media' | 'Gamer' | 'Mix';

/** The attract mode the idle settings ask for, where its content exists. */
export function effectiveAttractMode(
  config: IdleScreenConfig | null | undefined,
  idleAssetPaths: ReadonlyMap<string, string>,
  gamerApps: readonly GamerApp[],
): AttractMode {
  if (!config || config.enabled === false) return 'Standard';
  const mode = config.mode ?? 'Media';
  switch (mode) {
    case 'Media': {
      const items = Array.isArray(config.items) ? config.items : [];
      return items.length > 0 && idleAssetPaths.size > 0 ? 'Media' : 'Standard';
    }
    case 'Gamer':
      return gamerApps.length > 0 ? 'Gamer' : 'Standard';
    case 'Mix':
      return 'Mix';
    default:
      return 'Standard';
  }
}

export interface IdleLook {
  background: string;
  showDisplayName: boolean;
  displayNameColor: string;
  showClock: boolean;
  clockColor: string;
}

export const STANDARD_BACKGROUND = '#3f3f46';

function text(value: unknown, fallback: string): string {
  return typeof value === 'string' && value !== '' ? value : fallback;
}

/** The overlay settings with their defaults; Standard always draws on its own grey. */
export function idleLook(config: IdleScreenConfig | null | undefined, mode: AttractMode): IdleLook {
  return {
    background: mode === 'Standard' ? STANDARD_BACKGROUND : text(config?.background_color, '#1a1a2e'),
    showDisplayName: config?.show_display_name === true,
    displayNameColor: text(config?.display_name_color, '#ffffff'),
    showClock: config?.show_clock === true,
    clockColor: text(config?.clock_color, '#ffffff'),
  };
}

/** The attract content runs only on the lock screen with no login dialog open. */
export function attractActive(state: ConnectionState, logging: boolean): boolean {
  return state === 'kiosk' && !logging;
}

export interface OverlayCycle {
  /** Visible from the start for this long... */
  firstVisibleMs: number;
  /** ...then hidden this long and visible this long, over and over. */
  hiddenMs: number;
  visibleMs: number;
}

export const OVERLAY_CYCLES = {
  displayName: { firstVisibleMs: 10000, hiddenMs: 3000, visibleMs: 10000 },
  brand: { firstVisibleMs: 15000, hiddenMs: 20000, visibleMs: 15000 },
  persistentQr: { firstVisibleMs: 22000, hiddenMs: 6000, visibleMs: 22000 },
  clock: { firstVisibleMs: 8000, hiddenMs: 2000, visibleMs: 8000 },
} as const satisfies Record<string, OverlayCycle>;

/** Runs a cycle (visible at once); the answer stops it, after which no timer acts. */
export function startOverlayCycle(cycle: OverlayCycle, setVisible: (visible: boolean) => void): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout>;
  const schedule = (visible: boolean, ms: number) => {
    timer = setTimeout(() => {
      if (stopped) return;
      setVisible(!visible);
      schedule(!visible, visible ? cycle.hiddenMs : cycle.visibleMs);
    }, ms);
  };
  setVisible(true);
  schedule(true, cycle.firstVisibleMs);
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}

/** Local hours (00 to 23) and minutes, two digits each. */
export function clockDigits(date: Date): [string, string] {
  const two = (n: number) => String(n).padStart(2, '0');
  return [two(date.getHours()), two(date.getMinutes())];
}

/** Without input for this long the cursor is hidden. */
export const CURSOR_IDLE_MS = 15000;

/** The reason key the setup dialog refuses with before sending, or null. */
export function setupRefusal(username: string, password: string, confirmPassword: string): string | null {
  if (username.trim() === '' || password.trim() === '') return 'userOrPwdEmpty';
  if (password !== confirmPassword) return 'passwordMismatch';
  return null;
}
