// Texts the cafe server sends: shown one at a time as toasts and kept in a history panel.

export const TOAST_MS = 8000;

export interface ToastEntry {
  id: number;
  message: string;
}

export interface HistoryEntry extends ToastEntry {
  receivedAt: number;
  read: boolean;
}

export class ServerMessagesStore {
  current = $state<ToastEntry | null>(null);
  history = $state<HistoryEntry[]>([]);
  panelOpen = $state(false);
  unreadCount = $derived(this.history.filter((entry) => !entry.read).length);

  private queue: ToastEntry[] = [];
  private nextId = 1;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly now: () => number = Date.now,
    private readonly toastMs = TOAST_MS,
  ) {}

  show(text: unknown): void {
    const message = typeof text === 'string' ? text.trim() : '';
    if (message === '') return;
    const id = this.nextId++;
    this.history = [{ id, message, receivedAt: this.now(), read: false }, ...this.history];
    this.queue.push({ id, message });
    if (!this.current) this.advance();
  }

  dismiss(): void {
    this.clearTimer();
    this.advance();
  }

  togglePanel(): void {
    this.panelOpen = !this.panelOpen;
    if (this.panelOpen) this.markAllRead();
  }

  closePanel(): void {
    this.panelOpen = false;
  }

  markAllRead(): void {
    if (this.history.some((entry) => !entry.read)) {
      this.history = this.history.map((entry) => ({ ...entry, read: true }));
    }
  }

  clear(): void {
    this.clearTimer();
    this.queue = [];
    this.history = [];
    this.current = null;
    this.panelOpen = false;
  }

  private advance(): void {
    this.current = this.queue.shift() ?? null;
    if (this.current) this.timer = setTimeout(() => this.advance(), this.toastMs);
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

/** The age label of a history entry: [catalogue key, values]. */
export function messageAge(receivedAt: number, now: number): [string, Record<string, number>?] {
  const minutes = Math.floor((now - receivedAt) / 60000);
  if (minutes < 1) return ['online.messages.just_now'];
  if (minutes < 60) return ['online.messages.minutes_ago', { count: minutes }];
  return ['online.messages.hours_ago', { count: Math.floor(minutes / 60) }];
}

/** The badge text of the unread count ("9+" above nine), or "" when nothing is unread. */
export function unreadBadge(count: number): string {
  if (count <= 0) return '';
  return count > 9 ? '9+' : String(count);
}

export const serverMessages = new ServerMessagesStore();
