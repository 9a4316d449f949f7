// CPU of the Gamer attract mode while it idles, in headed Chromium under Xvfb with the GPU off, at
// 1920x1080: "css" with getContext answering no WebGL context (the real window on a machine without
// a GPU), "webgl" as Chromium gives it (SwiftShader). Three games of the default 8 s, so a window of
// 24 s holds three changes of game. Run by hand after `npm run build`:
//   xvfb-run -a -s '-screen 0 1920x1080x24' node e2e/gamer-cpu.mjs [seconds] [css|webgl ...]
// QV_BUILD names another build folder to measure (an older build, say); QV_SLIDE sets the seconds per
// game (QV_SLIDE=120: a game at rest, no change in the window).
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { openLock, showGamer } from './gamer-steps.mjs';
import { TICKS, ticksOf } from './process-cpu.mjs';
import { serve } from './serve.mjs';

const ROOT = new URL('..', import.meta.url).pathname;
const CHROMIUM = process.env.QV_CHROMIUM ?? '/usr/bin/chromium';
const args = process.argv.slice(2);
const seconds = Number(args.find((a) => /^\d+$/.test(a)) ?? 24);
const chosen = args.filter((a) => !/^\d+$/.test(a));
const renderers = chosen.length > 0 ? chosen : ['css', 'webgl'];

const server = await serve(resolve(process.env.QV_BUILD ?? join(ROOT, 'build')));
for (const renderer of renderers) {
  const profile = mkdtempSync(join(tmpdir(), 'qv-cpu-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: false,
    viewport: { width: 1920, height: 1080 },
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--window-size=1920,1080'],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  if (renderer === 'css') {
    await page.addInitScript(() => {
      const getContext = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
        return /webgl/i.test(type) ? null : getContext.call(this, type, ...rest);
      };
    });
  }
  await openLock(page, server.url, { width: 1920, height: 1080 });
  await showGamer(page, process.env.QV_SLIDE ? { slide_duration_secs: Number(process.env.QV_SLIDE) } : {});
  await page.waitForSelector('[data-attract="Gamer"] [data-game]');
  const drawn = await page.evaluate(() => document.querySelector('[data-attract="Gamer"]')?.dataset.renderer);
  await page.waitForTimeout(4000);
  const before = ticksOf(profile);
  const started = process.hrtime.bigint();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
  const used = (ticksOf(profile) - before) / TICKS;
  console.log(
    `${renderer.padEnd(6)} drawn by ${drawn ?? '(no attribute)'}  ${((100 * used) / elapsed).toFixed(1)} % of one core`,
  );
  await context.close();
}
await server.close();
