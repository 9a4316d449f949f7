import { describe, expect, it } from 'vitest';
import { frameDue } from '$lib/webgl';
import {
  backdropBlur,
  backdropCanvasSize,
  EFFECTS,
  easeInOutQuint,
  GAMER_FRAME_MS,
  kenBurnsScale,
  motionBlur,
  pickDirection,
  pickEffect,
  posterPose,
  posterRest,
} from './gamerMotion';

const effect = (name: (typeof EFFECTS)[number]) => EFFECTS.indexOf(name);
// A 2:3 poster in a bold frame, untilted, on a 16:9 screen.
const rest = posterRest(1007, 1340, 1040, 16 / 9);

describe('gamer change of game', () => {
  it.each([
    [-1, 0],
    [0, 0],
    [0.25, 0.015625],
    [0.5, 0.5],
    [0.75, 0.984375],
    [1, 1],
    [2, 1],
  ])('eases in and out (quint): %f gives %f', (p, e) => {
    expect(easeInOutQuint(p)).toBeCloseTo(e, 9);
  });

  it('blurs by the distance of one frame, a quarter more, capped for the backdrop and only for slides', () => {
    const peak = ((5 * 1000) / 30 / 1400) * 1.25;
    expect(motionBlur(0.5)).toBeCloseTo(peak, 9);
    expect([motionBlur(0), motionBlur(1)]).toEqual([0, 0]);
    expect(motionBlur(0.3)).toBeCloseTo(motionBlur(0.7), 9);
    expect(backdropBlur(effect('SlideHorizontal'), 0.5)).toEqual([0.08, 0]);
    expect(backdropBlur(effect('SlideVertical'), 0.5)).toEqual([0, 0.08]);
    expect(backdropBlur(effect('SlideHorizontal'), 0.3)[0]).toBeCloseTo(motionBlur(0.3), 9);
    expect(backdropBlur(effect('CubeTurn3D'), 0.5)).toEqual([0, 0]);
  });

  it.each([
    ['Random', 0, 0],
    ['Random', 0.45, 4],
    ['Random', 0.999, 9],
    ['CarouselTurn', 0.5, 9],
    ['DepthPush', 0.5, 8],
    ['CinematicFade', 0.5, 0],
    ['Sideways', 0.5, 0],
  ])('"%s" (random %f) is effect %i', (transition, random, number) => {
    expect(pickEffect(transition, () => random)).toBe(number);
  });

  it('turns the carousel always the same way and the others to either side', () => {
    const carousel = effect('CarouselTurn');
    expect([pickDirection(carousel, () => 0.1), pickDirection(carousel, () => 0.9)]).toEqual([1, 1]);
    expect([pickDirection(0, () => 0.1), pickDirection(0, () => 0.9)]).toEqual([-1, 1]);
  });

  it('draws every other frame at 60 Hz, even with a millisecond of jitter', () => {
    let last = -Infinity;
    let drawn = 0;
    for (let frame = 0; frame < 60; frame++) {
      const now = frame * (1000 / 60) + (frame % 2 === 0 ? 1 : -1);
      if (frameDue(now, last, GAMER_FRAME_MS)) {
        last = now;
        drawn++;
      }
    }
    expect(drawn).toBe(30);
    expect(frameDue(100 + 31.3, 100, GAMER_FRAME_MS)).toBe(false);
  });

  it('zooms the backdrop by 1.08 + 0.045 sin(t / 6 s)', () => {
    expect(kenBurnsScale(0)).toBeCloseTo(1.08, 9);
    expect(kenBurnsScale(3000 * Math.PI)).toBeCloseTo(1.125, 9);
    expect(kenBurnsScale(9000 * Math.PI)).toBeCloseTo(1.035, 9);
  });
});

describe('gamer poster placement', () => {
  it.each([
    [1280, 720, 1280, 720],
    [1920, 1080, 1920, 1080],
    [3840, 2160, 1920, 1080],
    [2560, 1600, 1920, 1200],
    [0, 0, 2, 2],
  ])('a %ix%i screen gets a %ix%i backdrop canvas', (w, h, cw, ch) => {
    expect(backdropCanvasSize(w, h)).toEqual({ width: cw, height: ch });
  });

  it('makes the framed poster 62 % of the screen height, on the right', () => {
    expect((2 * rest.hh * 1040) / 1340).toBeCloseTo(1.24, 9);
    expect(rest.hw).toBeCloseTo(((rest.hh * 1007) / 1340) * (9 / 16), 9);
    expect(rest.cx + rest.hw).toBeCloseTo(0.98, 9);
    expect(rest.cy).toBe(0);
  });

  it('narrows a wide poster to a half width of 0.42, keeping its shape', () => {
    const wide = posterRest(2300, 1300, 1000, 4 / 3);
    expect(wide.hw).toBeCloseTo(0.42, 9);
    expect((wide.hw / wide.hh) * (4 / 3)).toBeCloseTo(2300 / 1300, 9);
    expect(wide.cx).toBeCloseTo(0.56, 9);
  });
});

