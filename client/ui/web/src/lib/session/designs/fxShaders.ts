// The fragment shaders of the backdrop effects: one picture per design over shared noise helpers.

const HEAD = `precision mediump float;
uniform vec2 u_res; uniform float u_time; uniform vec2 u_mouse;
uniform vec3 u_base; uniform vec3 u_accent; uniform vec3 u_accent2;
uniform float u_speed; uniform float u_intensity;
float hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }
float noise(vec2 p) {
  vec2 i = floor(p), f = fract(p); f = f * f * (3.0 - 2.0 * f);
  return mix(mix(hash(i), hash(i + vec2(1, 0)), f.x), mix(hash(i + vec2(0, 1)), hash(i + vec2(1, 1)), f.x), f.y);
}
float fbm(vec2 p) { float v = 0.0, a = 0.5; for (int i = 0; i < 4; i++) { v += a * noise(p); p *= 2.03; a *= 0.5; } return v; }
float stars(vec2 uv, float density) {
  vec2 g = floor(uv * density); float h = hash(g);
  vec2 c = fract(uv * density) - 0.5 - (vec2(hash(g + 7.0), hash(g + 3.0)) - 0.5) * 0.6;
  return step(0.965, h) * smoothstep(0.08, 0.0, length(c)) * (0.6 + 0.4 * sin(u_time * 2.0 + h * 40.0));
}
void main() {
  vec2 uv = gl_FragCoord.xy / u_res; vec2 m = u_mouse - 0.5;
  float t = u_time * u_speed; vec3 col = u_base;
`;

const TAIL = `  gl_FragColor = vec4(col, 1.0);
}`;

const PICTURES: Record<string, string> = {
  StarforgeFx: `
  float n = fbm(uv * 3.0 + vec2(t * 0.03, 0.0) + m * 0.3);
  col += u_accent * pow(n, 3.0) * 0.5 + u_accent2 * pow(fbm(uv * 2.0 - t * 0.02), 4.0) * 0.6;
  col += vec3(stars(uv + m * 0.02, 90.0));`,
  StarportFx: `
  float horizon = 0.36 + m.y * 0.03;
  float sky = smoothstep(horizon, 1.0, uv.y);
  col += mix(u_accent * 0.35, u_base, sky) * (1.0 - sky * 0.6);
  float sun = smoothstep(0.16, 0.15, length((uv - vec2(0.5 + m.x * 0.05, horizon + 0.08)) * vec2(u_res.x / u_res.y, 1.0)));
  col += u_accent * sun * 0.55;
  col += vec3(stars(uv, 110.0)) * sky;`,
  NeonViceFx: `
  float horizon = 0.4;
  vec2 g = vec2((uv.x - 0.5) / max(0.02, horizon - uv.y), 1.0 / max(0.02, horizon - uv.y) + t * 0.6);
  float grid = uv.y < horizon ? max(smoothstep(0.06, 0.0, abs(fract(g.x * 2.0) - 0.5) - 0.44), smoothstep(0.08, 0.0, abs(fract(g.y) - 0.5) - 0.42)) : 0.0;
  col += u_accent * grid * 0.5 * (horizon - uv.y) * 2.0;
  float sun = smoothstep(0.2, 0.19, length((uv - vec2(0.5, horizon + 0.1)) * vec2(u_res.x / u_res.y, 1.0)));
  col += mix(u_accent, u_accent2, uv.y) * sun * step(0.5, fract(uv.y * 40.0 + 0.2)) * 0.6;`,
  ObsidianFx: `
  float sheen = smoothstep(0.0, 1.0, 1.0 - abs(uv.x + uv.y * 0.5 - fract(t * 0.05) * 2.0));
  col += u_accent * 0.05 * fbm(uv * 6.0 + m) + u_accent * sheen * 0.06;`,
  MirageFx: `
  float dunes = sin(uv.x * 6.0 + fbm(uv * 3.0 + t * 0.05) * 3.0) * 0.04 + 0.32;
  col = mix(col + u_accent * 0.25 * (1.0 - uv.y), u_accent2 * 0.35, step(uv.y, dunes) * 0.8);
  col += u_accent * smoothstep(0.14, 0.13, length((uv - vec2(0.7 + m.x * 0.05, 0.55)) * vec2(u_res.x / u_res.y, 1.0))) * 0.5;`,
  AuroraFx: `
  for (int i = 0; i < 3; i++) {
    float fi = float(i);
    float band = 0.55 + 0.12 * fi + 0.08 * sin(uv.x * 3.0 + t * 0.2 + fi) + 0.05 * fbm(uv * 2.0 + t * 0.05 + fi);
    col += mix(u_accent, u_accent2, fi / 2.0) * smoothstep(0.12, 0.0, abs(uv.y - band)) * 0.35 * u_intensity;
  }`,
  RiptideFx: `
  vec2 p = uv * vec2(u_res.x / u_res.y, 1.0) * 4.0 + m;
  float c = fbm(p + vec2(t * 0.1, t * 0.07)) ;
  float caustic = pow(1.0 - abs(sin(c * 9.0)), 6.0);
  col += mix(u_accent2, u_accent, uv.y) * caustic * 0.18 * u_intensity + u_accent * 0.05 * (1.0 - uv.y);`,
  VoltageFx: `
  float lines = 0.0;
  for (int i = 0; i < 4; i++) {
    float fi = float(i);
    float y = 0.2 + 0.2 * fi + 0.05 * sin(uv.x * 8.0 + t * (0.6 + fi * 0.2)) * fbm(uv * 4.0 + fi + t * 0.1);
    lines += smoothstep(0.004, 0.0, abs(uv.y - y));
  }
  col += mix(u_accent, u_accent2, uv.x) * lines * 0.5 * u_intensity;`,
  EclipseFx: `
  vec2 p = (uv - 0.5 - m * 0.04) * vec2(u_res.x / u_res.y, 1.0);
  float r = length(p);
  float corona = smoothstep(0.36, 0.22, r) * (0.6 + 0.4 * fbm(vec2(atan(p.y, p.x) * 3.0, t * 0.2)));
  col += u_accent * corona * 0.45 * u_intensity + u_accent2 * smoothstep(0.6, 0.2, r) * 0.08;
  col *= smoothstep(0.18, 0.2, r) * 0.9 + 0.1;`,
};

export function fxFragment(name: string): string {
  return HEAD + (PICTURES[name] ?? PICTURES.StarforgeFx) + TAIL;
}
