// The Mix mode's rules: which modes it may rotate through, how often, and which one comes next.

import type { IdleScreenConfig } from '../types';

export type MixMode = 'Standard' | 'Media' | 'Gamer';

export const MIX_FADE_MS = 700;
const MIN_INTERVAL_SECS = 15;
const DEFAULT_INTERVAL_SECS = 60;

/** The listed modes whose content exists ("Standard" and "Media" when the list is empty). */
export function mixCandidates(
  config: IdleScreenConfig | null | undefined,
  hasMedia: boolean,
  hasGames: boolean,
): MixMode[] {
  const listed =
    Array.isArray(config?.mix_modes) && config.mix_modes.length > 0
      ? config.mix_modes
      : ['Standard', 'Media'];
  const out: MixMode[] = [];
  for (const mode of listed) {
    const usable = mode === 'Standard' || (mode === 'Media' && hasMedia) || (mode === 'Gamer' && hasGames);
    if (usable && !out.includes(mode)) out.push(mode);
  }
  return out;
}

/** Seconds between switches: at least 15, 60 when unset. */
export function mixIntervalMs(config: IdleScreenConfig | null | undefined): number {
  const secs = config?.mix_interval_secs;
  const value = typeof secs === 'number' && Number.isFinite(secs) && secs > 0 ? secs : DEFAULT_INTERVAL_SECS;
  return Math.max(MIN_INTERVAL_SECS, value) * 1000;
}

/** A random candidate other than the current one (the current one when it is the only choice). */
export function nextMixMode(
  candidates: readonly MixMode[],
  current: MixMode,
  random: () => number = Math.random,
): MixMode {
  const others = candidates.filter((mode) => mode !== current);
  if (others.length === 0) return current;
  return others[Math.min(others.length - 1, Math.floor(random() * others.length))];
}

/** The mode kept after the candidates change: the current one while still listed, else the first (or Standard). */
export function keptMixMode(candidates: readonly MixMode[], current: MixMode): MixMode {
  return candidates.includes(current) ? current : (candidates[0] ?? 'Standard');
}

/**
 * Rotates the Mix content: every interval it fades out, switches to another candidate and fades in.
 * With one candidate or none nothing rotates.
 */
export class MixRotation {
  mode = $state<MixMode>('Standard');
  hidden = $state(false);
  private candidates: MixMode[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly random: () => number = Math.random) {}

  /** New candidates or interval: keeps the mode while still usable, and restarts the timer. */
  configure(candidates: MixMode[], intervalMs: number): void {
    this.stop();
    this.candidates = candidates;
    this.mode = keptMixMode(candidates, this.mode);
    this.hidden = false;
    if (candidates.length > 1) this.schedule(intervalMs);
  }

  stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(intervalMs: number): void {
    this.timer = setTimeout(() => {
      this.hidden = true;
      this.timer = setTimeout(() => {
        this.mode = nextMixMode(this.candidates, this.mode, this.random);
        this.hidden = false;
        this.schedule(intervalMs);
      }, MIX_FADE_MS);
    }, intervalMs);
  }
}
