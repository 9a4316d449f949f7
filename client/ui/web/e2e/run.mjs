// End-to-end test of the built interface in headless Chromium (Debian's, never a downloaded one),
// served on loopback under the content security policy, with the fake bridge playing the engine.
// Screenshots land in e2e/out/.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { attractSteps } from './attract-steps.mjs';
import { designSteps } from './design-steps.mjs';
import { gamerSteps } from './gamer-steps.mjs';
import { lightPanelSteps } from './light-panel-steps.mjs';
import { loginSteps } from './login-steps.mjs';
import { sessionPanelSteps } from './session-panels.mjs';
import { serve } from './serve.mjs';
import { sessionSteps } from './session-steps.mjs';
import { STEP_WAIT_MS } from './waits.mjs';

const ROOT = new URL('..', import.meta.url).pathname;
const OUT = join(ROOT, 'e2e/out');
const CHROMIUM = process.env.QV_CHROMIUM ?? '/usr/bin/chromium';

const results = [];
async function step(name, body) {
  try {
    await body();
    results.push([name, null]);
    console.log(`ok   ${name}`);
  } catch (err) {
    results.push([name, err]);
    console.log(
      `FAIL ${name}\n     ${String(err?.stack ?? err)
        .split('\n')
        .join('\n     ')}`,
    );
  }
}

function expect(condition, message) {
  if (!condition) throw new Error(message);
}

const ONLINE_SESSION = {
  session_id: 'S-1001',
  start_time: 1700000000,
  last_ping: 1700000100,
  status: 'Online',
  used_seconds: 100,
  total_seconds: 3700,
  remaining_seconds: 3600,
  user_type: 'Member',
  member: { id: 7, username: 'ayla', display_name: 'Ayla' },
};

const SOUND_SECONDS = {
  'alarm-clock': 3.06,
  'bubble-pop': 1.07,
  'call-cashier': 2.06,
  'crystal-drop': 1.54,
  'digital-pulse': 1.54,
  'door-knock': 2.53,
  doorbell: 2.53,
  'gentle-bell': 1.54,
  'harp-gliss': 1.54,
  'login-request': 1.54,
  'login-welcome': 2.53,
  logout: 2.53,
  'metal-ping': 1.07,
  'new-order': 1.54,
  'phone-ring': 3.55,
  'piano-note': 1.54,
  'service-bell': 2.53,
  'session-end': 2.06,
  'session-over': 3.06,
  'soft-chime': 2.06,
  'success-fanfare': 3.06,
  'urgent-alarm': 3.06,
  'warm-glow': 2.06,
  'wood-tap': 1.07,
};

mkdirSync(OUT, { recursive: true });
const server = await serve(join(ROOT, 'build'));
const profile = mkdtempSync(join(tmpdir(), 'qv-chromium-'));
// Chromium writes into the home folder whatever its profile folder (crash-report settings, the
// dconf and PulseAudio files): it gets a home inside the profile, never the runner's own.
const home = join(profile, 'home');
const env = {
  ...process.env,
  HOME: home,
  XDG_CONFIG_HOME: join(home, '.config'),
  XDG_CACHE_HOME: join(home, '.cache'),
  XDG_DATA_HOME: join(home, '.local/share'),
  XDG_STATE_HOME: join(home, '.local/state'),
};
mkdirSync(home);
// Without a GPU, Chromium still gives pages WebGL through SwiftShader.
const ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
const context = await chromium.launchPersistentContext(profile, {
  executablePath: CHROMIUM,
  headless: true,
  viewport: { width: 1280, height: 720 },
  args: ARGS,
  env,
});
context.setDefaultTimeout(STEP_WAIT_MS);
// Steps that need contexts of their own (a paused clock holds every page of its context).
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS, env });

