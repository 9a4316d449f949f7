// The session's panels end to end: the order drawer with a member's wallet, the member account and
// the assistant chat with a Markdown answer, with the fake bridge playing the engine and the server.

const PRODUCTS = [
  { id: 1, name: 'Cola 0.33 l', sale_price: 250, vat: 19, category: 'Drinks', barcode: '4001' },
  { id: 2, name: 'Cheese toast', sale_price: 450, category: 'Food', barcode: '9002', description: 'warm' },
  { id: 3, name: 'Water', sale_price: 150, vat: 7, category: 'Drinks', barcode: '4003' },
  { id: 4, name: 'Energy drink', sale_price: 320, category: 'Drinks', barcode: '4004' },
];

const ledger = Array.from({ length: 25 }, (_, i) => ({
  purchase_id: i + 1,
  name: `Top-up ${i + 1}`,
  payment_minor: 1000 + i,
  currency: 'EUR',
  purchased_at: 1700000000 + i * 3600,
  status: i % 3 === 0 ? 'Refunded' : 'Active',
}));

const DASHBOARD = {
  profile: {
    username: 'ayla',
    display_name: 'Ayla Demir',
    email: 'ayla@example.org',
    tier: 'Gold',
    cloud_linked: false,
  },
  summary: {
    currency: 'EUR',
    wallet_paid_minor: 1000,
    wallet_bonus_minor: 250,
    wallet_manual_minor: 0,
    wallet_total_minor: 1250,
    time_paid_minutes: 125,
    time_bonus_minutes: 45,
    time_total_minutes: 170,
    balance_minor: 1250,
    debt_minor: 0,
    receivable_minor: 0,
    loyalty_points: 320,
  },
  purchase_options: [
    { purchase_id: 1, package_name: 'Night pack', purchased_at: 1700000000, status: 'Expired' },
  ],
  transaction_ledger: ledger,
  session_usage_history: [
    { session_id: 'S-0999', source: 'Member', billed_minutes: 125, started_at: 1699990000 },
  ],
};

const ANSWER = [
  'Here is **what I found**:',
  '',
  '| Game | Players |',
  '|---|---|',
  '| Chess | 2 |',
  '',
  '- one',
  '- two',
  '',
  'More at [the guide](https://example.org/guide). <script>window.__pwned = 1</script>',
  '<img src=x onerror="window.__pwned = 2">',
].join('\n');

