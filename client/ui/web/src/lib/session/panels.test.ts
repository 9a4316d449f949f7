// The panels in a page: what they keep while the session record ticks, and how often they ask.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { getBridge } from '../bridge';
import type { FakeBridge } from '../bridge-fake';
import { applyInitialLocale } from '../i18n.svelte';
import { aiChatStore } from '../stores/aiChat.svelte';
import { clientStore } from '../stores/client.svelte';
import AssistantChatPanel from './AssistantChatPanel.svelte';
import EventParticipationModal from './EventParticipationModal.svelte';
import MemberAccountPanel from './MemberAccountPanel.svelte';
import OrderDrawer from './OrderDrawer.svelte';

const bridge = getBridge() as FakeBridge;
const SESSION = {
  session_id: 'S-1',
  status: 'Online',
  user_type: 'Member',
  member: { id: 7, username: 'ayla', display_name: 'Ayla' },
  currency: 'EUR',
  fraction_digits: 2,
  total_seconds: 3600,
};
let mounted: ReturnType<typeof mount> | null = null;

const $ = <T extends Element>(selector: string) => document.querySelector<T>(selector);
const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  flushSync();
};

beforeAll(async () => {
  await applyInitialLocale('en');
});
beforeEach(() => {
  bridge.calls.length = 0;
  clientStore.serverSession = SESSION;
  bridge.answer('get_products', [{ id: 1, name: 'Cola', sale_price: 250 }]);
  bridge.answer('get_product_photos', []);
  bridge.answer('get_member_dashboard', {
    profile: { username: 'ayla', display_name: 'Ayla D' },
    summary: { wallet_paid_minor: 1000 },
  });
  bridge.answer('set_member_username', true);
  bridge.answer('get_ai_chat_info', { enabled: true, price_minor: 50, currency: 'EUR', balance_minor: 500 });
});
afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  clientStore.serverSession = null;
});

describe('the order drawer', () => {
  it('keeps the cart while the session time ticks, and rebuilds only on opening', async () => {
    mounted = mount(OrderDrawer, { target: document.body, props: { open: true, onclose: () => {} } });
    await settle();
    $<HTMLButtonElement>('[data-action="add-product"]')!.click();
    flushSync();
    clientStore.applyRuntimeTick(10, '12:00:10', 1700000010000);
    clientStore.applyRuntimeTick(11, '12:00:11', 1700000011000);
    await settle();
    expect($('[data-field="total"]')?.textContent).toBe('EUR 2.50');
    expect(bridge.callsOf('get_products')).toHaveLength(1);
  });

  it('fetches the wallet again when the open orders change', async () => {
    mounted = mount(OrderDrawer, { target: document.body, props: { open: true, onclose: () => {} } });
    await settle();
    expect(bridge.callsOf('get_member_dashboard')).toHaveLength(1);
    clientStore.handleOpenOrdersTotal(300);
    await settle();
    expect(bridge.callsOf('get_member_dashboard')).toHaveLength(2);
    expect($('[data-field="available"]')?.textContent?.trim()).toBe('EUR 7.00');
  });

  it('logs a failed product photo with its own line and keeps the placeholder', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.answer('get_product_photos', [{ product_id: 1, asset_id: 'p-1', checksum: 'c' }]);
    bridge.fail('get_client_menu_asset', 'offline');
    mounted = mount(OrderDrawer, { target: document.body, props: { open: true, onclose: () => {} } });
    await settle();
    expect(error).toHaveBeenCalledWith('Failed to resolve product photo:', 'offline');
    expect($('[data-product="1"]')?.textContent).toContain('No photo');
  });

  it('shows a product id the server repeats once, in either group and in the cart', async () => {
    const errors = vi.spyOn(console, 'error');
    bridge.answer('get_products', [
      { id: 1, name: 'Cola', sale_price: 250 },
      { id: 2, name: 'Toast', sale_price: 400 },
      { id: 1, name: 'Cola again', sale_price: 900 },
      { id: 2, name: 'Toast again', sale_price: 900 },
    ]);
    bridge.answer('get_product_photos', [{ product_id: 2, asset_id: 'p-2', checksum: 'c' }]);
    bridge.answer('get_client_menu_asset', '/cache/p-2.png');
    mounted = mount(OrderDrawer, { target: document.body, props: { open: true, onclose: () => {} } });
    await settle();
    const cards = [...document.querySelectorAll('[data-product]')];
    expect(cards.map((card) => card.getAttribute('data-product'))).toEqual(['2', '1']);
    expect(cards.map((card) => card.querySelector('[data-field="price"]')?.textContent)).toEqual([
      'EUR 4.00',
      'EUR 2.50',
    ]);
    for (const card of cards) card.querySelector<HTMLButtonElement>('[data-action="add-product"]')!.click();
    flushSync();
    expect(document.querySelectorAll('[data-field="cart"] [data-line]')).toHaveLength(2);
    expect($('[data-field="total"]')?.textContent).toBe('EUR 6.50');
    expect(errors).not.toHaveBeenCalled();
  });
});

