// The attract modes with and without a GPU (the shell's start information), and what a new menu
// record restarts: the Standard scene's frames and resolution, its stand-in without WebGL, the
// slideshow's and the Mix's moves, the overlays' fades, and the slideshow's and the Mix's timers.
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getBridge } from '../bridge';
import { FakeBridge } from '../bridge-fake';
import { ClientStore } from '../stores/client.svelte';
import type { IdleScreenConfig } from '../types';
import { idleAttract } from './idleAttract.svelte';
import IdleMix from './IdleMix.svelte';
import IdleSlideshow from './IdleSlideshow.svelte';
import IdleWaiting from './IdleWaiting.svelte';
import LockOverlays from './LockOverlays.svelte';
import { idleLook } from './lockRules';
import { sceneFrameDue, scenePixelRatio } from './standardScene';

const pageBridge = getBridge() as FakeBridge;
const mounted: ReturnType<typeof mount>[] = [];
const originalAnimate = Element.prototype.animate;
// The Standard scene's fallback measures its canvas; jsdom has no layout.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  for (const component of mounted.splice(0)) unmount(component);
  pageBridge.gpuFound = false;
  Element.prototype.animate = originalAnimate;
  vi.useRealTimers();
  document.body.innerHTML = '';
});

/** A store of its own whose idle media syncs answer a local file for every item but the missing ones. */
function mediaStore(missing: string[] = []): ClientStore {
  const bridge = new FakeBridge();
  bridge.answer('request_client_menu', null);
  bridge.handle('sync_idle_screen_assets', (args) =>
    (args.items as { assetId: string }[])
      .filter(({ assetId }) => !missing.includes(assetId))
      .map(({ assetId }) => ({ assetId, localPath: `/c/${assetId}.png` })),
  );
  return new ClientStore({ bridge });
}

const item = (id: string) => ({
  id,
  asset_id: id,
  mime: 'image/png',
  duration_secs: 10,
  transition: 'Fade',
  transition_duration_ms: 1000,
});

/** A menu record's idle settings: new objects each time, as every record brings. */
const idleSettings = (ids: string[], extra: Partial<IdleScreenConfig> = {}): IdleScreenConfig => ({
  enabled: true,
  playback_order: 'Sequential',
  items: ids.map(item),
  ...extra,
});

function show<Props extends Record<string, unknown>>(component: Component<Props>, props: Props) {
  mounted.push(mount(component, { target: document.body, props }));
  flushSync();
}

/** An idle screen over a store of its own, shown once the store's idle media have synced. */
async function showIdle(
  component: typeof IdleSlideshow | typeof IdleMix,
  settings: IdleScreenConfig,
  missing: string[] = [],
): Promise<ClientStore> {
  const store = mediaStore(missing);
  await store.syncIdleScreenAssets(settings);
  show(component, {
    get config() {
      return store.idleScreenConfig;
    },
    get paths() {
      return store.idleAssetPaths;
    },
    games: [],
  });
  await vi.advanceTimersByTimeAsync(0);
  return store;
}

const slots = () => [...document.querySelectorAll<HTMLElement>('[data-slot]')];
const onTop = () => slots().find((slot) => slot.style.zIndex === '2')?.dataset.item;

function stepAnimations(): ReturnType<typeof vi.fn> {
  const animate = vi.fn(() => ({ pause() {}, cancel() {}, currentTime: 0 }) as unknown as Animation);
  Element.prototype.animate = animate as unknown as typeof Element.prototype.animate;
  return animate;
}

describe('Standard scene', () => {
  it('with a GPU draws every frame of the display at min(device ratio, 1.5)', () => {
    expect([1, 1.25, 2, 3].map((ratio) => scenePixelRatio(ratio, true))).toEqual([1, 1.25, 1.5, 1.5]);
    let last: number | null = null;
    let drawn = 0;
    for (let frame = 0; frame < 60; frame++) {
      const now = (frame * 1000) / 60;
      if (!sceneFrameDue(now, last, true)) continue;
      drawn++;
      last = now;
    }
    expect(drawn).toBe(60);
  });

  it('without one draws at 15 frames a second and half that resolution', () => {
    expect([1, 2, 3].map((ratio) => scenePixelRatio(ratio, false))).toEqual([0.5, 0.75, 0.75]);
    let last: number | null = null;
    let drawn = 0;
    for (let frame = 0; frame < 60; frame++) {
      const now = (frame * 1000) / 60;
      if (!sceneFrameDue(now, last, false)) continue;
      drawn++;
      last = now;
    }
    expect(drawn).toBe(15);
  });
});

