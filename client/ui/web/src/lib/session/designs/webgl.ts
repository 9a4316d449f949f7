// Small WebGL helpers of the design effects: one program over a full-window triangle, a frame loop
// capped at 30 frames per second that pauses while the document is hidden, and colour parsing.

import { frameDue } from './posterDeck';

const VERTEX = `attribute vec2 p; void main() { gl_Position = vec4(p, 0.0, 1.0); }`;

export type ProgramResult = { program: WebGLProgram } | { error: string };

/** Compiles and links; the error names which step failed, for the caller's log line. */
export function fullScreenProgram(gl: WebGLRenderingContext, fragment: string): ProgramResult {
  const shader = (type: number, source: string) => {
    const s = gl.createShader(type);
    if (!s) return { error: 'WebGL shader compilation failed:', log: 'no shader' };
    gl.shaderSource(s, source);
    gl.compileShader(s);
    if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) {
      return { error: 'WebGL shader compilation failed:', log: gl.getShaderInfoLog(s) ?? '' };
    }
    return { shader: s };
  };
  const v = shader(gl.VERTEX_SHADER, VERTEX);
  if ('error' in v) return { error: `${v.error} ${v.log}` };
  const f = shader(gl.FRAGMENT_SHADER, fragment);
  if ('error' in f) return { error: `${f.error} ${f.log}` };
  const program = gl.createProgram();
  if (!program) return { error: 'WebGL program link failed: no program' };
  gl.attachShader(program, v.shader);
  gl.attachShader(program, f.shader);
  gl.linkProgram(program);
  gl.deleteShader(v.shader);
  gl.deleteShader(f.shader);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
    return { error: `WebGL program link failed: ${gl.getProgramInfoLog(program) ?? ''}` };
  }
  const buffer = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
  const at = gl.getAttribLocation(program, 'p');
  gl.enableVertexAttribArray(at);
  gl.vertexAttribPointer(at, 2, gl.FLOAT, false, 0, 0);
  gl.useProgram(program);
  return { program };
}

/**
 * Calls draw at most 30 times a second while `wanted()` holds and the document is visible; stops
 * for good on stop(). Returns the stop function.
 */
export function frameLoop(draw: (now: number) => boolean | void, wanted: () => boolean = () => true) {
  let handle = 0;
  let last = -Infinity;
  let stopped = false;
  const tick = (now: number) => {
    handle = 0;
    if (stopped || document.hidden || !wanted()) return;
    if (frameDue(now, last)) {
      last = now;
      if (draw(now) === false) return;
    }
    handle = requestAnimationFrame(tick);
  };
  const resume = () => {
    if (!stopped && handle === 0 && !document.hidden && wanted()) handle = requestAnimationFrame(tick);
  };
  document.addEventListener('visibilitychange', resume);
  resume();
  return {
    resume,
    stop() {
      stopped = true;
      if (handle) cancelAnimationFrame(handle);
      document.removeEventListener('visibilitychange', resume);
    },
  };
}

/** "#rgb" or "#rrggbb" (other forms take the fallback) as three channels in 0..1. */
export function colourChannels(value: string, fallback: [number, number, number] = [0.13, 0.83, 0.93]) {
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(value.trim());
  if (!hex) {
    const rgb = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)/i.exec(value.trim());
    return rgb ? ([1, 2, 3].map((i) => Number(rgb[i]) / 255) as [number, number, number]) : fallback;
  }
  const digits = hex[1].length === 3 ? [...hex[1]].map((c) => c + c).join('') : hex[1];
  return [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16) / 255) as [number, number, number];
}

/** The drawing-buffer size of a canvas at its shown size, the pixel ratio capped. */
export function fitCanvas(canvas: HTMLCanvasElement, maxRatio: number): boolean {
  const ratio = Math.min(window.devicePixelRatio || 1, maxRatio);
  const w = Math.max(1, Math.round(canvas.clientWidth * ratio));
  const h = Math.max(1, Math.round(canvas.clientHeight * ratio));
  if (canvas.width === w && canvas.height === h) return false;
  canvas.width = w;
  canvas.height = h;
  return true;
}
