// The poster deck drawn with three.js: one textured plane per card within the visible half-count,
// placed by the deck's arithmetic and seen from the same distance as the CSS fallback. It draws only
// when asked (a move, a loaded poster, a resize); the component owns the frame loop.

import * as THREE from 'three';
import type { MenuAppView } from '../menu';
import {
  cardPose,
  DECK_MAX_ANISOTROPY,
  DECK_PERSPECTIVE_PX,
  deckFov,
  deckPixelRatio,
  placement,
  signedDistance,
  titleLines,
} from './posterDeck';
import { colourChannels } from '$lib/webgl';

export interface DeckLook {
  accent: string;
  surfaceTop: string;
  surfaceBottom: string;
  text: string;
  font: string;
  radius: number;
}

export interface DeckView {
  width: number;
  height: number;
  cardW: number;
  cardH: number;
}

export interface DeckScene {
  /** Places the cards round a (possibly fractional) position and draws one frame. */
  draw(apps: MenuAppView[], position: number, selectedIndex: number, view: DeckView): void;
  /** The index of the card under a point of the canvas (CSS pixels from its top left), if any. */
  pick(x: number, y: number): number | null;
  dispose(): void;
}

interface Card {
  mesh: THREE.Mesh<THREE.PlaneGeometry, THREE.MeshBasicMaterial>;
  url: string | null;
  index: number;
}

const GENERATED_WIDTH = 256;

