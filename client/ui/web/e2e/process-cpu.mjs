// The CPU a browser has used, for the by-hand measurements of idle cost.
import { readFileSync, readdirSync } from 'node:fs';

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
