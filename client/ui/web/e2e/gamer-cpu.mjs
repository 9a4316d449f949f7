// CPU of the Gamer attract mode while it idles, in headed Chromium under Xvfb with the GPU off, at
// 1920x1080: "css" with getContext answering no WebGL context (the real window on a machine without
// a GPU), "webgl" as Chromium gives it (SwiftShader). Three games of the default 8 s, so a window of
// 24 s holds three changes of game. Run by hand after `npm run build`:
//   xvfb-run -a -s '-screen 0 1920x1080x24' node e2e/gamer-cpu.mjs [seconds] [css|webgl ...]
// QV_BUILD names another build folder to measure (an older build, say); QV_SLIDE sets the seconds per
// game (QV_SLIDE=120: a game at rest, no change in the window).
import { join, resolve } from 'node:path';
import { openLock, showGamer } from './gamer-steps.mjs';
import { launchMeasured, measuredPercent } from './process-cpu.mjs';
import { serve } from './serve.mjs';

const ROOT = new URL('..', import.meta.url).pathname;
const args = process.argv.slice(2);
const seconds = Number(args.find((a) => /^\d+$/.test(a)) ?? 24);
const chosen = args.filter((a) => !/^\d+$/.test(a));
const renderers = chosen.length > 0 ? chosen : ['css', 'webgl'];

const server = await serve(resolve(process.env.QV_BUILD ?? join(ROOT, 'build')));
for (const renderer of renderers) {
  const { profile, context, page } = await launchMeasured(['--window-size=1920,1080']);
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
  const percent = await measuredPercent(page, profile, seconds);
  console.log(`${renderer.padEnd(6)} drawn by ${drawn ?? '(no attribute)'}  ${percent} % of one core`);
  await context.close();
}
await server.close();
