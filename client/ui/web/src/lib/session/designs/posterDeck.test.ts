// The poster deck's arithmetic: placement round the selection, drag, throw, wheel and easing.
import { describe, expect, it } from 'vitest';
import { frameDue } from '$lib/webgl';
import {
  cardPose,
  cardScale,
  DECK_PERSPECTIVE_PX,
  deckFov,
  deckPixelRatio,
  deckUsesWebGL,
  dragCards,
  easeFactor,
  placement,
  signedDistance,
  spread,
  stepDirection,
  throwCards,
  titleLines,
  visibleHalfCount,
  WheelStepper,
  wrapIndex,
} from './posterDeck';

describe('placement round the selection', () => {
  it.each([
    // index, position, count, distance: wrapping takes the short way round
    [3, 0, 10, 3],
    [9, 0, 10, -1],
    [0, 9, 10, 1],
    [5, 0, 10, 5],
    [6, 0, 10, -4],
    [2, 2, 10, 0],
    [1, 0.5, 4, 0.5],
    [0, 0, 0, 0],
  ])('card %i at position %f of %i sits at %f', (index, position, count, distance) => {
    expect(signedDistance(index, position, count)).toBeCloseTo(distance);
  });

  it.each([
    [0.5, 4],
    [16 / 9, 2],
    [4, 4],
    [6, 6],
    [20, 8],
  ])('an aspect of %f keeps round(clamp(aspect × 1.05, 4, 8)) cards each side', (aspect, half) => {
    expect(visibleHalfCount(aspect)).toBe(Math.max(4, half));
  });

  it('spreads wider decks further, never below 1', () => {
    expect(spread(1)).toBe(1);
    expect(spread(6)).toBeCloseTo(2.04);
  });

  it('scales the selected card 1.3 and the others down to 0.96', () => {
    expect(cardScale(0)).toBe(1.3);
    expect(cardScale(1)).toBeCloseTo(1.125);
    expect(cardScale(-2)).toBeCloseTo(1.09);
    expect(cardScale(8)).toBe(0.96);
  });

  it('turns side cards towards the centre, mirrored, and releases cards past the half-count', () => {
    const left = placement(-2, 6)!;
    const right = placement(2, 6)!;
    expect(right.x).toBeGreaterThan(0);
    expect(left.x).toBeCloseTo(-right.x);
    expect(right.rotateY).toBeLessThan(0);
    expect(left.rotateY).toBeCloseTo(-right.rotateY);
    expect(right.z).toBeLessThan(0);
    const half = visibleHalfCount(6);
    expect(placement(half, 6)!.opacity).toBe(1);
    expect(placement(half + 0.5, 6)!.opacity).toBeCloseTo(0.5);
    expect(placement(half + 1.01, 6)).toBeNull();
  });
});

describe('moving the deck', () => {
  it('moves one card per 118 pixels of drag, against the pointer', () => {
    expect(dragCards(-118)).toBe(1);
    expect(dragCards(236)).toBe(-2);
  });

  it('throws by the decayed pointer speed times 1.4, at most six cards', () => {
    // 1 px/ms over the 90 ms decay is 90 px: 90/118 cards, times 1.4.
    expect(throwCards(-1)).toBeCloseTo((90 / 118) * 1.4);
    expect(throwCards(50)).toBe(-6);
    expect(throwCards(-50)).toBe(6);
    expect(throwCards(0)).toBeCloseTo(0);
  });

  it('steps once per wheel movement of 4 units or more, at most every 90 ms', () => {
    const wheel = new WheelStepper();
    const steps = [
      [3, 0],
      [-40, 10],
      [40, 60],
      [40, 100],
      [2, 300],
      [-5, 400],
    ].map(([delta, at]) => wheel.step(delta, at));
    expect(steps).toEqual([0, -1, 0, 1, 0, -1]);
  });

  it('names the direction of a change the short way round', () => {
    expect(stepDirection(0, 1, 12)).toBe(1);
    expect(stepDirection(0, 11, 12)).toBe(-1);
    expect(stepDirection(11, 0, 12)).toBe(1);
    expect(stepDirection(4, 4, 12)).toBe(0);
    expect(wrapIndex(-1, 12)).toBe(11);
    expect(wrapIndex(13, 12)).toBe(1);
  });

  it('eases by 1 − exp(−dt × 10.5) and draws at most 30 frames a second', () => {
    expect(easeFactor(0)).toBe(0);
    expect(easeFactor(0.1)).toBeCloseTo(1 - Math.exp(-1.05));
    expect(frameDue(100 + 33.2, 100)).toBe(false);
    expect(frameDue(100 + 33.4, 100)).toBe(true);
  });
});

describe('the WebGL deck', () => {
  it('draws with WebGL only while it animates (tier "full") and WebGL has not failed', () => {
    expect(deckUsesWebGL(true, false)).toBe(true);
    expect(deckUsesWebGL(false, false)).toBe(false);
    expect(deckUsesWebGL(true, true)).toBe(false);
  });

  it('sees the deck like the CSS perspective: the card size at depth 0, pixel ratio at most 1.25', () => {
    // A camera at the perspective distance with this field of view shows exactly `height` pixels.
    const fov = (deckFov(300) * Math.PI) / 180;
    expect(2 * DECK_PERSPECTIVE_PX * Math.tan(fov / 2)).toBeCloseTo(300);
    expect(deckPixelRatio(2)).toBe(1.25);
    expect(deckPixelRatio(1)).toBe(1);
    expect(deckPixelRatio(0)).toBe(1);
  });

  it('poses cards in pixels with y up, the selected card at the card size', () => {
    const selected = cardPose(placement(0, 4)!, 200, 300);
    expect(selected).toMatchObject({ x: 0, z: 0, scale: 1, opacity: 1 });
    const right = cardPose(placement(2, 4)!, 200, 300);
    const place = placement(2, 4)!;
    expect(right.x).toBeCloseTo(place.x * 200);
    expect(right.y).toBeCloseTo(-place.y * 300);
    expect(right.y).toBeGreaterThan(0);
    expect(right.z).toBeCloseTo(place.z * 200);
    expect(right.scale).toBeCloseTo(cardScale(2) / 1.3);
  });

  // A line fits when it has at most ten characters.
  const fits = (line: string) => line.length <= 10;
  it.each([
    ['Nebula', ['Nebula']],
    ['Pixel Kart Racing', ['Pixel Kart', 'Racing']],
    ['  Dust   Runner ', ['Dust', 'Runner']],
    ['Supercalifragilistic', ['Supercalif', 'ragilistic']],
    ['One Two Three Four Five Six Seven Eight Nine', ['One Two', 'Three Four', 'Five Six', 'Seven…']],
    ['A' + 'a'.repeat(49), ['Aaaaaaaaaa', 'aaaaaaaaaa', 'aaaaaaaaaa', 'aaaaaaaaa…']],
    ['', []],
  ])('lays the generated card title %j on at most four lines', (name, lines) => {
    expect(titleLines(name, fits)).toEqual(lines);
  });
});
