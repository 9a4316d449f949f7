// The desktop panel mounted: its colour scheme carried to every drawer it opens, one backdrop per
// overlay, the balance in the interface's language, and the QR button.
import QRCode from 'qrcode';
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { getBridge } from '../bridge';
import type { FakeBridge } from '../bridge-fake';
import { applyInitialLocale } from '../i18n.svelte';
import { aiChatStore } from '../stores/aiChat.svelte';
import { clientStore } from '../stores/client.svelte';
import type { SessionInfo } from '../types';
import DesktopPanel from './DesktopPanel.svelte';

const bridge = getBridge() as FakeBridge;
const MEMBER: SessionInfo = {
  session_id: 'S-9',
  status: 'Online',
  user_type: 'Member',
  member: { id: 7, username: 'ayla', display_name: 'Ayla' },
  currency: 'EUR',
  fraction_digits: 2,
  remaining_seconds: 600,
};
const CHAT_INFO = { enabled: true, price_minor: 50, currency: 'EUR', balance_minor: 500 };
let panel: ReturnType<typeof mount> | null = null;

const $ = <T extends Element>(selector: string) => document.querySelector<T>(selector);
const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
  flushSync();
};
const click = async (selector: string) => {
  $<HTMLButtonElement>(selector)!.click();
  await settle();
};

async function openPanel(scheme: string, session: SessionInfo | null, qr = { enabled: false, url: '' }) {
  clientStore.serverSession = session;
  clientStore.connectionState = 'session_active';
  // The session page around the panel keeps the chat on the session (a new one closes it).
  aiChatStore.syncSession(session?.session_id ?? null);
  panel = mount(DesktopPanel, { target: document.body });
  await settle();
  bridge.emit('client-menu-data', { categories: [], desktop_color_scheme: scheme, persistent_qr: qr });
  clientStore.persistentQr = qr;
  await settle();
}

beforeAll(async () => {
  await applyInitialLocale('en');
  // jsdom has no Web Animations: the slides end at once.
  Element.prototype.animate ??= function (this: Element) {
    const animation = { onfinish: null as null | (() => void), cancel: () => {}, play: () => {} };
    setTimeout(() => animation.onfinish?.(), 0);
    return animation as unknown as Animation;
  };
});
beforeEach(() => {
  bridge.answer('request_client_menu', null);
  bridge.answer('get_open_orders_total', 0);
  bridge.answer('get_products', []);
  bridge.answer('get_product_photos', []);
  bridge.answer('get_member_dashboard', {
    profile: { username: 'ayla' },
    summary: { balance_minor: 123456 },
  });
  bridge.answer('get_ai_chat_info', CHAT_INFO);
  bridge.answer('get_client_config', { server_host: 'cafe.lan', server_tcp_port: 5001 });
  aiChatStore.info = CHAT_INFO;
});
afterEach(async () => {
  if (panel) unmount(panel);
  panel = null;
  aiChatStore.open = false;
  clientStore.serverSession = null;
  clientStore.persistentQr = null;
  await applyInitialLocale('en');
  document.documentElement.dir = 'ltr';
});

