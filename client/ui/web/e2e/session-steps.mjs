// The session screens end to end with the fake bridge: the menu with its icons in both layouts,
// launching, an announcement, the cashier call and the customer's own logout back to the lock screen.

const SESSION = {
  session_id: 'S-2002',
  start_time: 1700000000,
  last_ping: 1700000100,
  status: 'Online',
  used_seconds: 600,
  total_seconds: 4200,
  remaining_seconds: 3600,
  user_type: 'Guest',
  payment_type: 'PostPaid',
  net_amount: 1000,
  currency: 'EUR',
  fraction_digits: 2,
};

const ICON = (fill) =>
  'data:image/svg+xml,' +
  encodeURIComponent(
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><rect width="8" height="8" rx="2" fill="${fill}"/></svg>`,
  );

const app = (id, name, extra) => ({
  id,
  name,
  description: '',
  exe_path: `C:\\Games\\${id}.exe`,
  linux_path: `/opt/games/${id}`,
  visible: true,
  pinned: false,
  hero_eligible: false,
  app_kind: 'game',
  store_platform: '',
  sort_order: 0,
  ...extra,
});

const MENU = {
  theme: 'CrimsonPulse',
  announcement: 'Welcome to Demo Cafe &amp; Lounge',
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
      apps: [
        app('cs2', 'Counter-Strike 2', {
          store_platform: 'steam',
          store_app_id: 'app/730/cs2',
          hero_eligible: true,
          pinned: true,
          icon_asset_id: 'icon-cs2',
          icon_asset_checksum: 'c1',
          sort_order: 1,
        }),
        app('chess', 'Chess Arena', { icon_asset_id: 'icon-chess', sort_order: 2, hero_eligible: true }),
        app('hidden', 'Hidden', { visible: false }),
      ],
    },
    {
      id: 'tools',
      name: 'Tools',
      icon: 'mdi:application',
      sort_order: 2,
      apps: [
        app('web', 'Web Browser', {
          app_kind: 'browser',
          launch_uri: 'https://start.example',
          sort_order: 1,
        }),
        app('site', 'Cafe Website', { app_kind: 'link', launch_uri: 'cafe.example', sort_order: 2 }),
      ],
    },
  ],
  announcements: [
    {
      id: 'a1',
      title: 'Happy hour',
      text: 'Two hours for one &amp; more',
      link: 'https://cafe.example/happy',
      type: 'announcement',
      active: true,
      sort_order: 1,
    },
    { id: 'a2', title: 'Old news', text: '', active: false, sort_order: 0 },
  ],
  events: [{ id: 'e1', title: 'Friday cup', text: 'Sign up', active: true, sort_order: 1, form_fields: [] }],
};

export async function sessionSteps({ page, step, expect, emit, callsOf, path, stageSettled, shot }) {
  const fake = (body, arg) => page.evaluate(body, arg);
  // Earlier steps may have launched apps already: count from here.
  const launchesBefore = (await callsOf('launch_menu_app')).length;

  await step('the game page shows the menu with icons and launches an app', async () => {
    await fake(
      ({ icons, menu }) => {
        const f = window.__qv_fake;
        f.convertFileSrc = (p) => p;
        f.platformName = 'linux';
        // The engine answers a menu request with the menu event.
        f.handle('request_client_menu', () => {
          setTimeout(() => f.emit('client-menu-data', menu), 0);
          return null;
        });
        f.handle('check_app_exists', ({ exePath }) => exePath !== '/opt/games/chess');
        f.handle('get_client_menu_asset', ({ assetId }) => icons[assetId] ?? null);
        f.answer('resolve_app_icon_path', null);
        f.answer('launch_menu_app', true);
        f.answer('user_logout', true);
        f.answer('call_cashier', true);
        for (const cmd of [
          'track_menu_announcement_impression',
          'track_menu_event_impression',
          'track_menu_announcement_click',
        ])
          f.answer(cmd, true);
      },
      { icons: { 'icon-cs2': '/favicon.png', 'icon-chess': ICON('#22c55e') }, menu: MENU },
    );
    await emit('client-runtime-state', {
      type: 'server_sync',
      kiosk_mode: true,
      session: SESSION,
      display_mode: 'Game',
    });
    await page.waitForSelector('[data-page="session"] [data-app="cs2"] img');
    await stageSettled();
    // The side sections live in the announcements drawer.
    await page.click('[data-action="drawer"]');
    await page.waitForSelector('[data-side]');
    expect((await path()) === '/online', 'session route');
    const view = await page.evaluate(() => ({
      design: document.querySelector('[data-design]')?.getAttribute('data-design'),
      rows: [...document.querySelectorAll('[data-category]')].map((c) => c.getAttribute('data-category')),
      apps: [...document.querySelectorAll('[data-category] [data-app]')].map((a) =>
        a.getAttribute('data-app'),
      ),
      side: [...document.querySelectorAll('[data-side]')].map((s) => s.getAttribute('data-side')),
      welcome: document.querySelector('[data-field="welcome"]')?.textContent?.trim(),
    }));
    expect(view.design === 'arena', `design ${view.design}`);
    expect(JSON.stringify(view.rows) === '["games","tools"]', `rows ${view.rows}`);
    expect(
      JSON.stringify(view.apps) === '["cs2","chess","web"]',
      `apps (links and hidden ones left out) ${view.apps}`,
    );
    expect(JSON.stringify(view.side) === '["announcements","quick_launch","links"]', `side ${view.side}`);
    const icon = await page.getAttribute('[data-category="games"] [data-app="cs2"] img', 'src');
    expect(icon === '/favicon.png?v=c1', `icon stamped with its checksum: ${icon}`);
    expect(view.welcome === 'Welcome to Demo Cafe & Lounge', `welcome ${view.welcome}`);
    const impressions = await callsOf('track_menu_announcement_impression');
    expect(
      JSON.stringify(impressions.map((c) => c.announcementId)) === '["a1"]',
      'only active cards are seen',
    );
    await shot('6-session-game');

    await page.click('[data-category="games"] [data-app="cs2"]');
    await page.waitForFunction(
      (n) => window.__qv_fake.callsOf('launch_menu_app').length === n + 1,
      launchesBefore,
    );
    const launch = (await callsOf('launch_menu_app'))[launchesBefore];
    expect(
      launch.exePath === '/opt/games/cs2' &&
        launch.launchUri === 'steam://run/730' &&
        launch.storeUrl === 'https://store.steampowered.com/app/730/',
      `launch ${JSON.stringify(launch)}`,
    );
  });

  await step('an announcement opens its link, the search narrows the rows', async () => {
    await page.click('[data-side="announcements"] button');
    await page.waitForFunction(
      (n) => window.__qv_fake.callsOf('launch_menu_app').length === n + 2,
      launchesBefore,
    );
    const opened = (await callsOf('launch_menu_app'))[launchesBefore + 1];
    expect(
      opened.exePath === 'https://cafe.example/happy' && opened.storeUrl === null,
      JSON.stringify(opened),
    );
    expect((await callsOf('track_menu_announcement_click')).at(-1)?.announcementId === 'a1', 'click tracked');
    await page.fill('[data-field="search"]', 'chess');
    await page.waitForFunction(() => document.querySelectorAll('[data-category] [data-app]').length === 1);
    await page.fill('[data-field="search"]', '');
  });

  await step('the station design at 1200 px: wide navigation, no information column', async () => {
    const long = 'Shadowfen Chronicles Rise';
    const menu = {
      ...MENU,
      theme: 'Starport',
      categories: [
        { ...MENU.categories[0], apps: [app('cs2', long, { hero_eligible: true, sort_order: 1 })] },
      ],
    };
    await page.setViewportSize({ width: 1200, height: 720 });
    await emit('client-menu-data', menu);
    await page.waitForSelector('[data-design="starport"] [data-field="hero-title"]');
    const view = await page.evaluate(() => ({
      nav: document.querySelector('.st-nav')?.offsetWidth,
      info: document.querySelector('.st-info')
        ? getComputedStyle(document.querySelector('.st-info')).display
        : 'none',
      long: document.querySelector('[data-field="hero-title"]')?.classList.contains('vd-hero__title--long'),
      cashier: document.querySelectorAll('[data-action="call-cashier"]').length,
      webgl: document.querySelectorAll(
        '[data-design] canvas[data-fx], [data-design] canvas[data-hero-canvas]',
      ).length,
      tier: document.querySelector('[data-design]')?.getAttribute('data-tier'),
    }));
    expect(Math.round(view.nav) === 250, `navigation ${view.nav}`);
    expect(view.info === 'none', `information column ${view.info}`);
    expect(view.long === true, 'a 25-character name takes the long title');
    expect(view.cashier === 1, `one call-cashier button, got ${view.cashier}`);
    expect(view.tier === 'full' || view.webgl === 0, `no WebGL below the full tier (${view.tier})`);
    await shot('6b-session-starport');
    await page.setViewportSize({ width: 1280, height: 720 });
    await emit('client-menu-data', MENU);
    await page.waitForSelector('[data-design="arena"]');
  });

  await step('the desktop panel groups the apps, shows the cost and locks the cashier call', async () => {
    await emit('client-runtime-state', {
      type: 'server_sync',
      kiosk_mode: true,
      session: SESSION,
      display_mode: 'Desktop',
    });
    await page.waitForSelector('[data-panel="desktop"] [data-section="session-card"]');
    await stageSettled();
    await emit('open-orders-total', 250);
    await page.waitForFunction(
      () => document.querySelector('[data-field="cost"]')?.textContent === 'EUR 12.50',
    );
    expect(
      (await page.textContent('[data-field="cost-breakdown"]')) === 'Time EUR 10.00 + Orders EUR 2.50',
      'cost breakdown',
    );
    await page.click('[data-category="games"]');
    await page.waitForSelector('[data-section="apps"] [data-app="cs2"] img');
    await shot('7-session-desktop');
    await page.click('[data-action="call-cashier"]');
    await page.click('[data-action="call-cashier"]', { force: true });
    expect((await callsOf('call_cashier')).length === 1, 'a second press within the minute does nothing');
    expect(await page.isDisabled('[data-action="call-cashier"]'), 'the button is locked');
  });

  await step('the customer logs out after confirming and the lock screen returns', async () => {
    const before = (await callsOf('user_logout')).length;
    await page.click('[data-action="logout"]');
    await page.waitForSelector('[data-dialog="confirm"]');
    await page.waitForTimeout(200);
    await shot('8-session-logout-confirm');
    await page.keyboard.press('Enter');
    await page.waitForFunction((n) => window.__qv_fake.callsOf('user_logout').length === n + 1, before);
    await emit('client-runtime-state', {
      type: 'server_sync',
      kiosk_mode: true,
      session: null,
      display_mode: 'Desktop',
    });
    await page.waitForSelector('[data-page="lock"]');
    await stageSettled();
    expect((await path()) === '/idle', 'lock route');
  });
}
