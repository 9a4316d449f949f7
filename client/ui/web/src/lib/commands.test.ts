import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { FakeBridge } from './bridge-fake';
import { COMMAND_NAMES } from './commands';
import * as api from './generated/commands';

// Vitest runs in the web folder (package.json).
const SRC = join(process.cwd(), 'src');

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|js|svelte)$/.test(name) && !/\.test\.ts$/.test(name) ? [path] : [];
  });
}

function camel(name: string): string {
  return name.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase());
}

// Where a command may be invoked by its name: the bridges that carry the call and the wrappers
// generated from the program's declarations.
const INVOKERS = ['lib/bridge.ts', 'lib/bridge-core.ts', 'lib/bridge-fake.ts', 'lib/generated/commands.ts'];

describe('generated command wrappers', () => {
  it('no page code invokes a command by name outside the generated wrappers', () => {
    const offenders = sourceFiles(SRC)
      .map((path) => relative(SRC, path).split('\\').join('/'))
      .filter((path) => !INVOKERS.includes(path))
      .filter((path) => /\binvoke\s*(<[^>]*>)?\s*\(/.test(readFileSync(join(SRC, path), 'utf8')));
    expect(offenders).toEqual([]);
  });

  it('declares the 56 commands once, and every name the page uses among them', () => {
    expect(api.COMMANDS).toHaveLength(56);
    expect(new Set(api.COMMANDS).size).toBe(56);
    for (const name of COMMAND_NAMES) expect(api.COMMANDS).toContain(name);
  });

  it('each wrapper invokes its own command with the arguments unchanged', async () => {
    const wrappers = api as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>;
    for (const name of api.COMMANDS) {
      const fake = new FakeBridge().answer(name, null);
      const args = { marker: name };
      const wrapper = wrappers[camel(name)];
      expect(wrapper, name).toBeTypeOf('function');
      await wrapper(fake, args);
      expect(fake.calls.map((c) => c.cmd)).toEqual([name]);
      // A command without arguments sends an empty object whatever it is given.
      if (wrapper.length === 2) expect(fake.calls[0].args, name).toBe(args);
      else expect(fake.calls[0].args, name).toEqual({});
    }
  });

  it('refuses, at type-check time, a key the program does not declare', async () => {
    const fake = new FakeBridge().answer('prepare_window', true);
    // The type check (svelte-check) fails if one of these calls stops being an error.
    // @ts-expect-error "display_mode" is not the declared key "displayMode"
    await api.prepareWindow(fake, { locked: false, display_mode: 'Game' });
    // @ts-expect-error "locked" is required
    await api.prepareWindow(fake, { displayMode: 'Game' });
    const guest = { minutes: '5', quotedAmount: 1 };
    // @ts-expect-error "minutes" is a number
    await api.sendGuestLoginRequest(fake.answer('send_guest_login_request', null), guest);
    expect(fake.calls).toHaveLength(3);
  });
});
