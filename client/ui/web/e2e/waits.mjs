// The longest a step waits for what it expects when it names no time of its own. Only a failing step
// waits this long: on a 2-core machine with other work running, Chromium's software rendering runs
// many times slower than on a quiet one, past Playwright's own 30 s for the lock screen's first reveal.
export const STEP_WAIT_MS = 90_000;
