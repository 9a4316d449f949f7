// The CPU a browser has used, for the by-hand measurements of idle cost.
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const CHROMIUM = process.env.QV_CHROMIUM ?? '/usr/bin/chromium';

export const TICKS = 100; // USER_HZ on Linux

/** User and system ticks of the browser that uses this profile folder and all its descendants. */
export function ticksOf(profile) {
  const procs = new Map();
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      procs.set(pid, { ppid: fields[1], ticks: Number(fields[11]) + Number(fields[12]), cmd });
    } catch {
      // The process ended meanwhile.
    }
  }
  const chosen = new Set(
    [...procs].filter(([, p]) => p.cmd.includes(profile) && !p.cmd.includes('--type=')).map(([pid]) => pid),
  );
  for (let grown = true; grown;) {
    grown = false;
    for (const [pid, p] of procs) {
      if (!chosen.has(pid) && chosen.has(p.ppid)) {
        chosen.add(pid);
        grown = true;
      }
    }
  }
  let total = 0;
  for (const pid of chosen) total += procs.get(pid).ticks;
  return total;
}

/** Headed Chromium at 1920x1080 with the GPU off, in a profile folder of its own (which `ticksOf` finds it by). */
export async function launchMeasured(extraArgs = []) {
  const profile = mkdtempSync(join(tmpdir(), 'qv-cpu-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: false,
    viewport: { width: 1920, height: 1080 },
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', ...extraArgs],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  return { profile, context, page };
}

/** The browser's CPU as a percentage of one core over `seconds`, after a settling pause of 4 s. */
export async function measuredPercent(page, profile, seconds) {
  await page.waitForTimeout(4000);
  const before = ticksOf(profile);
  const started = process.hrtime.bigint();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
  const used = (ticksOf(profile) - before) / TICKS;
  return ((100 * used) / elapsed).toFixed(1);
}
