// The Gamer mode's three programs, in GLSL ES 1.00 so that WebGL 1 and 2 share them: the backdrop
// (at rest and through the ten changes of game), the blur pass and the poster quad. Texture
// coordinates have y up; the effect numbers are those of gamerMotion's EFFECTS.

import { BLUR_WEIGHTS } from './gamerBlur';

const PRECISION = `#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
`;

/** The backdrop and blur programs cover the screen with the shared quad. */
export const SCREEN_VERTEX = `attribute vec2 a_pos;
varying vec2 v_uv;
void main() { v_uv = a_pos * 0.5 + 0.5; gl_Position = vec4(a_pos, 0.0, 1.0); }`;

/**
 * The poster quad: placed and sized in clip units, turned about its vertical axis in units of the
 * screen's height (so the turn keeps its proportions) and seen in perspective; the divide by w keeps
 * the texture straight on the turned card.
 */
export const POSTER_VERTEX = `attribute vec2 a_pos;
uniform vec2 u_centre;
uniform vec2 u_half;
uniform float u_turn;
uniform float u_perspective;
uniform float u_aspect;
varying vec2 v_uv;
void main() {
  v_uv = a_pos * 0.5 + 0.5;
  float x = a_pos.x * u_half.x * u_aspect;
  float z = x * sin(u_turn);
  x *= cos(u_turn);
  float w = u_perspective > 0.0 ? 1.0 + z / u_perspective : 1.0;
  gl_Position = vec4(u_centre.x * w + x / u_aspect, u_centre.y * w + a_pos.y * u_half.y, 0.0, w);
}`;

/** Twelve samples along `u_blur` with triangular weights, jittered per pixel against banding. */
const MOTION_BLUR = `float jitter() { return fract(sin(dot(gl_FragCoord.xy, vec2(12.9898, 78.233))) * 43758.5453); }
vec4 blurred(vec2 uv) {
  if (u_blur.x == 0.0 && u_blur.y == 0.0) return sampleAt(uv);
  float j = jitter();
  vec4 sum = vec4(0.0);
  float weights = 0.0;
  for (int i = 0; i < 12; i++) {
    float t = (float(i) + j) / 12.0 - 0.5;
    float w = 1.0 - abs(2.0 * t);
    sum += sampleAt(uv + t * u_blur) * w;
    weights += w;
  }
  return sum / weights;
}`;

