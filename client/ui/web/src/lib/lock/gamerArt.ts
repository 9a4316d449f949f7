// The Gamer mode's pictures drawn on 2D canvases, once per game and look: the backdrop (the cover over
// the backdrop colour, dimmed) and the framed, tilted poster with its shadow. The WebGL renderer
// uploads them as textures; the CSS fallback shows them as they are.

import type { FrameStyle } from './gamerRules';

/** A decoded picture; a bitmap where the engine makes one, so that it can be let go at once. */
export type Art = ImageBitmap | HTMLImageElement;

/** How a game's pictures are drawn now (the settings may change while it shows). */
export interface GameLook {
  blur: number;
  dim: number;
  color: string;
  frame: FrameStyle | 'none';
  tilt: number;
}

export const artWidth = (art: Art) => ('naturalWidth' in art ? art.naturalWidth : art.width);
export const artHeight = (art: Art) => ('naturalHeight' in art ? art.naturalHeight : art.height);

/** A decoded image as a bitmap (kept as the image where bitmaps are missing). */
export async function toArt(image: HTMLImageElement): Promise<Art> {
  if (typeof createImageBitmap !== 'function') return image;
  return createImageBitmap(image);
}

export function releaseArt(art: Art): void {
  if ('close' in art) art.close();
  else art.removeAttribute('src');
}

/** Draws `art` over the whole canvas, scaled by the larger ratio and centred. */
function drawCover(g: CanvasRenderingContext2D, art: Art, x: number, y: number, w: number, h: number): void {
  const scale = Math.max(w / artWidth(art), h / artHeight(art));
  const dw = artWidth(art) * scale;
  const dh = artHeight(art) * scale;
  g.drawImage(art, x + (w - dw) / 2, y + (h - dh) / 2, dw, dh);
}

/** The backdrop on a canvas of its final size: colour, the art to cover, the colour again at `dim`. */
export function drawBackdrop(canvas: HTMLCanvasElement, art: Art, color: string, dim: number): void {
  const g = canvas.getContext('2d', { alpha: false });
  if (!g) return;
  g.imageSmoothingQuality = 'high';
  g.fillStyle = color;
  g.fillRect(0, 0, canvas.width, canvas.height);
  drawCover(g, art, 0, 0, canvas.width, canvas.height);
  g.globalAlpha = dim;
  g.fillRect(0, 0, canvas.width, canvas.height);
  g.globalAlpha = 1;
}

interface FrameLook {
  /** Frame thickness: top, right, bottom, left. */
  sides: [number, number, number, number];
  radius: number;
  /** Unused for gold, whose gradient runs across the frame. */
  fill: string;
  outline?: string;
  glow?: string;
}

const FRAMES: Record<FrameStyle, FrameLook> = {
  slim: {
    sides: [9, 9, 9, 9],
    radius: 22,
    fill: 'rgba(12, 13, 22, 0.72)',
    outline: 'rgba(255, 255, 255, 0.85)',
  },
  bold: { sides: [20, 20, 20, 20], radius: 22, fill: '#101019' },
  polaroid: { sides: [20, 20, 58, 20], radius: 8, fill: '#f4f2ea' },
  neon: {
    sides: [11, 11, 11, 11],
    radius: 22,
    fill: '#0b0b14',
    outline: 'rgba(56, 189, 248, 0.85)',
    glow: 'rgba(56, 189, 248, 0.6)',
  },
  gold: { sides: [14, 14, 14, 14], radius: 22, fill: '#b8860b' },
};

/** The poster's own height on its canvas, and the room left round it for the tilt's corners and the shadow. */
export const POSTER_HEIGHT = 1000;
export const POSTER_ROOM = 150;
/** Posters wider or narrower than this are cropped to it: a stray panorama must not make a huge canvas. */
const POSTER_ASPECTS = [0.4, 2] as const;

export interface PosterLayout {
  canvasWidth: number;
  canvasHeight: number;
  /** The picture itself. */
  imageWidth: number;
  imageHeight: number;
  /** The picture with its frame. */
  framedWidth: number;
  framedHeight: number;
}

