// Filling in the menu after it is shown: existence checks first, then the icon, poster and cover of
// each app, at most four requests at a time, with asset and icon results cached for the page's life.

import { withInstalled, type MenuAppView, type MenuCategoryView } from './menu';

export const HYDRATION_CONCURRENCY = 4;

interface Job {
  priority: number;
  seq: number;
  run: () => Promise<void>;
}

export class HydrationQueue {
  private pending: Job[] = [];
  private running = 0;
  private seq = 0;

  constructor(private readonly limit = HYDRATION_CONCURRENCY) {}

  /** Runs `task` when its turn comes: lowest priority first, then in order of queueing. */
  enqueue<T>(priority: number, task: () => Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      this.pending.push({
        priority,
        seq: this.seq++,
        run: () => task().then(resolve, reject),
      });
      this.pump();
    });
  }

  private pump(): void {
    while (this.running < this.limit && this.pending.length > 0) {
      this.pending.sort((a, b) => a.priority - b.priority || a.seq - b.seq);
      const job = this.pending.shift()!;
      this.running++;
      void job.run().finally(() => {
        this.running = Math.max(0, this.running - 1);
        this.pump();
      });
    }
  }
}

export interface HydrationPorts {
  checkAppExists: (exePath: string) => Promise<boolean>;
  getClientMenuAsset: (assetId: string) => Promise<string | null>;
  resolveAppIconPath: (exePath: string) => Promise<string | null>;
  convertFileSrc: (path: string) => string;
}

/** Results cached by key; a null result is forgotten so the next menu tries again. */
class ResultCache {
  private readonly entries = new Map<string, Promise<string | null>>();

  get(key: string, load: () => Promise<string | null>): Promise<string | null> {
    const known = this.entries.get(key);
    if (known) return known;
    const pending = load().catch(() => null);
    this.entries.set(key, pending);
    void pending.then((url) => {
      if (url === null && this.entries.get(key) === pending) this.entries.delete(key);
    });
    return pending;
  }
}

export class MenuHydrator {
  private readonly assets = new ResultCache();
  private readonly icons = new ResultCache();

  constructor(
    private readonly ports: HydrationPorts,
    readonly queue = new HydrationQueue(),
  ) {}

  menuAsset(assetId: unknown, checksum: unknown, priority: number): Promise<string | null> {
    if (typeof assetId !== 'string' || assetId === '') return Promise.resolve(null);
    const sum = typeof checksum === 'string' ? checksum : '';
    return this.assets.get(`${assetId}:${sum}`, () =>
      this.queue.enqueue(priority, async () => {
        const path = await this.ports.getClientMenuAsset(assetId);
        if (typeof path !== 'string' || path === '') return null;
        const url = this.ports.convertFileSrc(path);
        return sum !== '' ? `${url}?v=${encodeURIComponent(sum)}` : url;
      }),
    );
  }

  icon(exePath: string, priority: number): Promise<string | null> {
    const key = exePath.trim();
    if (key === '') return Promise.resolve(null);
    return this.icons.get(key, () =>
      this.queue.enqueue(priority, async () => {
        const path = await this.ports.resolveAppIconPath(key);
        return typeof path === 'string' && path !== '' ? this.ports.convertFileSrc(path) : null;
      }),
    );
  }

  /**
   * Hydrates every app of `categories`; `update` replaces one app and is called only while
   * `current()` holds, so an older menu's results never overwrite a newer one's.
   */
  async hydrate(
    categories: MenuCategoryView[],
    current: () => boolean,
    update: (categoryIndex: number, app: MenuAppView) => void,
  ): Promise<void> {
    const apps = categories.flatMap((category, c) =>
      category.apps.map((app, a) => ({ app, c, base: c * 10000 + a })),
    );
    // Every existence check is queued before any asset request, so all of them run first.
    const checks = apps.map(({ app, base }) =>
      this.queue
        .enqueue(base, () => this.ports.checkAppExists(app.exe_path))
        .then((answer) => answer === true)
        .catch(() => false),
    );
    await Promise.all(
      apps.map(async ({ app, c, base }, i) => {
        const p = 1_000_000 + base * 10;
        const media = Promise.all([
          this.menuAsset(app.icon_asset_id, app.icon_asset_checksum, p),
          this.menuAsset(app.poster_asset_id, app.poster_asset_checksum, p + 1),
          this.menuAsset(app.cover_asset_id, app.cover_asset_checksum, p + 2),
        ]);
        const checked = withInstalled(app, await checks[i]);
        if (current()) update(c, checked);
        const urls = await media;
        const iconUrl = urls[0] ?? (await this.icon(app.exe_path, p + 3));
        if (current()) update(c, { ...checked, icon_url: iconUrl, poster_url: urls[1], cover_url: urls[2] });
      }),
    );
  }
}
