// When the lock screen offers the creation of a local administrator: the engine's runtime reports
// go through the real dispatcher into a real client store, and the gate follows the store.
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { getBridge } from '../bridge';
import { FakeBridge } from '../bridge-fake';
import { Commands } from '../commands';
import { dispatchRuntimeState } from '../engineEvents';
import { applyInitialLocale } from '../i18n.svelte';
import { ClientStore, clientStore } from '../stores/client.svelte';
import type { ClientRuntimeEvent } from '../types';
import { AdminGateState, serverAdminAnswer } from './adminGate.svelte';
import AdminSetupGate from './AdminSetupGate.svelte';

function setup(localCredential: boolean) {
  const bridge = new FakeBridge();
  bridge.answer('request_client_menu', null);
  bridge.answer('prepare_window', true);
  bridge.answer('reveal_window', true);
  const store = new ClientStore({
    bridge,
    serverMessages: { clear: () => {} },
    timeWarning: { reset: () => {} },
    navigate: async () => {},
    flush: async () => {},
    nextFrame: async () => {},
    waitContentSettled: async () => {},
  });
  const check = vi.fn(async () => localCredential);
  const gate = new AdminGateState(check);
  const targets = {
    client: store,
    serverMessages: { show: () => {} },
    timeWarning: { setConfig: () => {} },
    gameLicense: { setSessionActive: () => {}, applyRevoke: async () => {} },
    aiChat: { handleReply: () => {}, handleInfo: () => {} },
    switchLocale: async () => {},
    commands: new Commands(bridge),
  };
  return {
    gate,
    check,
    /** One runtime report, then the gate's evaluation as the page runs it. */
    report: async (event: ClientRuntimeEvent) => {
      dispatchRuntimeState(targets, event);
      await gate.evaluate(serverAdminAnswer(store));
    },
    evaluate: () => gate.evaluate(serverAdminAnswer(store)),
  };
}

const sync = (hasServerAdmin?: boolean): ClientRuntimeEvent => ({
  type: 'server_sync',
  kiosk_mode: true,
  session: null,
  ...(hasServerAdmin === undefined ? {} : { has_server_admin: hasServerAdmin }),
  display_name: 'PC-1',
});

describe('administrator setup offer', () => {
  it('is never made before the server has answered, whatever the local store holds', async () => {
    const ctx = setup(false);
    await ctx.evaluate();
    await ctx.report({ type: 'connecting' });
    expect(ctx.gate.setupNeeded).toBe(false);
    // The local store is not even asked.
    expect(ctx.check).not.toHaveBeenCalled();
  });

  it.each([
    [
      'offered after server_sync without a server administrator and no local credential',
      [sync(false)],
      false,
      true,
    ],
    ['not offered with a local credential', [sync(false)], true, false],
    ['not offered when server_sync names a server administrator', [sync(true)], false, false],
    ['not offered after a server_sync that leaves the flag out', [sync()], false, false],
    [
      'offered once the first connection attempt failed, no local credential',
      [{ type: 'connection_failed' }],
      false,
      true,
    ],
    [
      'not offered after a failed attempt with a local credential',
      [{ type: 'connection_failed' }],
      true,
      false,
    ],
    [
      'not offered on a failure after the server named its administrator',
      [sync(true), { type: 'connection_failed' }],
      false,
      false,
    ],
    [
      'withdrawn when the server names its administrator after a failure',
      [{ type: 'connection_failed' }, sync(true)],
      false,
      false,
    ],
    [
      'kept while connecting again after a failure',
      [{ type: 'connection_failed' }, { type: 'connecting' }],
      false,
      true,
    ],
  ] as [string, ClientRuntimeEvent[], boolean, boolean][])('%s', async (_, events, local, offered) => {
    const ctx = setup(local);
    for (const event of events) await ctx.report(event);
    expect(ctx.gate.setupNeeded).toBe(offered);
  });
});

describe('administrator setup gate on the page', () => {
  let gate: ReturnType<typeof mount> | null = null;
  const bridge = getBridge() as FakeBridge;
  const dialog = () => document.querySelector('[data-dialog="admin-setup"]');
  const attract = () => document.querySelector('[data-test="attract"]');

  beforeAll(async () => {
    await applyInitialLocale('en');
    // jsdom has no Web Animations: the dialog's fade ends at once.
    Element.prototype.animate ??= function (this: Element) {
      const animation = {
        onfinish: null as null | (() => void),
        effect: null,
        currentTime: 0,
        cancel: () => {},
        play: () => {},
      };
      setTimeout(() => animation.onfinish?.(), 0);
      return animation as unknown as Animation;
    };
  });
  afterEach(() => {
    if (gate) unmount(gate);
    gate = null;
    clientStore.serverAdminKnown = false;
    clientStore.hasServerAdmin = false;
  });

  it('shows the attract content until the server says it holds no administrator', async () => {
    bridge.answer('has_local_admin_credentials', false);
    const before = bridge.callsOf('has_local_admin_credentials').length;
    const children = createRawSnippet(() => ({ render: () => '<div data-test="attract"></div>' }));
    gate = mount(AdminSetupGate, { target: document.body, props: { children }, intro: false });
    flushSync();
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
    expect(dialog()).toBeNull();
    expect(attract()).not.toBeNull();
    expect(bridge.callsOf('has_local_admin_credentials')).toHaveLength(before);

    clientStore.hasServerAdmin = false;
    clientStore.serverAdminKnown = true;
    flushSync();
    await vi.waitFor(() => {
      flushSync();
      expect(dialog()).not.toBeNull();
    });
    expect(dialog()?.textContent).toContain('Create Local Admin');
    expect(attract()).toBeNull();

    clientStore.hasServerAdmin = true;
    flushSync();
    await vi.waitFor(() => {
      flushSync();
      expect(attract()).not.toBeNull();
    });
  });
});