/** Sizes of the poster canvas for a picture `width` x `height` in `frame`, turned by `tiltDeg`. */
export function posterLayout(
  width: number,
  height: number,
  frame: FrameStyle | 'none',
  tiltDeg: number,
): PosterLayout {
  const aspect = Math.min(POSTER_ASPECTS[1], Math.max(POSTER_ASPECTS[0], width / Math.max(1, height)));
  const imageHeight = POSTER_HEIGHT;
  const imageWidth = Math.round(POSTER_HEIGHT * aspect);
  const [top, right, bottom, left] = frame === 'none' ? [0, 0, 0, 0] : FRAMES[frame].sides;
  const framedWidth = imageWidth + left + right;
  const framedHeight = imageHeight + top + bottom;
  const a = (Math.abs(tiltDeg) * Math.PI) / 180;
  const turnedWidth = framedWidth * Math.cos(a) + framedHeight * Math.sin(a);
  const turnedHeight = framedWidth * Math.sin(a) + framedHeight * Math.cos(a);
  return {
    canvasWidth: Math.ceil(turnedWidth) + 2 * POSTER_ROOM,
    canvasHeight: Math.ceil(turnedHeight) + 2 * POSTER_ROOM,
    imageWidth,
    imageHeight,
    framedWidth,
    framedHeight,
  };
}

function roundedRect(
  g: CanvasRenderingContext2D,
  x: number,
  y: number,
  w: number,
  h: number,
  r: number,
): void {
  g.beginPath();
  g.roundRect(x, y, w, h, r);
}

/** Draws the framed, tilted poster on `canvas` (resized to fit it) and answers its layout. */
export function drawPoster(
  canvas: HTMLCanvasElement,
  art: Art,
  frame: FrameStyle | 'none',
  tiltDeg: number,
): PosterLayout {
  const layout = posterLayout(artWidth(art), artHeight(art), frame, tiltDeg);
  canvas.width = layout.canvasWidth;
  canvas.height = layout.canvasHeight;
  const g = canvas.getContext('2d');
  if (!g) return layout;
  g.imageSmoothingQuality = 'high';
  g.translate(layout.canvasWidth / 2, layout.canvasHeight / 2);
  g.rotate((tiltDeg * Math.PI) / 180);
  const x = -layout.framedWidth / 2;
  const y = -layout.framedHeight / 2;
  const [top, , , left] = frame === 'none' ? [0, 0, 0, 0] : FRAMES[frame].sides;
  const imageRadius = frame === 'none' ? 20 : 12;
  if (frame !== 'none') {
    const look = FRAMES[frame];
    // The shadow falls straight down whatever the tilt: canvas shadows ignore the rotation.
    g.save();
    g.shadowColor = 'rgba(0, 0, 0, 0.6)';
    g.shadowBlur = 72;
    g.shadowOffsetY = 34;
    if (frame === 'gold') {
      const gold = g.createLinearGradient(x, y, x + layout.framedWidth, y + layout.framedHeight);
      gold.addColorStop(0, '#f7e7a0');
      gold.addColorStop(0.38, '#b8860b');
      gold.addColorStop(0.68, '#f9d976');
      gold.addColorStop(1, '#8a6508');
      g.fillStyle = gold;
    } else {
      g.fillStyle = look.fill;
    }
    roundedRect(g, x, y, layout.framedWidth, layout.framedHeight, look.radius);
    g.fill();
    g.restore();
    if (look.outline) {
      g.save();
      if (look.glow) {
        g.shadowColor = look.glow;
        g.shadowBlur = 28;
      }
      g.strokeStyle = look.outline;
      g.lineWidth = 4;
      roundedRect(g, x + 2, y + 2, layout.framedWidth - 4, layout.framedHeight - 4, look.radius - 2);
      g.stroke();
      g.restore();
    }
  }
  g.save();
  roundedRect(g, x + left, y + top, layout.imageWidth, layout.imageHeight, imageRadius);
  g.clip();
  drawCover(g, art, x + left, y + top, layout.imageWidth, layout.imageHeight);
  g.restore();
  return layout;
}
