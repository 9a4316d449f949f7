// Offline icon registry: glyphs are built into the page (glyphs.json) and never fetched.

import data from './glyphs.json';

const registry = new Map<string, string>();

/** Registers the built-in glyphs (once). */
export function registerIcons(): void {
  if (registry.size > 0) return;
  for (const [name, body] of Object.entries(data.glyphs)) registry.set(name, body);
}

/** The SVG body of a glyph, or "" for a name that is not registered. */
export function glyph(name: string): string {
  registerIcons();
  return registry.get(name) ?? '';
}

export const ICON_VIEWBOX = `0 0 ${data.width} ${data.height}`;
