// The lock screen's attract modes and the two ways in without a password, end to end: the idle
// settings switch the mode (the slideshow plays local images, the Gamer mode shows the games' art),
// the member QR code is approved, and a guest request is refused by the cashier.

/** Draws a test card in the page and answers it as a data URL (the fake bridge serves it as a local file). */
const picture = (page, colour, label) =>
  page.evaluate(
    ([colour, label]) => {
      const canvas = document.createElement('canvas');
      canvas.width = 640;
      canvas.height = 360;
      const g = canvas.getContext('2d');
      g.fillStyle = colour;
      g.fillRect(0, 0, 640, 360);
      g.fillStyle = '#ffffff';
      g.font = 'bold 64px sans-serif';
      g.fillText(label, 40, 200);
      return canvas.toDataURL('image/png');
    },
    [colour, label],
  );

export async function attractSteps({ page, step, expect, emit, callsOf, shot }) {
  const answerCmd = (cmd, value) => page.evaluate(([c, v]) => window.__qv_fake.answer(c, v), [cmd, value]);
  const attractMode = () =>
    page.evaluate(() => document.querySelector('[data-page="lock"]')?.dataset.attractMode);
  // Local files reach the page as their own addresses here.
  await page.evaluate(() => (window.__qv_fake.convertFileSrc = (path) => path));

  await step('the idle settings switch the mode: the slideshow plays the local images in turn', async () => {
    const one = await picture(page, '#7c3aed', 'Slide one');
    const two = await picture(page, '#0891b2', 'Slide two');
    await answerCmd('sync_idle_screen_assets', [
      { assetId: 'img-1', localPath: one },
      { assetId: 'img-2', localPath: two },
    ]);
    const item = (id, asset) => ({
      id,
      asset_id: asset,
      mime: 'image/png',
      duration_secs: 1,
      transition: 'Slide',
      transition_duration_ms: 400,
      object_fit: 'Contain',
    });
    await emit('client-menu-data', {
      idle_screen: {
        enabled: true,
        mode: 'Media',
        items: [item('a', 'img-1'), item('b', 'img-2'), item('c', 'missing')],
      },
    });
    await page.waitForFunction(
      () => document.querySelector('[data-page="lock"]')?.dataset.attractMode === 'Media',
    );
    const top = () =>
      page.evaluate(
        () =>
          [...document.querySelectorAll('[data-slot]')].find((slot) => slot.style.zIndex === '2')?.dataset
            .item,
      );
    await page.waitForFunction(() => document.querySelector('[data-slot="0"] img')?.complete);
    expect((await top()) === 'a', `first item on top, got ${await top()}`);
    await shot('5a-attract-media');
    await page.waitForFunction(
      () =>
        [...document.querySelectorAll('[data-slot]')].find((slot) => slot.style.zIndex === '2')?.dataset
          .item === 'b',
      undefined,
      { timeout: 5000 },
    );
    await page.waitForFunction(
      () =>
        [...document.querySelectorAll('[data-slot]')].find((slot) => slot.style.zIndex === '2')?.dataset
          .item === 'a',
      undefined,
      { timeout: 5000 },
    );
    // The same mode without any synced file falls back to the Standard scene.
    await answerCmd('sync_idle_screen_assets', []);
    await emit('client-menu-data', {
      idle_screen: { enabled: true, mode: 'Media', items: [item('z', 'gone')] },
    });
    await page.waitForFunction(
      () => document.querySelector('[data-page="lock"]')?.dataset.attractMode === 'Standard',
    );
  });

  await step('the Gamer mode shows each game over its art with its facts', async () => {
    const cover = await picture(page, '#1e293b', 'Cover');
    const poster = await picture(page, '#b45309', 'Poster');
    await page.evaluate(
      ([cover, poster]) =>
        window.__qv_fake.handle('get_client_menu_asset', ({ assetId }) =>
          assetId === 'c1' ? cover : poster,
        ),
      [cover, poster],
    );
    const app = (id, name) => ({
      id,
      name,
      visible: true,
      description: `${name} is a game about testing the lock screen.`,
      game_genres: ['Action', 'Racing', 'Puzzle', 'Extra'],
      game_rating: 87,
      game_release_year: 2024,
      cover_asset_id: 'c1',
      poster_asset_id: 'p1',
    });
    await emit('client-menu-data', {
      idle_screen: { enabled: true, mode: 'Gamer', gamer: { poster_frame: 'Gold', poster_tilt: 'Right' } },
      categories: [{ apps: [app(1, 'Night Drive'), app(2, 'Stone Garden')] }],
    });
    // The poster is drawn with WebGL here, and on a canvas of its own without it.
    await page.waitForSelector('[data-attract="Gamer"][data-renderer] [data-game][data-poster]');
    expect((await attractMode()) === 'Gamer', `mode ${await attractMode()}`);
    const facts = await page.evaluate(
      () => document.querySelector('[data-attract="Gamer"] [data-game]')?.textContent,
    );
    expect(facts.includes('★ 8.7') && facts.includes('2024') && !facts.includes('Extra'), `facts: ${facts}`);
    await page.waitForTimeout(1600);
    await shot('5b-attract-gamer');
  });

  await step('a member scanning the QR code is logged in once the phone approves', async () => {
    await emit('client-menu-data', { idle_screen: { enabled: true, mode: 'Standard' } });
    await answerCmd('member_qr_start', { poll_token: 'tok 1', expires_in: 120, qr_payload: 'unused' });
    await answerCmd('member_qr_poll', 'Waiting');
    await answerCmd('get_guest_login_options', {
      enabled: true,
      options: [
        { minutes: 30, amount: 1250 },
        { minutes: 60, amount: 2000 },
        { minutes: 120, amount: 3500 },
      ],
      currency: 'TL',
      fraction_digits: 2,
    });
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-panel="member-qr"][data-state="qr"] canvas');
    const dark = await page.evaluate(() => {
      const canvas = document.querySelector('[data-panel="member-qr"] canvas');
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let count = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] < 50) count++;
      return { count, size: canvas.width };
    });
    expect(dark.size === 280 && dark.count > 5000, `the code is drawn: ${JSON.stringify(dark)}`);
    const width = await page.evaluate(
      () =>
        document.querySelector('[data-dialog="customer-login"] [role="dialog"]').getBoundingClientRect()
          .width,
    );
    expect(width === 820, `dialog width ${width}`);
    await page.waitForTimeout(300);
    await shot('5c-member-qr');
    await answerCmd('member_qr_poll', 'Approved');
    await page.waitForSelector('[data-panel="member-qr"][data-state="approved"]', { timeout: 8000 });
    const polls = await callsOf('member_qr_poll');
    expect(polls.at(-1).pollToken === 'tok 1', `polled ${JSON.stringify(polls.at(-1))}`);
  });

  await step('a guest request is sent and the cashier refusal is shown with its reason', async () => {
    await answerCmd('send_guest_login_request', null);
    await answerCmd('cancel_guest_login_request', null);
    await page.click('[data-action="guest-request"]');
    await page.waitForSelector('[data-panel="guest-request"][data-state="select"]');
    const prices = await page.evaluate(() =>
      [...document.querySelectorAll('[data-panel="guest-request"] [data-minutes]')].map((b) =>
        b.textContent.trim(),
      ),
    );
    expect(prices[0].startsWith('TL12.50'), `prices ${JSON.stringify(prices)}`);
    await page.click('[data-panel="guest-request"] [data-minutes="60"]');
    await shot('5d-guest-select');
    await page.click('[data-panel="guest-request"] button:text("Send request")');
    await page.waitForSelector('[data-panel="guest-request"][data-state="waiting"]');
    const sent = (await callsOf('send_guest_login_request')).at(-1);
    expect(JSON.stringify(sent) === '{"minutes":60,"quotedAmount":2000}', `sent ${JSON.stringify(sent)}`);
    await emit('client://login-request-rejected', '  No free seats right now  ');
    await page.waitForSelector('[data-panel="guest-request"][data-state="rejected"]');
    const reason = await page.evaluate(() =>
      document.querySelector('[data-field="guest-reason"]').textContent.trim(),
    );
    expect(reason === 'No free seats right now', `reason ${reason}`);
    await shot('5e-guest-rejected');
    await page.click('[data-panel="guest-request"] button:text("Close")');
    await page.waitForSelector('[data-panel="guest-request"]', { state: 'detached' });
    await page.click('[data-dialog="customer-login"] button:text("Cancel")');
    await page.waitForSelector('[data-dialog="customer-login"]', { state: 'detached' });
  });
}
