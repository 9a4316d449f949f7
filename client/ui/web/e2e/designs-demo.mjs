// The demo the design screenshots and CPU figures use: a dozen games with generated posters, a
// member session, and the steps that open one design's game page with the fake bridge.

export const THEMES = {
  arena: 'Arena',
  cinema: 'Cinema',
  prism: 'Prism',
  tablet: 'Tablet',
  holodeck: 'HoloDeck',
  starforge: 'Starforge',
  starport: 'Starport',
  neonvice: 'NeonVice',
  obsidian: 'Obsidian',
  mirage: 'Mirage',
  aurora: 'Aurora',
  riptide: 'Riptide',
  voltage: 'Voltage',
  eclipse: 'Eclipse',
};

export const GAMES = [
  ['Nebula Raiders', 'Action', ['Shooter', 'Sci-fi', 'Co-op'], 4.6, 200],
  ['Iron Dominion', 'Strategy', ['Strategy', 'War'], 4.2, 20],
  ['Velocity Rush', 'Racing', ['Racing', 'Arcade'], 4.4, 0],
  ['Shadowfen Chronicles of the Lost Crown', 'RPG', ['RPG', 'Fantasy', 'Open world'], 4.8, 280],
  ['Pixel Kart', 'Racing', ['Racing', 'Family'], 3.9, 50],
  ['Frostline', 'Action', ['Survival'], 4.1, 190],
  ['Arcane Duel', 'Strategy', ['Card', 'Fantasy'], 4.3, 310],
  ['Deep Harbor', 'RPG', ['Adventure'], 4.0, 170],
  ['Titan Fall Zero', 'Action', ['Shooter'], 4.5, 0],
  ['Blockcraft', 'Family', ['Sandbox', 'Family'], 4.7, 100],
  ['Goal Masters', 'Sports', ['Football', 'Sports'], 4.1, 120],
  ['Court Kings', 'Sports', ['Basketball'], 3.8, 30],
];

