import { describe, expect, it, vi } from 'vitest';
import {
  backgroundValue,
  DEFAULT_BACKGROUND,
  normalizeLayout,
  normalizeSideMenu,
  safeBackgroundColour,
  themeChoice,
  tierFor,
  visibleSideSections,
} from './frame';

describe('layout', () => {
  it('fills defaults for a missing layout', () => {
    const layout = normalizeLayout(undefined);
    expect(layout).toMatchObject({
      page_layout_preset: 'split_classic',
      cards_flow_mode: 'scroll',
      poster_ratio: 'ratio9x16',
      hero_animation_type: 'fade',
      hero_carousel_interval_sec: 8,
      show_logout_button: true,
      side_menu_order: ['quick_launch', 'announcements', 'events', 'links'],
    });
  });

  it.each([
    ['page_layout_preset', ' Hero_Wide_Top ', 'hero_wide_top'],
    ['page_layout_preset', 'diagonal', 'split_classic'],
    ['cards_flow_mode', 'WRAP', 'wrap'],
    ['cards_flow_mode', 'grid', 'scroll'],
    ['poster_ratio', 'Ratio16x9', 'ratio16x9'],
    ['poster_ratio', 'ratio1x1', 'ratio9x16'],
    ['hero_animation_type', 'slide', 'slide_left'],
    ['hero_animation_type', ' Slide_Down', 'slide_down'],
    ['hero_animation_type', 'none', 'none'],
    ['hero_animation_type', 'scale', 'fade'],
  ])('normalises %s %j to %j', (key, value, expected) => {
    expect(normalizeLayout({ [key]: value })[key as 'poster_ratio']).toBe(expected);
  });

  it.each([
    [['links', 'links', 'foo'], ['links']],
    [[], ['quick_launch', 'announcements', 'events', 'links']],
    ['links', ['quick_launch', 'announcements', 'events', 'links']],
    [
      ['events', 'Quick_Launch', 'quick_launch'],
      ['events', 'quick_launch'],
    ],
  ])('side menu order %j becomes %j', (value, expected) => {
    expect(normalizeSideMenu(value)).toEqual(expected);
  });

  it('keeps only sections with something to show', () => {
    const order = normalizeSideMenu(['links', 'events', 'quick_launch', 'announcements']);
    expect(visibleSideSections(order, { pinned: 2, announcements: 0, events: 1, links: 0 })).toEqual([
      'events',
      'quick_launch',
    ]);
  });
});

describe('theme', () => {
  it.each([
    [undefined, 'arena', '#22d3ee'],
    ['NeonArena', 'arena', '#22d3ee'],
    ['CrimsonPulse', 'arena', '#fb7185'],
    ['MidnightSilver', 'cinema', '#cbd5e1'],
    ['HoloDeck', 'holodeck', '#22d3ee'],
    ['NeonVice', 'neonvice', '#22d3ee'],
    ['holodeck', 'arena', '#22d3ee'],
    ['toString', 'arena', '#22d3ee'],
    ['Bogus', 'arena', '#22d3ee'],
  ])('theme %j draws %s with accent %s', (theme, design, accent) => {
    expect(themeChoice(theme)).toMatchObject({ design, accent });
  });
});

describe('background', () => {
  it.each([
    ['red', 'red'],
    [' #0f0 ', '#0f0'],
    ['#12345678', '#12345678'],
    ['#123456789', '#121218'],
    ['rgba( 1, 2, 3, 0.5 )', 'rgba( 1, 2, 3, 0.5 )'],
    ['hsl(10 20% 30% / 50%)', 'hsl(10 20% 30% / 50%)'],
    ['rgb(var(--x))', '#121218'],
    ['linear-gradient(90deg, red, blue)', 'linear-gradient(90deg, red, blue)'],
    ['linear-gradient(red, blue); color: red', '#121218'],
    ['radial-gradient(URL (x), red)', '#121218'],
    ['conic-gradient(expression(alert(1)))', '#121218'],
    ['url(http://x)', '#121218'],
    ['', '#121218'],
    ['averyveryverylongcolourname', '#121218'],
  ])('the colour %j is used as %j', (value, expected) => {
    expect(safeBackgroundColour(value)).toBe(expected);
  });

  it.each([
    ['image', 'https://cdn.example/bg.jpg', 'https://cdn.example/bg.jpg'],
    ['video', 'asset://localhost/bg.mp4', 'asset://localhost/bg.mp4'],
    ['image', '/tmp/x.jpg', 'linear-gradient(145deg,#0b1017 0%,#0f1724 45%,#111827 100%)'],
    ['solid', 'url(x)', '#121218'],
  ])('type %s with %j resolves to %j', (bg_type, bg_value, expected) => {
    expect(backgroundValue({ ...DEFAULT_BACKGROUND, bg_type, bg_value })).toBe(expected);
  });
});

describe('render tier', () => {
  it.each([
    [true, true, 'NVIDIA GeForce', 'none'],
    [false, false, null, 'reduced'],
    [false, true, 'llvmpipe (LLVM 15.0.6, 256 bits)', 'reduced'],
    [false, true, 'Mesa Intel(R) UHD', 'reduced'],
    [false, true, 'Google SwiftShader', 'reduced'],
    [false, true, 'NVIDIA GeForce RTX 3060', 'full'],
    [false, true, null, 'full'],
  ] as const)('reduced motion %s, context %s, renderer %j gives %s', (reduced, created, renderer, tier) => {
    expect(tierFor(reduced, created, renderer)).toBe(tier);
  });

  // A context whose renderer name cannot be read: the tier is "full" and the context is still released.
  it.each(['absent', 'throws'] as const)(
    'with the renderer name %s the tier is full and the test context released',
    async (name) => {
      const loseContext = vi.fn();
      const gl = {
        getExtension: (extension: string) =>
          extension === 'WEBGL_lose_context'
            ? { loseContext }
            : extension === 'WEBGL_debug_renderer_info' && name === 'throws'
              ? { UNMASKED_RENDERER_WEBGL: 0x9246 }
              : null,
        getParameter: () => {
          throw new Error('blocked');
        },
      };
      vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(gl as unknown as RenderingContext);
      vi.resetModules();
      const { renderTier } = await import('./frame');
      expect(renderTier()).toBe('full');
      expect(loseContext).toHaveBeenCalledTimes(1);
    },
  );
});
