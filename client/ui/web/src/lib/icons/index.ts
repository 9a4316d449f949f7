// Offline icon registry: glyphs are built into the page (glyphs.json) and never fetched. A name the
// set does not hold (a cafe's menu may name any icon) draws the fallback glyph, logged once per name.

import data from './glyphs.json';

const registry = new Map<string, string>();
const reported = new Set<string>();

/** Registers the built-in glyphs and their aliases (once). */
export function registerIcons(): void {
  if (registry.size > 0) return;
  const glyphs: Record<string, string> = data.glyphs;
  for (const [name, body] of Object.entries(glyphs)) registry.set(name, body);
  for (const [name, parent] of Object.entries(data.aliases)) {
    if (glyphs[parent] !== undefined) registry.set(name, glyphs[parent]);
  }
}

/** Whether the set holds a glyph of that name (an alias counts). */
export function hasGlyph(name: string): boolean {
  registerIcons();
  return registry.has(name);
}

/** The SVG body of a glyph; the fallback glyph's for a name that is not registered. */
export function glyph(name: string): string {
  registerIcons();
  const body = registry.get(name);
  if (body !== undefined) return body;
  if (!reported.has(name)) {
    reported.add(name);
    console.warn(`[icons] no glyph named ${JSON.stringify(name)}: drawing the fallback`);
  }
  return registry.get(data.fallback) ?? '';
}

export const ICON_VIEWBOX = `0 0 ${data.width} ${data.height}`;