function poster(name, hue) {
  const words = name.split(' ');
  const lines = [];
  for (const word of words) {
    const lastLine = lines.at(-1);
    if (lastLine && (lastLine + ' ' + word).length <= 12) lines[lines.length - 1] = lastLine + ' ' + word;
    else lines.push(word);
  }
  const text = lines
    .slice(0, 4)
    .map((line, i) => `<text x="24" y="${330 + i * 34}" font-size="30">${line.toUpperCase()}</text>`)
    .join('');
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="300" height="450" viewBox="0 0 300 450">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${hue},70%,45%)"/><stop offset="1" stop-color="hsl(${(hue + 60) % 360},60%,12%)"/></linearGradient></defs>
<rect width="300" height="450" fill="url(#g)"/>
<circle cx="${150 + (hue % 80)}" cy="140" r="90" fill="hsl(${(hue + 180) % 360},80%,60%)" opacity="0.35"/>
<path d="M0 300 L120 200 L200 260 L300 170 L300 450 L0 450Z" fill="#000" opacity="0.35"/>
<g fill="#fff" font-family="sans-serif" font-weight="700">${text}</g></svg>`;
  return 'data:image/svg+xml,' + encodeURIComponent(svg);
}

const CATEGORY_IDS = ['Action', 'Strategy', 'Racing', 'RPG', 'Family', 'Sports'];
const ICONS = { Action: '🔫', Strategy: '♟️', Racing: '🏎️', RPG: '🗡️', Family: '🧸', Sports: '⚽' };
const assets = {};
const categories = CATEGORY_IDS.map((id, c) => ({
  id: id.toLowerCase(),
  name: id,
  icon: ICONS[id],
  sort_order: c,
  apps: GAMES.filter((g) => g[1] === id).map(([name, , genres, rating, hue], i) => {
    const key = name.toLowerCase().replace(/[^a-z]+/g, '-');
    assets[`poster-${key}`] = poster(name, hue);
    return {
      id: key,
      name,
      description: `${name} &amp; friends: a demo description long enough to wrap over two lines in the hero.`,
      exe_path: `/opt/games/${key}`,
      linux_path: `/opt/games/${key}`,
      visible: true,
      pinned: i === 0,
      hero_eligible: true,
      app_kind: 'game',
      sort_order: i,
      poster_asset_id: `poster-${key}`,
      cover_asset_id: `poster-${key}`,
      game_genres: genres,
      game_rating: rating,
    };
  }),
}));

export const MENU = (theme) => ({
  theme,
  announcement: 'Welcome to Demo Cafe &amp; Lounge',
  enable_ordering: true,
  background: { bg_type: 'solid', bg_value: '#101018', overlay_opacity: 40 },
  layout: { show_logout_button: true, poster_ratio: 'ratio2x3' },
  categories,
  announcements: [
    { id: 'a1', title: 'Happy hour', text: 'Two hours for one', type: 'announcement', active: true },
    {
      id: 'a2',
      title: 'New: Nebula Raiders',
      text: 'Now installed on all seats',
      type: 'text',
      active: true,
    },
  ],
  events: [{ id: 'e1', title: 'Friday cup', text: 'Sign up at the desk', active: true, form_fields: [] }],
  persistent_qr: { enabled: true, url: 'https://quorvanta.com/app' },
});

export const SESSION = {
  session_id: 'S-1',
  status: 'Online',
  used_seconds: 2712,
  total_seconds: 7200,
  user_type: 'Member',
  payment_type: 'PrePaid',
  hostname: 'PC-07',
  member: { id: 7, username: 'ayla', display_name: 'Ayla Demir' },
  net_amount: 1250,
  currency: 'EUR',
  fraction_digits: 2,
};

let pngAssets = null;

async function toPng(svgs) {
  const out = {};
  for (const [id, src] of Object.entries(svgs)) {
    const image = new Image();
    image.src = src;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = 600;
    canvas.height = 900;
    canvas.getContext('2d').drawImage(image, 0, 0, 600, 900);
    out[id] = canvas.toDataURL('image/png');
  }
  return out;
}

/** Opens the game page of one design on a fresh page of the served build. */
export async function openDesign(page, url, design) {
  await page.goto(`${url}/`);
  await page.waitForSelector('#stage-root');
  // Real posters are bitmaps: draw the generated pictures into PNG files once.
  if (!pngAssets) pngAssets = await page.evaluate(toPng, assets);
  await page.evaluate(
    ({ menu, assets }) => {
      const f = window.__qv_fake;
      f.convertFileSrc = (p) => p;
      f.platformName = 'linux';
      f.handle('request_client_menu', () => {
        setTimeout(() => f.emit('client-menu-data', menu), 0);
        return null;
      });
      f.handle('check_app_exists', () => true);
      f.handle('get_client_menu_asset', ({ assetId }) => assets[assetId] ?? null);
      for (const cmd of [
        'resolve_app_icon_path',
        'track_menu_announcement_impression',
        'track_menu_event_impression',
      ])
        f.answer(cmd, null);
      f.answer('refresh_open_orders_total', 0);
      f.answer('get_open_orders_total', 0);
    },
    { menu: MENU(THEMES[design]), assets: pngAssets },
  );
  await page.evaluate(
    (session) =>
      window.__qv_fake.emit('client-runtime-state', {
        type: 'server_sync',
        kiosk_mode: true,
        session,
        display_mode: 'Game',
        has_server_admin: true,
        display_name: 'PC-07',
      }),
    SESSION,
  );
  await page.waitForSelector(`[data-design="${design}"]`, { timeout: 15000 });
  await page.evaluate(() =>
    window.__qv_fake.emit('client-runtime-state', {
      type: 'timer_tick',
      elapsed_seconds: 2712,
      clock_hms: '21:37:09',
      clock_unix_ms: Date.UTC(2026, 11, 14, 21, 37, 9),
    }),
  );
}
