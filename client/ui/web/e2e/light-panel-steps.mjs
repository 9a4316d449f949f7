// The desktop panel under the cafe's "Light" scheme: the order drawer, the member account, the
// assistant chat and the settings drawer open light too, each overlay with one dim layer.

const LIGHT_MENU = {
  desktop_color_scheme: 'Light',
  enable_ordering: true,
  categories: [
    {
      id: 'games',
      name: 'Games',
      icon: '🎮',
      sort_order: 1,
      apps: [{ id: 'chess', name: 'Chess Arena', visible: true, app_kind: 'game', linux_path: '/opt/chess' }],
    },
  ],
};

export async function lightPanelSteps({ page, step, expect, emit, shot, session }) {
  const memberSession = { ...session, currency: 'EUR', fraction_digits: 2 };
  const backdrops = () =>
    page.$$eval(
      '.fixed.inset-0',
      (els) => els.filter((el) => getComputedStyle(el).backgroundColor !== 'rgba(0, 0, 0, 0)').length,
    );
  const opened = async (action, panel) => {
    await page.click(`[data-action="${action}"]`);
    await page.waitForSelector(`${panel}[data-scheme="light"]`);
    // The slide and the backdrop's fade have ended (endless loops aside).
    await page.waitForFunction(() =>
      document.getAnimations().every((a) => a.effect?.getComputedTiming().iterations === Infinity),
    );
  };

  await step('the desktop panel under "Light" opens its drawers light', async () => {
    await emit('client-menu-data', LIGHT_MENU);
    await page.waitForSelector('[data-panel="desktop"].bg-slate-100');

    await opened('open-order-drawer', '[data-panel="order-drawer"]');
    await page.click('[data-product="2"] [data-action="add-product"]');
    expect((await backdrops()) === 1, `order drawer: one dim layer, got ${await backdrops()}`);
    await shot('2d-light-order-drawer');
    await page.click('[data-panel="order-drawer"] [aria-label="Close"]');
    await page.waitForSelector('[data-panel="order-drawer"]', { state: 'detached' });

    await opened('open-member-account', '[data-panel="member-account"]');
    expect((await backdrops()) === 1, `account: one dim layer, got ${await backdrops()}`);
    const account = await page.$eval('[data-panel="member-account"]', (el) => ({
      position: getComputedStyle(el).position,
      width: el.getBoundingClientRect().width,
      box: el.parentElement.getBoundingClientRect().width,
    }));
    expect(
      account.position !== 'fixed' && account.width === account.box && account.box <= 512,
      `account fills its modal of at most 512 px: ${JSON.stringify(account)}`,
    );
    await shot('2e-light-member-account');
    await page.click('[aria-label="Close panel"]');
    await page.waitForSelector('[data-panel="member-account"]', { state: 'detached' });

    await opened('open-assistant-chat', '[data-panel="assistant-chat"]');
    expect((await backdrops()) === 1, `chat: one dim layer, got ${await backdrops()}`);
    const chat = await page.$eval('[data-panel="assistant-chat"]', (el) => ({
      width: el.getBoundingClientRect().width,
      send: getComputedStyle(el.querySelector('[data-action="send-chat"]')).backgroundColor,
    }));
    expect(chat.width === 1280, `the chat spans the panel: ${chat.width}`);
    expect(chat.send === 'rgb(6, 182, 212)', `the send button takes the panel accent: ${chat.send}`);
    await shot('2f-light-assistant-chat');
    await page.click('[data-panel="assistant-chat"] [aria-label="Close"]');
    await page.waitForSelector('[data-panel="assistant-chat"]', { state: 'detached' });
  });

  await step('without a session and kiosk mode off the settings drawer opens light', async () => {
    await emit('client-runtime-state', {
      type: 'server_sync',
      kiosk_mode: false,
      session: null,
      display_mode: 'Desktop',
    });
    await opened('open-settings', '[data-dialog="settings-drawer"]');
    await shot('2g-light-settings-drawer');
    await page.click('[data-dialog="settings-drawer"] footer button:last-child');
    await page.waitForSelector('[data-dialog="settings-drawer"]', { state: 'detached' });
    await emit('client-runtime-state', {
      type: 'server_sync',
      kiosk_mode: true,
      session: memberSession,
      display_mode: 'Desktop',
    });
    await page.waitForSelector('[data-action="open-member-account"]');
  });
}
