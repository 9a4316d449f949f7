// Makes the build run under a content security policy without inline code (script-src and
// style-src 'self', see BRIDGE.md):
// 1. The start script SvelteKit writes inline into each HTML start file moves into a file of its own.
// 2. The router's screen-reader announcer carries an inline style attribute in its template; the
//    attribute is dropped and app.css hides the element by its id instead.
// Then it checks that no start file keeps an inline script, style attribute or event handler, and
// that no module creates markup with a style attribute.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';

const BUILD = new URL('../build/', import.meta.url).pathname;
const BOOT_DIR = '_app/immutable';
const INLINE_SCRIPT = /<script>([\s\S]*?)<\/script>/g;
const ANNOUNCER_STYLE =
  ' style="position: absolute; left: 0; top: 0; clip: rect(0 0 0 0); clip-path: inset(50%); overflow: hidden; white-space: nowrap; width: 1px; height: 1px"';

function filesBelow(dir, suffix) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return filesBelow(path, suffix);
    return entry.name.endsWith(suffix) ? [path] : [];
  });
}

const problems = [];

const pages = readdirSync(BUILD).filter((name) => name.endsWith('.html'));
if (pages.length === 0) throw new Error('no start files in build/');
for (const page of pages) {
  const path = join(BUILD, page);
  let html = readFileSync(path, 'utf8');
  html = html.replace(INLINE_SCRIPT, (_, body) => {
    const source = body.trim() + '\n';
    const hash = createHash('sha256').update(source).digest('hex').slice(0, 12);
    const file = `${BOOT_DIR}/boot.${hash}.js`;
    writeFileSync(join(BUILD, file), source);
    return `<script src="/${file}"></script>`;
  });
  writeFileSync(path, html);

  if (/<script(?![^>]*\bsrc=)[^>]*>/i.test(html)) problems.push(`${page}: inline script left`);
  if (/<[^>]+\sstyle=/i.test(html)) problems.push(`${page}: inline style attribute`);
  if (/<[^>]+\son[a-z]+=/i.test(html)) problems.push(`${page}: inline event handler`);
}

let announcers = 0;
for (const path of filesBelow(join(BUILD, '_app'), '.js')) {
  let source = readFileSync(path, 'utf8');
  if (source.includes(ANNOUNCER_STYLE)) {
    source = source.split(ANNOUNCER_STYLE).join('');
    announcers++;
    writeFileSync(path, source);
  }
  // Markup templates with a style attribute would be refused by the policy.
  if (/<[a-z][^<>]*\sstyle="/i.test(source))
    problems.push(`${relative(BUILD, path)}: markup with a style attribute`);
}

if (problems.length > 0) {
  console.error(problems.join('\n'));
  process.exit(1);
}
console.log(`start scripts externalized in ${pages.length} pages; announcer styles moved: ${announcers}`);
