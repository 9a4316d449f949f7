import { describe, expect, it } from 'vitest';
import { HydrationQueue, MenuHydrator } from './hydration';
import { buildCategories, type MenuAppView } from './menu';

/** A port whose calls wait until released, recording their order. */
function gatedPorts() {
  const log: string[] = [];
  const gates: (() => void)[] = [];
  const gated = <T>(name: string, value: T) =>
    new Promise<T>((resolve) => {
      log.push(name);
      gates.push(() => resolve(value));
    });
  const release = async () => {
    while (gates.length > 0) {
      gates.shift()!();
      await new Promise((r) => setTimeout(r, 0));
    }
  };
  return { log, gates, gated, release };
}

describe('HydrationQueue', () => {
  it('runs four at once, lowest priority first, ties in queueing order', async () => {
    const queue = new HydrationQueue();
    const { log, gates, gated, release } = gatedPorts();
    const done: Promise<unknown>[] = [];
    for (const [name, priority] of [
      ['a', 5],
      ['b', 5],
      ['c', 5],
      ['d', 5],
      ['e', 9],
      ['f', 1],
      ['g', 5],
    ] as const) {
      done.push(queue.enqueue(priority, () => gated(name, name)));
    }
    expect(log).toEqual(['a', 'b', 'c', 'd']);
    expect(gates.length).toBe(4);
    await release();
    await Promise.all(done);
    expect(log).toEqual(['a', 'b', 'c', 'd', 'f', 'g', 'e']);
  });

  it('goes on after a failed job', async () => {
    const queue = new HydrationQueue(1);
    const failed = queue.enqueue(0, () => Promise.reject(new Error('x')));
    await expect(failed).rejects.toThrow('x');
    await expect(queue.enqueue(0, async () => 7)).resolves.toBe(7);
  });
});

describe('MenuHydrator', () => {
  const menu = (names: string[], extra: Record<string, unknown> = {}) =>
    buildCategories(
      [
        {
          id: 'c',
          sort_order: 0,
          apps: names.map((id, i) => ({
            id,
            name: id,
            visible: true,
            sort_order: i,
            exe_path: `/bin/${id}`,
            icon_asset_id: `i-${id}`,
            icon_asset_checksum: 'v 1',
            ...extra,
          })),
        },
      ],
      'linux',
    );

  it('checks every app before any asset and stamps asset URLs with the checksum', async () => {
    const { log, gated, release } = gatedPorts();
    const hydrator = new MenuHydrator({
      checkAppExists: (path) => gated(`exists ${path}`, path !== '/bin/b'),
      getClientMenuAsset: (id) => gated(`asset ${id}`, `/cache/${id}.png`),
      resolveAppIconPath: (path) => gated(`icon ${path}`, null),
      convertFileSrc: (path) => `asset://localhost${path}`,
    });
    const apps = new Map<string, MenuAppView>();
    const run = hydrator.hydrate(
      menu(['a', 'b', 'c', 'd', 'e']),
      () => true,
      (_c, app) => apps.set(app.id, app),
    );
    await release();
    await run;
    expect(log.slice(0, 5)).toEqual([
      'exists /bin/a',
      'exists /bin/b',
      'exists /bin/c',
      'exists /bin/d',
      'exists /bin/e',
    ]);
    expect(log.slice(5)).toEqual(['asset i-a', 'asset i-b', 'asset i-c', 'asset i-d', 'asset i-e']);
    expect(apps.get('a')).toMatchObject({
      installed: true,
      launchable: true,
      icon_url: 'asset://localhost/cache/i-a.png?v=v%201',
    });
    expect(apps.get('b')).toMatchObject({ installed: false, launchable: false });
  });

  it('drops results of an older menu and retries assets that answered nothing', async () => {
    let assetCalls = 0;
    let current = 1;
    const hydrator = new MenuHydrator({
      checkAppExists: async () => true,
      getClientMenuAsset: async () => (assetCalls++ === 0 ? null : '/cache/x.png'),
      resolveAppIconPath: async () => '/icons/app.png',
      convertFileSrc: (path) => `asset:${path}`,
    });
    const seen: string[] = [];
    const first = hydrator.hydrate(
      menu(['a']),
      () => current === 1,
      (_c, app) => seen.push(`1 ${app.icon_url}`),
    );
    current = 2;
    await first;
    expect(seen).toEqual([]);
    await hydrator.hydrate(
      menu(['a']),
      () => current === 2,
      (_c, app) => seen.push(`2 ${app.icon_url}`),
    );
    expect(seen).toEqual(['2 null', '2 asset:/cache/x.png?v=v%201']);
    expect(assetCalls).toBe(2);
  });

  it('falls back to the executable icon and caches it by path', async () => {
    let iconCalls = 0;
    const hydrator = new MenuHydrator({
      checkAppExists: async () => false,
      getClientMenuAsset: async () => null,
      resolveAppIconPath: async () => {
        iconCalls++;
        return '/icons/app.png';
      },
      convertFileSrc: (path) => `asset:${path}`,
    });
    const seen: (string | null)[] = [];
    for (let i = 0; i < 2; i++) {
      await hydrator.hydrate(
        menu(['a'], { icon_asset_id: null }),
        () => true,
        (_c, app) => seen.push(app.icon_url),
      );
    }
    expect(seen).toEqual([null, 'asset:/icons/app.png', null, 'asset:/icons/app.png']);
    expect(iconCalls).toBe(1);
  });
});
