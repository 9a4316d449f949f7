// Writes src/lib/icons/glyphs.json: the glyphs the screens use, taken from the Material Design
// Icons set, so the page needs neither the whole set nor the network. Add a name here and rerun
// (node scripts/make-icons.mjs) when a screen needs another icon.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const NAMES = [
  'loading',
  'message-alert',
  'close',
  'bell',
  'chevron-up',
  'chevron-down',
  'timer-alert',
  'lock',
  'qrcode',
  'cog',
  'logout',
  'power',
  'magnify',
  'card-account-details',
  'gamepad-variant',
  'web',
  'link-variant',
  'folder',
  'application',
  'calendar-star',
  'text-box-outline',
  'bullhorn',
  'alert-circle',
  'alert',
  'help-circle',
  'robot',
  'account',
  'cart',
  'bell-ring',
  'chevron-right',
  'minus',
  'plus',
  'trash-can-outline',
  'image-off-outline',
  'cart-outline',
  'robot-outline',
  'content-copy',
  'check',
  'download',
  'send',
  'refresh',
  'chat-plus-outline',
  'account-circle-outline',
  'chevron-left',
  'view-grid',
  'apps',
  'shield-check-outline',
  'orbit',
  'palm-tree',
  'diamond-stone',
  'weather-sunset',
  'earth',
  'calendar',
  'menu',
  'play',
  'star',
  'dots-vertical',
];

const require = createRequire(import.meta.url);
const set = JSON.parse(readFileSync(require.resolve('@iconify-json/mdi/icons.json'), 'utf8'));
const glyphs = {};
for (const name of NAMES) {
  const icon = set.icons[name] ?? set.icons[set.aliases?.[name]?.parent];
  if (!icon) throw new Error(`no glyph named ${name}`);
  glyphs[`mdi:${name}`] = icon.body;
}
const out = new URL('../src/lib/icons/glyphs.json', import.meta.url);
writeFileSync(
  out,
  JSON.stringify({ width: set.width ?? 24, height: set.height ?? 24, glyphs }, null, 2) + '\n',
);
console.log(`${NAMES.length} glyphs written`);
