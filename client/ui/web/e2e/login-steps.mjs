// The login path end to end: the lock screen's dialog, the card reader, the administrator settings
// and the setup of a first administrator, with the fake bridge playing the engine.

const LOCKED = {
  type: 'server_sync',
  kiosk_mode: true,
  session: null,
  has_server_admin: true,
  display_name: '',
};

const session = (id, name) => ({
  session_id: id,
  start_time: 1700000000,
  last_ping: 1700000100,
  status: 'Online',
  used_seconds: 0,
  total_seconds: 3600,
  remaining_seconds: 3600,
  user_type: 'Member',
  member: { id: 7, username: name, display_name: name },
});

const answer = (ok, reasonKey = null, extra = {}) => ({
  ok,
  reasonKey,
  retryAfterSeconds: null,
  isAdmin: false,
  reservedInMinutes: null,
  ...extra,
});

/** The key code a US keyboard sends for a character of a card UID or separator. */
function codeOf(char) {
  if (/[0-9]/.test(char)) return `Digit${char}`;
  if (/[a-z]/i.test(char)) return `Key${char.toUpperCase()}`;
  return { ':': 'Semicolon', '-': 'Minus', '.': 'Period', ' ': 'Space' }[char];
}

export async function loginSteps({ context, page, step, expect, emit, callsOf, path, stageSettled, shot }) {
  // A card reader's burst, typed through the browser's input layer with the events' own time
  // stamps 10 ms apart, so a busy machine cannot stretch the gaps the reader measures.
  const cdp = await context.newCDPSession(page);
  const cardBurst = async (text) => {
    const start = Date.now() / 1000;
    const keys = [...text].map((char) => ({ key: char, code: codeOf(char), text: char }));
    keys.push({ key: 'Enter', code: 'Enter', text: '\r', windowsVirtualKeyCode: 13 });
    for (const [i, key] of keys.entries()) {
      const timestamp = start + i * 0.01;
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', ...key, timestamp });
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: key.key, code: key.code, timestamp });
    }
  };

  /** Scripts a login command; on success the engine's reports come before the answer, as they do. */
  const scriptLogin = (cmd, result, report) =>
    page.evaluate(
      ([cmd, result, report]) => {
        const fake = window.__qv_fake;
        fake.handle(cmd, () => {
          if (report) {
            fake.emit('ui-command', { Lock: false });
            fake.emit('client-runtime-state', report);
          }
          return result;
        });
      },
      [cmd, result, report],
    );
  const answerCmd = (cmd, value) => page.evaluate(([c, v]) => window.__qv_fake.answer(c, v), [cmd, value]);
  const text = (selector) =>
    page.evaluate((s) => document.querySelector(s)?.textContent?.trim() ?? null, selector);
  const lockAgain = async () => {
    await emit('ui-command', { Lock: true });
    await emit('client-runtime-state', LOCKED);
    await page.waitForSelector('[data-page="lock"]');
    await stageSettled();
    expect((await path()) === '/idle', `lock route, got ${await path()}`);
  };
  const openDialog = async () => {
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-dialog="customer-login"] input[name="username"]:focus');
  };
  const signIn = async (name, password) => {
    await page.keyboard.type(name, { delay: 90 });
    await page.keyboard.press('Enter');
    await page.waitForSelector('input[name="password"]:focus');
    await page.keyboard.type(password, { delay: 90 });
    await page.keyboard.press('Enter');
  };

  await step('the lock screen shows its overlays and the campaign code', async () => {
    expect((await text('[data-overlay="display-name"]')) === 'PC-07', 'the display name shows');
    expect((await text('[data-overlay="brand"]')) === 'Quorvanta Talmiro', 'the brand shows');
    const clock = await text('[data-overlay="clock"]');
    expect(/^\d\d:\d\d$/.test(clock ?? ''), `clock ${clock}`);
    const dark = await page.evaluate(() => {
      const canvas = document.querySelector('[data-qr-variant="idle"] canvas');
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let count = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] < 50) count++;
      return { count, size: canvas.width };
    });
    expect(dark.size === 150 && dark.count > 2000, `the code is drawn: ${JSON.stringify(dark)}`);
    await page.waitForSelector('[data-attract="Standard"].active');
    // A display name from the server is text, never markup.
    await emit('client-runtime-state', { ...LOCKED, display_name: '<img src=x onerror=alert(1)>PC-07' });
    await page.waitForFunction(() =>
      document.querySelector('[data-overlay="display-name"]')?.textContent?.includes('<img'),
    );
    expect((await page.$('[data-overlay="display-name"] img')) === null, 'no element made from the name');
    await emit('client-runtime-state', { ...LOCKED, display_name: 'PC-07' });
  });

  await step('a wrong password shows its text and clears the password', async () => {
    await scriptLogin('user_login', answer(false, 'invalidUsernameOrPassword'));
    await openDialog();
    await signIn('ayla', 'wrong');
    await page.waitForFunction(
      () =>
        document.querySelector('[data-field="login-error"]')?.textContent?.trim() ===
        'Invalid username or password.',
    );
    const fields = await page.evaluate(() => [
      document.querySelector('input[name="username"]').value,
      document.querySelector('input[name="password"]').value,
    ]);
    expect(fields[0] === 'ayla' && fields[1] === '', `fields ${JSON.stringify(fields)}`);
    expect(
      JSON.stringify((await callsOf('user_login')).at(-1)) === '{"username":"ayla","password":"wrong"}',
      'sent',
    );
    await shot('1b-login-error');
  });

  await step('a member logs in by name and password and the route becomes /online', async () => {
    await scriptLogin('user_login', answer(true), {
      ...LOCKED,
      kiosk_mode: false,
      session: session('S-7', 'ayla'),
      display_mode: 'Desktop',
    });
    await page.click('input[name="password"]');
    await page.keyboard.type('right', { delay: 40 });
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-page="session"]');
    await stageSettled();
    expect((await path()) === '/online', `session route, got ${await path()}`);
    expect(
      JSON.stringify((await callsOf('user_login')).at(-1)) === '{"username":"ayla","password":"right"}',
      'sent',
    );
    await shot('1c-member-online');
  });

  await step('a server Logout event returns to the lock screen', async () => {
    await lockAgain();
    expect((await page.$('[data-dialog="customer-login"]')) === null, 'no dialog left open');
  });

  await step(
    'a card read shows a refusal as a toast without opening the dialog, and then logs in',
    async () => {
      await scriptLogin('card_login', answer(false, 'cardNotAssigned'));
      // A card read while the name field has the focus: what the customer typed there stays, none of
      // the card's characters do.
      await openDialog();
      await page.keyboard.type('ay', { delay: 120 });
      await cardBurst('04a1:b2c3');
      await page.waitForSelector('[data-field="card-toast"]');
      const typed = await page.evaluate(() => document.querySelector('input[name="username"]').value);
      expect(typed === 'ay', `the name field keeps only the typed text: ${JSON.stringify(typed)}`);
      expect(await page.$('input[name="username"]:focus'), 'the card Enter did not move the focus');
      expect(
        (await text('[data-field="card-toast"]')) === 'This card has not been given to a member yet.',
        `toast ${await text('[data-field="card-toast"]')}`,
      );
      await page.keyboard.press('Escape');
      await page.waitForSelector('[data-dialog="customer-login"]', { state: 'detached' });
      await cardBurst('04a1:b2c3');
      await page.waitForTimeout(100);
      expect((await page.$('[data-dialog="customer-login"]')) === null, 'the card Enter opens no dialog');
      expect((await callsOf('card_login')).length === 1, 'the same card within 10 s is not sent again');
      expect(JSON.stringify((await callsOf('card_login')).at(-1)) === '{"uid":"04A1B2C3"}', 'normalised UID');
      await shot('1d-card-toast');
      await scriptLogin('card_login', answer(true), {
        ...LOCKED,
        kiosk_mode: false,
        session: session('S-8', 'deniz'),
        display_mode: 'Desktop',
      });
      await cardBurst('99887766');
      await page.waitForSelector('[data-page="session"]');
      await stageSettled();
      expect((await path()) === '/online', `session route, got ${await path()}`);
      expect(JSON.stringify((await callsOf('card_login')).at(-1)) === '{"uid":"99887766"}', 'second card');
      await lockAgain();
    },
  );

  await step('an administrator gets the settings, which never read the protocol password back', async () => {
    await answerCmd('get_client_config', {
      server_host: '10.0.0.2',
      server_tcp_port: 5001,
      auto_discover: false,
      discovered_cafe_id: null,
      hasProtocolPassword: true,
    });
    await answerCmd('save_client_config', null);
    await scriptLogin('user_login', answer(true, null, { isAdmin: true }), {
      ...LOCKED,
      kiosk_mode: false,
      display_mode: 'Desktop',
      display_name: 'PC-07',
    });
    await openDialog();
    await signIn('admin', 'admin-pass');
    await page.waitForSelector('[data-page="admin-settings"]');
    await stageSettled();
    await page.waitForFunction(
      () => document.querySelector('input[name="server-host"]')?.value === '10.0.0.2',
    );
    const key = await page.evaluate(() => {
      const field = document.querySelector('input[name="protocol-password"]');
      return { value: field.value, placeholder: field.placeholder, type: field.type };
    });
    expect(
      key.value === '' && key.placeholder === '••••••••' && key.type === 'password',
      `key field ${JSON.stringify(key)}`,
    );
    await page.click('[data-section="connection"] button:text("Save")');
    await page.waitForFunction(() =>
      document.querySelector('[data-field="connection-message"]')?.textContent?.includes('Settings saved'),
    );
    const saved = (await callsOf('save_client_config')).at(-1).config;
    expect(
      JSON.stringify(saved) === '{"server_host":"10.0.0.2","server_tcp_port":5001,"auto_discover":false}',
      `the save keeps the stored key by leaving it out: ${JSON.stringify(saved)}`,
    );
    await shot('2b-admin-settings');
    await page.click('[data-field="auto-discover"]');
    const discovery = await page.evaluate(() => ({
      host: document.querySelector('input[name="server-host"]').disabled,
      port: document.querySelector('input[name="server-port"]').disabled,
      search: [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Search now'),
    }));
    expect(
      discovery.host && discovery.port && discovery.search,
      `discovery on: ${JSON.stringify(discovery)}`,
    );
    await page.evaluate(() =>
      window.__qv_fake.handle('user_logout', () => {
        window.__qv_fake.emit('ui-command', { Lock: true });
        window.__qv_fake.emit('client-runtime-state', {
          type: 'server_sync',
          kiosk_mode: true,
          session: null,
          has_server_admin: true,
          display_name: '',
        });
        return true;
      }),
    );
    await page.click('button:text("Logout")');
    await page.waitForSelector('[data-page="lock"]');
    await stageSettled();
    expect((await callsOf('user_logout')).length === 1, 'user_logout invoked');
  });

  await step('without any administrator credential the setup dialog comes first', async () => {
    await answerCmd('has_local_admin_credentials', false);
    await answerCmd('setup_local_admin', true);
    await emit('client-runtime-state', { ...LOCKED, has_server_admin: false });
    await page.waitForSelector('[data-dialog="admin-setup"]');
    expect((await page.$('[data-attract]')) === null, 'the setup replaces the attract content');
    await page.fill('input[name="setup-username"]', 'Admin');
    await page.fill('input[name="setup-password"]', 'abc');
    await page.fill('input[name="setup-confirm"]', 'abc ');
    await page.click('[data-dialog="admin-setup"] button');
    await page.waitForFunction(
      () =>
        document.querySelector('[data-field="setup-error"]')?.textContent?.trim() ===
        'Passwords do not match.',
    );
    expect((await callsOf('setup_local_admin')).length === 0, 'a mismatch is not sent');
    await shot('1e-admin-setup');
    await page.fill('input[name="setup-confirm"]', 'abc');
    await page.click('[data-dialog="admin-setup"] button');
    await page.waitForSelector('[data-attract="Standard"]');
    const sent = (await callsOf('setup_local_admin')).at(-1);
    expect(
      JSON.stringify(sent) === '{"username":"Admin","password":"abc","confirmPassword":"abc"}',
      JSON.stringify(sent),
    );
    await emit('client-runtime-state', LOCKED);
  });

  await step(
    'without a session and kiosk mode off, the settings drawer saves only host and port',
    async () => {
      await answerCmd('get_client_config', {
        server_host: 'cafe-server',
        server_tcp_port: 5001,
        auto_discover: true,
        discovered_cafe_id: 'cafe-1',
        hasProtocolPassword: true,
      });
      await emit('client-runtime-state', { ...LOCKED, kiosk_mode: false, display_mode: 'Desktop' });
      await page.waitForSelector('[data-action="open-settings"]');
      await stageSettled();
      await page.click('[data-action="open-settings"]');
      await page.waitForSelector('[data-dialog="settings-drawer"]');
      await page.waitForFunction(
        () =>
          document.querySelector('[data-dialog="settings-drawer"] input[type="text"]')?.value ===
          'cafe-server',
      );
      await page.fill('[data-dialog="settings-drawer"] input[type="number"]', '0');
      await page.click('[data-dialog="settings-drawer"] [data-section="connection"] button');
      await page.waitForFunction(
        () =>
          document.querySelector('[data-field="drawer-message"]')?.textContent?.trim() ===
          'Port must be between 1 and 65535.',
      );
      const before = (await callsOf('save_client_config')).length;
      await page.fill('[data-dialog="settings-drawer"] input[type="number"]', '5002');
      await page.click('[data-dialog="settings-drawer"] [data-section="connection"] button');
      await page.waitForFunction(() =>
        document.querySelector('[data-field="drawer-message"]')?.textContent?.includes('Settings saved'),
      );
      const saves = await callsOf('save_client_config');
      expect(saves.length === before + 1, 'one save after the refused one');
      expect(
        JSON.stringify(saves.at(-1).config) === '{"server_host":"cafe-server","server_tcp_port":5002}',
        `host and port only: ${JSON.stringify(saves.at(-1).config)}`,
      );
      await page.waitForTimeout(300);
      await shot('2c-settings-drawer');
      await page.click('[data-dialog="settings-drawer"] footer button:text("Cancel")');
      await page.waitForSelector('[data-dialog="settings-drawer"]', { state: 'detached' });
      await lockAgain();
    },
  );
}
