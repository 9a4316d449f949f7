import { describe, expect, it } from 'vitest';
import {
  CardWedgeReader,
  normalizeCardUid,
  ScanRepeatFilter,
  stripCardTail,
  toastDurationMs,
  type CardKey,
} from './cardReader';

/** The key event a reader types for one character (by key code, as a US layout sends it). */
function keyOf(char: string): Pick<CardKey, 'key' | 'code'> {
  if (/[0-9]/.test(char)) return { key: char, code: `Digit${char}` };
  if (/[a-z]/i.test(char)) return { key: char, code: `Key${char.toUpperCase()}` };
  const codes: Record<string, string> = { '-': 'Minus', ':': 'Semicolon', '.': 'Period', ' ': 'Space' };
  return { key: char, code: codes[char] ?? '' };
}

interface Burst {
  /** Characters typed, then the terminator. */
  text: string;
  /** Gap before each character; one number for all, or one per character. */
  gaps: number | number[];
  /** Gap before the terminator. */
  enterGap?: number;
  enter?: Pick<CardKey, 'key' | 'code'>;
}

/** Types a burst; answers the UID handed over (or null) and the default actions stopped. */
function type(reader: CardWedgeReader, burst: Burst, start = 1000) {
  let at = start;
  const prevented: string[] = [];
  [...burst.text].forEach((char, i) => {
    const gap = Array.isArray(burst.gaps) ? burst.gaps[i] : burst.gaps;
    at += i === 0 ? 0 : gap;
    const verdict = reader.feed({ ...keyOf(char), timeStamp: at });
    if (verdict.preventDefault) prevented.push(char);
    if (verdict.uid !== null) throw new Error('a character completed a burst');
  });
  at += burst.enterGap ?? 20;
  const end = reader.feed({ ...(burst.enter ?? { key: 'Enter', code: 'Enter' }), timeStamp: at });
  return { uid: end.uid, stopped: end.stopPropagation && end.preventDefault, prevented };
}

const gapsWithOne = (length: number, index: number, gap: number) =>
  Array.from({ length }, (_, i) => (i === index ? gap : 20));

describe('card reader bursts', () => {
  it.each([
    { name: '8 characters, 20 ms apart', burst: { text: '04A1B2C3', gaps: 20 }, uid: '04A1B2C3' },
    { name: '32 characters', burst: { text: 'A'.repeat(32), gaps: 10 }, uid: 'A'.repeat(32) },
    { name: 'every gap exactly 60 ms', burst: { text: '12345678', gaps: 60 }, uid: '12345678' },
    {
      name: 'one gap of 61 ms starts a new buffer',
      burst: { text: '12345678', gaps: gapsWithOne(8, 4, 61) },
      uid: null,
    },
    {
      name: 'a slow start: the fast tail of 8 still counts',
      burst: { text: 'x12345678', gaps: gapsWithOne(9, 1, 500) },
      uid: '12345678',
    },
    { name: '7 characters are too few', burst: { text: '1234567', gaps: 20 }, uid: null },
    { name: '7 characters and fast separators', burst: { text: '12:34:56:7', gaps: 15 }, uid: null },
    { name: 'fast separators are dropped', burst: { text: '04:a1:b2:c3', gaps: 15 }, uid: '04A1B2C3' },
    {
      name: 'a slow separator resets',
      burst: { text: '0411-22334455', gaps: gapsWithOne(13, 4, 200) },
      uid: '22334455',
    },
    { name: 'a 33rd character resets the reader', burst: { text: 'B'.repeat(33), gaps: 10 }, uid: null },
    {
      name: 'Enter after 2 s still counts',
      burst: { text: '12345678', gaps: 20, enterGap: 2000 },
      uid: '12345678',
    },
    {
      name: 'Enter after 2,001 ms does not',
      burst: { text: '12345678', gaps: 20, enterGap: 2001 },
      uid: null,
    },
    {
      name: 'the numeric pad and its Enter',
      burst: { text: '98765432', gaps: 20, enter: { key: 'Enter', code: 'NumpadEnter' } },
      uid: '98765432',
    },
    {
      name: 'Tab ends a burst',
      burst: { text: '98765432', gaps: 20, enter: { key: 'Tab', code: 'Tab' } },
      uid: '98765432',
    },
    {
      name: 'an Enter without a key code ends a burst',
      burst: { text: '98765432', gaps: 20, enter: { key: 'Enter', code: '' } },
      uid: '98765432',
    },
    { name: 'human typing, 150 ms apart', burst: { text: 'password1', gaps: 150 }, uid: null },
  ])('$name', ({ burst, uid }) => {
    const reader = new CardWedgeReader();
    const result = type(reader, burst);
    expect(result.uid).toBe(uid);
    expect(result.stopped).toBe(uid !== null);
    expect(reader.pending).toBe('');
  });

  it('stops the default action from the fifth fast key on, not before', () => {
    const { prevented } = type(new CardWedgeReader(), { text: '04:A1:B2:C3', gaps: 15 });
    // The first key has no predecessor; 4, A, 1, B are fast keys one to four, "2" the fifth.
    expect(prevented).toEqual(['2', ':', 'C', '3']);
  });

  it('reads the key code, so the keyboard layout does not matter', () => {
    const reader = new CardWedgeReader();
    // A German layout sends "z" for the key code KeyY; the code decides.
    const keys = ['KeyY', 'Digit1', 'Digit2', 'Numpad3', 'KeyQ', 'Digit4', 'Digit5', 'Digit6'];
    keys.forEach((code, i) => reader.feed({ key: i === 0 ? 'z' : '?', code, timeStamp: 100 + i * 10 }));
    expect(reader.feed({ key: 'Enter', code: 'Enter', timeStamp: 190 }).uid).toBe('Y123Q456');
  });

  it('takes the character itself from an event without a code', () => {
    const reader = new CardWedgeReader();
    [...'ab12cd34'].forEach((key, i) => reader.feed({ key, code: '', timeStamp: i * 10 }));
    expect(reader.feed({ key: 'Enter', code: '', timeStamp: 90 }).uid).toBe('AB12CD34');
  });

  it.each([
    ['an auto-repeated key', { key: '5', code: 'Digit5', repeat: true }],
    ['a key during composition', { key: 'a', code: 'KeyA', isComposing: true }],
    ['a key that is no character', { key: 'ArrowLeft', code: 'ArrowLeft' }],
  ])('%s resets the reader', (_name, key) => {
    const reader = new CardWedgeReader();
    [...'1234'].forEach((char, i) => reader.feed({ ...keyOf(char), timeStamp: i * 10 }));
    reader.feed({ ...key, timeStamp: 40 });
    expect(reader.pending).toBe('');
  });

  it('ignores modifier keys entirely, even slow ones inside a burst', () => {
    const reader = new CardWedgeReader();
    [...'1234'].forEach((char, i) => reader.feed({ ...keyOf(char), timeStamp: i * 10 }));
    reader.feed({ key: 'Shift', code: 'ShiftLeft', timeStamp: 500 });
    [...'5678'].forEach((char, i) => reader.feed({ ...keyOf(char), timeStamp: 40 + i * 10 }));
    expect(reader.feed({ key: 'Enter', code: 'Enter', timeStamp: 90 }).uid).toBe('12345678');
  });

  it('starts over after losing the focus', () => {
    const reader = new CardWedgeReader();
    [...'1234'].forEach((char, i) => reader.feed({ ...keyOf(char), timeStamp: i * 10 }));
    reader.reset();
    [...'5678'].forEach((char, i) => reader.feed({ ...keyOf(char), timeStamp: 40 + i * 10 }));
    expect(reader.feed({ key: 'Enter', code: 'Enter', timeStamp: 90 }).uid).toBeNull();
  });
});

