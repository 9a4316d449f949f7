import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../bridge-fake';
import {
  ClientStore,
  clearLastClientMenu,
  getLastClientMenu,
  setLastClientMenu,
} from '../stores/client.svelte';
import { MenuHydrator } from './hydration';
import { SessionMenu, type ScreenKind } from './sessionMenu.svelte';

const MENU = {
  theme: 'Cinema',
  categories: [
    { id: 'c', name: 'Games', sort_order: 0, apps: [{ id: 'a', name: 'A', visible: true, exe_path: '/a' }] },
  ],
  announcements: [
    { id: 'n1', active: true, sort_order: 2 },
    { id: 'n2', active: false, sort_order: 1 },
  ],
  events: [{ id: 'e1', active: true, sort_order: 0 }],
  enable_ordering: false,
  desktop_color_scheme: 'Light',
};

function setup(kind: ScreenKind) {
  const bridge = new FakeBridge();
  bridge.platformName = 'linux';
  bridge.answer('request_client_menu', null);
  bridge.answer('track_menu_announcement_impression', true);
  bridge.answer('track_menu_event_impression', true);
  const store = new ClientStore({ bridge, navigate: async () => {}, flush: async () => {} });
  const hydrator = new MenuHydrator({
    checkAppExists: async () => true,
    getClientMenuAsset: async () => null,
    resolveAppIconPath: async () => null,
    convertFileSrc: (p) => p,
  });
  const menu = new SessionMenu(kind, { bridge, store, hydrator });
  const requests = () => bridge.callsOf('request_client_menu').length;
  return { bridge, menu, requests };
}

beforeEach(() => {
  vi.useFakeTimers();
  clearLastClientMenu();
});
afterEach(() => vi.useRealTimers());

describe('SessionMenu', () => {
  it('game page: three attempts at 0, 2 s and 7 s, then the failure mark; a menu clears it', async () => {
    const { bridge, menu, requests } = setup('game');
    bridge.fail('request_client_menu', 'offline');
    menu.start();
    const before = requests();
    await vi.advanceTimersByTimeAsync(1999);
    expect([requests() - before, menu.menuFailed]).toEqual([0, false]);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests() - before).toBe(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect([requests() - before, menu.menuFailed]).toEqual([2, true]);
    bridge.emit('client-menu-data', MENU);
    expect(menu.menuFailed).toBe(false);
    expect(menu.categories.map((c) => c.id)).toEqual(['c']);
    menu.stop();
  });

  it('game page: applies the cached menu without asking, reports active cards, keeps the menu', async () => {
    const { bridge, menu, requests } = setup('game');
    setLastClientMenu(MENU);
    const before = requests();
    menu.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(requests()).toBe(before);
    expect(menu.theme).toBe('Cinema');
    expect(bridge.callsOf('track_menu_announcement_impression')).toEqual([{ announcementId: 'n1' }]);
    expect(bridge.callsOf('track_menu_event_impression')).toEqual([{ eventId: 'e1' }]);
    expect(getLastClientMenu()).toBe(MENU);
    menu.stop();
  });

  it('game page: every menu gives a fresh background, so the page resolves it again', async () => {
    const { bridge, menu } = setup('game');
    menu.start();
    const seen = [menu.background];
    const media = { bg_type: 'image', bg_value: '', media_asset_id: 'bg-1', media_checksum: 'c1' };
    for (const next of [{ ...MENU, background: media }, MENU, { ...MENU, background: null }]) {
      bridge.emit('client-menu-data', next);
      seen.push(menu.background);
    }
    expect(new Set(seen).size).toBe(seen.length);
    expect(seen.slice(1).map((b) => b.media_asset_id)).toEqual(['bg-1', 'bg-1', 'bg-1']);
    menu.stop();
  });

  it('desktop panel: asks again at 2 s and 5 s while loading, releases at 8 s, reports nothing', async () => {
    const { bridge, menu, requests } = setup('desktop');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const before = requests();
    menu.start();
    await vi.advanceTimersByTimeAsync(7999);
    expect([requests() - before, menu.loading]).toEqual([3, true]);
    await vi.advanceTimersByTimeAsync(1);
    expect(menu.loading).toBe(false);
    expect(warn).toHaveBeenCalledWith(
      '[DesktopPanel] menu data did not arrive within 8s, releasing loading state',
    );
    bridge.emit('client-menu-data', MENU);
    expect([menu.lightScheme, menu.orderingEnabled, menu.categories.length]).toEqual([true, false, 1]);
    expect(bridge.callsOf('track_menu_announcement_impression')).toEqual([]);
    expect(getLastClientMenu()).toBe(null);
    menu.stop();
  });

  it('stops listening and cancels its timers at the end', async () => {
    const { bridge, menu, requests } = setup('desktop');
    menu.start();
    menu.stop();
    const before = requests();
    await vi.advanceTimersByTimeAsync(10_000);
    bridge.emit('client-menu-data', MENU);
    expect([requests(), menu.loading, menu.categories]).toEqual([before, true, []]);
  });

  it('game page: a request that fails after the end schedules no retry', async () => {
    const { bridge, menu, requests } = setup('game');
    let failFirst: (reason: unknown) => void = () => {};
    bridge.handle('request_client_menu', () => new Promise((_, reject) => (failFirst = reject)));
    const before = requests();
    menu.start();
    expect(requests() - before).toBe(1);
    menu.stop();
    failFirst('offline');
    bridge.fail('request_client_menu', 'offline');
    await vi.advanceTimersByTimeAsync(10_000);
    expect([requests() - before, menu.menuFailed, vi.getTimerCount()]).toEqual([1, false, 0]);
  });
});
