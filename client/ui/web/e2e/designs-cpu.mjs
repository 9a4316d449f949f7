// CPU of each game-mode design while it idles, in headed Chromium under Xvfb with the GPU off (the
// render tier then falls to "reduced"). Run by hand after `npm run build`:
//   xvfb-run -a node e2e/designs-cpu.mjs [seconds] [design ...]
// Prints per design the tier the page took and the CPU of all Chromium processes as a share of one
// core, averaged over the window after a settling pause.
import { join } from 'node:path';
import { openDesign, THEMES } from './designs-demo.mjs';
import { launchMeasured, measuredPercent } from './process-cpu.mjs';
import { serve } from './serve.mjs';

const ROOT = new URL('..', import.meta.url).pathname;
const args = process.argv.slice(2);
const seconds = Number(args.find((a) => /^\d+$/.test(a)) ?? 10);
const chosen = args.filter((a) => !/^\d+$/.test(a));
const designs = chosen.length > 0 ? chosen : Object.keys(THEMES);

const server = await serve(join(ROOT, 'build'));
for (const design of designs) {
  const { profile, context, page } = await launchMeasured();
  await openDesign(page, server.url, design);
  const tier = await page.evaluate(() => document.querySelector('[data-design]')?.getAttribute('data-tier'));
  const percent = await measuredPercent(page, profile, seconds);
  console.log(`${design.padEnd(10)} tier ${tier}  ${percent} % of one core`);
  await context.close();
}
await server.close();
