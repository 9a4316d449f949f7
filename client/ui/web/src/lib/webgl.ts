// Small WebGL helpers of the pages' effects: compiling and linking programs, one program over a
// full-window triangle, a frame loop capped at 30 frames per second that pauses while the document is
// hidden, and colour parsing.

/** The least time between two drawn frames: 30 frames a second. */
export const FRAME_INTERVAL_MS = 33.3;

export const frameDue = (now: number, last: number, intervalMs = FRAME_INTERVAL_MS) =>
  now - last >= intervalMs;

const VERTEX = `attribute vec2 p; void main() { gl_Position = vec4(p, 0.0, 1.0); }`;

export type ProgramResult = { program: WebGLProgram } | { error: string };

/** A linked program, or which step failed ("shader" or "link") with the driver's log. */
export type LinkResult = { program: WebGLProgram } | { stage: 'shader' | 'link'; log: string };

/** Compiles both shaders and links them; the shaders are let go once linked. */
export function linkProgram(gl: WebGLRenderingContext, vertex: string, fragment: string): LinkResult {
  const compiled: WebGLShader[] = [];
  const release = () => compiled.forEach((s) => gl.deleteShader(s));
  for (const [type, source] of [
    [gl.VERTEX_SHADER, vertex],
    [gl.FRAGMENT_SHADER, fragment],
  ] as const) {
    const s = gl.createShader(type);
    if (!s) {
      release();
      return { stage: 'shader', log: 'no shader' };
    }
    compiled.push(s);
    gl.shaderSource(s, source);
    gl.compileShader(s);
    if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) {
      const log = gl.getShaderInfoLog(s) ?? '';
      release();
      return { stage: 'shader', log };
    }
  }
  const program = gl.createProgram();
  if (!program) {
    release();
    return { stage: 'link', log: 'no program' };
  }
  for (const s of compiled) gl.attachShader(program, s);
  gl.linkProgram(program);
  release();
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
    const log = gl.getProgramInfoLog(program) ?? '';
    gl.deleteProgram(program);
    return { stage: 'link', log };
  }
  return { program };
}

/** Compiles and links; the error names which step failed, for the caller's log line. */
export function fullScreenProgram(gl: WebGLRenderingContext, fragment: string): ProgramResult {
  const linked = linkProgram(gl, VERTEX, fragment);
  if ('stage' in linked) {
    const step =
      linked.stage === 'shader' ? 'WebGL shader compilation failed:' : 'WebGL program link failed:';
    return { error: `${step} ${linked.log}` };
  }
  const { program } = linked;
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
 * Calls draw at most once per `intervalMs` (30 times a second) while `wanted()` holds and the
 * document is visible; a draw answering false pauses the loop until resume(). Stops for good on
 * stop(). Returns resume and stop.
 */
export function frameLoop(
  draw: (now: number) => boolean | void,
  wanted: () => boolean = () => true,
  intervalMs = FRAME_INTERVAL_MS,
) {
  let handle = 0;
  let last = -Infinity;
  let stopped = false;
  const tick = (now: number) => {
    handle = 0;
    if (stopped || document.hidden || !wanted()) return;
    if (frameDue(now, last, intervalMs)) {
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