describe('the desktop panel', { timeout: 30_000 }, () => {
  it.each([
    ['Light', 'light'],
    ['Dark', 'dark'],
  ])(
    'under "%s" opens the order drawer, the account and the chat in the %s scheme',
    async (scheme, shown) => {
      await openPanel(scheme, MEMBER);
      await click('[data-action="open-order-drawer"]');
      expect($('[data-panel="order-drawer"]')?.getAttribute('data-scheme')).toBe(shown);
      await click('[data-panel="order-drawer"] [aria-label="Close"]');

      await click('[data-action="open-member-account"]');
      expect($('[data-panel="member-account"]')?.getAttribute('data-scheme')).toBe(shown);
      await click('[aria-label="Close panel"]');

      await click('[data-action="open-assistant-chat"]');
      expect($('[data-panel="assistant-chat"]')?.getAttribute('data-scheme')).toBe(shown);
    },
  );

  it.each([
    ['Light', 'light'],
    ['Dark', 'dark'],
  ])('under "%s" opens the settings drawer in the %s scheme', async (scheme, shown) => {
    await openPanel(scheme, null);
    await click('[data-action="open-settings"]');
    // The drawer's code is loaded at the first opening.
    await vi.waitFor(() => expect($('[data-dialog="settings-drawer"]')).not.toBeNull(), { timeout: 10_000 });
    expect($('[data-dialog="settings-drawer"]')?.getAttribute('data-scheme')).toBe(shown);
    expect($<HTMLInputElement>('[data-dialog="settings-drawer"] input[type="text"]')?.className).toContain(
      shown === 'light' ? 'bg-white' : 'bg-white/10',
    );
  });

  // The panels inside the overlays draw no backdrop or fixed box of their own: one dim layer, and
  // the overlay's box is the panel's width.
  it.each([
    ['open-member-account', 'member-account'],
    ['open-assistant-chat', 'assistant-chat'],
  ])('%s shows one backdrop and the panel fills its overlay', async (action, name) => {
    await openPanel('Dark', MEMBER);
    const before = document.querySelectorAll('.fixed.inset-0').length;
    await click(`[data-action="${action}"]`);
    expect(document.querySelectorAll('.fixed.inset-0').length - before).toBe(
      name === 'assistant-chat' ? 2 : 1,
    );
    const shown = $(`[data-panel="${name}"]`)!;
    expect(shown.classList.contains('fixed')).toBe(false);
    expect(shown.classList.contains('h-full')).toBe(true);
    expect(shown.parentElement?.classList.contains('fixed')).toBe(true);
  });

  it('gives the chat the panel accent, which its send button reads', async () => {
    await openPanel('Dark', MEMBER);
    aiChatStore.consented = true;
    await click('[data-action="open-assistant-chat"]');
    const overlay = $<HTMLElement>('[data-overlay="assistant-chat"]')!;
    expect(overlay.style.getPropertyValue('--online-accent')).toBe('#06b6d4');
    expect($('[data-action="send-chat"]')?.className).toContain('bg-[var(--online-accent');
  });

  it.each([
    ['ltr', 'translate(520px'],
    ['rtl', 'translate(-520px'],
  ])('in a %s page slides the account in from its own side', async (dir, from) => {
    const animate = vi.spyOn(Element.prototype, 'animate');
    await openPanel('Dark', MEMBER);
    document.documentElement.dir = dir;
    await click('[data-action="open-member-account"]');
    const box = $('[data-panel="member-account"]')!.parentElement!;
    expect(box.classList.contains('end-0')).toBe(true);
    const call = animate.mock.calls[animate.mock.contexts.indexOf(box)];
    const [first] = call[0] as Keyframe[];
    expect(String(first.transform)).toContain(from);
  });

  // The payment type is the server's: one the panel does not know, also one that names a property
  // every object inherits, shows the plain badge.
  it.each([
    ['PrePaid', 'badge-cyan', 'Prepaid'],
    ['Elsewhere', 'badge-zinc', ''],
    ['constructor', 'badge-zinc', ''],
    ['toString', 'badge-zinc', ''],
    ['__proto__', 'badge-zinc', ''],
    ['hasOwnProperty', 'badge-zinc', ''],
    ['valueOf', 'badge-zinc', ''],
  ])('for payment type "%s" shows the %s badge "%s"', async (type, tone, text) => {
    await openPanel('Dark', { session_id: 'S-1', status: 'Online', user_type: 'Guest', payment_type: type });
    const badge = $('header [class*="badge-"]')!;
    expect([...badge.classList].filter((name) => name.startsWith('badge-'))).toEqual([tone]);
    expect(badge.textContent).toBe(text);
  });

  it('shows the member balance in the interface language', async () => {
    await applyInitialLocale('de');
    await openPanel('Dark', MEMBER);
    expect(document.body.textContent).toContain('1.234,56 EUR');
  });

  it.each([
    [{ enabled: true, url: 'https://cafe.example/app' }, 1],
    [{ enabled: true, url: '' }, 0],
    [{ enabled: false, url: 'https://cafe.example/app' }, 0],
  ])('with the QR %j shows %i QR buttons', async (qr, count) => {
    vi.spyOn(console, 'error').mockImplementation(() => {}); // jsdom draws no canvas
    await openPanel('Dark', MEMBER, qr);
    expect(document.querySelectorAll('[title="Show app QR code"]').length).toBe(count);
  });

  it('shows the QR button as a thumbnail of the code itself, which opens it large', async () => {
    const drawn = vi.spyOn(QRCode, 'toCanvas').mockResolvedValue(undefined as never);
    await openPanel('Dark', MEMBER, { enabled: true, url: 'https://cafe.example/app' });
    const button = $<HTMLButtonElement>('[title="Show app QR code"]')!;
    const thumb = button.querySelector<HTMLCanvasElement>('[data-qr-variant="thumb"] canvas');
    expect(thumb?.width).toBe(40);
    expect(drawn).toHaveBeenCalledWith(
      thumb,
      'https://cafe.example/app',
      expect.objectContaining({ width: 40, margin: 1 }),
    );
    expect(button.querySelector('svg')).toBeNull();

    await click('[title="Show app QR code"]');
    expect($('[data-qr-variant="large"] canvas')).not.toBeNull();
  });
});
