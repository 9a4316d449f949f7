// The root layout's ten subscriptions: each engine event goes to the store that owns it.

import { getBridge } from './bridge';
import type { Bridge, UnlistenFn } from './bridge-core';
import { Commands } from './commands';
import { EngineEvents } from './events';
import { switchLocale } from './i18n.svelte';
import { aiChatStore } from './stores/aiChat.svelte';
import { clientStore } from './stores/client.svelte';
import { gameLicenseManager } from './stores/gameLicense.svelte';
import { serverMessages } from './stores/serverMessages.svelte';
import { sessionMayLendGames } from './stores/session';
import { timeWarning } from './stores/timeWarning.svelte';
import type { ClientRuntimeEvent, ClientUICommand } from './types';

export interface EngineEventTargets {
  client: Pick<
    typeof clientStore,
    | 'setConnectingState'
    | 'setConnectionFailedState'
    | 'applyServerRuntimeSync'
    | 'applyRuntimeTick'
    | 'handleOpenOrdersTotal'
    | 'handlePrepaidOrderDeducted'
    | 'handleEngineLock'
  >;
  serverMessages: Pick<typeof serverMessages, 'show'>;
  timeWarning: Pick<typeof timeWarning, 'setConfig'>;
  gameLicense: Pick<typeof gameLicenseManager, 'setSessionActive' | 'applyRevoke'>;
  aiChat: Pick<typeof aiChatStore, 'handleReply' | 'handleInfo'>;
  switchLocale: (payload: unknown) => Promise<void>;
  commands: Commands;
}

/** A runtime report to the client store and the game-account manager's session flag. */
export function dispatchRuntimeState(targets: EngineEventTargets, report: ClientRuntimeEvent): void {
  if (!report || typeof report !== 'object') return;
  switch (report.type) {
    case 'connecting':
      targets.client.setConnectingState();
      targets.gameLicense.setSessionActive(false);
      break;
    case 'connection_failed':
      targets.client.setConnectionFailedState();
      targets.gameLicense.setSessionActive(false);
      break;
    case 'server_sync':
      targets.client.applyServerRuntimeSync(
        report.kiosk_mode,
        report.session,
        report.display_mode ?? report.displayMode,
        report.has_server_admin,
        report.display_name,
      );
      targets.gameLicense.setSessionActive(sessionMayLendGames(report.session));
      break;
    case 'timer_tick':
      targets.client.applyRuntimeTick(report.elapsed_seconds, report.clock_hms, report.clock_unix_ms);
      break;
  }
}

/** The variant name and data of an engine instruction. */
export function uiCommandVariant(payload: ClientUICommand): [string, unknown] {
  if (typeof payload === 'string') return [payload, undefined];
  if (payload && typeof payload === 'object') {
    const [name] = Object.keys(payload);
    return name === undefined ? ['None', undefined] : [name, payload[name]];
  }
  return ['None', undefined];
}

function parseRecord(data: unknown): Record<string, unknown> {
  const parsed: unknown = JSON.parse(String(data));
  if (!parsed || typeof parsed !== 'object') throw new Error('not a JSON object');
  return parsed as Record<string, unknown>;
}

const textOrNull = (value: unknown) => (typeof value === 'string' ? value : null);

/**
 * Engine instructions: the lock (which ends an administrator's unlock), the revocation of a lent
 * account and the menu app launch act.
 */
export async function handleUiCommand(targets: EngineEventTargets, payload: ClientUICommand): Promise<void> {
  const [name, data] = uiCommandVariant(payload);
  if (name === 'Lock') {
    targets.client.handleEngineLock(data);
  } else if (name === 'GameLicenseRevoked') {
    try {
      await targets.gameLicense.applyRevoke(parseRecord(data));
    } catch (err) {
      console.error('Failed to handle GameLicenseRevoked:', err);
    }
  } else if (name === 'LaunchMenuApp') {
    try {
      const app = parseRecord(data);
      await targets.commands.launchMenuApp(
        app.exe_path as string,
        textOrNull(app.launch_uri),
        textOrNull(app.store_url),
      );
    } catch (err) {
      console.error('Failed to handle LaunchMenuApp:', err);
    }
  }
  // Every other instruction is ignored: the screens follow the runtime reports.
}

export function subscribeAll(bridge: Bridge, targets: EngineEventTargets): UnlistenFn[] {
  const events = new EngineEvents(bridge);
  return [
    events.onUiCommand((payload) => void handleUiCommand(targets, payload)),
    events.onServerMessage((text) => {
      if (typeof text === 'string' && text.trim() !== '') targets.serverMessages.show(text);
    }),
    events.onRuntimeState((report) => dispatchRuntimeState(targets, report)),
    events.onLocaleChanged((code) => void targets.switchLocale(code)),
    events.onShutdownGuard((enabled) => {
      targets.commands
        .setShutdownGuard(enabled === true)
        .catch((err) => console.error('[shutdown-guard] apply failed', err));
    }),
    events.onClientMenuData((menu) => targets.timeWarning.setConfig(menu?.time_warning)),
    events.onAiChatReply((reply) => targets.aiChat.handleReply(reply)),
    events.onAiChatInfo((info) => targets.aiChat.handleInfo(info)),
    events.onOpenOrdersTotal((total) => targets.client.handleOpenOrdersTotal(total)),
    events.onPrepaidOrderDeducted((data) => targets.client.handlePrepaidOrderDeducted(data)),
  ];
}

let active: UnlistenFn[] = [];

export function subscribeEngineEvents(): void {
  unsubscribeEngineEvents();
  const bridge = getBridge();
  active = subscribeAll(bridge, {
    client: clientStore,
    serverMessages,
    timeWarning,
    gameLicense: gameLicenseManager,
    aiChat: aiChatStore,
    switchLocale,
    commands: new Commands(bridge),
  });
}

export function unsubscribeEngineEvents(): void {
  for (const unlisten of active) unlisten();
  active = [];
}
