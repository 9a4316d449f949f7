// In-memory bridge for the unit tests and for running the interface in a plain browser: commands are
// answered by scripted handlers, events are emitted by the test (or, in a browser, through
// window.__qv_fake), and every invocation is recorded.

import { assetUrl, ListenerRegistry, type Bridge, type EventHandler, type UnlistenFn } from './bridge-core';

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeBridge implements Bridge {
  readonly calls: RecordedCall[] = [];
  readonly dialogs: { text: string; options: unknown }[] = [];
  platformName = '';
  localeTag: string | null = null;
  gpuFound = false;
  dialogAnswer = true;
  private readonly handlers = new Map<string, CommandHandler>();
  private readonly registry = new ListenerRegistry();

  /** Scripts the answer of a command: the handler's value (or promise) answers, a throw rejects. */
  handle(cmd: string, handler: CommandHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  /** Scripts a fixed answer. */
  answer(cmd: string, value: unknown): this {
    return this.handle(cmd, () => value);
  }

  /** Scripts a rejection with the given failure value. */
  fail(cmd: string, failure: unknown): this {
    return this.handle(cmd, () => Promise.reject(failure));
  }

  /** Delivers an event to its listeners now, as the native side would. */
  emit(event: string, payload: unknown): void {
    this.registry.dispatch(event, payload);
  }

  listenerCount(event: string): number {
    return this.registry.count(event);
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ cmd, args });
    const handler = this.handlers.get(cmd);
    if (!handler) return Promise.reject(`Command ${cmd} not found`);
    try {
      return Promise.resolve(handler(args)) as Promise<T>;
    } catch (err) {
      return Promise.reject(err);
    }
  }

  listen<T>(event: string, handler: EventHandler<T>): UnlistenFn {
    return this.registry.add(event, handler as EventHandler);
  }

  convertFileSrc(path: string): string {
    return assetUrl(path);
  }

  platform(): string {
    return this.platformName;
  }

  async locale(): Promise<string | null> {
    return this.localeTag;
  }

  gpu(): boolean {
    return this.gpuFound;
  }

  async message(text: string, options: unknown = {}): Promise<boolean> {
    this.dialogs.push({ text, options });
    return this.dialogAnswer;
  }
}

/** Answers that let the interface run in a plain browser without the program behind it. */
export function installBrowserDefaults(fake: FakeBridge): void {
  fake.localeTag = typeof navigator !== 'undefined' ? navigator.language : null;
  for (const cmd of ['prepare_window', 'reveal_window', 'lock_system']) fake.answer(cmd, true);
  for (const cmd of ['ui_log', 'request_client_menu', 'set_shutdown_guard']) fake.answer(cmd, null);
  fake.answer('get_idle_asset_server_port', 0);
}
