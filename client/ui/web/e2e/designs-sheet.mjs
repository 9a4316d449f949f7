// Renders every game-mode design with a demo menu of a dozen games with posters, at 1920x1080 and
// 1280x720, and writes one screenshot per design and size plus a contact sheet per size into
// artifacts/designs/ at the repository root. Run by hand after `npm run build`:
//   node e2e/designs-sheet.mjs [--full] [design ...]
// --full makes the page take the full render tier (the WebGL effects) on a software renderer.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { openDesign, THEMES } from './designs-demo.mjs';
import { serve } from './serve.mjs';

const ROOT = new URL('..', import.meta.url).pathname;
const OUT = join(ROOT, '../../../artifacts/designs');
const CHROMIUM = process.env.QV_CHROMIUM ?? '/usr/bin/chromium';
const args = process.argv.slice(2);
const FULL = args.includes('--full');
const chosen = args.filter((a) => !a.startsWith('--'));
const designs = chosen.length > 0 ? chosen : Object.keys(THEMES);
mkdirSync(OUT, { recursive: true });
const server = await serve(join(ROOT, 'build'));
const context = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), 'qv-sheet-')), {
  executablePath: CHROMIUM,
  headless: true,
  args: ['--headless', '--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
});
if (FULL) {
  await context.addInitScript(() => {
    const fake = (proto) => {
      const get = proto.getParameter;
      proto.getParameter = function (p) {
        return p === 0x9246 ? 'Demo GPU' : get.call(this, p);
      };
    };
    fake(WebGLRenderingContext.prototype);
  });
}

const sizes = [
  [1920, 1080],
  [1280, 720],
];
const shots = {};
for (const [width, height] of sizes) {
  shots[width] = [];
  for (const design of designs) {
    const page = await context.newPage();
    await page.setViewportSize({ width, height });
    page.on('pageerror', (err) => console.log(`${design}: page error ${err}`));
    await openDesign(page, server.url, design);
    await page.waitForTimeout(1500);
    if (process.env.QV_PROBE) {
      const probe = await page.evaluate((sel) => {
        return [...document.querySelectorAll(sel)].map((el) => {
          const r = el.getBoundingClientRect();
          return `${el.className} ${JSON.stringify(el.dataset)} ${el.textContent.trim().slice(0, 30)} ${Math.round(r.x)},${Math.round(r.y)} ${Math.round(r.width)}x${Math.round(r.height)} ${getComputedStyle(el).opacity}`;
        });
      }, process.env.QV_PROBE);
      console.log(design, probe.join('\n'));
    }
    const file = join(OUT, `${design}-${width}x${height}${FULL ? '-full' : ''}.png`);
    await page.screenshot({ path: file });
    shots[width].push([design, file]);
    console.log(`wrote ${file}`);
    await page.close();
  }
}

for (const [width, height] of sizes) {
  const cells = shots[width]
    .map(
      ([design, file]) =>
        `<figure><img src="data:image/png;base64,${readFileSync(file).toString('base64')}"><figcaption>${design}</figcaption></figure>`,
    )
    .join('');
  const html = `<html><body style="margin:0;background:#111;color:#eee;font:14px sans-serif;display:grid;grid-template-columns:repeat(4,480px);gap:8px;padding:8px">
${cells.replaceAll('<img ', `<img style="width:480px;height:${(480 * height) / width}px;display:block" `)}</body></html>`;
  const sheet = join(OUT, `sheet-${width}x${height}${FULL ? '-full' : ''}.html`);
  writeFileSync(sheet, html);
  const page = await context.newPage();
  await page.setViewportSize({ width: 4 * 488 + 8, height: 600 });
  await page.goto(`file://${sheet}`);
  await page.screenshot({ path: sheet.replace(/\.html$/, '.png'), fullPage: true });
  await page.close();
  console.log(`wrote ${sheet.replace(/\.html$/, '.png')}`);
}
await context.close();
await server.close();
