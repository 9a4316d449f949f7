// The game page in the designs with something of their own to show, for a member: the QR card of
// riptide and voltage, the balance of a station design, the page's round chat button in the page
// accent, an icon-less card's emoji drawn in colour, and an app card's options menu.

const game = (id, name, extra) => ({
  id,
  name,
  description: '',
  exe_path: `/opt/games/${id}`,
  visible: true,
  hero_eligible: true,
  app_kind: 'game',
  launch_uri: 'steam://run/730',
  sort_order: 0,
  ...extra,
});

const MENU = {
  theme: 'Riptide',
  layout: { show_logout_button: true },
  persistent_qr: { enabled: true, url: 'https://quorvanta.example/app' },
  background: { bg_type: 'solid', bg_value: '#0b1220', overlay_opacity: 0 },
  categories: [
    {
      id: 'games',
      name: 'Games',
      icon: '🎮',
      sort_order: 0,
      apps: [
        game('cs2', 'Counter-Strike 2', {
          game_license_provider_key: 'steam',
          store_app_id: '730',
          pinned: true,
        }),
        game('chess', 'Chess Arena', { sort_order: 1 }),
        game('kart', 'Pixel Kart', { sort_order: 2 }),
      ],
    },
  ],
};

/**
 * Draws an element's text in its own font on a white canvas and counts the pixels of clear colour
 * (channels at least 60 apart); black or grey text has none.
 */
function colouredPixels(element) {
  const style = getComputedStyle(element);
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 64;
  const g = canvas.getContext('2d', { willReadFrequently: true });
  g.fillStyle = '#fff';
  g.fillRect(0, 0, 64, 64);
  g.font = `48px ${style.fontFamily}`;
  g.fillStyle = '#000';
  g.textBaseline = 'middle';
  g.fillText(element.textContent, 4, 32);
  const data = g.getImageData(0, 0, 64, 64).data;
  let count = 0;
  for (let i = 0; i < data.length; i += 4) {
    const channels = [data[i], data[i + 1], data[i + 2]];
    if (Math.max(...channels) - Math.min(...channels) >= 60) count++;
  }
  return count;
}

export async function designSteps({ page, step, expect, emit, callsOf, shot, session }) {
  const showDesign = async (theme, design) => {
    await emit('client-menu-data', { ...MENU, theme });
    await page.waitForSelector(
      `[data-design="${design}"] :is([data-app="chess"], [data-deck-app="chess"], [data-field="hero-title"])`,
    );
  };
  const openQr = async () => {
    await page.click('.vq-qr-embedded__badge');
    await page.waitForSelector('.vq-qr-embedded__tile canvas');
    await page.waitForTimeout(450);
  };
  const qrCards = () => page.$$eval('[data-qr-variant]', (cards) => cards.map((c) => c.dataset.qrVariant));

  await step('riptide and voltage show the QR card once, in their own bars', async () => {
    await page.evaluate((menu) => {
      const fake = window.__qv_fake;
      fake.handle('request_client_menu', () => {
        setTimeout(() => fake.emit('client-menu-data', menu), 0);
        return null;
      });
      fake.answer('check_app_exists', true);
      fake.answer('resolve_app_icon_path', null);
      fake.answer('request_game_license', {
        kind: 'denied',
        provider_key: 'steam',
        reason_code: 'no_free_account',
        allow_user_login_fallback: false,
      });
      for (const cmd of ['track_menu_announcement_impression', 'track_menu_event_impression'])
        fake.answer(cmd, true);
    }, MENU);
    await emit('client-runtime-state', {
      type: 'server_sync',
      kiosk_mode: true,
      session: { ...session, currency: 'EUR', fraction_digits: 2, hostname: 'PC-07' },
      display_mode: 'Game',
    });
    await page.waitForSelector('[data-design="riptide"] [data-app="chess"]');
    await openQr();
    expect(JSON.stringify(await qrCards()) === '["embedded"]', `riptide QR ${await qrCards()}`);
    await shot('6c-session-riptide-qr');
    await showDesign('Voltage', 'voltage');
    await openQr();
    expect(JSON.stringify(await qrCards()) === '["embedded"]', `voltage QR ${await qrCards()}`);
    await shot('6d-session-voltage-qr');
  });

  await step("a station design shows the member's balance", async () => {
    await showDesign('Starport', 'starport');
    await page.waitForFunction(() =>
      document.querySelector('[data-section="session-card"]')?.textContent.includes('Balance: EUR 12.50'),
    );
    expect((await callsOf('get_member_dashboard')).length > 0, 'the dashboard is loaded');
    await page.waitForTimeout(300);
    await shot('6e-session-starport-balance');
  });

  await step('the round chat button and the chat take the page accent', async () => {
    await showDesign('CrimsonPulse', 'arena');
    const button = '[data-action="ai-chat"]';
    const colour = await page.$eval(button, (el) => getComputedStyle(el).backgroundColor);
    expect(colour === 'rgb(251, 113, 133)', `chat button ${colour}`);
    await shot('6g-session-arena-chat-button');
    await page.click(button);
    // The consent card, or the composer where consent was given in this session.
    const action = '[data-panel="assistant-chat"] :is([data-action="consent"], [data-action="send-chat"])';
    await page.waitForSelector(action);
    const inChat = await page.$eval(action, (el) => getComputedStyle(el).backgroundColor);
    expect(inChat === 'rgb(251, 113, 133)', `chat action ${inChat}`);
    await shot('6h-session-arena-chat');
    // The dimmed backdrop beside the drawer closes it.
    await page.click('button.fixed.inset-0[aria-label="Close"]', { position: { x: 20, y: 20 } });
    await page.waitForSelector('[data-panel="assistant-chat"]', { state: 'detached' });
  });

  await step("a card without an icon shows its category's emoji in colour", async () => {
    await showDesign('CrimsonPulse', 'arena');
    // Without a colour emoji font the machine draws an empty box in the text's grey.
    const glyph = '[data-design="arena"] [data-app="chess"] .vd-card__icon span';
    const shown = await page.textContent(glyph);
    expect(shown === '🎮', `icon-less card ${shown}`);
    const coloured = await page.$eval(glyph, colouredPixels);
    expect(coloured >= 20, `the emoji has ${coloured} coloured pixels`);
  });

  await step("an app card's options launch a lent game with the customer's own account", async () => {
    await showDesign('HoloDeck', 'holodeck');
    const before = (await callsOf('request_game_license')).length;
    const options = '[data-design="holodeck"] .vd-grid [data-action="app-options"]';
    expect((await page.$$(options)).length === 1, 'only the lent game has options');
    await page.click(options);
    await page.waitForSelector('[data-menu="app-options"]');
    await shot('6f-session-app-options');
    await page.click('[data-menu="app-options"] [data-action="launch-own-account"]');
    await page.waitForFunction(
      (n) => window.__qv_fake.callsOf('request_game_license').length === n + 1,
      before,
    );
    const request = (await callsOf('request_game_license')).at(-1);
    expect(
      request.preferOwnLogin === true && request.menuAppId === 'cs2' && request.providerKey === 'steam',
      `request ${JSON.stringify(request)}`,
    );
    expect((await page.$$('[data-menu="app-options"]')).length === 0, 'the menu closes');
    await page.keyboard.press('Escape');
    await emit('client-runtime-state', {
      type: 'server_sync',
      kiosk_mode: true,
      session: { ...session, currency: 'EUR', fraction_digits: 2 },
      display_mode: 'Desktop',
    });
    await page.waitForSelector('[data-panel="desktop"]');
  });
}
