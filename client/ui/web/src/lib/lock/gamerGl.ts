// The Gamer mode drawn with WebGL: each game's backdrop (blurred on the GPU) and framed poster as
// textures, rebuilt only when their look changes, the slow zoom at rest and the ten changes of game.
// The textures and pictures of the game going out are let go as soon as its change has ended.

import { colourChannels, fitCanvas, frameLoop, linkProgram } from '$lib/webgl';
import { drawBackdrop, drawPoster, type Art, type GameLook, type PosterLayout } from './gamerArt';
import { blurStep } from './gamerBlur';
import {
  backdropBlur,
  backdropCanvasSize,
  easeInOutQuint,
  GAMER_FRAME_MS,
  kenBurnsScale,
  posterPose,
  posterRest,
  TRANSITION_MS,
  type PosterPose,
  type PosterRest,
} from './gamerMotion';
import {
  BACKDROP_FRAGMENT,
  BLUR_FRAGMENT,
  POSTER_FRAGMENT,
  POSTER_VERTEX,
  SCREEN_VERTEX,
} from './gamerShaders';

export type GlVersion = 'webgl2' | 'webgl1';

export interface GlGame {
  backdrop: Art;
  poster: Art | null;
  look(): GameLook;
  /** Lets the game's pictures go. */
  release(): void;
}

const ATTRIBUTES: WebGLContextAttributes = { alpha: false, antialias: true, premultipliedAlpha: false };
const MAX_PIXEL_RATIO = 1.5;
const MAX_ANISOTROPY = 8;

/** A WebGL 2 context, else WebGL 1, else none. */
export function openGl(canvas: HTMLCanvasElement): { gl: WebGLRenderingContext; version: GlVersion } | null {
  const gl2 = canvas.getContext('webgl2', ATTRIBUTES);
  if (gl2) return { gl: gl2, version: 'webgl2' };
  const gl1 = canvas.getContext('webgl', ATTRIBUTES);
  return gl1 ? { gl: gl1, version: 'webgl1' } : null;
}

interface Program {
  program: WebGLProgram;
  position: number;
  uniform(name: string): WebGLUniformLocation | null;
}

interface Scene {
  game: GlGame;
  backdrop: WebGLTexture | null;
  backdropKey: string;
  poster: WebGLTexture | null;
  posterKey: string;
  layout: PosterLayout | null;
}

interface Change {
  start: number;
  effect: number;
  direction: number;
}

export class GamerGl {
  private current: Scene | null = null;
  private outgoing: Scene | null = null;
  private change: Change | null = null;
  /** Time run while drawing, in ms: the zoom and the changes hold still while the loop is paused. */
  private clock = 0;
  private lastFrame: number | null = null;
  private readonly loop: ReturnType<typeof frameLoop>;
  private readonly anisotropy: EXT_texture_filter_anisotropic | null;

