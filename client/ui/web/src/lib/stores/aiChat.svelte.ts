// The assistant chat's store, as far as the frame feeds it: the chat information pushed by the server
// and the replies matched to their questions by request id. Asking builds on this.

import type { AiChatInfoData, AiChatReplyData } from '../types';

export interface ChatMessage {
  id: string;
  role: 'user' | 'assistant';
  text: string;
  pending?: boolean;
  error?: string | null;
  chargedMinor?: number;
  tokens?: number;
}

const asNumber = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export class AiChatStore {
  open = $state(false);
  info = $state.raw<AiChatInfoData | null>(null);
  messages = $state.raw<ChatMessage[]>([]);
  busy = $state(false);

  handleInfo(info: AiChatInfoData | null | undefined): void {
    if (!info || typeof info !== 'object') return;
    this.info = info;
    if (info.enabled !== true) this.open = false;
  }

  handleReply(reply: AiChatReplyData | null | undefined): void {
    if (!reply || typeof reply !== 'object') return;
    let found = false;
    this.messages = this.messages.map((message) => {
      if (message.id !== reply.request_id) return message;
      found = true;
      return {
        ...message,
        pending: false,
        text: typeof reply.text === 'string' ? reply.text : '',
        error: reply.error ?? null,
        chargedMinor: asNumber(reply.charged_minor),
        tokens: asNumber(reply.tokens_in) + asNumber(reply.tokens_out),
      };
    });
    if (found) this.busy = false;
    if (this.info && reply.balance_minor !== undefined && reply.balance_minor !== null) {
      this.info = { ...this.info, balance_minor: reply.balance_minor };
    }
  }
}

export const aiChatStore = new AiChatStore();
