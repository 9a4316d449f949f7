// The assistant chat store: who may ask, what history travels, and how replies land.
import { describe, expect, it, vi } from 'vitest';
import type { AiChatTurn } from '../types';
import { AiChatStore, chatHistory, type AiChatCommands } from './aiChat.svelte';

const ENABLED = { enabled: true, price_minor: 50, currency: 'EUR', balance_minor: 1000 };

function chat(send: (id: string, text: string, history: AiChatTurn[]) => Promise<null> = async () => null) {
  const sent: { id: string; text: string; history: AiChatTurn[] }[] = [];
  let next = 0;
  const commands: AiChatCommands = {
    sendAiChatMessage: (id, text, history) => {
      sent.push({ id, text, history });
      return send(id, text, history);
    },
    getAiChatInfo: async () => ENABLED,
  };
  const store = new AiChatStore(commands, () => `r${++next}`);
  store.handleInfo(ENABLED);
  return { store, sent };
}

/** One finished exchange: the question and its answer. */
async function exchange(store: AiChatStore, n: number) {
  await store.send(`q${n}`);
  store.handleReply({ request_id: store.messages.at(-1)!.id, text: `a${n}`, charged_minor: 5 });
}

describe('asking', () => {
  it.each([
    ['before any information', null],
    ['while the chat is disabled', { ...ENABLED, enabled: false }],
  ])('does nothing %s', async (_name, info) => {
    const { store, sent } = chat();
    store.info = info;
    await store.send('hello');
    expect([sent, store.messages, store.busy]).toEqual([[], [], false]);
  });

  it('stores the question and a pending answer, trimmed, and waits for the reply', async () => {
    const { store, sent } = chat();
    await store.send('  hello \n');
    expect(store.messages).toEqual([
      { id: 'r1:u', role: 'user', text: 'hello' },
      { id: 'r1', role: 'assistant', text: '', pending: true },
    ]);
    expect(sent).toEqual([{ id: 'r1', text: 'hello', history: [] }]);
    expect(store.busy).toBe(true);
    await store.send('second');
    await store.send('   ');
    expect(sent).toHaveLength(1);
  });

  it('carries only the last 12 finished messages after 15 exchanges', async () => {
    const { store, sent } = chat();
    for (let n = 1; n <= 15; n++) await exchange(store, n);
    await store.send('q16');
    const history = sent.at(-1)!.history;
    expect(history).toHaveLength(12);
    expect(history[0]).toEqual({ role: 'user', content: 'q10' });
    expect(history.at(-1)).toEqual({ role: 'assistant', content: 'a15' });
    expect(store.spentMinor).toBe(75);
  });

  it('leaves failed, pending and empty messages out of the history', () => {
    expect(
      chatHistory([
        { id: '1:u', role: 'user', text: 'a' },
        { id: '1', role: 'assistant', text: '', error: 'rateLimited', pending: false },
        { id: '2:u', role: 'user', text: 'b' },
        { id: '2', role: 'assistant', text: '', pending: true },
      ]),
    ).toEqual([
      { role: 'user', content: 'a' },
      { role: 'user', content: 'b' },
    ]);
  });

  it.each([
    ['a failure text', 'notConnected', 'notConnected'],
    ['a failure without text', new Error('boom'), 'sendFailed'],
  ])('marks only its own answer failed on %s and frees the input', async (_name, failure, error) => {
    const { store } = chat(() => Promise.reject(failure));
    await store.send('hello');
    expect(store.messages[1]).toEqual({ id: 'r1', role: 'assistant', text: '', pending: false, error });
    expect(store.busy).toBe(false);
  });
});

describe('replies', () => {
  it('applies an error reply as an answer without text', async () => {
    const { store } = chat();
    await store.send('hello');
    store.handleReply({ request_id: 'r1', error: 'rateLimited', tokens_in: 3 });
    expect(store.messages[1]).toEqual({
      id: 'r1',
      role: 'assistant',
      text: '',
      pending: false,
      error: 'rateLimited',
      chargedMinor: 0,
      tokens: 3,
    });
    expect(store.busy).toBe(false);
  });

  it('drops a late reply for a cleared conversation but applies its balance', async () => {
    const { store } = chat();
    await store.send('hello');
    store.syncSession('S-2');
    expect([store.messages, store.busy, store.consented, store.open]).toEqual([[], false, false, false]);
    await store.send('new question');
    store.handleReply({ request_id: 'r1', text: 'old answer', balance_minor: 420 });
    expect(store.messages.map((m) => m.text)).toEqual(['new question', '']);
    expect(store.busy).toBe(true);
    expect(store.info?.balance_minor).toBe(420);
  });

  it('keeps the conversation for the same session and refuses a new chat while waiting', async () => {
    const { store } = chat();
    store.syncSession('S-1');
    store.consented = true;
    await store.send('hello');
    store.syncSession('S-1');
    store.newChat();
    expect(store.messages).toHaveLength(2);
    expect(store.consented).toBe(true);
    store.handleReply({ request_id: 'r1', text: 'hi' });
    store.newChat();
    expect(store.messages).toEqual([]);
  });
});

describe('chat information', () => {
  it('closes the panel when the server disables the chat', () => {
    const { store } = chat();
    store.open = true;
    store.handleInfo({ ...ENABLED, enabled: false });
    expect([store.open, store.available]).toEqual([false, false]);
  });

  it('keeps the old information when a refresh fails, and opens with a refresh', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = new AiChatStore({
      sendAiChatMessage: async () => null,
      getAiChatInfo: () => Promise.reject('offline'),
    });
    store.handleInfo(ENABLED);
    store.toggle();
    expect(store.infoLoading).toBe(true);
    await vi.waitFor(() => expect(store.infoLoading).toBe(false));
    expect([store.open, store.info]).toEqual([true, ENABLED]);
    expect(error).toHaveBeenCalledWith('[ai-chat] info fetch failed:', 'offline');
  });
});
