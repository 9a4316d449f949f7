// Screenshots of the lock screen, the login dialog with a long reason text and both session
// layouts in the languages with the longest words and the right-to-left ones, for looking at by
// eye after catalogue changes. Run after `npm run build`:
//   node e2e/locale-shots.mjs [code ...]      (default: ar de ja ru)
// Pictures land in artifacts/locales/<code>-<screen>.png; texts whose box clips them are listed.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { serve } from './serve.mjs';

const ROOT = new URL('..', import.meta.url).pathname;
const OUT = join(ROOT, 'artifacts/locales');
const CHROMIUM = process.env.QV_CHROMIUM ?? '/usr/bin/chromium';
const CODES = process.argv.length > 2 ? process.argv.slice(2) : ['ar', 'de', 'ja', 'ru'];

const LOCKED = {
  type: 'server_sync',
  kiosk_mode: true,
  session: null,
  has_server_admin: true,
  display_name: 'PC-07',
};

const SESSION = {
  session_id: 'S-3003',
  start_time: 1700000000,
  last_ping: 1700000100,
  status: 'Online',
  used_seconds: 600,
  total_seconds: 4200,
  remaining_seconds: 3600,
  user_type: 'Member',
  payment_type: 'PostPaid',
  net_amount: 1000,
  currency: 'EUR',
  fraction_digits: 2,
  member: { id: 7, username: 'ayla', display_name: 'Ayla' },
};

const app = (id, name, extra) => ({
  id,
  name,
  description: '',
  exe_path: `C:\\Games\\${id}.exe`,
  linux_path: `/opt/games/${id}`,
  visible: true,
  pinned: false,
  hero_eligible: true,
  app_kind: 'game',
  store_platform: '',
  sort_order: 0,
  ...extra,
});

const MENU = {
  theme: 'CrimsonPulse',
  announcement: 'Demo Cafe',
  enable_ordering: true,
  desktop_color_scheme: 'Dark',
  background: {
    bg_type: 'solid',
    bg_value: 'linear-gradient(160deg, #1e1b4b, #0f172a)',
    overlay_opacity: 30,
  },
  layout: { side_menu_order: ['announcements', 'quick_launch', 'links'], hero_carousel_interval_sec: 8 },
  categories: [
    {
      id: 'games',
      name: 'Games',
      icon: '🎮',
      sort_order: 1,
      apps: [app('cs2', 'Counter-Strike 2', { pinned: true }), app('chess', 'Chess Arena')],
    },
    {
      id: 'tools',
      name: 'Tools',
      icon: 'mdi:application',
      sort_order: 2,
      apps: [app('web', 'Web Browser', { app_kind: 'browser', launch_uri: 'https://start.example' })],
    },
  ],
  announcements: [{ id: 'a1', title: 'Happy hour', text: 'Two hours for one', active: true, sort_order: 1 }],
  events: [],
};

mkdirSync(OUT, { recursive: true });
const server = await serve(join(ROOT, 'build'));
const profile = mkdtempSync(join(tmpdir(), 'qv-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: CHROMIUM,
  headless: true,
  viewport: { width: 1280, height: 720 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const page = context.pages()[0] ?? (await context.newPage());
const emit = (event, payload) => page.evaluate(([e, p]) => window.__qv_fake.emit(e, p), [event, payload]);
const settled = () =>
  page.waitForFunction(() => {
    const stage = document.getElementById('stage-root');
    return stage && stage.style.visibility === 'visible' && getComputedStyle(stage).opacity === '1';
  });

/** Visible texts cut by their own box (wider or taller than it while it hides the overflow). */
const clippedTexts = () =>
  page.evaluate(() => {
    const out = [];
    for (const el of document.querySelectorAll('body *')) {
      if (!(el instanceof HTMLElement) || el.childElementCount > 0 || !el.textContent?.trim()) continue;
      if (el.clientWidth <= 1) continue; // visually hidden labels for screen readers
      const style = getComputedStyle(el);
      if (style.visibility === 'hidden' || style.display === 'none' || el.offsetParent === null) continue;
      const hides = style.overflowX !== 'visible' || style.textOverflow === 'ellipsis';
      if (hides && (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1))
        out.push(el.textContent.trim().slice(0, 60));
    }
    return out;
  });

const report = [];
async function shot(code, screen) {
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(OUT, `${code}-${screen}.png`) });
  for (const text of await clippedTexts()) report.push(`${code} ${screen}: ${text}`);
}

try {
  await page.goto(`${server.url}/`);
  await page.waitForSelector('#stage-root', { timeout: 10000 });
  await page.evaluate((menu) => {
    const f = window.__qv_fake;
    f.convertFileSrc = (p) => p;
    f.handle('request_client_menu', () => {
      setTimeout(() => f.emit('client-menu-data', menu), 0);
      return null;
    });
    f.handle('check_app_exists', () => true);
    // The member code stays in preparation, so its panel shows translated texts only.
    f.handle('member_qr_start', () => new Promise(() => {}));
    f.answer('get_client_menu_asset', null);
    f.answer('resolve_app_icon_path', null);
    f.handle('user_login', () => ({
      ok: false,
      reasonKey: 'seatReserved',
      retryAfterSeconds: null,
      isAdmin: false,
      reservedInMinutes: 5,
    }));
  }, MENU);

  for (const code of CODES) {
    await emit('client-runtime-state', LOCKED);
    await page.waitForSelector('[data-page="lock"]');
    await settled();
    await emit('client://locale-changed', code);
    await page.waitForFunction((c) => document.documentElement.lang === c, code);
    await emit('client-menu-data', {
      idle_screen: { enabled: true, mode: 'Standard', items: [], show_display_name: true, show_clock: true },
      persistent_qr: { enabled: true, url: 'https://quorvanta.com/app' },
    });
    await shot(code, 'lock');

    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-dialog="customer-login"] input[name="username"]:focus');
    await page.keyboard.type('ayla');
    await page.keyboard.press('Enter');
    await page.waitForSelector('input[name="password"]:focus');
    await page.keyboard.type('secret');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() =>
      document.querySelector('[data-field="login-error"]')?.textContent?.trim(),
    );
    await shot(code, 'login');
    await page.keyboard.press('Escape');

    for (const mode of ['Game', 'Desktop']) {
      await emit('client-runtime-state', {
        type: 'server_sync',
        kiosk_mode: true,
        session: SESSION,
        display_mode: mode,
      });
      await page.waitForSelector(
        mode === 'Game' ? '[data-page="session"] [data-design]' : '[data-panel="desktop"]',
      );
      await settled();
      await shot(code, `session-${mode.toLowerCase()}`);
    }
  }
} finally {
  await context.close();
  await server.close();
  rmSync(profile, { recursive: true, force: true });
}

console.log(`screenshots in ${OUT}`);
if (report.length > 0) console.log(`texts cut by their box:\n  ${report.join('\n  ')}`);
