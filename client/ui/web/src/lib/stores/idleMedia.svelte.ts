// The lock screen's idle media: the server's idle-screen settings, their files fetched into the
// asset cache one sync at a time (a newer configuration waits for the running sync), and the menu's
// games for the gamer attract mode.
//
// WebKitGTK plays media only from http(s), file and blob URLs: its GStreamer player refuses the asset
// scheme ("Requested protocol: asset (allowed: no)", then FormatError) and has no source element for
// it. So on Linux, without the loopback media server, a video is read through the asset scheme once
// and shown from a blob: URL, which is kept while the same file stays in the settings.

import type { Bridge } from '../bridge-core';
import type { Commands } from '../commands';
import type { ClientMenuData, IdleScreenConfig } from '../types';
import { extractGamerApps, type GamerApp } from './session';

export const PORT_POLL_ATTEMPTS = 30;
export const PORT_POLL_INTERVAL_MS = 200;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class IdleMedia {
  idleScreenConfig = $state.raw<IdleScreenConfig | null>(null);
  idleAssetPaths = $state.raw<Record<string, string>>({});
  idleGamerApps = $state.raw<GamerApp[]>([]);
  isLinux = $state(false);
  idleAssetServerPort = 0;
  private syncInProgress = false;
  /** The blob: URL of each video in the map, by its local path and checksum. */
  private videoBlobs = new Map<string, string>();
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
      this.replacePaths({}, new Map());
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
      const itemOf = new Map(items.map((item) => [item.asset_id, item]));
      const next: Record<string, string> = {};
      const blobs = new Map<string, string>();
      for (const entry of Array.isArray(answered) ? answered : []) {
        if (typeof entry?.assetId !== 'string' || typeof entry.localPath !== 'string') continue;
        const item = itemOf.get(entry.assetId);
        const mime = item?.mime ?? '';
        if (!this.playsFromBlob(mime)) {
          next[entry.assetId] = this.mediaUrl(entry.localPath, mime);
          continue;
        }
        const key = `${entry.localPath}\n${item?.checksum ?? ''}`;
        const url = blobs.get(key) ?? this.videoBlobs.get(key) ?? (await this.readVideo(entry.localPath));
        if (url === null) continue;
        blobs.set(key, url);
        next[entry.assetId] = url;
      }
      this.replacePaths(next, blobs);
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
  private replacePaths(next: Record<string, string>, blobs: Map<string, string>): void {
    const kept = new Set(Object.values(next));
    for (const url of Object.values(this.idleAssetPaths)) {
      if (url.startsWith('blob:') && !kept.has(url)) URL.revokeObjectURL(url);
    }
    this.idleAssetPaths = next;
    this.videoBlobs = blobs;
  }

  private playsFromBlob(mime: string): boolean {
    return this.isLinux && mime.startsWith('video/') && this.idleAssetServerPort <= 0;
  }

  /** A blob: URL of the file's bytes, or null (logged) when it cannot be read. */
  private async readVideo(localPath: string): Promise<string | null> {
    const source = this.bridge.convertFileSrc(localPath);
    try {
      const response = await fetch(source);
      if (!response.ok) throw new Error(`status ${response.status}`);
      return URL.createObjectURL(await response.blob());
    } catch (err) {
      console.warn('[idle-media] video cannot be read:', source, err);
      return null;
    }
  }

  private mediaUrl(localPath: string, mime: string): string {
    if (this.isLinux && mime.startsWith('video/') && this.idleAssetServerPort > 0) {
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
