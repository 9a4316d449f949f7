// The interface every bridge offers (native or fake), and the pieces both share.

export type UnlistenFn = () => void;
export type EventHandler<T = unknown> = (payload: T) => void;

export interface MessageOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  okLabel?: string;
  cancelLabel?: string;
}

export interface Bridge {
  /** Invokes a command; resolves with its answer, rejects with its failure value. */
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** Subscribes to a named event; the answer ends the subscription. */
  listen<T = unknown>(event: string, handler: EventHandler<T>): UnlistenFn;
  /** Page URL of a local file (served by the native asset scheme). */
  convertFileSrc(path: string): string;
  /** Host platform name ("linux", "macos", ...). */
  platform(): string;
  /** The operating system's locale, or null. */
  locale(): Promise<string | null>;
  /** Whether the shell found a hardware GPU (and so offers WebGL and smooth motion). */
  gpu(): boolean;
  /** Native message dialog; true when the OK button was chosen. */
  message(text: string, options?: MessageOptions): Promise<boolean>;
}

export function assetUrl(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}

/** The file: URL of an absolute local path, each component percent-encoded. */
export function fileUrl(path: string): string {
  return `file://${path.split('/').map(encodeURIComponent).join('/')}`;
}

/** Listeners by event name; a handler that throws does not stop the others. */
export class ListenerRegistry {
  private readonly listeners = new Map<string, Set<EventHandler>>();

  add(event: string, handler: EventHandler): UnlistenFn {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(handler);
    return () => {
      this.listeners.get(event)?.delete(handler);
    };
  }

  dispatch(event: string, payload: unknown): void {
    const set = this.listeners.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (err) {
        console.error(`[bridge] handler of ${event} failed:`, err);
      }
    }
  }

  count(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }
}
