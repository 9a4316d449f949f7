// One subscription per event the interface listens to. Each answers the function that ends it.

import type { Bridge, UnlistenFn } from './bridge-core';
import type {
  AiChatInfoData,
  AiChatReplyData,
  ClientMenuData,
  ClientRuntimeEvent,
  ClientUICommand,
  PrepaidOrderDeducted,
} from './types';

export const EVENT_NAMES = {
  runtimeState: 'client-runtime-state',
  uiCommand: 'ui-command',
  serverMessage: 'server-message',
  clientMenuData: 'client-menu-data',
  openOrdersTotal: 'open-orders-total',
  prepaidOrderDeducted: 'prepaid-order-deducted',
  aiChatReply: 'ai-chat-reply',
  aiChatInfo: 'ai-chat-info',
  localeChanged: 'client://locale-changed',
  shutdownGuard: 'client://shutdown-guard',
  loginRequestRejected: 'client://login-request-rejected',
  gameLicenseProcessDied: 'game-license-process-died',
} as const;

export class EngineEvents {
  constructor(private readonly bridge: Bridge) {}

  onRuntimeState(handler: (report: ClientRuntimeEvent) => void): UnlistenFn {
    return this.bridge.listen(EVENT_NAMES.runtimeState, handler);
  }
  onUiCommand(handler: (command: ClientUICommand) => void): UnlistenFn {
    return this.bridge.listen(EVENT_NAMES.uiCommand, handler);
  }
  onServerMessage(handler: (text: unknown) => void): UnlistenFn {
    return this.bridge.listen(EVENT_NAMES.serverMessage, handler);
  }
  onClientMenuData(handler: (menu: ClientMenuData) => void): UnlistenFn {
    return this.bridge.listen(EVENT_NAMES.clientMenuData, handler);
  }
  onOpenOrdersTotal(handler: (total: unknown) => void): UnlistenFn {
    return this.bridge.listen(EVENT_NAMES.openOrdersTotal, handler);
  }
  onPrepaidOrderDeducted(handler: (data: PrepaidOrderDeducted) => void): UnlistenFn {
    return this.bridge.listen(EVENT_NAMES.prepaidOrderDeducted, handler);
  }
  onAiChatReply(handler: (reply: AiChatReplyData) => void): UnlistenFn {
    return this.bridge.listen(EVENT_NAMES.aiChatReply, handler);
  }
  onAiChatInfo(handler: (info: AiChatInfoData) => void): UnlistenFn {
    return this.bridge.listen(EVENT_NAMES.aiChatInfo, handler);
  }
  onLocaleChanged(handler: (code: unknown) => void): UnlistenFn {
    return this.bridge.listen(EVENT_NAMES.localeChanged, handler);
  }
  onShutdownGuard(handler: (enabled: unknown) => void): UnlistenFn {
    return this.bridge.listen(EVENT_NAMES.shutdownGuard, handler);
  }
  onLoginRequestRejected(handler: (reason: unknown) => void): UnlistenFn {
    return this.bridge.listen(EVENT_NAMES.loginRequestRejected, handler);
  }
  onGameLicenseProcessDied(handler: (licenseId: unknown) => void): UnlistenFn {
    return this.bridge.listen(EVENT_NAMES.gameLicenseProcessDied, handler);
  }
}
