// The desktop panel's application groups: each category opens and closes on its own.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { glyph } from '../icons';
import DesktopApps from './DesktopApps.svelte';
import { buildAppView, type MenuCategoryView } from './menu';

let mounted: ReturnType<typeof mount> | null = null;

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  document.body.innerHTML = '';
});

const category = (id: string): MenuCategoryView => ({
  id,
  name: `Group ${id}`,
  icon: '',
  sort_order: 0,
  apps: [buildAppView({ id: `app-${id}`, name: `App ${id}`, launch_uri: 'steam://run/1' }, 'linux')],
});

/** The glyph body as the page serialises it, to tell the two chevrons apart. */
function drawn(name: string): string {
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.innerHTML = glyph(name);
  return svg.innerHTML;
}

function group(id: string) {
  const button = [...document.querySelectorAll<HTMLButtonElement>('[data-category]')].find(
    (b) => b.dataset.category === id,
  )!;
  const chevron = [...button.querySelectorAll('svg')].at(-1)!.innerHTML;
  return {
    button,
    open: document.querySelector(`[data-app="app-${id}"]`) !== null,
    chevron:
      chevron === drawn('mdi:chevron-up') ? 'up' : chevron === drawn('mdi:chevron-down') ? 'down' : '?',
  };
}

describe('the desktop application groups', () => {
  // Category ids are the server's: one that names a property every object inherits is an id like any other.
  it.each(['constructor', 'toString', '__proto__', 'hasOwnProperty', 'valueOf'])(
    'open and close category "%s" by its own toggle',
    (id) => {
      mounted = mount(DesktopApps, {
        target: document.body,
        props: { categories: [category(id), category('games')], light: false, onlaunch: () => {} },
      });
      flushSync();
      const state = (of: string) => {
        const { open, chevron } = group(of);
        return { open, chevron };
      };
      expect(state(id)).toEqual({ open: false, chevron: 'down' });

      group(id).button.click();
      flushSync();
      expect(state(id)).toEqual({ open: true, chevron: 'up' });
      expect(state('games')).toEqual({ open: false, chevron: 'down' });

      group(id).button.click();
      flushSync();
      expect(state(id)).toEqual({ open: false, chevron: 'down' });
    },
  );
});
