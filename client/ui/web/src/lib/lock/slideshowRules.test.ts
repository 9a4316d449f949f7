import { describe, expect, it } from 'vitest';
import type { IdleScreenConfig } from '../types';
import {
  moveKeyframes,
  moveTiming,
  objectFit,
  PlayOrder,
  playlist,
  playlistIdentity,
  shuffle,
  transitionPlan,
} from './slideshowRules';

/** A generator that replays the given values, then repeats the last. */
function sequence(...values: number[]): () => number {
  let i = 0;
  return () => values[Math.min(i++, values.length - 1)];
}

describe('slideshow playlist', () => {
  const config: IdleScreenConfig = {
    items: [
      {
        id: 'a',
        asset_id: 'x1',
        mime: 'image/png',
        duration_secs: 5,
        transition: 'Slide',
        transition_duration_ms: 400,
        object_fit: 'Contain',
      },
      { id: 'b', asset_id: 'missing', mime: 'image/png' },
      {
        id: 'c',
        asset_id: 'x3',
        mime: 'video/mp4',
        duration_secs: 0,
        transition_duration_ms: 0,
        object_fit: 'Stretch',
      },
      { id: 'd', asset_id: 'x4' },
    ],
  };
  const paths = new Map([
    ['x1', 'asset://1'],
    ['x3', 'http://127.0.0.1:1/3'],
    ['x4', 'asset://4'],
  ]);

  it('keeps only items with a local file, in order, with their defaults', () => {
    const slides = playlist(config, paths);
    expect(slides.map((s) => s.id)).toEqual(['a', 'c', 'd']);
    expect(slides[0]).toMatchObject({
      url: 'asset://1',
      video: false,
      durationMs: 5000,
      transition: 'Slide',
      transitionMs: 400,
      fit: 'contain',
    });
    expect(slides[1]).toMatchObject({
      video: true,
      durationMs: 30000,
      transition: 'Fade',
      transitionMs: 1000,
      fit: 'fill',
    });
    expect(slides[2]).toMatchObject({ video: false, fit: 'cover' });
    expect(playlistIdentity(slides)).toBe('a|c|d');
    expect(playlist(null, paths)).toEqual([]);
    expect(playlist(config, new Map())).toEqual([]);
  });

  // Asset ids are the server's: one that names a property every object inherits is an id like any other.
  it.each(['constructor', 'toString', '__proto__', 'hasOwnProperty', 'valueOf'])(
    'plays an item of asset "%s" from its own file, and without one not at all',
    (id) => {
      const items = [
        { id: 'own', asset_id: id },
        { id: 'other', asset_id: 'x1' },
      ];
      const slides = playlist(
        { items },
        new Map([
          [id, 'asset://own'],
          ['x1', 'asset://1'],
        ]),
      );
      expect(slides.map((s) => [s.id, s.url])).toEqual([
        ['own', 'asset://own'],
        ['other', 'asset://1'],
      ]);
      expect(playlist({ items }, new Map([['x1', 'asset://1']])).map((s) => s.id)).toEqual(['other']);
    },
  );

  it.each([
    ['Contain', 'contain'],
    ['Stretch', 'fill'],
    ['Cover', 'cover'],
    [undefined, 'cover'],
    ['Other', 'cover'],
  ])('fit %s draws as %s', (value, css) => {
    expect(objectFit(value)).toBe(css);
  });
});

describe('slideshow order', () => {
  it('sequential walks on and wraps', () => {
    const order = new PlayOrder(3, false);
    expect(order.position).toBe(0);
    expect([order.next(), order.next(), order.next(), order.next()]).toEqual([1, 2, 0, 1]);
  });

  it('one item or none stays still', () => {
    expect(new PlayOrder(1, true).next()).toBe(0);
    expect(new PlayOrder(1, false).next()).toBe(0);
    expect(new PlayOrder(0, true).next()).toBe(0);
  });

  it('a shuffle is a permutation', () => {
    for (let round = 0; round < 20; round++) expect([...shuffle(7)].sort()).toEqual([0, 1, 2, 3, 4, 5, 6]);
  });

  it('random plays every item once per round, without repeats', () => {
    const order = new PlayOrder(5, true);
    const seen = [order.position];
    for (let i = 0; i < 4; i++) seen.push(order.next());
    expect([...seen].sort()).toEqual([0, 1, 2, 3, 4]);
    let previous = seen[4];
    for (let i = 0; i < 200; i++) {
      const next = order.next();
      expect(next).not.toBe(previous);
      previous = next;
    }
  });

  it('a fresh shuffle that starts with the item on screen swaps its first and last', () => {
    // Random 0.99 keeps the identity order: the first round is [0, 1, 2]. Then 0, 0.99 shuffles to
    // [2, 1, 0], whose first entry is the item on screen (2): it becomes [0, 1, 2].
    const order = new PlayOrder(3, true, sequence(0.99, 0.99, 0, 0.99));
    expect([order.position, order.next(), order.next()]).toEqual([0, 1, 2]);
    expect([order.next(), order.next(), order.next()]).toEqual([0, 1, 2]);
  });

  it('a fresh shuffle that starts elsewhere is kept as drawn', () => {
    // Random 0 gives [1, 2, 0] each round: 0 on screen, 1 opens the next round untouched.
    const order = new PlayOrder(3, true, sequence(0));
    expect([order.position, order.next(), order.next(), order.next()]).toEqual([1, 2, 0, 1]);
  });
});

