// The page's errors and warnings go to the program log through "ui_log", masked by the same rules the
// shell applies to its own lines. Best effort: one line in flight at a time, lines meanwhile dropped.

import { getBridge } from './bridge';
import type { Bridge } from './bridge-core';
import { Commands } from './commands';

// A JSON string value is matched whole, escaped characters included, so a value holding \" or \\
// is masked as well.
const MASKING_RULES: [RegExp, string][] = [
  [
    /("(?:password|pwd|passwd|token|secret|api[_-]?key|authorization|auth|bearer|cookie|session[_-]?id)"\s*:\s*")((?:[^"\\]|\\.)*)(")/gi,
    '$1***$3',
  ],
  [/(authorization)\s*:\s*[^\r\n]+/gi, '$1: ***'],
  [/\b(bearer|token)\s+[A-Za-z0-9._-]{6,}/gi, '$1 ***'],
  [/\b(password|pwd|passwd|token|secret|api[_-]?key|authorization|bearer)\s*[:=]\s*\S+/gi, '$1=***'],
  [/\b(password_(?:hash|enc|ciphertext))\s*[:=]?\s*"?[0-9a-fA-F]{16,}"?/gi, '$1=***'],
  [
    /\b(qr_token|device_code|poll_token|user_code|verification_uri|verification_url)\s*[:=]\s*\S+/gi,
    '$1=***',
  ],
  [
    /\b([0-9a-fA-F]{2})[:-]([0-9a-fA-F]{2})[:-]([0-9a-fA-F]{2})[:-]([0-9a-fA-F]{2})[:-]([0-9a-fA-F]{2})[:-]([0-9a-fA-F]{2})\b/g,
    '$1:$2:**:**:**:**',
  ],
];

/** Secrets masked, MAC addresses cut to their first two octets. */
export function redactLogLine(text: string): string {
  let out = text;
  for (const [pattern, replacement] of MASKING_RULES) out = out.replace(pattern, replacement);
  return out;
}

/** An error as "Name: message" plus its stack, a text as itself, anything else as JSON. */
export function describe(value: unknown): string {
  if (value instanceof Error) {
    const head = `${value.name}: ${value.message}`;
    return value.stack ? `${head}\n${value.stack}` : head;
  }
  if (typeof value === 'string') return value;
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // Cyclic or otherwise not JSON: fall through to the plain text form.
  }
  return String(value);
}

export class LogForwarder {
  private inFlight = false;
  private installed = false;

  constructor(private readonly commands: Commands) {}

  send(level: 'error' | 'warn', message: string, location?: string): void {
    if (this.inFlight) return;
    this.inFlight = true;
    let call: Promise<unknown>;
    try {
      call = this.commands.uiLog(
        level,
        redactLogLine(message),
        location === undefined ? undefined : redactLogLine(location),
      );
    } catch {
      this.inFlight = false;
      return;
    }
    call.then(
      () => (this.inFlight = false),
      () => (this.inFlight = false),
    );
  }

  /** Replaces console.error/warn and listens for uncaught errors and rejections (once). */
  install(target: Window | undefined = typeof window !== 'undefined' ? window : undefined): void {
    if (this.installed || !target) return;
    this.installed = true;
    const forward =
      (level: 'error' | 'warn', original: (...args: unknown[]) => void) =>
      (...args: unknown[]) => {
        original(...args);
        this.send(level, args.map(describe).join(' '));
      };
    console.error = forward('error', console.error.bind(console));
    console.warn = forward('warn', console.warn.bind(console));
    target.addEventListener('error', (event: ErrorEvent) => {
      const subject = event.error ?? (event.message || 'unknown error');
      const location = event.filename
        ? `${event.filename}:${event.lineno ?? 0}:${event.colno ?? 0}`
        : undefined;
      this.send('error', `window.onerror: ${describe(subject)}`, location);
    });
    target.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
      this.send('error', `unhandledrejection: ${describe(event.reason)}`);
    });
  }
}

let forwarder: LogForwarder | null = null;

function defaultForwarder(bridge: Bridge = getBridge()): LogForwarder {
  forwarder ??= new LogForwarder(new Commands(bridge));
  return forwarder;
}

export function installLogForwarding(): void {
  defaultForwarder().install();
}

export function sendUiLog(level: 'error' | 'warn', message: string, location?: string): void {
  defaultForwarder().send(level, message, location);
}
