// Lists the keys that each language file lacks (or holds beyond English), so that keys newly
// added to locales/en.json can be translated into every language. Exits 1 when any file differs.
// Usage: node scripts/catalogue-missing.mjs
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const DIR = new URL('../locales/', import.meta.url).pathname;

function flatten(doc, prefix = '', out = new Map()) {
  for (const [key, value] of Object.entries(doc)) {
    const full = prefix ? `${prefix}.${key}` : key;
    if (value && typeof value === 'object' && !Array.isArray(value)) flatten(value, full, out);
    else out.set(full, value);
  }
  return out;
}

const load = (file) => flatten(JSON.parse(readFileSync(join(DIR, file), 'utf8')));
const english = load('en.json');
let differs = false;
for (const file of readdirSync(DIR)
  .filter((f) => f.endsWith('.json') && f !== 'en.json')
  .sort()) {
  const messages = load(file);
  const missing = [...english.keys()].filter((key) => !messages.has(key));
  const extra = [...messages.keys()].filter((key) => !english.has(key));
  const empty = [...messages].filter(([, text]) => String(text).trim() === '').map(([key]) => key);
  if (missing.length + extra.length + empty.length === 0) continue;
  differs = true;
  console.log(file);
  for (const key of missing) console.log(`  missing ${key}: ${JSON.stringify(english.get(key))}`);
  for (const key of extra) console.log(`  extra   ${key}`);
  for (const key of empty) console.log(`  empty   ${key}`);
}
if (!differs) console.log('every catalogue holds the English keys');
process.exit(differs ? 1 : 0);