describe('slideshow transitions', () => {
  it('are stepped as moves with the timing and the keyframes of the CSS transitions they replace', () => {
    const fade = transitionPlan('Fade', 1000);
    expect(moveTiming(fade.outTo)).toEqual({ durationMs: 1000, delayMs: 0, easing: 'ease-in-out' });
    expect(moveKeyframes(fade.outFrom, fade.outTo)).toEqual([{ opacity: '1' }, { opacity: '0' }]);
    expect(moveTiming(fade.inTo)).toBeNull(); // the incoming slot waits underneath, unmoved
    const cross = transitionPlan('CrossFade', 1000);
    expect(moveTiming(cross.inTo)).toEqual({ durationMs: 500, delayMs: 500, easing: 'ease-out' });
    expect(moveKeyframes(cross.outFrom, cross.outTo)).toEqual([{ opacity: '1' }, { opacity: '0' }]);
    // A key on one side only moves from or to its initial value, as between two inline styles.
    const blur = transitionPlan('Blur', 800);
    expect(moveKeyframes(blur.outFrom, blur.outTo)).toEqual([
      { opacity: '1', filter: 'blur(0px)' },
      { opacity: '0', filter: 'blur(30px)' },
    ]);
    const slide = transitionPlan('Slide', 800);
    expect(moveKeyframes(slide.inFrom, slide.inTo)).toEqual([
      { opacity: '1', transform: 'translateX(100%)' },
      { opacity: '1', transform: 'translateX(0)' },
    ]);
    expect(moveKeyframes({ zIndex: '2' }, { zIndex: '2', clipPath: 'inset(0 0 0 100%)' })).toEqual([
      { clipPath: 'none' },
      { clipPath: 'inset(0 0 0 100%)' },
    ]);
    // The unknown transition's jump has no timing.
    expect(moveTiming(transitionPlan('Unknown', 800).outTo)).toBeNull();
  });

  it.each(['Fade', 'Scale', 'Blur', 'Zoom', 'Wipe'])(
    '%s leaves the incoming slot fully visible underneath',
    (name) => {
      const plan = transitionPlan(name, 800);
      expect(plan.inFrom).toEqual({ zIndex: '1', opacity: '1' });
      expect(plan.outTo.transition).toBe('all 800ms ease-in-out');
      expect(plan.outTo.zIndex).toBe('2');
    },
  );

  it('each effect moves the outgoing slot to its own end', () => {
    expect(transitionPlan('Fade', 1000).outTo.opacity).toBe('0');
    expect(transitionPlan('Scale', 1000).outTo).toMatchObject({ opacity: '0', transform: 'scale(0.95)' });
    expect(transitionPlan('Zoom', 1000).outTo).toMatchObject({ opacity: '0', transform: 'scale(1.5)' });
    expect(transitionPlan('Blur', 1000).outTo).toMatchObject({ opacity: '0', filter: 'blur(30px)' });
    expect(transitionPlan('Wipe', 1000).outTo.clipPath).toBe('inset(0 0 0 100%)');
    const slide = transitionPlan('Slide', 1000);
    expect([slide.outTo.transform, slide.inFrom.transform, slide.inTo.transform]).toEqual([
      'translateX(-100%)',
      'translateX(100%)',
      'translateX(0)',
    ]);
    const flip = transitionPlan('Flip', 1000);
    expect(flip.outTo.transform).toContain('rotateY(180deg)');
    expect(flip.inFrom.transform).toContain('rotateY(-180deg)');
    expect(flip.inFrom.backfaceVisibility).toBe('hidden');
  });

  it('cross-fade: out in the first half, in above it during the second', () => {
    const plan = transitionPlan('CrossFade', 1000);
    expect(plan.outTo).toMatchObject({ opacity: '0', transition: 'opacity 500ms ease-in' });
    expect(plan.inFrom).toMatchObject({ opacity: '0', zIndex: '2' });
    expect(plan.inTo).toMatchObject({
      opacity: '1',
      transition: 'opacity 500ms ease-out',
      transitionDelay: '500ms',
    });
  });

  it.each(['None', 'Unknown'])('%s hides the outgoing slot at once', (name) => {
    const plan = transitionPlan(name, 1000);
    expect(plan.outFrom.opacity).toBe('0');
    expect(plan.outTo.transition).toBeUndefined();
  });
});
