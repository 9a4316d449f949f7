// The lock screen's idle media: the server's idle-screen settings, their files fetched into the
// asset cache one sync at a time (a newer configuration waits for the running sync), and the menu's
// games for the gamer attract mode.
//
// WebKitGTK plays media only from http(s), file and blob URLs: its GStreamer player refuses the asset
// scheme ("Requested protocol: asset (allowed: no)", then FormatError) and has no source element for
// it. So on Linux, without the loopback media server, a video plays from the file: URL of its cached
// file, streamed from disk; the shell lets the page load media from the idle-screen cache folder alone.

import { fileUrl, type Bridge } from '../bridge-core';
import type { Commands } from '../commands';
import type { ClientMenuData, IdleScreenConfig } from '../types';
import { extractGamerApps, type GamerApp } from './session';

export const PORT_POLL_ATTEMPTS = 30;
export const PORT_POLL_INTERVAL_MS = 200;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class IdleMedia {
  idleScreenConfig = $state.raw<IdleScreenConfig | null>(null);
  // Local file URLs by asset id, which the server chooses: a map, so that no id meets an inherited
  // property.
  idleAssetPaths = $state.raw<ReadonlyMap<string, string>>(new Map());
  idleGamerApps = $state.raw<GamerApp[]>([]);
  isLinux = $state(false);
  idleAssetServerPort = 0;
  private syncInProgress = false;
  private pendingConfig: IdleScreenConfig | null = null;

  constructor(
    private readonly commands: Commands,
    private readonly bridge: Bridge,
  ) {
    this.isLinux = bridge.platform() === 'linux';
    if (this.isLinux) void this.pollAssetServerPort();
  }

  applyMenu(menu: ClientMenuData): void {
    if (menu.idle_screen) void this.sync(menu.idle_screen);
    this.idleGamerApps = extractGamerApps(menu.categories);
  }

  async sync(config: IdleScreenConfig | null): Promise<void> {
    this.idleScreenConfig = config;
    const items = Array.isArray(config?.items) ? config.items : [];
    if (!config?.enabled || items.length === 0) {
      this.pendingConfig = null;
      this.replacePaths(new Map());
      return;
    }
    if (this.syncInProgress) {
      this.pendingConfig = config;
      return;
    }
    this.syncInProgress = true;
    try {
      const refs = items.map((item) => ({
        assetId: item.asset_id,
        checksum: item.checksum ?? '',
        mime: item.mime ?? '',
      }));
      const answered = await this.commands.syncIdleScreenAssets(refs);
      const mimeOf = new Map(items.map((item) => [item.asset_id, item.mime ?? '']));
      const next = new Map<string, string>();
      for (const entry of Array.isArray(answered) ? answered : []) {
        if (typeof entry?.assetId !== 'string' || typeof entry.localPath !== 'string') continue;
        next.set(entry.assetId, this.mediaUrl(entry.localPath, mimeOf.get(entry.assetId) ?? ''));
      }
      this.replacePaths(next);
    } catch (err) {
      console.error('Failed to sync idle screen assets:', err);
    } finally {
      this.syncInProgress = false;
      const pending = this.pendingConfig;
      this.pendingConfig = null;
      if (pending) await this.sync(pending);
    }
  }

  /** Sets the map and releases the blob: URLs it no longer holds. */
  private replacePaths(next: ReadonlyMap<string, string>): void {
    const kept = new Set(next.values());
    for (const url of this.idleAssetPaths.values()) {
      if (url.startsWith('blob:') && !kept.has(url)) URL.revokeObjectURL(url);
    }
    this.idleAssetPaths = next;
  }

  private mediaUrl(localPath: string, mime: string): string {
    if (this.isLinux && mime.startsWith('video/')) {
      if (this.idleAssetServerPort <= 0) return fileUrl(localPath);
      const name = localPath.split(/[\\/]/).pop() ?? '';
      return `http://127.0.0.1:${this.idleAssetServerPort}/${encodeURIComponent(name)}`;
    }
    return this.bridge.convertFileSrc(localPath);
  }

  private async pollAssetServerPort(): Promise<void> {
    for (let attempt = 0; attempt < PORT_POLL_ATTEMPTS; attempt++) {
      if (attempt > 0) await sleep(PORT_POLL_INTERVAL_MS);
      try {
        const port = await this.commands.getIdleAssetServerPort();
        if (typeof port === 'number' && port > 0) {
          this.idleAssetServerPort = port;
          return;
        }
      } catch {
        // Asked again on the next round.
      }
    }
  }
}