  private constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly gl: WebGLRenderingContext,
    readonly version: GlVersion,
    private readonly programs: { backdrop: Program; blur: Program; poster: Program },
    private readonly quad: WebGLBuffer,
    private readonly base: () => string,
    wanted: () => boolean,
  ) {
    this.anisotropy = version === 'webgl2' ? gl.getExtension('EXT_texture_filter_anisotropic') : null;
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
    this.loop = frameLoop((now) => this.frame(now), wanted, GAMER_FRAME_MS);
    // The backdrop colour at once, also when frames are not wanted yet (an opaque canvas starts black).
    this.frame(performance.now());
  }

  /**
   * The renderer on `canvas`, or null without a context or when a program fails (then the context
   * is let go). `base` answers the backdrop colour, `wanted` whether frames should be drawn.
   */
  static create(canvas: HTMLCanvasElement, base: () => string, wanted: () => boolean): GamerGl | null {
    const opened = openGl(canvas);
    if (!opened) return null;
    const { gl, version } = opened;
    const built: Program[] = [];
    for (const [vertex, fragment] of [
      [SCREEN_VERTEX, BACKDROP_FRAGMENT],
      [SCREEN_VERTEX, BLUR_FRAGMENT],
      [POSTER_VERTEX, POSTER_FRAGMENT],
    ]) {
      const linked = linkProgram(gl, vertex, fragment);
      if ('stage' in linked) {
        console.error(`[IdleGamer] ${linked.stage}:`, linked.log);
        built.forEach((p) => gl.deleteProgram(p.program));
        loseContext(gl);
        return null;
      }
      const { program } = linked;
      built.push({
        program,
        position: gl.getAttribLocation(program, 'a_pos'),
        uniform: (name) => gl.getUniformLocation(program, name),
      });
    }
    const quad = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, quad);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    const [backdrop, blur, poster] = built;
    return new GamerGl(canvas, gl, version, { backdrop, blur, poster }, quad, base, wanted);
  }

  /**
   * Shows `game` (none: the backdrop colour). When a game was on screen it changes to the new one
   * with `effect` towards `direction`; a change still running ends at once.
   */
  show(game: GlGame | null, effect: number, direction: number): void {
    this.drop(this.outgoing);
    this.outgoing = null;
    this.change = null;
    if (game === null) {
      this.drop(this.current);
      this.current = null;
    } else {
      const scene: Scene = {
        game,
        backdrop: null,
        backdropKey: '',
        poster: null,
        posterKey: '',
        layout: null,
      };
      if (this.current) {
        this.outgoing = this.current;
        this.change = { start: this.clock, effect, direction };
      }
      this.current = scene;
    }
    this.resume();
  }

  /** Draws again after a pause (the attract content inactive, or nothing to move). */
  resume(): void {
    this.lastFrame = null;
    this.loop.resume();
  }

  dispose(): void {
    this.loop.stop();
    this.drop(this.outgoing);
    this.drop(this.current);
    this.outgoing = this.current = null;
    const gl = this.gl;
    for (const p of Object.values(this.programs)) gl.deleteProgram(p.program);
    gl.deleteBuffer(this.quad);
    loseContext(gl);
  }

  private drop(scene: Scene | null): void {
    if (!scene) return;
    this.gl.deleteTexture(scene.backdrop);
    this.gl.deleteTexture(scene.poster);
    scene.game.release();
  }

  private frame(now: number): boolean {
    const gl = this.gl;
    if (gl.isContextLost()) return false;
    this.clock += this.lastFrame === null ? 0 : Math.min(100, now - this.lastFrame);
    this.lastFrame = now;
    let p = 1;
    if (this.change && this.outgoing) {
      p = (this.clock - this.change.start) / TRANSITION_MS;
      if (p >= 1) {
        this.drop(this.outgoing);
        this.outgoing = null;
        this.change = null;
      }
    }
    const { current, outgoing, change } = this;
    // Textures first: the blur passes draw into framebuffers of their own size.
    if (current) this.prepare(current);
    if (outgoing) this.prepare(outgoing);
    fitCanvas(this.canvas, MAX_PIXEL_RATIO);
    const base = colourChannels(this.base(), [0.04, 0.04, 0.07]);
    gl.viewport(0, 0, this.canvas.width, this.canvas.height);
    gl.clearColor(base[0], base[1], base[2], 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    if (!current) return false;
    const aspect = this.canvas.width / this.canvas.height;
    const zoom = kenBurnsScale(this.clock);
    if (change && outgoing) {
      const from = outgoing.backdrop ?? current.backdrop;
      this.drawBackdrop(from, current.backdrop, change, p, zoom, aspect, base);
      this.drawPoster(outgoing, (rest) => posterPose(change.effect, true, p, change.direction, rest), aspect);
      this.drawPoster(current, (rest) => posterPose(change.effect, false, p, change.direction, rest), aspect);
    } else {
      // At rest: the end of a plain fade.
      const still = { start: 0, effect: 0, direction: 1 };
      this.drawBackdrop(current.backdrop, current.backdrop, still, 1, zoom, aspect, base);
      this.drawPoster(current, (rest) => posterPose(0, false, 1, 1, rest), aspect);
    }
    return true;
  }

  /** Builds the scene's textures that its look no longer matches. */
  private prepare(scene: Scene): void {
    const look = scene.game.look();
    const size = backdropCanvasSize(this.canvas.clientWidth, this.canvas.clientHeight);
    const backdropKey = `${look.blur}|${look.dim}|${look.color}|${size.width}x${size.height}`;
    if (scene.backdropKey !== backdropKey) {
      this.gl.deleteTexture(scene.backdrop);
      scene.backdrop = this.buildBackdrop(scene.game.backdrop, look, size);
      scene.backdropKey = backdropKey;
    }
    const posterKey = `${look.frame}|${look.tilt}`;
    if (scene.game.poster && scene.posterKey !== posterKey) {
      this.gl.deleteTexture(scene.poster);
      const canvas = document.createElement('canvas');
      scene.layout = drawPoster(canvas, scene.game.poster, look.frame, look.tilt);
      scene.poster = this.upload(canvas, true);
      canvas.width = canvas.height = 0;
      scene.posterKey = posterKey;
    }
  }

  private buildBackdrop(
    art: Art,
    look: GameLook,
    size: { width: number; height: number },
  ): WebGLTexture | null {
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    drawBackdrop(canvas, art, look.color, look.dim);
    const sharp = this.upload(canvas, false);
    canvas.width = canvas.height = 0;
    if (!sharp || look.blur <= 0) return sharp;
    return this.blur(sharp, size, blurStep(look.blur, size.width));
  }

  /** A texture of `source` (premultiplied, y up); posters get mipmaps and anisotropy on WebGL 2. */
  private upload(source: TexImageSource, poster: boolean): WebGLTexture | null {
    const gl = this.gl;
    const texture = gl.createTexture();
    if (!texture) return null;
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, true);
    try {
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, source);
      const error = gl.getError();
      if (error !== gl.NO_ERROR) throw new Error(`GL error 0x${error.toString(16)}`);
    } catch (err) {
      console.warn('[IdleGamer] texUpload:', err);
      gl.deleteTexture(texture);
      return null;
    }
    const mipmaps = poster && this.version === 'webgl2';
    clampLinear(gl, mipmaps);
    if (mipmaps) {
      gl.generateMipmap(gl.TEXTURE_2D);
      if (this.anisotropy) {
        const most = gl.getParameter(this.anisotropy.MAX_TEXTURE_MAX_ANISOTROPY_EXT) as number;
        gl.texParameterf(
          gl.TEXTURE_2D,
          this.anisotropy.TEXTURE_MAX_ANISOTROPY_EXT,
          Math.min(MAX_ANISOTROPY, most),
        );
      }
    }
    return texture;
  }

  /** Two passes of the Gaussian (across, then down) into a new texture; the sharp one without a framebuffer. */
  private blur(sharp: WebGLTexture, size: { width: number; height: number }, step: number): WebGLTexture {
    const gl = this.gl;
    const across = this.target(size);
    const out = this.target(size);
    const framebuffer = gl.createFramebuffer();
    const { blur } = this.programs;
    this.use(blur);
    gl.disable(gl.BLEND);
    gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
    gl.viewport(0, 0, size.width, size.height);
    let complete = across !== null && out !== null && framebuffer !== null;
    for (const [source, target, dx, dy] of [
      [sharp, across, step / size.width, 0],
      [across, out, 0, step / size.height],
    ] as const) {
      if (!complete) break;
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, target, 0);
      complete = gl.checkFramebufferStatus(gl.FRAMEBUFFER) === gl.FRAMEBUFFER_COMPLETE;
      if (!complete) break;
      gl.activeTexture(gl.TEXTURE0);
      gl.bindTexture(gl.TEXTURE_2D, source);
      gl.uniform1i(blur.uniform('u_source'), 0);
      gl.uniform2f(blur.uniform('u_step'), dx, dy);
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    }
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.deleteFramebuffer(framebuffer);
    gl.enable(gl.BLEND);
    gl.deleteTexture(across);
    if (!complete) {
      console.warn('[IdleGamer] WebGL blur framebuffer unavailable; using sharp background');
      gl.deleteTexture(out);
      return sharp;
    }
    gl.deleteTexture(sharp);
    return out as WebGLTexture;
  }

  private target(size: { width: number; height: number }): WebGLTexture | null {
    const gl = this.gl;
    const texture = gl.createTexture();
    if (!texture) return null;
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, size.width, size.height, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
    clampLinear(gl, false);
    return texture;
  }

  private use(program: Program): void {
    const gl = this.gl;
    gl.useProgram(program.program);
    gl.bindBuffer(gl.ARRAY_BUFFER, this.quad);
    gl.enableVertexAttribArray(program.position);
    gl.vertexAttribPointer(program.position, 2, gl.FLOAT, false, 0, 0);
  }

  private drawBackdrop(
    from: WebGLTexture | null,
    to: WebGLTexture | null,
    change: Change,
    p: number,
    zoom: number,
    aspect: number,
    base: number[],
  ): void {
    if (!from || !to) return;
    const gl = this.gl;
    const { backdrop } = this.programs;
    this.use(backdrop);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, from);
    gl.activeTexture(gl.TEXTURE1);
    gl.bindTexture(gl.TEXTURE_2D, to);
    const t = Math.min(1, Math.max(0, p));
    gl.uniform1i(backdrop.uniform('u_old'), 0);
    gl.uniform1i(backdrop.uniform('u_new'), 1);
    gl.uniform1i(backdrop.uniform('u_effect'), change.effect);
    gl.uniform1f(backdrop.uniform('u_p'), t);
    gl.uniform1f(backdrop.uniform('u_e'), easeInOutQuint(t));
    gl.uniform1f(backdrop.uniform('u_dir'), change.direction);
    gl.uniform1f(backdrop.uniform('u_zoom'), zoom);
    gl.uniform1f(backdrop.uniform('u_aspect'), aspect);
    gl.uniform2fv(backdrop.uniform('u_blur'), t < 1 ? backdropBlur(change.effect, t) : [0, 0]);
    gl.uniform3f(backdrop.uniform('u_base'), base[0], base[1], base[2]);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    gl.activeTexture(gl.TEXTURE0);
  }

  private drawPoster(scene: Scene, pose: (rest: PosterRest) => PosterPose, aspect: number): void {
    if (!scene.poster || !scene.layout) return;
    const { canvasWidth, canvasHeight, framedHeight } = scene.layout;
    const at = pose(posterRest(canvasWidth, canvasHeight, framedHeight, aspect));
    if (at.opacity <= 0) return;
    const gl = this.gl;
    const { poster } = this.programs;
    this.use(poster);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, scene.poster);
    gl.uniform1i(poster.uniform('u_poster'), 0);
    gl.uniform2f(poster.uniform('u_centre'), at.x, at.y);
    gl.uniform2f(poster.uniform('u_half'), at.hw, at.hh);
    gl.uniform1f(poster.uniform('u_turn'), at.turn);
    gl.uniform1f(poster.uniform('u_perspective'), at.perspective);
    gl.uniform1f(poster.uniform('u_aspect'), aspect);
    gl.uniform1f(poster.uniform('u_opacity'), Math.min(1, at.opacity));
    gl.uniform2f(poster.uniform('u_blur'), at.blur[0], at.blur[1]);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  }
}

function clampLinear(gl: WebGLRenderingContext, mipmaps: boolean): void {
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, mipmaps ? gl.LINEAR_MIPMAP_LINEAR : gl.LINEAR);
}

function loseContext(gl: WebGLRenderingContext): void {
  gl.getExtension('WEBGL_lose_context')?.loseContext();
}
