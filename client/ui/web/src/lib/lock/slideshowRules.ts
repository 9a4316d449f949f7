// The Media mode's rules that hold no page state: which items play, in which order, for how long, and
// the styles each transition moves its two slots through.

import type { IdleScreenConfig, IdleScreenItem } from '../types';

export interface Slide {
  id: string;
  url: string;
  video: boolean;
  durationMs: number;
  transition: string;
  transitionMs: number;
  fit: 'cover' | 'contain' | 'fill';
}

const DEFAULT_DURATION_SECS = 30;
const DEFAULT_TRANSITION_MS = 1000;

function positive(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : fallback;
}

export function objectFit(value: unknown): Slide['fit'] {
  if (value === 'Contain') return 'contain';
  if (value === 'Stretch') return 'fill';
  return 'cover';
}

function slideOf(item: IdleScreenItem, url: string): Slide {
  return {
    id: String(item.id ?? item.asset_id),
    url,
    video: typeof item.mime === 'string' && item.mime.startsWith('video/'),
    durationMs: positive(item.duration_secs, DEFAULT_DURATION_SECS) * 1000,
    transition: typeof item.transition === 'string' ? item.transition : 'Fade',
    transitionMs: positive(item.transition_duration_ms, DEFAULT_TRANSITION_MS),
    fit: objectFit(item.object_fit),
  };
}

/** The settings' items, in order, that have a local file (by asset id); items without one never play. */
export function playlist(
  config: IdleScreenConfig | null | undefined,
  paths: ReadonlyMap<string, string>,
): Slide[] {
  const items = Array.isArray(config?.items) ? config.items : [];
  const slides: Slide[] = [];
  for (const item of items) {
    const url = typeof item?.asset_id === 'string' ? paths.get(item.asset_id) : undefined;
    if (url) slides.push(slideOf(item, url));
  }
  return slides;
}

/** The list's identity: a change restarts the rotation. */
export function playlistIdentity(slides: readonly Slide[]): string {
  return slides.map((slide) => slide.id).join('|');
}

export type Random = () => number;

/** Fisher-Yates over 0..count-1. */
export function shuffle(count: number, random: Random = Math.random): number[] {
  const order = Array.from({ length: count }, (_, i) => i);
  for (let i = count - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [order[i], order[j]] = [order[j], order[i]];
  }
  return order;
}

/**
 * Walks positions 0..count-1: in turn ("Sequential"), or through shuffles ("Random") where a fresh
 * shuffle never starts with the position just shown.
 */
export class PlayOrder {
  private queue: number[] = [];
  private current = 0;

  constructor(
    private readonly count: number,
    private readonly random: boolean,
    private readonly rand: Random = Math.random,
  ) {
    if (random && count > 0) {
      this.queue = shuffle(count, rand);
      this.current = this.queue.shift() ?? 0;
    }
  }

  get position(): number {
    return this.current;
  }

  next(): number {
    if (this.count <= 1) return this.current;
    if (!this.random) {
      this.current = (this.current + 1) % this.count;
      return this.current;
    }
    if (this.queue.length === 0) {
      this.queue = shuffle(this.count, this.rand);
      if (this.queue[0] === this.current) {
        const last = this.queue.length - 1;
        [this.queue[0], this.queue[last]] = [this.queue[last], this.queue[0]];
      }
    }
    this.current = this.queue.shift() ?? 0;
    return this.current;
  }
}

/** Inline styles of one slot; absent keys are cleared. */
export interface SlotStyle {
  opacity?: string;
  transform?: string;
  filter?: string;
  clipPath?: string;
  transition?: string;
  zIndex?: string;
  backfaceVisibility?: string;
  transitionDelay?: string;
}

export interface TransitionPlan {
  outFrom: SlotStyle;
  outTo: SlotStyle;
  inFrom: SlotStyle;
  inTo: SlotStyle;
}

const TOP = '2';
const UNDER = '1';