describe('gamer poster motion', () => {
  const atRest = (pose: ReturnType<typeof posterPose>) =>
    pose.x === rest.cx &&
    pose.y === rest.cy &&
    Math.abs(pose.hw - rest.hw) < 1e-9 &&
    Math.abs(pose.hh - rest.hh) < 1e-9 &&
    pose.turn === 0 &&
    pose.opacity === 1;
  // Gone: invisible, edge-on, or wholly off the screen.
  const gone = (pose: ReturnType<typeof posterPose>) =>
    pose.opacity <= 0 ||
    Math.abs(Math.cos(pose.turn)) < 1e-9 ||
    pose.x - pose.hw >= 1 ||
    pose.x + pose.hw <= -1 ||
    pose.y - pose.hh >= 1 ||
    pose.y + pose.hh <= -1;

  it.each(EFFECTS.map((name, i) => [name, i]))(
    '%s starts with the outgoing poster at rest and ends with the incoming one there, the other gone',
    (_, number) => {
      for (const direction of [1, -1]) {
        expect(atRest(posterPose(number, true, 0, direction, rest))).toBe(true);
        expect(atRest(posterPose(number, false, 1, direction, rest))).toBe(true);
        expect(gone(posterPose(number, false, 0, direction, rest))).toBe(true);
        expect(gone(posterPose(number, true, 1, direction, rest))).toBe(true);
      }
    },
  );

  it('slides the posters 2.2 units towards the direction, blurred along the slide', () => {
    const h = effect('SlideHorizontal');
    const v = effect('SlideVertical');
    expect(posterPose(h, true, 1, 1, rest).x).toBeCloseTo(rest.cx - 2.2, 9);
    expect(posterPose(h, false, 0, -1, rest).x).toBeCloseTo(rest.cx - 2.2, 9);
    expect(posterPose(v, true, 1, 1, rest).y).toBeCloseTo(2.2, 9);
    expect(posterPose(h, true, 0.5, 1, rest).blur).toEqual([
      Math.min(0.06, (2.2 * motionBlur(0.5)) / (2 * rest.hw)),
      0,
    ]);
    expect(posterPose(v, false, 0.2, 1, rest).blur[0]).toBe(0);
    expect(posterPose(v, false, 0.2, 1, rest).blur[1]).toBeGreaterThan(0);
  });

  it('flips the card with the outgoing poster in the first half only', () => {
    const flip = effect('CardFlip3D');
    const shown = (p: number) => [posterPose(flip, true, p, 1, rest), posterPose(flip, false, p, 1, rest)];
    expect(shown(0.4).map((pose) => pose.opacity)).toEqual([1, 0]);
    expect(shown(0.6).map((pose) => pose.opacity)).toEqual([0, 1]);
    // Nearly edge-on just before half way, flat again at the end.
    expect(Math.abs(shown(0.49)[0].turn)).toBeGreaterThan(1.4);
    expect(shown(0.4)[0].perspective).toBe(1.25);
  });

  it('pushes the outgoing poster to 78 % and brings the incoming one from 134 %', () => {
    const push = effect('DepthPush');
    expect(posterPose(push, true, 1, 1, rest).hh / rest.hh).toBeCloseTo(0.78, 9);
    expect(posterPose(push, false, 0, 1, rest).hh / rest.hh).toBeCloseTo(1.34, 9);
  });

  it('swings the carousel the same way whatever the direction, fading at its ends', () => {
    const carousel = effect('CarouselTurn');
    const out = posterPose(carousel, true, 0.9, 1, rest);
    expect(posterPose(carousel, true, 0.9, -1, rest)).toEqual(out);
    expect(out.x).toBeLessThan(rest.cx);
    expect(out.opacity).toBeCloseTo(0.5, 9);
    expect(posterPose(carousel, false, 0.1, 1, rest).opacity).toBeCloseTo(0.5, 9);
    expect(posterPose(carousel, false, 0.1, 1, rest).x).toBeGreaterThan(rest.cx);
  });
});
