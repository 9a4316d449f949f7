// The game-mode member drawer's motion: 400 px from the end side, in 280 ms and out 200 ms.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeAll, expect, it } from 'vitest';
import { getBridge } from '../bridge';
import type { FakeBridge } from '../bridge-fake';
import { applyInitialLocale } from '../i18n.svelte';
import { clientStore } from '../stores/client.svelte';
import MemberAccountPanel from './MemberAccountPanel.svelte';

const bridge = getBridge() as FakeBridge;
const slides: { path: string; duration: number }[] = [];
let mounted: ReturnType<typeof mount> | null = null;

beforeAll(async () => {
  await applyInitialLocale('en');
  // jsdom has no Web Animations: this stand-in records the drawer's slides and ends each at once.
  Element.prototype.animate = function (this: Element, keyframes, options) {
    const frames = keyframes as Keyframe[];
    const duration = Number((options as KeyframeAnimationOptions).duration);
    if ((this as HTMLElement).dataset.panel === 'member-account' && duration > 0) {
      const path = frames.map((frame) => String(frame.transform)).join(' ');
      slides.push({ path, duration });
    }
    const animation = { onfinish: null as null | (() => void), cancel: () => {}, play: () => {} };
    setTimeout(() => animation.onfinish?.(), 0);
    return animation as unknown as Animation;
  };
});
afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  clientStore.serverSession = null;
});

it('slides the member drawer 400 px from the end side, in 280 ms and out 200 ms', async () => {
  bridge.answer('get_member_dashboard', null);
  clientStore.serverSession = { session_id: 'S-1', status: 'Online' } as never;
  const props = $state({ open: false, onclose: () => {} });
  mounted = mount(MemberAccountPanel, { target: document.body, props });
  props.open = true;
  flushSync();
  props.open = false;
  flushSync();
  await new Promise((r) => setTimeout(r, 0));
  expect(slides.map((s) => s.duration)).toEqual([280, 200]);
  expect(slides.every((s) => s.path.includes('translate(400px'))).toBe(true);
});
