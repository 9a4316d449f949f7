/*
 * The one channel between the page and the native shell (WebKitGTK). BRIDGE.md holds the same text.
 *
 * Page -> native: window.webkit.messageHandlers.qv.postMessage(text), where text is one JSON object:
 *   {"kind":"invoke","id":<n>,"cmd":"<command>","args":{...}}
 *       a command of the dispatcher, by name, with its argument object ({} when it takes none).
 *   {"kind":"dialog","id":<n>,"title":"<text>","message":"<text>","level":"info"|"warning"|"error",
 *    "okLabel":"<text>","cancelLabel":"<text>"}
 *       a native message dialog; answered true when OK was chosen, false otherwise.
 *   <n> is a positive integer, unique per page load; every message gets exactly one reply
 *   ("exit_app" excepted: the process ends first).
 *
 * Native -> page, by evaluating script in the page's main frame:
 *   window.__qv_native.reply(<n>, <ok>, "<json>")
 *       ok true: "<json>" is the answer's JSON text ("null" when there is none);
 *       ok false: "<json>" is the failure value's JSON text (for the dispatcher's commands a JSON string).
 *   window.__qv_native.event("<event name>", "<json>")
 *       a named event with its payload's JSON text.
 *   Both string arguments are JavaScript string literals (JSON-encode the name and the JSON text).
 *
 * Before any page script runs, the native side defines (a user script at document start):
 *   window.__qv_native_info = {"platform":"linux","locale":"<BCP 47 tag>"|null,"gpu":true|false}
 *   gpu: whether the shell found a hardware GL renderer (only then does the page get WebGL).
 *
 * Local files: asset://localhost/<encodeURIComponent(absolute path)>.
 *
 * Without the native handler (a plain browser, the unit tests) the in-memory fake bridge of
 * bridge-fake.ts is used instead; in a browser it is reachable as window.__qv_fake for scripting.
 */

import { FakeBridge, installBrowserDefaults } from './bridge-fake';
import {
  assetUrl,
  ListenerRegistry,
  type Bridge,
  type EventHandler,
  type MessageOptions,
  type UnlistenFn,
} from './bridge-core';

export type { Bridge, EventHandler, MessageOptions, UnlistenFn } from './bridge-core';
export { assetUrl } from './bridge-core';

interface NativeHandler {
  postMessage(message: string): void;
}

interface NativeInfo {
  platform?: unknown;
  locale?: unknown;
  gpu?: unknown;
}

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

type BridgeWindow = Window & {
  webkit?: { messageHandlers?: { qv?: NativeHandler } };
  __qv_native?: unknown;
  __qv_native_info?: NativeInfo;
  __qv_fake?: FakeBridge;
};

export class NativeBridge implements Bridge {
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly registry = new ListenerRegistry();

  constructor(
    private readonly handler: NativeHandler,
    private readonly info: NativeInfo = {},
  ) {}

  /** The object the native side calls; installed once on window.__qv_native. */
  receiver() {
    return Object.freeze({
      reply: (id: unknown, ok: unknown, payloadJson: unknown) => this.reply(id, ok, payloadJson),
      event: (name: unknown, payloadJson: unknown) => this.event(name, payloadJson),
    });
  }

  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.post({ kind: 'invoke', cmd, args }) as Promise<T>;
  }

  listen<T>(event: string, handler: EventHandler<T>): UnlistenFn {
    return this.registry.add(event, handler as EventHandler);
  }

  convertFileSrc(path: string): string {
    return assetUrl(path);
  }

  platform(): string {
    return typeof this.info.platform === 'string' ? this.info.platform : '';
  }

  async locale(): Promise<string | null> {
    return typeof this.info.locale === 'string' && this.info.locale !== '' ? this.info.locale : null;
  }

  gpu(): boolean {
    return this.info.gpu === true;
  }

  async message(text: string, options: MessageOptions = {}): Promise<boolean> {
    const answer = await this.post({
      kind: 'dialog',
      title: options.title ?? '',
      message: text,
      level: options.kind ?? 'info',
      okLabel: options.okLabel ?? 'OK',
      cancelLabel: options.cancelLabel ?? 'Cancel',
    });
    return answer === true;
  }

  private post(body: Record<string, unknown>): Promise<unknown> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        this.handler.postMessage(JSON.stringify({ ...body, id }));
      } catch (err) {
        this.pending.delete(id);
        reject(err instanceof Error ? err.message : String(err));
      }
    });
  }

  private reply(id: unknown, ok: unknown, payloadJson: unknown): void {
    if (typeof id !== 'number') return;
    const pending = this.pending.get(id);
    if (!pending) return;
    this.pending.delete(id);
    let payload: unknown;
    try {
      payload = parsePayload(payloadJson);
    } catch {
      pending.reject('bridge: reply is not JSON');
      return;
    }
    if (ok === true) pending.resolve(payload);
    else pending.reject(payload);
  }

  private event(name: unknown, payloadJson: unknown): void {
    if (typeof name !== 'string') return;
    let payload: unknown;
    try {
      payload = parsePayload(payloadJson);
    } catch {
      console.error(`[bridge] event ${name} dropped: payload is not JSON`);
      return;
    }
    this.registry.dispatch(name, payload);
  }
}

function parsePayload(payloadJson: unknown): unknown {
  if (payloadJson === undefined || payloadJson === null || payloadJson === '') return null;
  if (typeof payloadJson !== 'string') throw new Error('not text');
  return JSON.parse(payloadJson);
}

let current: Bridge | null = null;

/** Picks the native bridge when the shell's handler is present, else the fake one (once per page). */
export function getBridge(): Bridge {
  if (current) return current;
  const win = (typeof window !== 'undefined' ? window : undefined) as BridgeWindow | undefined;
  const handler = win?.webkit?.messageHandlers?.qv;
  if (win && handler) {
    const native = new NativeBridge(handler, win.__qv_native_info ?? {});
    Object.defineProperty(win, '__qv_native', { value: native.receiver(), writable: false });
    current = native;
  } else {
    const fake = new FakeBridge();
    if (win) {
      installBrowserDefaults(fake);
      win.__qv_fake = fake;
    }
    current = fake;
  }
  return current;
}

/** Replaces the bridge (tests). */
export function setBridge(bridge: Bridge | null): void {
  current = bridge;
}
