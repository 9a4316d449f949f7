import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EmbeddedQrCycle } from './embeddedCycle.svelte';
import { drawQr, qrVariant, QR_SIZES } from './qrCode';

const toCanvas = vi.hoisted(() => vi.fn(async () => {}));
vi.mock('qrcode', () => ({ default: { toCanvas } }));

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('variants', () => {
  it.each([
    ['idle', 150],
    ['large', 200],
    ['embedded', 44],
    ['thumb', 40],
    ['online', 92],
    ['IDLE', 92],
    [undefined, 92],
  ])('%j draws %i px', (variant, size) => {
    expect(QR_SIZES[qrVariant(variant)]).toBe(size);
  });
});

describe('drawing', () => {
  it('draws black on white with error correction M and the given margin and size', async () => {
    const canvas = document.createElement('canvas');
    await drawQr(canvas, { text: 'https://quorvanta.com/app', size: 150, margin: 1 });
    expect(toCanvas).toHaveBeenCalledWith(canvas, 'https://quorvanta.com/app', {
      width: 150,
      margin: 1,
      errorCorrectionLevel: 'M',
      color: { dark: '#000000', light: '#ffffff' },
    });
  });

  it('draws nothing for an empty text, and logs a failure instead of throwing', async () => {
    const canvas = document.createElement('canvas');
    toCanvas.mockClear();
    await drawQr(canvas, { text: '', size: 40, margin: 1 });
    expect(toCanvas).not.toHaveBeenCalled();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    toCanvas.mockRejectedValueOnce(new Error('too long') as never);
    await drawQr(canvas, { text: 'x'.repeat(5000), size: 40, margin: 1 });
    expect(errors).toHaveBeenCalledWith('QR code drawing failed:', expect.any(Error));
  });
});

describe('embedded cycle', () => {
  /** The state at each listed second after the start, with an optional badge press. */
  async function statesAt(seconds: number[], pressAt?: number) {
    const cycle = new EmbeddedQrCycle();
    cycle.start();
    const seen: string[] = [];
    let clock = 0;
    for (const second of seconds) {
      if (pressAt !== undefined && clock < pressAt * 1000 && second * 1000 >= pressAt * 1000) {
        await vi.advanceTimersByTimeAsync(pressAt * 1000 - clock);
        clock = pressAt * 1000;
        cycle.showNow();
      }
      await vi.advanceTimersByTimeAsync(second * 1000 - clock);
      clock = second * 1000;
      seen.push(`${second}:${cycle.state}`);
    }
    cycle.stop();
    return seen;
  }

  it('settles 45 s, then shows 12 s and hides 4 minutes in turn', async () => {
    expect(await statesAt([0, 44, 45, 56, 57, 296, 297, 308, 309])).toEqual([
      '0:settling',
      '44:settling',
      '45:visible',
      '56:visible',
      '57:hidden',
      '296:hidden',
      '297:visible',
      '308:visible',
      '309:hidden',
    ]);
  });

  it('a badge press at second 10 shows the code until second 22, then hides it for 4 minutes', async () => {
    expect(await statesAt([9, 10, 21, 22, 261, 262], 10)).toEqual([
      '9:settling',
      '10:visible',
      '21:visible',
      '22:hidden',
      '261:hidden',
      '262:visible',
    ]);
  });

  it('stopping ends the cycle', async () => {
    const cycle = new EmbeddedQrCycle();
    cycle.start();
    cycle.stop();
    await vi.advanceTimersByTimeAsync(100000);
    expect(cycle.state).toBe('settling');
  });
});