describe('Standard scene without WebGL', () => {
  beforeEach(() => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    idleAttract.active = true;
  });
  afterEach(() => {
    idleAttract.active = false;
  });

  it('with a GPU pulses continuously by CSS under the smoothly drifting washes', () => {
    pageBridge.gpuFound = true;
    show(IdleWaiting, {});
    const fallback = document.querySelector('.fallbackAurora');
    expect(fallback?.tagName).toBe('DIV');
    expect(fallback?.classList.contains('continuous')).toBe(true);
    expect(document.querySelector('[data-attract="Standard"]')?.classList.contains('smooth')).toBe(true);
    expect(document.querySelectorAll('.ambientOverlay, .cinemaWash, .filmGrain, .vignette')).toHaveLength(4);
  });

  it('without one draws the pulse and the washes in steps on one small canvas', () => {
    show(IdleWaiting, {});
    expect(document.querySelector('.fallbackAurora')?.tagName).toBe('CANVAS');
    expect(document.querySelector('.ambientOverlay')).toBeNull();
  });
});

describe('slideshow', () => {
  async function start(gpu: boolean) {
    pageBridge.gpuFound = gpu;
    return showIdle(IdleSlideshow, idleSettings(['a', 'b', 'c']));
  }

  it('with a GPU moves its slots by CSS transitions', async () => {
    const animate = stepAnimations();
    await start(true);
    expect(onTop()).toBe('a');
    await vi.advanceTimersByTimeAsync(10_100);
    const outgoing = slots().find((slot) => slot.dataset.item === 'a')!;
    expect(outgoing.style.transition).toBe('all 1000ms ease-in-out');
    expect(outgoing.style.opacity).toBe('0');
    expect(animate).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1000);
    expect(onTop()).toBe('b');
  });

  it('without one steps them as paused animations on the lock ticker', async () => {
    const animate = stepAnimations();
    await start(false);
    await vi.advanceTimersByTimeAsync(10_100);
    const outgoing = slots().find((slot) => slot.dataset.item === 'a')!;
    expect(outgoing.style.transition).toBe('none');
    expect(animate).toHaveBeenCalledWith(
      [{ opacity: '1' }, { opacity: '0' }],
      expect.objectContaining({ duration: 1000 }),
    );
    await vi.advanceTimersByTimeAsync(1000);
    expect(onTop()).toBe('b');
  });

  it('restarts on a new playlist identity only', async () => {
    const store = await start(false);
    await vi.advanceTimersByTimeAsync(11_000);
    expect(onTop()).toBe('b');
    // A second menu record with the same items: settings, then the file map, replaced.
    await store.syncIdleScreenAssets(idleSettings(['a', 'b', 'c']));
    await vi.advanceTimersByTimeAsync(0);
    expect(onTop()).toBe('b');
    await vi.advanceTimersByTimeAsync(11_000);
    expect(onTop()).toBe('c');
    // Other items: from the first again.
    await store.syncIdleScreenAssets(idleSettings(['x', 'a', 'b']));
    await vi.advanceTimersByTimeAsync(0);
    expect(onTop()).toBe('x');
  });
});

describe('Mix', () => {
  async function start(gpu: boolean, settings: IdleScreenConfig) {
    pageBridge.gpuFound = gpu;
    return showIdle(IdleMix, settings);
  }
  const mixSettings = (ids: string[], intervalSecs = 15) =>
    idleSettings(ids, { mode: 'Mix', mix_modes: ['Standard', 'Media'], mix_interval_secs: intervalSecs });
  const mix = () => document.querySelector<HTMLElement>('[data-attract="Mix"]')!;

  it('with a GPU fades by the CSS transition of its classes', async () => {
    await start(true, mixSettings(['a', 'b']));
    expect(mix().dataset.mixMode).toBe('Standard');
    await vi.advanceTimersByTimeAsync(15_000);
    expect(mix().classList.contains('mix-hidden')).toBe(true);
    expect(mix().style.opacity).toBe('');
    expect(mix().style.getPropertyValue('--mix-fade')).toBe('700ms');
    await vi.advanceTimersByTimeAsync(700);
    expect(mix().classList.contains('mix-hidden')).toBe(false);
    expect(mix().dataset.mixMode).toBe('Media');
  });

  it('without one steps its opacity on the lock ticker', async () => {
    await start(false, mixSettings(['a', 'b']));
    expect(mix().style.opacity).toBe('1');
    // The fade starts at 15 s and moves from the second tick after that on; the ticks keep to the
    // wall clock's quarter seconds, wherever the test's clock started: 250-500 ms of the 700 ms fade.
    await vi.advanceTimersByTimeAsync(15_600);
    const opacity = Number(mix().style.opacity);
    expect(opacity).toBeGreaterThan(0);
    expect(opacity).toBeLessThan(1);
    expect(mix().classList.contains('mix-hidden')).toBe(false);
  });

  it('keeps its interval through a menu record that changes neither the candidates nor the interval', async () => {
    const store = await start(false, mixSettings(['a', 'b']));
    await vi.advanceTimersByTimeAsync(10_000);
    await store.syncIdleScreenAssets(mixSettings(['a', 'b']));
    await vi.advanceTimersByTimeAsync(6_000);
    expect(mix().dataset.mixMode).toBe('Media');
    // A new interval restarts the timer.
    await vi.advanceTimersByTimeAsync(10_000);
    await store.syncIdleScreenAssets(mixSettings(['a', 'b'], 20));
    await vi.advanceTimersByTimeAsync(19_000);
    expect(mix().dataset.mixMode).toBe('Media');
    await vi.advanceTimersByTimeAsync(1_700);
    expect(mix().dataset.mixMode).toBe('Standard');
  });
});

