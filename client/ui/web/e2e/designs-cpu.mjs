// CPU of each game-mode design while it idles, in headed Chromium under Xvfb with the GPU off (the
// render tier then falls to "reduced"). Run by hand after `npm run build`:
//   xvfb-run -a node e2e/designs-cpu.mjs [seconds] [design ...]
// Prints per design the tier the page took and the CPU of all Chromium processes as a share of one
// core, averaged over the window after a settling pause.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { openDesign, THEMES } from './designs-demo.mjs';
import { TICKS, ticksOf } from './process-cpu.mjs';
import { serve } from './serve.mjs';

const ROOT = new URL('..', import.meta.url).pathname;
const CHROMIUM = process.env.QV_CHROMIUM ?? '/usr/bin/chromium';
const args = process.argv.slice(2);
const seconds = Number(args.find((a) => /^\d+$/.test(a)) ?? 10);
const chosen = args.filter((a) => !/^\d+$/.test(a));
const designs = chosen.length > 0 ? chosen : Object.keys(THEMES);

const server = await serve(join(ROOT, 'build'));
for (const design of designs) {
  const profile = mkdtempSync(join(tmpdir(), 'qv-cpu-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: false,
    viewport: { width: 1920, height: 1080 },
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run'],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  await openDesign(page, server.url, design);
  const tier = await page.evaluate(() => document.querySelector('[data-design]')?.getAttribute('data-tier'));
  await page.waitForTimeout(4000);
  const before = ticksOf(profile);
  const started = process.hrtime.bigint();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
  const used = (ticksOf(profile) - before) / TICKS;
  console.log(`${design.padEnd(10)} tier ${tier}  ${((100 * used) / elapsed).toFixed(1)} % of one core`);
  await context.close();
}
await server.close();