/** Builds the scene; throws when WebGL cannot start (the caller shows the CSS deck). */
export function createDeckScene(canvas: HTMLCanvasElement, look: DeckLook, onTexture: () => void): DeckScene {
  const renderer = new THREE.WebGLRenderer({
    canvas,
    antialias: true,
    alpha: true,
    powerPreference: 'low-power',
  });
  renderer.outputColorSpace = THREE.SRGBColorSpace;
  renderer.setClearColor(0x000000, 0);
  renderer.setPixelRatio(deckPixelRatio(window.devicePixelRatio));
  const anisotropy = Math.min(DECK_MAX_ANISOTROPY, renderer.capabilities.getMaxAnisotropy());
  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(45, 1, 10, DECK_PERSPECTIVE_PX * 4);
  camera.position.set(0, 0, DECK_PERSPECTIVE_PX);
  const plane = new THREE.PlaneGeometry(1, 1);
  const loader = new THREE.TextureLoader();
  loader.setCrossOrigin('anonymous');
  const cards = new Map<string, Card>();
  let corners: THREE.CanvasTexture | null = null;
  let cornersFor = '';
  // The selected card's frame in the accent colour, behind it.
  const frame = new THREE.Mesh(
    plane,
    new THREE.MeshBasicMaterial({
      color: new THREE.Color().setRGB(...colourChannels(look.accent), THREE.SRGBColorSpace),
      transparent: true,
      depthWrite: false,
    }),
  );
  frame.renderOrder = 0;
  scene.add(frame);
  let size = { width: 0, height: 0 };
  let disposed = false;

  // Rounded corners for every card of the current size, as an alpha map.
  function cornerMask(w: number, h: number): THREE.CanvasTexture | null {
    const key = `${Math.round(w)}x${Math.round(h)}`;
    if (look.radius <= 0) return null;
    if (corners && cornersFor === key) return corners;
    corners?.dispose();
    const c = document.createElement('canvas');
    c.width = Math.max(8, Math.round(w));
    c.height = Math.max(8, Math.round(h));
    const g = c.getContext('2d');
    if (!g) return (corners = null);
    g.fillStyle = '#000';
    g.fillRect(0, 0, c.width, c.height);
    g.fillStyle = '#fff';
    g.beginPath();
    g.roundRect(0, 0, c.width, c.height, look.radius);
    g.fill();
    cornersFor = key;
    return (corners = new THREE.CanvasTexture(c));
  }

  function generated(app: MenuAppView, aspect: number): THREE.CanvasTexture {
    const c = document.createElement('canvas');
    c.width = GENERATED_WIDTH;
    c.height = Math.round(GENERATED_WIDTH / aspect);
    const g = c.getContext('2d');
    if (g) {
      const fill = g.createLinearGradient(0, 0, c.width * 0.4, c.height);
      fill.addColorStop(0, look.surfaceTop);
      fill.addColorStop(1, look.surfaceBottom);
      g.fillStyle = fill;
      g.fillRect(0, 0, c.width, c.height);
      const px = 26;
      g.font = `700 ${px}px ${look.font}`;
      g.fillStyle = look.text;
      g.textBaseline = 'top';
      const pad = 16;
      const lines = titleLines(app.name, (line) => g.measureText(line).width <= c.width - pad * 2);
      lines.forEach((line, i) => g.fillText(line, pad, pad + i * px * 1.2));
    }
    const texture = new THREE.CanvasTexture(c);
    texture.colorSpace = THREE.SRGBColorSpace;
    return texture;
  }

  function texture(app: MenuAppView, mesh: Card['mesh'], aspect: number): void {
    const url = app.poster_url;
    if (!url) {
      mesh.material.map = generated(app, aspect);
      mesh.material.needsUpdate = true;
      return;
    }
    loader.load(
      url,
      (loaded) => {
        if (disposed || !cards.has(app.id) || cards.get(app.id)?.mesh !== mesh) {
          loaded.dispose();
          return;
        }
        loaded.colorSpace = THREE.SRGBColorSpace;
        loaded.anisotropy = anisotropy;
        mesh.material.map?.dispose();
        mesh.material.map = loaded;
        mesh.material.color.set(0xffffff);
        mesh.material.needsUpdate = true;
        onTexture();
      },
      undefined,
      () => {
        if (disposed || cards.get(app.id)?.mesh !== mesh) return;
        mesh.material.map = generated(app, aspect);
        mesh.material.needsUpdate = true;
        onTexture();
      },
    );
  }

  function release(id: string): void {
    const card = cards.get(id);
    if (!card) return;
    scene.remove(card.mesh);
    card.mesh.material.map?.dispose();
    card.mesh.material.dispose();
    cards.delete(id);
  }

  function resize(width: number, height: number): void {
    if (size.width === width && size.height === height) return;
    size = { width, height };
    renderer.setSize(width, height, false);
    camera.aspect = width / Math.max(1, height);
    camera.fov = deckFov(height);
    camera.updateProjectionMatrix();
  }

  return {
    draw(apps, position, selectedIndex, view) {
      if (disposed) return;
      resize(view.width, view.height);
      const aspect = view.width / Math.max(1, view.height);
      const mask = cornerMask(view.cardW, view.cardH);
      const shown = new Set<string>();
      apps.forEach((app, i) => {
        const k = signedDistance(i, position, apps.length);
        const place = placement(k, aspect);
        if (!place) return;
        shown.add(app.id);
        let card = cards.get(app.id);
        if (card && card.url !== app.poster_url) {
          release(app.id);
          card = undefined;
        }
        if (!card) {
          const material = new THREE.MeshBasicMaterial({
            color: app.poster_url ? 0x222222 : 0xffffff,
            transparent: true,
            depthWrite: false,
          });
          card = { mesh: new THREE.Mesh(plane, material), url: app.poster_url, index: i };
          scene.add(card.mesh);
          cards.set(app.id, card);
          texture(app, card.mesh, view.cardW / view.cardH);
        }
        card.index = i;
        const pose = cardPose(place, view.cardW, view.cardH);
        const mesh = card.mesh;
        mesh.position.set(pose.x, pose.y, pose.z);
        mesh.rotation.set(0, pose.rotateY, 0);
        mesh.scale.set(view.cardW * pose.scale, view.cardH * pose.scale, 1);
        mesh.material.opacity = pose.opacity;
        if (mesh.material.alphaMap !== mask) {
          mesh.material.alphaMap = mask;
          mesh.material.needsUpdate = true;
        }
        mesh.renderOrder = 100 - Math.round(Math.abs(k) * 10);
        if (i === selectedIndex) {
          const border = 3;
          frame.position.set(pose.x, pose.y, pose.z - 0.5);
          frame.rotation.copy(mesh.rotation);
          frame.scale.set(mesh.scale.x + border * 2, mesh.scale.y + border * 2, 1);
          frame.renderOrder = mesh.renderOrder - 1;
          frame.material.opacity = pose.opacity * Math.max(0, 1 - Math.abs(k) * 2);
          frame.material.alphaMap = mask;
        }
      });
      for (const id of [...cards.keys()]) if (!shown.has(id)) release(id);
      frame.visible = shown.size > 0 && selectedIndex >= 0;
      renderer.render(scene, camera);
    },

    pick(x, y) {
      if (disposed || size.width === 0) return null;
      const pointer = new THREE.Vector2((x / size.width) * 2 - 1, 1 - (y / size.height) * 2);
      const ray = new THREE.Raycaster();
      ray.setFromCamera(pointer, camera);
      const meshes = [...cards.values()].map((card) => card.mesh);
      const hit = ray.intersectObjects(meshes, false)[0];
      if (!hit) return null;
      return [...cards.values()].find((card) => card.mesh === hit.object)?.index ?? null;
    },

    dispose() {
      if (disposed) return;
      disposed = true;
      for (const id of [...cards.keys()]) release(id);
      frame.material.dispose();
      plane.dispose();
      corners?.dispose();
      renderer.dispose();
      renderer.forceContextLoss();
    },
  };
}