export async function sessionPanelSteps({ page, step, expect, emit, callsOf, shot, session }) {
  await page.evaluate(
    ([products, dashboard, answer]) => {
      const fake = window.__qv_fake;
      fake.answer('get_products', products);
      fake.answer('get_product_photos', [
        { product_id: 2, asset_id: 'photo-2', checksum: 'abc' },
        { product_id: 1, asset_id: 'photo-1', checksum: 'def' },
      ]);
      fake.answer('get_client_menu_asset', null);
      fake.answer('get_member_dashboard', dashboard);
      fake.answer('place_order', { id: 501 });
      fake.answer('member_claim_start', { code: 'QX7KM2PA9Z', qr_payload: 'x', expires_in: 600 });
      fake.answer('set_member_username', true);
      fake.answer('get_ai_chat_info', {
        enabled: true,
        price_minor: 50,
        currency: 'EUR',
        balance_minor: 1200,
      });
      fake.answer('export_ai_chat_transcript', true);
      fake.answer('launch_menu_app', 'store');
      fake.handle('send_ai_chat_message', (args) => {
        setTimeout(
          () =>
            fake.emit('ai-chat-reply', {
              request_id: args.requestId,
              text: answer,
              charged_minor: 50,
              balance_minor: 1150,
              tokens_in: 20,
              tokens_out: 80,
            }),
          100,
        );
        return null;
      });
    },
    [PRODUCTS, DASHBOARD, ANSWER],
  );
  await emit('client-runtime-state', {
    type: 'server_sync',
    kiosk_mode: true,
    session: { ...session, currency: 'EUR', fraction_digits: 2 },
    display_mode: 'Desktop',
  });
  await emit('open-orders-total', 300);
  // The server tells the session that the assistant is offered.
  await emit('ai-chat-info', { enabled: true, price_minor: 50, currency: 'EUR', balance_minor: 1200 });

  const text = (selector) => page.$eval(selector, (el) => el.textContent.trim());
  const clickText = (label) => page.getByRole('button', { name: label, exact: true }).first().click();

  await step('the order drawer shows the wallet, orders and closes', async () => {
    await page.click('[data-action="open-order-drawer"]');
    await page.waitForSelector('[data-panel="order-drawer"] [data-product="4"]');
    const order = await page.$$eval('[data-product]', (cards) => cards.map((c) => c.dataset.product));
    expect(order.join() === '1,2,3,4', `photo products first, got ${order}`);
    const placeholders = await page.$$eval('[data-product]', (cards) =>
      cards.map((c) => c.textContent.includes('No photo')),
    );
    expect(placeholders.join() === 'true,true,false,false', `photo placeholders ${placeholders}`);
    await page.fill('[data-panel="order-drawer"] input[type="search"]', '9002');
    await page.waitForFunction(() => document.querySelectorAll('[data-product]').length === 1);
    await page.click('[aria-label="Clear search"]');
    for (const id of [3, 2]) await page.click(`[data-product="${id}"] [data-action="add-product"]`);
    expect(
      (await text('[data-field="total"]')) === 'EUR 6.00',
      `total ${await text('[data-field="total"]')}`,
    );
    const wallet = await page.$$eval('[data-field="wallet"] dd', (dd) => dd.map((d) => d.textContent.trim()));
    expect(wallet.join('|') === 'EUR 10.00|-EUR 3.00|EUR 7.00', `wallet ${wallet.join('|')}`);
    await shot('2a-order-drawer');
    await page.click('[data-product="1"] [data-action="add-product"]');
    await page.waitForSelector('[data-field="order-error"]');
    expect(await page.isDisabled('[data-action="confirm-order"]'), 'a cart above the wallet is blocked');
    await page.click('[data-line="1"] [data-action="less"]');
    await page.waitForSelector('[data-line="1"]', { state: 'detached' });
    expect((await text('[data-field="total"]')) === 'EUR 6.00', 'the removed line leaves the total');
    await page.fill('[data-panel="order-drawer"] textarea', '  table 4  ');
    await page.click('[data-action="confirm-order"]');
    await page.waitForSelector('[data-panel="order-drawer"]', { state: 'detached' });
    const placed = (await callsOf('place_order')).at(-1);
    expect(
      JSON.stringify(placed) ===
        JSON.stringify({
          items: [
            { product_id: 2, product_name: 'Cheese toast', unit_price: 450, qty: 1, vat_rate: 0 },
            { product_id: 3, product_name: 'Water', unit_price: 150, qty: 1, vat_rate: 7 },
          ],
          note: 'table 4',
        }),
      `place_order ${JSON.stringify(placed)}`,
    );
  });

  await step('the member account shows its tabs, history and link code', async () => {
    await page.click('[data-action="open-member-account"]');
    await page.waitForSelector('[data-panel="member-account"] [data-tab="overview"]');
    expect((await text('[data-field="member-name"]')) === 'Ayla Demir', 'display name from the dashboard');
    expect((await text('[data-field="wallet-total"]')) === '12.50 EUR', `wallet total`);
    expect((await text('[data-field="time-total"]')) === '2h 50m', `time total`);
    await page.click('[data-tab="history"]');
    expect((await page.$$('[data-row="ledger"]')).length === 20, 'the first 20 ledger lines');
    await page.click('[data-tab="account"]');
    await page.fill('input[name="member-username"]', '  Ayla.D ');
    await page.click('[data-action="update-username"]');
    await page.waitForSelector('[data-field="account-message"]');
    expect((await callsOf('set_member_username')).at(-1).username === 'ayla.d', 'trimmed, lower case');
    await clickText('Show link code');
    await page.waitForSelector('[data-field="link-code"][data-state="ready"] canvas');
    expect((await text('[data-field="code"]')) === 'QX7K M2PA 9Z', 'grouped code');
    await shot('2b-member-account');
    await page.click('[aria-label="Close panel"]');
    await page.waitForSelector('[data-panel="member-account"]', { state: 'detached' });
  });

  await step('the assistant answers in sanitised Markdown, links open outside', async () => {
    await page.click('[data-action="open-assistant-chat"]');
    await page.waitForSelector('[data-panel="assistant-chat"] [data-field="consent"]');
    await page.click('[data-action="consent"]');
    const input = page.locator('textarea[name="chat-input"]');
    await input.click();
    await page.keyboard.type('Which games');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('for two?');
    expect((await input.inputValue()) === 'Which games\nfor two?', 'Shift+Enter adds a line');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-field="answer"] table');
    const sent = (await callsOf('send_ai_chat_message')).at(-1);
    expect(
      sent.text === 'Which games\nfor two?' && sent.history.length === 0,
      `sent ${JSON.stringify(sent)}`,
    );
    const answer = await page.$eval('[data-field="answer"]', (el) => ({
      strong: el.querySelectorAll('strong').length,
      scripts: el.querySelectorAll('script, img').length,
      link: el.querySelector('a')?.getAttribute('rel'),
    }));
    expect(answer.strong === 1 && answer.scripts === 0, `answer ${JSON.stringify(answer)}`);
    expect(answer.link === 'noopener noreferrer', 'links without opener');
    expect((await page.evaluate(() => window.__pwned)) === undefined, 'no answer script ran');
    const balance = await text('[data-panel="assistant-chat"] [data-field="balance"]');
    expect(balance.includes('11.50 EUR'), `balance from the reply: ${balance}`);
    expect(
      (await text('[data-panel="assistant-chat"] [data-field="spent"]')) === 'Total: 0.50 EUR',
      'the conversation cost',
    );
    const before = page.url();
    await page.click('[data-field="answer"] a');
    await page.waitForFunction(() => window.__qv_fake.callsOf('launch_menu_app').length > 0);
    const launch = (await callsOf('launch_menu_app')).at(-1);
    expect(launch.storeUrl === 'https://example.org/guide', `launch ${JSON.stringify(launch)}`);
    expect(page.url() === before && page.context().pages().length === 1, 'no navigation, no new window');
    await shot('2c-assistant-chat');
    await page.click('[data-action="download-chat"]');
    await page.waitForFunction(() => window.__qv_fake.callsOf('export_ai_chat_transcript').length > 0);
    const contents = (await callsOf('export_ai_chat_transcript')).at(-1).contents;
    expect(
      contents.startsWith('**You:**\n\nWhich games\nfor two?\n\n---\n\n**AI Assistant:**'),
      'transcript',
    );
    await page.click('[data-panel="assistant-chat"] [aria-label="Close"]');
    await page.waitForSelector('[data-panel="assistant-chat"]', { state: 'detached' });
  });
}
