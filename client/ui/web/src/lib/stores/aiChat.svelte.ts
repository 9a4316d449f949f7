// The assistant chat's store: one conversation per session, questions asked one at a time, replies
// matched to their questions by request id, the chat information (price, balance) and whether the
// customer accepted the paid-service notice in this session.

import { getBridge } from '../bridge';
import { Commands } from '../commands';
import type { AiChatInfoData, AiChatReplyData, AiChatTurn } from '../types';

export interface ChatMessage {
  id: string;
  role: 'user' | 'assistant';
  text: string;
  pending?: boolean;
  error?: string | null;
  chargedMinor?: number;
  tokens?: number;
}

/** Finished messages that travel with each question. */
export const HISTORY_LIMIT = 12;

export type AiChatCommands = Pick<Commands, 'sendAiChatMessage' | 'getAiChatInfo'>;

const asNumber = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** The last finished turns before a new question: no pending, no failed and no empty messages. */
export function chatHistory(messages: readonly ChatMessage[], limit = HISTORY_LIMIT): AiChatTurn[] {
  return messages
    .filter((m) => !m.pending && !m.error && m.text !== '')
    .slice(-limit)
    .map((m) => ({ role: m.role, content: m.text }));
}

export class AiChatStore {
  open = $state(false);
  consented = $state(false);
  info = $state.raw<AiChatInfoData | null>(null);
  infoLoading = $state(false);
  messages = $state.raw<ChatMessage[]>([]);
  busy = $state(false);
  sessionKey = $state<string | null>(null);
  available = $derived(this.info?.enabled === true);
  spentMinor = $derived(this.messages.reduce((sum, m) => sum + asNumber(m.chargedMinor), 0));

  private commandsOf: () => AiChatCommands;
  private readonly newId: () => string;

  constructor(commands?: AiChatCommands, newId: () => string = () => crypto.randomUUID()) {
    let made: AiChatCommands | null = commands ?? null;
    this.commandsOf = () => (made ??= new Commands(getBridge()));
    this.newId = newId;
  }

  toggle(): void {
    this.open = !this.open;
    if (this.open) void this.refreshInfo();
  }

  close(): void {
    this.open = false;
  }

  /** A different session starts afresh: no messages, no consent, nothing waiting, panel closed. */
  syncSession(key: string | null): void {
    if (key === this.sessionKey) return;
    this.sessionKey = key;
    this.messages = [];
    this.consented = false;
    this.busy = false;
    this.open = false;
  }

  async refreshInfo(): Promise<void> {
    if (this.infoLoading) return;
    this.infoLoading = true;
    try {
      this.info = await this.commandsOf().getAiChatInfo();
    } catch (err) {
      console.error('[ai-chat] info fetch failed:', err);
    } finally {
      this.infoLoading = false;
    }
  }

  newChat(): void {
    if (!this.busy) this.messages = [];
  }

  async send(input: string): Promise<void> {
    const text = input.trim();
    if (text === '' || this.busy || !this.available) return;
    const id = this.newId();
    const history = chatHistory(this.messages);
    this.messages = [
      ...this.messages,
      { id: `${id}:u`, role: 'user', text },
      { id, role: 'assistant', text: '', pending: true },
    ];
    this.busy = true;
    try {
      await this.commandsOf().sendAiChatMessage(id, text, history);
    } catch (err) {
      const error = typeof err === 'string' ? err : 'sendFailed';
      this.messages = this.messages.map((m) => (m.id === id ? { ...m, pending: false, error } : m));
      this.busy = false;
    }
  }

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