// Asset ids are the server's: one that names a property every object inherits is an id like any other.
describe.each(['constructor', 'toString', '__proto__', 'hasOwnProperty', 'valueOf'])(
  'asset id "%s"',
  (id) => {
    const pictures = () =>
      [...document.querySelectorAll('[data-slot] img')].map((img) => img.getAttribute('src'));

    it('plays its own file', async () => {
      await showIdle(IdleSlideshow, idleSettings([id]), []);
      expect(onTop()).toBe(id);
      expect(pictures()).toEqual([`asset://localhost/${encodeURIComponent(`/c/${id}.png`)}`]);
    });

    it('without a file is no slide', async () => {
      await showIdle(IdleSlideshow, idleSettings([id, 'a']), [id]);
      expect(onTop()).toBe('a');
      await vi.advanceTimersByTimeAsync(30_000);
      expect(onTop()).toBe('a');
      expect(pictures()).toEqual(['asset://localhost/%2Fc%2Fa.png']);
    });

    it('without a file gives the Mix no media to switch to', async () => {
      const settings = idleSettings([id], {
        mode: 'Mix',
        mix_modes: ['Standard', 'Media'],
        mix_interval_secs: 15,
      });
      await showIdle(IdleMix, settings, [id]);
      await vi.advanceTimersByTimeAsync(16_000);
      expect(document.querySelector<HTMLElement>('[data-attract="Mix"]')?.dataset.mixMode).toBe('Standard');
      expect(document.querySelector('[data-attract="Media"]')).toBeNull();
    });
  },
);

describe('lock overlays', () => {
  const look = { ...idleLook(null, 'Standard'), showClock: true };
  const clock = () => document.querySelector<HTMLElement>('[data-overlay="clock"]')!;
  const colon = () => document.querySelector<HTMLElement>('.idle-clock-colon')!;
  const brand = () => document.querySelector<HTMLElement>('[data-overlay="brand"]')!;

  it('with a GPU fade and blink by the style classes', async () => {
    pageBridge.gpuFound = true;
    show(LockOverlays, { look });
    expect(clock().className).toContain('idle-clock-fade');
    expect(clock().className).toContain('idle-clock-visible');
    expect(clock().style.opacity).toBe('');
    expect(colon().style.animation).toBe('');
    expect(colon().style.opacity).toBe('');
    expect(brand().className).toContain('idle-talmiro-fade');
    await vi.advanceTimersByTimeAsync(8_000);
    expect(clock().className).toContain('idle-clock-fade');
    expect(clock().className).not.toContain('idle-clock-visible');
  });

  it('without one step them on the lock ticker', async () => {
    // The clock's fade-out ends on the first tick from 10 s on, when its fade-in begins: started
    // within a few milliseconds of a quarter second, the fade-in takes its first step before 10.25 s.
    // The test's clock starts between two quarter seconds, whatever the time of the run.
    vi.setSystemTime(Date.UTC(2026, 0, 1, 12, 0, 0, 125));
    show(LockOverlays, { look });
    expect(clock().className).not.toContain('idle-clock-fade');
    expect(clock().style.opacity).toBe('0.65');
    expect(colon().style.animation).toContain('none');
    expect(['0', '1']).toContain(colon().style.opacity);
    expect(brand().className).not.toContain('idle-talmiro-fade');
    await vi.advanceTimersByTimeAsync(9_000);
    const midway = Number(clock().style.opacity);
    expect(midway).toBeGreaterThan(0);
    expect(midway).toBeLessThan(0.65);
    await vi.advanceTimersByTimeAsync(1_250);
    expect(clock().style.opacity).toBe('0');
  });
});