export const BACKDROP_FRAGMENT = `${PRECISION}
varying vec2 v_uv;
uniform sampler2D u_old;
uniform sampler2D u_new;
uniform int u_effect;
uniform float u_p;
uniform float u_e;
uniform float u_dir;
uniform float u_zoom;
uniform float u_aspect;
uniform vec2 u_blur;
uniform vec3 u_base;
const float PI = 3.14159265;
const vec3 VOID = vec3(0.012, 0.014, 0.022);

bool inside(vec2 q) { return q.x >= 0.0 && q.x <= 1.0 && q.y >= 0.0 && q.y <= 1.0; }
vec2 zoomed(vec2 uv, float k) { return 0.5 + (uv - 0.5) / k; }
// A backdrop at a point of its own picture, with the slow zoom.
vec3 art(sampler2D t, vec2 q) { return texture2D(t, zoomed(q, u_zoom)).rgb; }
vec3 artOr(sampler2D t, vec2 q, vec3 outside) { return inside(q) ? art(t, q) : outside; }

// Two faces of a turning cube meeting at a seam; each squeezed towards its far edge.
vec3 cube(vec2 uv, float p, float e) {
  float x = u_dir > 0.0 ? uv.x : 1.0 - uv.x;
  float seam = 1.0 - e;
  float bend = 0.22 * sin(p * PI);
  bool old = x < seam;
  float width = old ? seam : 1.0 - seam;
  float along = old ? x / max(seam, 1e-4) : (x - seam) / max(1.0 - seam, 1e-4);
  float outer = old ? 1.0 - along : along;
  // A narrow face is turned further: its far edge shrinks more, to no less than 62 %.
  float k = 1.0 - (1.0 - max(0.62, 1.0 - bend * (2.0 - width))) * outer;
  vec2 q = vec2(u_dir > 0.0 ? along : 1.0 - along, 0.5 + (uv.y - 0.5) / k);
  return old ? artOr(u_old, q, u_base) * (1.0 - 0.38 * e) : artOr(u_new, q, u_base) * (0.62 + 0.38 * e);
}

// A card turning edge-on and back: the old face in the first half, the new in the second.
vec3 flip(vec2 uv, float e) {
  bool old = e < 0.5;
  float width = abs(cos(e * PI));
  float along = 0.5 + (uv.x - 0.5) / max(width, 1e-4);
  // The edge turning towards the viewer looks taller.
  float toward = (along - 0.5) * u_dir * (old ? 1.0 : -1.0);
  float k = 1.0 + 0.18 * (1.0 - width) * toward;
  vec2 q = vec2(along, 0.5 + (uv.y - 0.5) / k);
  if (!inside(q)) return VOID;
  return (old ? art(u_old, q) : art(u_new, q)) * (0.58 + 0.42 * width);
}

// Both pictures side by side on a curved strip that moves past.
vec3 carousel(vec2 uv, float p, float e) {
  float c = 0.24 * sin(p * PI);
  float xc = uv.x - 0.5;
  float edge = 4.0 * xc * xc;
  vec2 q = vec2(0.5 + xc * (1.0 + c * edge) + e, 0.5 + (uv.y - 0.5) / (1.0 - 0.5 * c * edge));
  float shade = 1.0 - 1.6 * c * edge;
  if (q.y < 0.0 || q.y > 1.0) return VOID;
  return (q.x <= 1.0 ? art(u_old, q) : art(u_new, q - vec2(1.0, 0.0))) * shade;
}

vec3 scene(vec2 uv) {
  float p = u_p;
  float e = u_e;
  float arc = sin(p * PI);
  if (u_effect == 1) {
    return mix(art(u_old, zoomed(uv, 1.0 + 0.12 * e)), art(u_new, zoomed(uv, 1.12 - 0.12 * e)), e);
  }
  if (u_effect == 2) {
    vec2 wave = vec2(sin(20.0 * uv.y + 8.0 * p) * 0.04 * arc, 0.0);
    return mix(art(u_old, uv + wave), art(u_new, uv + wave), e);
  }
  if (u_effect == 3) {
    vec2 cells = vec2(1.0, 1.0 / u_aspect) * mix(700.0, 22.0, arc);
    vec2 q = (floor(uv * cells) + 0.5) / cells;
    return mix(art(u_old, q), art(u_new, q), smoothstep(0.35, 0.65, p));
  }
  if (u_effect == 4 || u_effect == 5) {
    vec2 axis = u_effect == 4 ? vec2(1.0, 0.0) : vec2(0.0, -1.0);
    vec2 q = uv + axis * u_dir * e;
    float along = dot(q, abs(axis));
    return along >= 0.0 && along <= 1.0 ? art(u_old, q) : art(u_new, q - axis * u_dir);
  }
  if (u_effect == 6) return cube(uv, p, e);
  if (u_effect == 7) return flip(uv, e);
  if (u_effect == 8) {
    vec3 old = artOr(u_old, zoomed(uv, 1.0 - 0.2 * e), VOID) * (1.0 - 0.36 * e);
    return mix(old, art(u_new, zoomed(uv, 1.34 - 0.34 * e)), smoothstep(0.18, 0.82, e));
  }
  if (u_effect == 9) return carousel(uv, p, e);
  return mix(art(u_old, uv), art(u_new, uv), e) * (1.0 - 0.22 * arc);
}

vec4 sampleAt(vec2 uv) { return vec4(scene(uv), 1.0); }
${MOTION_BLUR}

void main() { gl_FragColor = blurred(v_uv); }`;

const weights = BLUR_WEIGHTS.map((w) => w.toFixed(8));

/** One pass of the 13-tap Gaussian; `u_step` is the step between taps in texture units. */
export const BLUR_FRAGMENT = `${PRECISION}
varying vec2 v_uv;
uniform sampler2D u_source;
uniform vec2 u_step;
void main() {
  vec4 sum = vec4(0.0);
${weights.map((w, i) => `  sum += texture2D(u_source, v_uv + u_step * ${(i - 6).toFixed(1)}) * ${w};`).join('\n')}
  gl_FragColor = sum;
}`;

/** The poster canvas, premultiplied, at the pose's opacity and motion blur. */
export const POSTER_FRAGMENT = `${PRECISION}
varying vec2 v_uv;
uniform sampler2D u_poster;
uniform float u_opacity;
uniform vec2 u_blur;
vec4 sampleAt(vec2 uv) { return texture2D(u_poster, uv); }
${MOTION_BLUR}
void main() { gl_FragColor = blurred(v_uv) * u_opacity; }`;
