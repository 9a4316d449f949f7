// Run before each unit-test file. vi.waitFor ends as soon as its condition holds; its own limit of
// one second is only reached by a failing test, but on a loaded machine a dynamic import or a
// store's answer can take longer than that, so every wait gets the generous limit unless it names one.
import { vi } from 'vitest';

const WAIT_LIMIT_MS = 30_000;
const waitFor = vi.waitFor;
vi.waitFor = ((callback, options) =>
  waitFor(
    callback,
    typeof options === 'number' ? options : { timeout: WAIT_LIMIT_MS, ...options },
  )) as typeof vi.waitFor;
