// Card readers that behave as a keyboard type the card's UID as a fast burst of keys ended by
// Enter. The reader tells such a burst from human typing by the gaps between the keys.

export const CARD_READER = {
  /** A key at most this long after the previous one counts as fast. */
  fastGapMs: 60,
  /** Fast keys a burst needs. */
  minFastKeys: 5,
  minLength: 8,
  maxLength: 32,
  /** The terminator must follow the previous key within this time. */
  terminatorWithinMs: 2000,
  /** More characters than this reset the reader. */
  bufferLimit: 32,
} as const;

/** Within this time the same card is not sent again. */
export const SCAN_REPEAT_WINDOW_MS = 10000;

const IGNORED_KEYS = new Set([
  'Shift',
  'Control',
  'Alt',
  'Meta',
  'CapsLock',
  'NumLock',
  'ScrollLock',
  'AltGraph',
]);
const SEPARATOR_CODES = new Set([
  'Minus',
  'NumpadSubtract',
  'Period',
  'NumpadDecimal',
  'Comma',
  'NumpadComma',
  'Semicolon',
  'Slash',
  'NumpadDivide',
  'Space',
  'Backslash',
]);
const SEPARATOR_KEYS = new Set(['-', ':', '.', ',', ';', '_', '/', '\\', ' ']);
const TERMINATOR_CODES = new Set(['Enter', 'NumpadEnter', 'Tab']);

/** What the reader needs of a key event. */
export interface CardKey {
  key: string;
  code: string;
  /** Monotonic milliseconds (the event's time stamp). */
  timeStamp: number;
  isComposing?: boolean;
  repeat?: boolean;
}

export interface CardKeyVerdict {
  /** Stop the key's default action (a character or separator of a recognised burst). */
  preventDefault: boolean;
  /** Stop the key's propagation as well (the terminator of a burst). */
  stopPropagation: boolean;
  /** The normalised UID when this key completed a burst. */
  uid: string | null;
}

const PASS: CardKeyVerdict = Object.freeze({ preventDefault: false, stopPropagation: false, uid: null });

/** Only ASCII letters and digits, upper-cased. */
export function normalizeCardUid(text: string): string {
  return text.replace(/[^A-Za-z0-9]/g, '').toUpperCase();
}

/** The character a key gives: by key code, or by the key itself when the event has no code. */
function cardCharacter(key: CardKey): string | null {
  const digit = /^(?:Digit|Numpad)([0-9])$/.exec(key.code);
  if (digit) return digit[1];
  const letter = /^Key([A-Z])$/.exec(key.code);
  if (letter) return letter[1];
  if (key.code === '' && /^[A-Za-z0-9]$/.test(key.key)) return key.key.toUpperCase();
  return null;
}

function isSeparator(key: CardKey): boolean {
  if (SEPARATOR_CODES.has(key.code)) return true;
  return key.code === '' && key.key.length === 1 && SEPARATOR_KEYS.has(key.key);
}

function isTerminator(key: CardKey): boolean {
  return TERMINATOR_CODES.has(key.code) || key.key === 'Enter';
}

export class CardWedgeReader {
  private buffer = '';
  private previousAt: number | null = null;
  private fastCount = 0;

  reset(): void {
    this.buffer = '';
    this.previousAt = null;
    this.fastCount = 0;
  }

  /** The buffered characters (for tests and diagnostics). */
  get pending(): string {
    return this.buffer;
  }

  feed(key: CardKey): CardKeyVerdict {
    if (IGNORED_KEYS.has(key.key)) return PASS;
    if (key.isComposing || key.repeat) {
      this.reset();
      return PASS;
    }
    const gap = this.previousAt === null ? Number.POSITIVE_INFINITY : key.timeStamp - this.previousAt;
    const fast = gap >= 0 && gap <= CARD_READER.fastGapMs;
    this.previousAt = key.timeStamp;

    if (isTerminator(key)) {
      const uid = normalizeCardUid(this.buffer);
      const counts =
        this.fastCount >= CARD_READER.minFastKeys &&
        uid.length >= CARD_READER.minLength &&
        uid.length <= CARD_READER.maxLength &&
        gap >= 0 &&
        gap <= CARD_READER.terminatorWithinMs;
      this.reset();
      return counts ? { preventDefault: true, stopPropagation: true, uid } : PASS;
    }

    if (isSeparator(key)) {
      if (!fast) {
        this.reset();
        return PASS;
      }
      return { ...PASS, preventDefault: this.fastCount >= CARD_READER.minFastKeys };
    }

    const character = cardCharacter(key);
    if (character === null) {
      this.reset();
      return PASS;
    }
    if (fast) {
      this.fastCount += 1;
    } else {
      this.buffer = '';
      this.fastCount = 0;
    }
    this.buffer += character;
    if (this.buffer.length > CARD_READER.bufferLimit) {
      this.reset();
      return PASS;
    }
    return { ...PASS, preventDefault: this.fastCount >= CARD_READER.minFastKeys };
  }
}

/**
 * The first characters of a burst can reach a focused text field before the burst is recognised:
 * the longest tail of the field's value that, upper-cased, begins the UID is removed. Separators the
 * reader typed between those characters reached the field too, so a tail may hold them, as long as
 * it starts with a letter or digit.
 */
export function stripCardTail(value: string, uid: string): string {
  let cut = value.length;
  let matched = '';
  for (let start = value.length - 1; start >= 0; start--) {
    const char = value[start];
    if (SEPARATOR_KEYS.has(char)) continue;
    if (!/^[A-Za-z0-9]$/.test(char)) break;
    matched = char.toUpperCase() + matched;
    if (uid.startsWith(matched)) cut = start;
  }
  return value.slice(0, cut);
}

/** Drops a card read again within the window of its last accepted read. */
export class ScanRepeatFilter {
  private lastUid: string | null = null;
  private lastAt = 0;

  constructor(
    private readonly now: () => number = () => performance.now(),
    private readonly windowMs = SCAN_REPEAT_WINDOW_MS,
  ) {}

  /** True when the UID is to be sent (and restarts the window), false for a repeat. */
  accept(uid: string): boolean {
    const now = this.now();
    if (uid === this.lastUid && now - this.lastAt < this.windowMs) return false;
    this.lastUid = uid;
    this.lastAt = now;
    return true;
  }

  clear(): void {
    this.lastUid = null;
    this.lastAt = 0;
  }
}

/** How long a toast stays: 350 ms a word, at least 4 s, at most 12 s. */
export function toastDurationMs(text: string): number {
  const words = text.split(/\s+/).filter((word) => word !== '').length;
  return Math.min(12000, Math.max(4000, words * 350));
}
