// The Standard scene's shader: a flow field of value noise coloured by the blended palette, with one
// of six shape fields (0 orbital, 1 sphere, 2 cosmos, 3 horizon, 4 crystal, 5 cloud) mixed into the
// next one while a palette change blends.

export const SCENE_VERTEX = /* glsl */ `
varying vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = vec4(position.xy, 0.0, 1.0);
}
`;

export const SCENE_FRAGMENT = /* glsl */ `
precision highp float;
varying vec2 vUv;
uniform float uTime;
uniform vec2 uResolution;
uniform vec2 uPointer;
uniform vec3 uBase;
uniform vec3 uDeep;
uniform vec3 uAccent;
uniform vec3 uHighlight;
uniform vec3 uWarm;
uniform vec4 uFlow;   // speed, scale, warp, intensity
uniform vec4 uShape;  // from, to, blend, mix
uniform float uCoreSize;

float hash(vec2 p) {
  return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453123);
}

float noise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  return mix(mix(hash(i), hash(i + vec2(1.0, 0.0)), u.x), mix(hash(i + vec2(0.0, 1.0)), hash(i + vec2(1.0, 1.0)), u.x), u.y);
}

float fbm(vec2 p) {
  float sum = 0.0;
  float amplitude = 0.52;
  mat2 turn = mat2(cos(0.62), sin(0.62), -sin(0.62), cos(0.62));
  for (int i = 0; i < 5; i++) {
    sum += amplitude * noise(p);
    p = turn * p * 2.05 + 17.0;
    amplitude *= 0.48;
  }
  return sum;
}

float blob(vec2 p, vec2 at, float falloff) {
  vec2 d = p - at;
  return exp(-dot(d, d) / (falloff * falloff));
}

float shapeField(float shape, vec2 p, float t, float time, float edgeCloud) {
  float d = length(p);
  float r = max(0.001, uCoreSize);
  float haze = exp(-1.18 * pow(d / r, 2.0));
  float broad = exp(-0.82 * pow(d / (1.55 * r), 2.0));
  float feather = smoothstep(1.85, 0.12, d);
  if (shape < 1.5) {
    float light = 0.5 + 0.5 * dot(normalize(p + vec2(0.0001)), normalize(vec2(-0.6, 0.8))) * exp(-d);
    float lobeA = blob(p, vec2(-0.18, 0.14), 0.5);
    float lobeB = blob(p, vec2(0.24, -0.1), 0.45);
    float sphere = (haze * (0.3 + 0.28 * light) + 0.32 * broad + 0.2 * lobeA + 0.16 * lobeB) * feather;
    return shape < 0.5 ? 0.82 * sphere : sphere;
  }
  if (shape < 2.5) {
    vec2 cell = floor(p * 12.0);
    float lit = step(0.88, hash(cell));
    float twinkle = lit * (0.5 + 0.5 * sin(time * (0.8 + hash(cell + 3.0) * 1.6) + hash(cell) * 6.28));
    float star = twinkle * smoothstep(0.25, 0.0, length(fract(p * 12.0) - 0.5));
    vec2 planetA = vec2(cos(t * 0.7) * 0.9, sin(t * 0.5) * 0.45);
    vec2 planetB = vec2(sin(t * 0.4) * -1.1, cos(t * 0.6) * 0.6);
    return 0.28 * broad + 0.28 * edgeCloud + 0.32 * star + 0.22 * blob(p, planetA, 0.22) + 0.16 * blob(p, planetB, 0.16);
  }
  if (shape < 3.5) {
    float band = exp(-pow((p.y + 0.08 + 0.06 * sin(p.x * 2.2 + t * 3.0)) / 0.09, 2.0));
    float core = blob(p, vec2(0.0, -0.32), 0.55 * r);
    return 0.24 * band + 0.42 * core + 0.22 * broad;
  }
  if (shape < 4.5) {
    vec2 q = abs(p) / r;
    float diamond = smoothstep(1.0, 0.7, q.x + q.y * 1.3);
    float facets = 0.6 + 0.4 * sin(atan(p.y, p.x) * 6.0 + t * 4.0);
    return diamond * facets * 0.6 + 0.18 * broad;
  }
  float nebulaA = smoothstep(0.32, 0.8, fbm(p * 1.3 + vec2(t * 1.2, -t)));
  float nebulaB = smoothstep(0.22, 0.8, fbm(p * 2.1 - vec2(t, t * 0.7) + 5.0));
  return 0.3 * nebulaA + 0.2 * nebulaB + 0.24 * broad + 0.42 * edgeCloud;
}

void main() {
  vec2 frag = vUv * uResolution;
  float shorter = min(uResolution.x, uResolution.y);
  vec2 p = (frag - 0.5 * uResolution) / (0.5 * shorter);
  float time = uTime;
  float t = time * uFlow.x;
  float scale = uFlow.y;
  float warp = uFlow.z;

  vec2 flow = p;
  flow.x += sin(p.y * (1.2 + 0.45 * scale) + 5.0 * t) * warp;
  flow.y += cos(p.x * (0.9 + 0.25 * scale) - 4.0 * t) * warp * 0.75;
  float cloud = fbm(flow * scale + vec2(2.0 * t, -1.4 * t));

  float pulse = 0.5 + 0.5 * sin(0.42 * time);
  float edgeCloud = (blob(p, vec2(-1.35, 0.72), 0.42) + blob(p, vec2(1.42, -0.62), 0.38) +
                     blob(p, vec2(0.2, 1.28), 0.34) + blob(p, vec2(-0.7, -1.2), 0.36)) * 0.25;

  // Between palette changes only one shape is on screen: its field alone is computed.
  float field = shapeField(uShape.y, p, t, time, edgeCloud);
  if (uShape.z < 1.0) field = mix(shapeField(uShape.x, p, t, time, edgeCloud), field, uShape.z);
  float structure = field * uShape.w * (0.72 + 0.38 * cloud);

  vec2 toPointer = vUv - uPointer;
  float pointerGlow = 0.08 * exp(-18.0 * dot(toPointer, toPointer));
  float filmBand = 0.5 + 0.5 * sin((p.x + p.y) * 1.4 - time * 0.09);
  float lineGate = smoothstep(0.82, 1.0, sin(time * 6.2832 / 35.0));
  float lines = lineGate * (smoothstep(0.985, 1.0, sin((p.x - p.y) * 40.0 + time * 0.6)) +
                            smoothstep(0.99, 1.0, sin((p.x - p.y) * 23.0 - time * 0.4))) * 0.5;

  vec3 color = mix(uBase * 0.85, uDeep * 1.12, 0.48 + 0.28 * cloud + 0.2 * edgeCloud);
  color += uAccent * (0.16 + structure * (0.62 + 0.18 * pulse) + 0.6 * pointerGlow);
  color += uHighlight * (0.035 + 0.22 * pow(max(field, 0.0), 2.2) + 0.035 * filmBand + lines);
  color += uWarm * (0.05 + 0.08 * edgeCloud + 0.24 * lines);

  float d = length(p);
  float vignette = smoothstep(1.9, 0.2, d);
  float ring = smoothstep(0.9, 1.8, d);
  color *= 0.96 + 0.18 * vignette + 0.04 * edgeCloud;
  color += (0.32 * uDeep + 0.12 * uAccent + 0.06 * uWarm) * uFlow.w;
  color += (0.12 * uAccent + 0.08 * uWarm) * ring * (0.42 + 0.72 * edgeCloud);
  color = max(color, vec3(0.075, 0.078, 0.076));
  gl_FragColor = vec4(color, 1.0);
}
`;