/** The start and end styles of the outgoing and incoming slots for a transition of `ms`. */
export function transitionPlan(transition: string, ms: number): TransitionPlan {
  const all = (easing: string, duration = ms) => `all ${duration}ms ${easing}`;
  const under: SlotStyle = { zIndex: UNDER, opacity: '1' };
  switch (transition) {
    case 'Fade':
      return {
        outFrom: { zIndex: TOP, opacity: '1' },
        outTo: { zIndex: TOP, opacity: '0', transition: all('ease-in-out') },
        inFrom: under,
        inTo: under,
      };
    case 'CrossFade': {
      const half = Math.round(ms / 2);
      return {
        outFrom: { zIndex: UNDER, opacity: '1' },
        outTo: { zIndex: UNDER, opacity: '0', transition: `opacity ${half}ms ease-in` },
        inFrom: { zIndex: TOP, opacity: '0' },
        inTo: {
          zIndex: TOP,
          opacity: '1',
          transition: `opacity ${ms - half}ms ease-out`,
          transitionDelay: `${half}ms`,
        },
      };
    }
    case 'Slide':
      return {
        outFrom: { zIndex: TOP, transform: 'translateX(0)' },
        outTo: { zIndex: TOP, transform: 'translateX(-100%)', transition: all('ease-in-out') },
        inFrom: { zIndex: UNDER, opacity: '1', transform: 'translateX(100%)' },
        inTo: { zIndex: UNDER, opacity: '1', transform: 'translateX(0)', transition: all('ease-in-out') },
      };
    case 'Scale':
    case 'Blur':
    case 'Zoom': {
      const end: SlotStyle =
        transition === 'Scale'
          ? { transform: 'scale(0.95)' }
          : transition === 'Zoom'
            ? { transform: 'scale(1.5)' }
            : { filter: 'blur(30px)' };
      const start: SlotStyle = transition === 'Blur' ? { filter: 'blur(0px)' } : { transform: 'scale(1)' };
      return {
        outFrom: { zIndex: TOP, opacity: '1', ...start },
        outTo: { zIndex: TOP, opacity: '0', ...end, transition: all('ease-in-out') },
        inFrom: under,
        inTo: under,
      };
    }
    case 'Flip': {
      const face = { backfaceVisibility: 'hidden' };
      return {
        outFrom: { zIndex: TOP, ...face, transform: 'perspective(1200px) rotateY(0deg)' },
        outTo: {
          zIndex: TOP,
          ...face,
          transform: 'perspective(1200px) rotateY(180deg)',
          transition: all('ease-in-out'),
        },
        inFrom: { zIndex: UNDER, opacity: '1', ...face, transform: 'perspective(1200px) rotateY(-180deg)' },
        inTo: {
          zIndex: UNDER,
          opacity: '1',
          ...face,
          transform: 'perspective(1200px) rotateY(0deg)',
          transition: all('ease-in-out'),
        },
      };
    }
    case 'Wipe':
      return {
        outFrom: { zIndex: TOP, clipPath: 'inset(0 0 0 0)' },
        outTo: { zIndex: TOP, clipPath: 'inset(0 0 0 100%)', transition: all('ease-in-out') },
        inFrom: under,
        inTo: under,
      };
    default:
      return {
        outFrom: { zIndex: TOP, opacity: '0' },
        outTo: { zIndex: TOP, opacity: '0' },
        inFrom: under,
        inTo: under,
      };
  }
}

/** The timing of a slot's move to `style`, read from its transition; null when it does not move. */
export interface MoveTiming {
  durationMs: number;
  delayMs: number;
  easing: string;
}

export function moveTiming(style: SlotStyle): MoveTiming | null {
  const match = /^\S+ (\d+)ms (\S+)$/.exec(style.transition ?? '');
  if (!match) return null;
  const delay = /^(\d+)ms$/.exec(style.transitionDelay ?? '');
  return { durationMs: Number(match[1]), delayMs: delay ? Number(delay[1]) : 0, easing: match[2] };
}

// What an absent key of a slot's style leaves: the property's initial value.
const RESTING: Record<'opacity' | 'transform' | 'filter' | 'clipPath', string> = {
  opacity: '1',
  transform: 'none',
  filter: 'none',
  clipPath: 'none',
};

/**
 * The two keyframes of a slot's move from `from` to `to`: the moving properties either names, an absent
 * one at its initial value (as the transition between the two inline styles would move it).
 */
export function moveKeyframes(from: SlotStyle, to: SlotStyle): [Keyframe, Keyframe] {
  const start: Keyframe = {};
  const end: Keyframe = {};
  for (const key of Object.keys(RESTING) as (keyof typeof RESTING)[]) {
    if (from[key] === undefined && to[key] === undefined) continue;
    start[key] = from[key] ?? RESTING[key];
    end[key] = to[key] ?? RESTING[key];
  }
  return [start, end];
}
