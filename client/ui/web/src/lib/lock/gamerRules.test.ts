import { describe, expect, it } from 'vitest';
import type { GamerApp } from '../stores/session';
import {
  artUrl,
  backdropColor,
  blurPx,
  dimOpacity,
  drawGame,
  frameOf,
  gameFacts,
  gamerGames,
  gamerSettings,
  GAMER_DEFAULTS,
  haloRgb,
  ratingText,
  slideMs,
  tiltDeg,
  tiltOf,
} from './gamerRules';

const game = (over: Partial<GamerApp>): GamerApp => ({
  id: 1,
  name: 'Game',
  description: '',
  genres: [],
  rating: null,
  year: null,
  posterAssetId: null,
  posterChecksum: null,
  coverAssetId: null,
  coverChecksum: null,
  ...over,
});

describe('gamer settings', () => {
  it('fill absent or mistyped fields with the defaults', () => {
    expect(gamerSettings(undefined)).toEqual(GAMER_DEFAULTS);
    const given = gamerSettings({
      slide_duration_secs: 20,
      show_title: 'yes',
      poster_frame: 'Gold',
      extra: 1,
    });
    expect(given).toEqual({ ...GAMER_DEFAULTS, slide_duration_secs: 20, poster_frame: 'Gold' });
  });

  it.each([
    [{ slide_duration_secs: 3 }, 5000],
    [{ slide_duration_secs: 0 }, 12000],
    [{ slide_duration_secs: 9 }, 9000],
  ])('slide time of %j is %i ms', (over, ms) => {
    expect(slideMs(gamerSettings(over))).toBe(ms);
  });

  it('bounds blur, dim and tilt', () => {
    expect(blurPx(gamerSettings({ bg_blur_px: 60 }))).toBe(40);
    expect(blurPx(gamerSettings({ bg_blur_px: -3 }))).toBe(0);
    expect(dimOpacity(gamerSettings({ bg_dim_percent: 100 }))).toBeCloseTo(0.9);
    expect(dimOpacity(gamerSettings({ bg_dim_percent: 15 }))).toBeCloseTo(0.15);
    expect(tiltDeg(gamerSettings({ poster_tilt_deg: 45 }))).toBe(30);
  });

  it.each([
    ['#05060C', '#05060c', [5, 6, 12]],
    ['ff8000', '#ff8000', [255, 128, 0]],
    ['#fff', '#0a0a12', [5, 6, 12]],
    ['red', '#0a0a12', [5, 6, 12]],
  ])('backdrop colour %s draws %s with halo %j', (value, color, rgb) => {
    expect(backdropColor(value)).toBe(color);
    expect(haloRgb(value)).toEqual(rgb);
  });
});

describe('gamer posters and facts', () => {
  it('frames and tilts follow the setting or the game draw', () => {
    const draw = { frame: 'neon' as const, tilt: -4 };
    const with_ = (over: object) => gamerSettings({ poster_tilt_deg: 10, ...over });
    expect(frameOf(with_({ poster_frame: 'Random' }), draw)).toBe('neon');
    expect(frameOf(with_({ poster_frame: 'Polaroid' }), draw)).toBe('polaroid');
    expect(frameOf(with_({ poster_frame: 'None' }), draw)).toBe('none');
    expect([
      tiltOf(with_({ poster_tilt: 'Straight' }), draw),
      tiltOf(with_({ poster_tilt: 'Left' }), draw),
      tiltOf(with_({ poster_tilt: 'Right' }), draw),
      tiltOf(with_({ poster_tilt: 'Random' }), draw),
    ]).toEqual([0, -10, 10, -4]);
  });

  it('a drawn tilt lies between 30 % and all of the angle, on either side', () => {
    const sides = new Set<number>();
    for (let i = 0; i < 200; i++) {
      const { tilt } = drawGame(10);
      expect(Math.abs(tilt)).toBeGreaterThanOrEqual(3);
      expect(Math.abs(tilt)).toBeLessThanOrEqual(10);
      sides.add(Math.sign(tilt));
    }
    expect(sides).toEqual(new Set([1, -1]));
  });

  it('shows ratings out of 10 with one decimal and at most three genres', () => {
    expect([ratingText(87), ratingText(7), ratingText(10)]).toEqual(['8.7', '7.0', '10.0']);
    expect(gameFacts(game({ year: 2020, rating: 87, genres: ['a', 'b', 'c', 'd'] }))).toEqual([
      '2020',
      '★ 8.7',
      'a',
      'b',
      'c',
    ]);
    expect(gameFacts(game({}))).toEqual([]);
  });

  it('cuts the list to max_items and marks art with its checksum', () => {
    const games = [game({ id: 1 }), game({ id: 2 }), game({ id: 3 })];
    expect(gamerGames(games, gamerSettings({ max_items: 2 })).map((g) => g.id)).toEqual([1, 2]);
    expect(gamerGames(games, gamerSettings({ max_items: 0 }))).toHaveLength(3);
    expect(artUrl('asset://localhost/a', 'x y')).toBe('asset://localhost/a?v=x%20y');
    expect(artUrl('asset://localhost/a', null)).toBe('asset://localhost/a');
  });
});
