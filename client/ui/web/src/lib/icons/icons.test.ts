// The built-in icon set: what it holds, and what a name outside it draws.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { flushSync, mount, unmount } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import IconGlyph from '../components/IconGlyph.svelte';
import data from './glyphs.json';
import { glyph, hasGlyph } from './index';

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(svelte|ts)$/.test(name) && !name.endsWith('.test.ts') ? [path] : [];
  });
}

describe('icon set', () => {
  it('holds 229 glyphs of 24 x 24 units and two aliases of them', () => {
    expect(Object.keys(data.glyphs)).toHaveLength(229);
    expect(Object.keys(data.aliases)).toHaveLength(2);
    expect([data.width, data.height]).toEqual([24, 24]);
    for (const [alias, parent] of Object.entries(data.aliases)) {
      expect(glyph(alias)).toBe((data.glyphs as Record<string, string>)[parent]);
    }
  });

  it('holds every icon name the page itself draws', () => {
    const root = join(process.cwd(), 'src');
    const used = new Set<string>();
    for (const file of sources(root)) {
      for (const match of readFileSync(file, 'utf8').matchAll(/['"`](mdi:[a-z0-9-]+)['"`]/g))
        used.add(match[1]);
    }
    expect(used.size).toBeGreaterThan(20);
    expect([...used].filter((name) => !hasGlyph(name))).toEqual([]);
  });

  it('covers the names a cafe menu gives its categories and kinds', () => {
    const names = [
      'gamepad-variant',
      'steam',
      'discord',
      'google-chrome',
      'music',
      'movie',
      'coffee',
      'pizza',
    ];
    expect(names.filter((name) => !hasGlyph(`mdi:${name}`))).toEqual([]);
  });

  it('draws the fallback glyph for an unknown name and logs each such name once', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fallback = (data.glyphs as Record<string, string>)[data.fallback];
    const target = document.createElement('div');
    const shown = ['mdi:no-such-icon', 'mdi:no-such-icon', 'lucide:gamepad'].map((icon) =>
      mount(IconGlyph, { target, props: { icon } }),
    );
    flushSync();
    const drawn = [...target.querySelectorAll('svg path')].map((path) => path.getAttribute('d'));
    const fallbackPath = /d="([^"]+)"/.exec(fallback)?.[1];
    expect(fallbackPath).toBeTruthy();
    expect(drawn).toEqual([fallbackPath, fallbackPath, fallbackPath]);
    expect(warn.mock.calls.map((call) => call[0])).toEqual([
      '[icons] no glyph named "mdi:no-such-icon": drawing the fallback',
      '[icons] no glyph named "lucide:gamepad": drawing the fallback',
    ]);
    for (const component of shown) unmount(component);
  });
});