describe('the event participation form', () => {
  it('shows every field with an id and a label, one the server repeats included', async () => {
    const errors = vi.spyOn(console, 'error');
    bridge.answer('submit_menu_event_participation', 'sub-1');
    const event = {
      id: 'e-1',
      title: 'Cup',
      active: true,
      form_fields: [
        { id: 'full_name', label: 'Name', required: true },
        { id: 'team', label: 'Team' },
        { id: ' ', label: 'Blank id' },
        { id: 'team', label: 'Team, again' },
      ],
    };
    const submitted = vi.fn();
    mounted = mount(EventParticipationModal, {
      target: document.body,
      props: { event, onclose: () => {}, onsubmitted: submitted },
    });
    flushSync();
    const labels = [...document.querySelectorAll('[data-dialog="event"] label span')];
    expect(labels.map((label) => label.textContent)).toEqual(['Full name *', 'Team', 'Team, again']);
    const inputs = [...document.querySelectorAll<HTMLInputElement>('[data-dialog="event"] input')];
    for (const [input, value] of [
      [inputs[0], 'Ayla'],
      [inputs[1], 'Blue'],
    ] as const) {
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
    $<HTMLFormElement>('[data-dialog="event"] form')!.requestSubmit();
    await settle();
    expect(submitted).toHaveBeenCalledOnce();
    expect(bridge.callsOf('submit_menu_event_participation').at(-1)).toMatchObject({
      eventId: 'e-1',
      fullName: 'Ayla',
    });
    expect(errors).not.toHaveBeenCalled();
  });

  it('treats field ids that name built-in properties as plain ids', async () => {
    const errors = vi.spyOn(console, 'error');
    bridge.answer('submit_menu_event_participation', 'sub-2');
    const ids = ['constructor', 'toString', '__proto__', 'hasOwnProperty', 'valueOf'];
    const event = {
      id: 'e-2',
      title: 'Quiz',
      active: true,
      form_fields: ids.map((id, i) => ({ id, label: `Field ${i}`, required: i === 0 || i === 1 })),
    };
    const submitted = vi.fn();
    mounted = mount(EventParticipationModal, {
      target: document.body,
      props: { event, onclose: () => {}, onsubmitted: submitted },
    });
    flushSync();
    const labels = [...document.querySelectorAll('[data-dialog="event"] label span')];
    expect(labels.map((label) => label.textContent)).toEqual([
      'Field 0 *',
      'Field 1 *',
      'Field 2',
      'Field 3',
      'Field 4',
    ]);
    const inputs = [...document.querySelectorAll<HTMLInputElement>('[data-dialog="event"] input')];
    expect(inputs.map((input) => input.value)).toEqual(['', '', '', '', '']);
    const form = $<HTMLFormElement>('[data-dialog="event"] form')!;
    const alert = () => $('[data-dialog="event"] [role="alert"]')?.textContent;
    const type = (input: HTMLInputElement, value: string) => {
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    };

    // Each required field empty in turn stops the send with the plain required error.
    for (const [first, second] of [
      ['', ''],
      ['Ayla', ' '],
    ]) {
      type(inputs[0], first);
      type(inputs[1], second);
      form.requestSubmit();
      await settle();
      expect(alert()).toBe('This field is required.');
    }
    expect(bridge.callsOf('submit_menu_event_participation')).toHaveLength(0);

    type(inputs[1], ' Blue ');
    type(inputs[2], 'Wolves');
    form.requestSubmit();
    await settle();
    expect(submitted).toHaveBeenCalledOnce();
    expect(bridge.callsOf('submit_menu_event_participation')).toEqual([
      {
        eventId: 'e-2',
        fields: [
          { field_id: 'constructor', label: 'Field 0', value: 'Ayla' },
          { field_id: 'toString', label: 'Field 1', value: 'Blue' },
          { field_id: '__proto__', label: 'Field 2', value: 'Wolves' },
        ],
        fullName: null,
        phone: null,
        email: null,
      },
    ]);
    expect(errors).not.toHaveBeenCalled();
  });
});

describe('the member account panel', () => {
  it('keeps the account message after a username change updates the session', async () => {
    mounted = mount(MemberAccountPanel, { target: document.body, props: { open: true, onclose: () => {} } });
    await settle();
    $<HTMLButtonElement>('[data-tab="account"]')!.click();
    flushSync();
    const field = $<HTMLInputElement>('input[name="member-username"]')!;
    field.value = ' Ayla.New ';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    $<HTMLButtonElement>('[data-action="update-username"]')!.click();
    await settle();
    expect(clientStore.serverSession?.member?.username).toBe('ayla.new');
    expect($('[data-field="account-message"]')?.textContent?.trim()).toBe('Your username has been changed.');
    expect(bridge.callsOf('get_member_dashboard')).toHaveLength(1);
  });

  it('offers a retry when the dashboard cannot be loaded', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.fail('get_member_dashboard', 'notConnected');
    mounted = mount(MemberAccountPanel, { target: document.body, props: { open: true, onclose: () => {} } });
    await settle();
    expect(document.body.textContent).toContain('Member data could not be loaded.');
  });
});