const pageErrors = [];
const consoleLines = [];
const requests = [];
const page = context.pages()[0] ?? (await context.newPage());
page.on('pageerror', (err) => pageErrors.push(String(err)));
page.on('console', (msg) => consoleLines.push(`${msg.type()}: ${msg.text()}`));
page.on('request', (req) => requests.push(new URL(req.url()).pathname));
await page.addInitScript(() => {
  window.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (e) =>
    window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI} ${e.sourceFile}:${e.lineNumber}`),
  );
});

const emit = (event, payload) => page.evaluate(([e, p]) => window.__qv_fake.emit(e, p), [event, payload]);
const callsOf = (cmd) => page.evaluate((c) => window.__qv_fake.callsOf(c), cmd);
const path = () => page.evaluate(() => location.pathname);
const stageSettled = () =>
  page.waitForFunction(() => {
    const stage = document.getElementById('stage-root');
    // The fade-in has ended: the style asks for full opacity and the animation has reached it.
    return stage && stage.style.visibility === 'visible' && getComputedStyle(stage).opacity === '1';
  });
const violations = [];
const collectViolations = async () => violations.push(...(await page.evaluate(() => window.__cspViolations)));
const shot = (name) => page.screenshot({ path: join(OUT, `${name}.png`) });

try {
  await step('the start page loads and shows the stage', async () => {
    await page.goto(`${server.url}/`);
    await page.waitForSelector('#stage-root', { timeout: 10000 });
    expect((await callsOf('request_client_menu')).length === 1, 'the menu is requested once at start');
    expect((await path()) === '/', 'the route stays while connecting');
  });

  await step('the first server_sync leads to the lock route', async () => {
    await emit('client-runtime-state', {
      type: 'server_sync',
      kiosk_mode: true,
      session: null,
      display_mode: 'Desktop',
      has_server_admin: true,
      display_name: 'PC-07',
    });
    await page.waitForSelector('[data-page="lock"]');
    await stageSettled();
    expect((await path()) === '/idle', `lock route, got ${await path()}`);
    const prepare = await callsOf('prepare_window');
    const reveal = await callsOf('reveal_window');
    expect(prepare.length === 1 && prepare[0].locked === true, `prepare_window ${JSON.stringify(prepare)}`);
    expect(reveal.length === 1 && reveal[0].locked === true, `reveal_window ${JSON.stringify(reveal)}`);
    // The cafe's idle settings turn on the display name and the clock, whose digits use Orbitron.
    await emit('client-menu-data', {
      idle_screen: { enabled: true, mode: 'Standard', items: [], show_display_name: true, show_clock: true },
      persistent_qr: { enabled: true, url: 'https://quorvanta.com/app' },
    });
    await page.waitForSelector('[data-overlay="clock"]');
    const fontReady = await page.evaluate(async () => {
      await document.fonts.ready;
      return document.fonts.check('700 48px Orbitron');
    });
    expect(fontReady, 'the Orbitron face is loaded');
    await shot('1-lock');
  });

  await loginSteps({ context, page, step, expect, emit, callsOf, path, stageSettled, shot });
  await attractSteps({ page, step, expect, emit, callsOf, shot });
  await gamerSteps({ browser, url: server.url, step, expect, out: OUT, consoleLines });

  await step('a session leads to /online in the server display mode', async () => {
    await emit('client-menu-data', {
      time_warning: { enabled: true, minutes: 5, sound: '/sounds/doorbell.wav' },
    });
    await emit('client-runtime-state', {
      type: 'server_sync',
      kiosk_mode: true,
      session: ONLINE_SESSION,
      display_mode: 'Game',
      has_server_admin: true,
      display_name: 'PC-07',
    });
    await page.waitForSelector('[data-page="session"]');
    await stageSettled();
    expect((await path()) === '/online', `session route, got ${await path()}`);
    const prepare = (await callsOf('prepare_window')).at(-1);
    expect(
      prepare.locked === false && prepare.displayMode === 'Game',
      `prepare_window ${JSON.stringify(prepare)}`,
    );
    await emit('client-runtime-state', {
      type: 'timer_tick',
      elapsed_seconds: 101,
      clock_hms: '14:05:09',
      clock_unix_ms: 1700000101000,
    });
    await page.waitForFunction(
      () => document.querySelector('[data-design] [data-field="timer"]')?.textContent === '00:01:41',
    );
    await shot('2-online');
  });

  await sessionPanelSteps({ page, step, expect, emit, callsOf, shot, session: ONLINE_SESSION });
  await lightPanelSteps({ page, step, expect, emit, shot, session: ONLINE_SESSION });
  await designSteps({ page, step, expect, emit, callsOf, shot, session: ONLINE_SESSION });

  await step('server messages show as text, and the warning shows with its sound', async () => {
    await emit('server-message', 'Your order is ready.\n<img src=x onerror=alert(1)> Table 4');
    await emit('client-runtime-state', {
      type: 'server_sync',
      kiosk_mode: true,
      session: { ...ONLINE_SESSION, used_seconds: 3550 },
      display_mode: 'Game',
    });
    await page.waitForSelector('[role="status"]');
    await page.waitForSelector('[role="alert"]');
    const toast = await page.evaluate(() => {
      const el = document.querySelector('[role="status"]');
      return { text: el.textContent, images: el.querySelectorAll('img').length };
    });
    expect(
      toast.text.includes('<img src=x') && toast.images === 0,
      `toast rendered as text: ${JSON.stringify(toast)}`,
    );
    await page.waitForTimeout(300);
    expect(requests.includes('/sounds/doorbell.mp3'), 'the .wav setting plays the .mp3 of the same name');
    await shot('3-message-and-warning');
  });

  await step('the 24 sounds decode with their lengths', async () => {
    const lengths = await page.evaluate(async (names) => {
      const out = {};
      for (const name of names) {
        const bytes = await (await fetch(`/sounds/${name}.mp3`)).arrayBuffer();
        const audio = await new OfflineAudioContext(1, 44100, 44100).decodeAudioData(bytes);
        out[name] = audio.duration;
      }
      return out;
    }, Object.keys(SOUND_SECONDS));
    for (const [name, seconds] of Object.entries(SOUND_SECONDS)) {
      expect(Math.abs(lengths[name] - seconds) < 0.1, `${name}: ${lengths[name]} s, expected ${seconds} s`);
    }
  });

  await step('console errors reach ui_log masked, one in flight at a time', async () => {
    const before = (await callsOf('ui_log')).length;
    await page.evaluate(() => {
      console.error('login failed password=hunter2 from aa:bb:cc:dd:ee:ff');
      console.error('second line while the first is in flight');
    });
    await page.waitForTimeout(50);
    const lines = (await callsOf('ui_log')).slice(before);
    expect(lines.length === 1, `one line forwarded, got ${JSON.stringify(lines)}`);
    expect(lines[0].level === 'error', 'level error');
    expect(
      lines[0].message === 'login failed password=*** from aa:bb:**:**:**:**',
      `masked: ${lines[0].message}`,
    );
  });

  await step('the server language switch turns the page right to left', async () => {
    await emit('client://locale-changed', '  AR ');
    await page.waitForFunction(() => document.documentElement.dir === 'rtl');
    expect((await page.evaluate(() => document.documentElement.lang)) === 'ar', 'lang ar');
    await shot('4-online-rtl');
    await emit('client://locale-changed', '   ');
    await page.waitForTimeout(50);
    expect(
      (await page.evaluate(() => document.documentElement.lang)) === 'ar',
      'a blank payload changes nothing',
    );
    await emit('client://locale-changed', 'en');
    await page.waitForFunction(() => document.documentElement.dir === 'ltr');
  });

  await step('the session end returns to the lock screen and clears the messages', async () => {
    await emit('client-runtime-state', {
      type: 'server_sync',
      kiosk_mode: true,
      session: null,
      display_mode: 'Game',
    });
    await page.waitForSelector('[data-page="lock"]');
    await stageSettled();
    expect((await path()) === '/idle', 'lock route');
    expect((await page.$('[role="status"]')) === null, 'no toast left');
    expect((await page.$('[role="alert"]')) === null, 'no warning left');
    const prepare = (await callsOf('prepare_window')).at(-1);
    expect(prepare.locked === true, 'window locked again');
  });

  await sessionSteps({ page, step, expect, emit, callsOf, path, stageSettled, shot });

  await step('the shutdown-guard event is answered, a right click shows no menu', async () => {
    await emit('client://shutdown-guard', 'true');
    const guard = (await callsOf('set_shutdown_guard')).at(-1);
    expect(guard.enabled === false, 'anything but the boolean true sends false');
    const prevented = await page.evaluate(() => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      return event.defaultPrevented;
    });
    expect(prevented, 'the context menu is suppressed');
  });

  await step('an unknown path shows the error page', async () => {
    await collectViolations();
    await page.goto(`${server.url}/no-such-screen`);
    await page.waitForSelector('h1');
    await page.waitForFunction(() => document.querySelector('h1')?.textContent === '404');
    await shot('5-error');
  });

  await step('no content security policy violation and no page error', async () => {
    await collectViolations();
    expect(violations.length === 0, `violations: ${violations.join('; ')}`);
    expect(pageErrors.length === 0, `page errors: ${pageErrors.join('; ')}`);
  });
} finally {
  await context.close();
  await browser.close();
  await server.close();
  rmSync(profile, { recursive: true, force: true });
}

const failed = results.filter(([, err]) => err).length;
if (failed > 0) console.log(`console:\n  ${consoleLines.join('\n  ')}`);
console.log(`e2e: ${results.length - failed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