describe('card helpers', () => {
  it.each([
    ['04:a1:b2:c3', '04A1B2C3'],
    [' 12-34 ', '1234'],
    ['äb©9', 'B9'],
  ])('normalises %j to %j', (raw, uid) => {
    expect(normalizeCardUid(raw)).toBe(uid);
  });

  it.each([
    ['04a1b', '04A1B2C3', ''],
    ['ayla04a', '04A1B2C3', 'ayla'],
    ['ayla', '04A1B2C3', 'ayla'],
    ['', '04A1B2C3', ''],
    ['0404', '04041234', ''],
    ['x0', '04A1B2C3', 'x'],
    ['ay04a1:b', '04A1B2C3', 'ay'],
    ['ay 04-a', '04A1B2C3', 'ay '],
    ['ay#04', '04A1B2C3', 'ay#'],
  ])('a field holding %j after card %s keeps %j', (value, uid, kept) => {
    expect(stripCardTail(value, uid)).toBe(kept);
  });

  it.each([
    [3, 4000],
    [11, 4000],
    [12, 4200],
    [20, 7000],
    [34, 11900],
    [35, 12000],
    [40, 12000],
  ])('a toast of %i words stays %i ms', (words, ms) => {
    expect(toastDurationMs(Array.from({ length: words }, () => 'word').join('  '))).toBe(ms);
  });
});

describe('repeat filter', () => {
  it.each([
    ['the same card at 9,999 ms is a repeat', 'A1B2C3D4', 9999, false],
    ['the same card at 10,000 ms is sent again', 'A1B2C3D4', 10000, true],
    ['another card at once is sent', 'FFFF0000', 1, true],
  ])('%s', (_name, second, after, accepted) => {
    let now = 50_000;
    const filter = new ScanRepeatFilter(() => now);
    expect(filter.accept('A1B2C3D4')).toBe(true);
    now += after;
    expect(filter.accept(second)).toBe(accepted);
  });

  it('every accepted read restarts the window, and clearing forgets the card', () => {
    let now = 0;
    const filter = new ScanRepeatFilter(() => now);
    filter.accept('A1B2C3D4');
    now = 10000;
    expect(filter.accept('A1B2C3D4')).toBe(true);
    now = 19999;
    expect(filter.accept('A1B2C3D4')).toBe(false);
    filter.clear();
    expect(filter.accept('A1B2C3D4')).toBe(true);
  });
});