describe('the assistant chat panel', () => {
  it('asks for the chat information once per opening', async () => {
    mounted = mount(AssistantChatPanel, { target: document.body, props: { open: true, onclose: () => {} } });
    await settle();
    clientStore.applyRuntimeTick(10, '12:00:10', 1700000010000);
    await settle();
    expect(bridge.callsOf('get_ai_chat_info')).toHaveLength(1);
    expect(aiChatStore.sessionKey).toBe('S-1');
  });

  it('shows only the consent card until the customer consents, then the header and the balance', async () => {
    aiChatStore.consented = false;
    const onclose = vi.fn();
    mounted = mount(AssistantChatPanel, { target: document.body, props: { open: true, onclose } });
    await settle();
    const panel = $('[data-panel="assistant-chat"]')!;
    expect([...panel.children].map((el) => el.getAttribute('data-field'))).toEqual(['consent']);
    expect(panel.textContent).not.toContain('Balance');

    $<HTMLButtonElement>('[data-action="consent"]')!.click();
    await settle();
    expect($('[data-field="consent"]')).toBeNull();
    expect(panel.querySelector('header')?.textContent).toContain('AI Assistant');
    expect($('[data-field="balance"]')?.textContent).toContain('5.00 EUR');
    expect(onclose).not.toHaveBeenCalled();
  });

  it('opens links of an answer through the launch path, and only web pages', async () => {
    bridge.answer('launch_menu_app', 'store');
    aiChatStore.consented = true;
    aiChatStore.messages = [
      { id: 'r:u', role: 'user', text: 'links?' },
      { id: 'r', role: 'assistant', text: '[web](https://example.org/x) and [mail](mailto:a@b.c)' },
    ];
    mounted = mount(AssistantChatPanel, { target: document.body, props: { open: true, onclose: () => {} } });
    await settle();
    const links = [...document.querySelectorAll<HTMLAnchorElement>('[data-field="answer"] a')];
    const clicks = links.map((a) => {
      const click = new MouseEvent('click', { bubbles: true, cancelable: true });
      a.dispatchEvent(click);
      return click.defaultPrevented;
    });
    expect(clicks).toEqual([true, true]);
    expect(bridge.callsOf('launch_menu_app')).toEqual([
      { exePath: '', launchUri: null, storeUrl: 'https://example.org/x' },
    ]);
  });
});
