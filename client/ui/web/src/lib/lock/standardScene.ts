// The Standard scene in WebGL: one full-screen quad with the flowing palette shader and a slowly
// turning particle cloud. With a GPU it is drawn on every frame of the display at up to 1.5 device
// pixels per CSS pixel; where WebGL runs in software it is drawn at a capped frame rate and half that
// resolution. The loop runs only while the attract content is active and the page visible, and its
// clock stops meanwhile.

import * as THREE from 'three';
import { PaletteCycle, type SceneLook } from './palettes';
import { SCENE_FRAGMENT, SCENE_VERTEX } from './standardShader';

/** Frames per second without a GPU: palettes blend over seconds and washes drift over half a minute. */
export const SCENE_FPS = 15;
const PARTICLES = 260;
const MAX_PIXEL_RATIO = 1.5;
/**
 * Without a GPU the scene (soft noise with no sharp edges) is drawn at half the resolution and scaled
 * up by the page, a quarter of the shader work.
 */
export const SCENE_RENDER_SCALE = 0.5;

/** The drawing buffer's pixels per CSS pixel: min(device ratio, 1.5), halved without a GPU. */
export function scenePixelRatio(devicePixelRatio: number, gpu: boolean): number {
  const ratio = Math.min(devicePixelRatio || 1, MAX_PIXEL_RATIO);
  return gpu ? ratio : ratio * SCENE_RENDER_SCALE;
}

/**
 * Whether the animation frame at `now` is drawn, the last drawn one being at `last` (null: none yet):
 * every frame with a GPU (the display's rate), else at most SCENE_FPS a second.
 */
export function sceneFrameDue(now: number, last: number | null, gpu: boolean): boolean {
  return gpu || last === null || now - last >= 1000 / SCENE_FPS - 2;
}

export interface StandardScene {
  setRunning(running: boolean): void;
  pointer(x: number, y: number): void;
  resize(): void;
  dispose(): void;
}

function particleCloud(): THREE.Points {
  const positions = new Float32Array(PARTICLES * 3);
  const colors = new Float32Array(PARTICLES * 3);
  const from = new THREE.Color('#73ffd2');
  const to = new THREE.Color('#ffd37a');
  for (let i = 0; i < PARTICLES; i++) {
    const radius = 0.25 + Math.random() * 1.65;
    const angle = Math.random() * Math.PI * 2;
    positions.set([Math.cos(angle) * radius, Math.sin(angle) * radius * 0.58, 0], i * 3);
    const color = from.clone().lerp(to, Math.random() * 0.28);
    colors.set([color.r, color.g, color.b], i * 3);
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  geometry.setAttribute('color', new THREE.BufferAttribute(colors, 3));
  const material = new THREE.PointsMaterial({
    size: 0.012,
    vertexColors: true,
    transparent: true,
    opacity: 0.58,
    blending: THREE.AdditiveBlending,
    depthWrite: false,
    sizeAttenuation: false,
  });
  return new THREE.Points(geometry, material);
}

/** Builds the scene on the canvas; throws when WebGL is unavailable (the caller shows its fallback). */
export function createStandardScene(canvas: HTMLCanvasElement, gpu: boolean): StandardScene {
  const renderer = new THREE.WebGLRenderer({
    canvas,
    antialias: true,
    alpha: false,
    powerPreference: 'low-power',
  });
  renderer.setClearColor('#141716');
  renderer.outputColorSpace = THREE.SRGBColorSpace;

  const camera = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 10);
  camera.position.z = 1;
  const scene = new THREE.Scene();
  const uniforms = {
    uTime: { value: 0 },
    uResolution: { value: new THREE.Vector2(1, 1) },
    uPointer: { value: new THREE.Vector2(0.5, 0.5) },
    uBase: { value: new THREE.Color() },
    uDeep: { value: new THREE.Color() },
    uAccent: { value: new THREE.Color() },
    uHighlight: { value: new THREE.Color() },
    uWarm: { value: new THREE.Color() },
    uFlow: { value: new THREE.Vector4() }, // speed, scale, warp, intensity
    uShape: { value: new THREE.Vector4() }, // from, to, blend, mix
    uCoreSize: { value: 1 },
  };
  const quadMaterial = new THREE.ShaderMaterial({
    vertexShader: SCENE_VERTEX,
    fragmentShader: SCENE_FRAGMENT,
    uniforms,
    depthTest: false,
    depthWrite: false,
  });
  const quadGeometry = new THREE.PlaneGeometry(2, 2);
  const quad = new THREE.Mesh(quadGeometry, quadMaterial);
  quad.frustumCulled = false;
  scene.add(quad);
  const particles = particleCloud();
  scene.add(particles);

  const palettes = new PaletteCycle();
  const target = new THREE.Vector2(0.5, 0.5);
  let sceneMs = 0;
  let lastFrame: number | null = null;
  let frame = 0;
  let running = false;

  function apply(look: SceneLook): void {
    // Palette colours are sRGB: the shader mixes them as given and writes its result unconverted.
    uniforms.uBase.value.setRGB(...look.base, THREE.LinearSRGBColorSpace);
    uniforms.uDeep.value.setRGB(...look.deep, THREE.LinearSRGBColorSpace);
    uniforms.uAccent.value.setRGB(...look.accent, THREE.LinearSRGBColorSpace);
    uniforms.uHighlight.value.setRGB(...look.highlight, THREE.LinearSRGBColorSpace);
    uniforms.uWarm.value.setRGB(...look.warm, THREE.LinearSRGBColorSpace);
    uniforms.uFlow.value.set(look.flowSpeed, look.flowScale, look.warp, look.intensity);
    uniforms.uShape.value.set(look.fromShape, look.toShape, look.shapeBlend, look.shapeMix);
    uniforms.uCoreSize.value = look.coreSize;
  }

  function draw(): void {
    const look = palettes.look(sceneMs);
    apply(look);
    const t = sceneMs / 1000;
    uniforms.uTime.value = t;
    uniforms.uPointer.value.lerp(target, 0.04);
    particles.rotation.z = t * 0.018 * look.particleSpeed;
    particles.rotation.x = Math.sin(t * 0.14 * look.particleSpeed) * 0.08;
    renderer.render(scene, camera);
  }

  function tick(now: number): void {
    frame = 0;
    if (!running) return;
    frame = requestAnimationFrame(tick);
    if (!sceneFrameDue(now, lastFrame, gpu)) return;
    if (lastFrame !== null) sceneMs += Math.min(now - lastFrame, 250);
    lastFrame = now;
    draw();
  }

  function resize(): void {
    const width = Math.max(1, canvas.clientWidth);
    const height = Math.max(1, canvas.clientHeight);
    renderer.setPixelRatio(scenePixelRatio(window.devicePixelRatio, gpu));
    renderer.setSize(width, height, false);
    renderer.getDrawingBufferSize(uniforms.uResolution.value);
    if (!running) draw();
  }

  resize();
  draw();

  return {
    setRunning(next: boolean): void {
      if (next === running) return;
      running = next;
      if (running) {
        lastFrame = null;
        frame = requestAnimationFrame(tick);
      } else if (frame !== 0) {
        cancelAnimationFrame(frame);
        frame = 0;
      }
    },
    pointer(x: number, y: number): void {
      target.set(x, y);
    },
    resize,
    dispose(): void {
      running = false;
      if (frame !== 0) cancelAnimationFrame(frame);
      quadGeometry.dispose();
      quadMaterial.dispose();
      particles.geometry.dispose();
      (particles.material as THREE.Material).dispose();
      renderer.dispose();
      renderer.forceContextLoss();
    },
  };
}
