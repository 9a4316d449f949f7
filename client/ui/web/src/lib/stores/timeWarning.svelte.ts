// The session-end warning: shown once the remaining time falls to the configured minutes, with one
// sound per showing; dismissed, it stays away until the session changes or time is added.

import {
  DEFAULT_WARNING_SOUND,
  playSound,
  resolveSoundPath,
  WARNING_VOLUME,
  type SoundPlayer,
} from '../sounds';
import type { TimeWarningConfig } from '../types';

export interface WarningConfig {
  enabled: boolean;
  minutes: number;
  sound: string;
}

export class TimeWarningStore {
  config = $state<WarningConfig>({ enabled: true, minutes: 5, sound: DEFAULT_WARNING_SOUND });
  visible = $state(false);
  dismissed = $state(false);
  soundPlayed = false;
  sessionKey: string | null = null;

  constructor(private readonly play: SoundPlayer = playSound) {}

  setConfig(config: TimeWarningConfig | null | undefined): void {
    if (!config) return;
    const floored = typeof config.minutes === 'number' ? Math.floor(config.minutes) : NaN;
    const minutes = !Number.isFinite(floored) || floored === 0 ? 5 : Math.max(1, floored);
    this.config = { enabled: config.enabled === true, minutes, sound: resolveSoundPath(config.sound) };
  }

  evaluate(sessionKey: string | null, remainingSeconds: number | null): void {
    if (sessionKey === null || remainingSeconds === null || !(remainingSeconds > 0)) {
      this.reset();
      return;
    }
    if (sessionKey !== this.sessionKey) {
      this.sessionKey = sessionKey;
      this.visible = false;
      this.dismissed = false;
      this.soundPlayed = false;
    }
    if (!this.config.enabled) {
      this.visible = false;
      return;
    }
    if (remainingSeconds > this.config.minutes * 60) {
      this.visible = false;
      this.dismissed = false;
      this.soundPlayed = false;
      return;
    }
    if (this.dismissed || this.visible) return;
    this.visible = true;
    if (!this.soundPlayed) {
      this.soundPlayed = true;
      this.play(this.config.sound || DEFAULT_WARNING_SOUND, WARNING_VOLUME);
    }
  }

  dismiss(): void {
    this.visible = false;
    this.dismissed = true;
  }

  reset(): void {
    this.sessionKey = null;
    this.visible = false;
    this.dismissed = false;
    this.soundPlayed = false;
  }
}

/** The warning's key and remaining time for the current state (none outside an active session). */
export function warningInputs(
  connectionState: string,
  session: { session_id?: unknown; start_time?: unknown; remaining_seconds?: unknown } | null,
): [string | null, number | null] {
  if (connectionState !== 'session_active' || !session) return [null, null];
  let key: string | null = null;
  if (typeof session.session_id === 'string') key = session.session_id;
  else if (session.start_time !== undefined && session.start_time !== null) key = String(session.start_time);
  const remaining = typeof session.remaining_seconds === 'number' ? session.remaining_seconds : null;
  return [key, remaining];
}

/** H:MM:SS from one hour on, else MM:SS; floored and at least 0. */
export function formatRemaining(seconds: number | null | undefined): string {
  const total = Math.max(
    0,
    Math.floor(typeof seconds === 'number' && Number.isFinite(seconds) ? seconds : 0),
  );
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const mm = String(m).padStart(2, '0');
  const ss = String(s).padStart(2, '0');
  return h > 0 ? `${h}:${mm}:${ss}` : `${mm}:${ss}`;
}

export const timeWarning = new TimeWarningStore();
