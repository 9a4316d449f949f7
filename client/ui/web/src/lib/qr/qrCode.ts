// QR codes drawn on a canvas: black modules on white, error correction M.

import QRCode from 'qrcode';

export type QrVariant = 'idle' | 'large' | 'embedded' | 'thumb' | 'default';

/** Canvas width in pixels of each variant. */
export const QR_SIZES: Record<QrVariant, number> = {
  idle: 150,
  large: 200,
  embedded: 44,
  thumb: 40,
  default: 92,
};

/** The known variants stay; any other text (the session screens pass "online") is the default. */
export function qrVariant(value: unknown): QrVariant {
  return value === 'idle' || value === 'large' || value === 'embedded' || value === 'thumb'
    ? value
    : 'default';
}

export interface QrDrawing {
  text: string;
  size: number;
  /** Quiet zone in modules. */
  margin: number;
}

/** Draws the code; an empty text leaves the canvas alone. Failures are logged, not thrown. */
export async function drawQr(canvas: HTMLCanvasElement, { text, size, margin }: QrDrawing): Promise<void> {
  if (text === '') return;
  try {
    await QRCode.toCanvas(canvas, text, {
      width: size,
      margin,
      errorCorrectionLevel: 'M',
      color: { dark: '#000000', light: '#ffffff' },
    });
  } catch (err) {
    console.error('QR code drawing failed:', err);
  }
}

/** A canvas attachment that redraws whenever the canvas, the text or the size changes. */
export function qrCanvas(drawing: QrDrawing) {
  return (canvas: HTMLCanvasElement) => {
    void drawQr(canvas, drawing);
  };
}
