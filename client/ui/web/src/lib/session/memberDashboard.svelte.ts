// The member's dashboard as the game-mode page holds it: loaded for each member that logs in, and
// again after the member changes the username or password; an older answer never overwrites a newer.

import type { MemberDashboard } from './member';

export interface MemberDashboardPorts {
  getMemberDashboard(): Promise<unknown>;
  setMemberUsername(name: string): Promise<boolean>;
  setMemberPassword(
    newPassword: string,
    currentPassword: string | null,
    setupMode?: boolean,
  ): Promise<boolean>;
}

export class MemberDashboardState {
  dashboard = $state.raw<MemberDashboard | null>(null);
  loading = $state(false);
  private memberId: string | null = null;
  private generation = 0;

  constructor(private readonly ports: MemberDashboardPorts) {}

  /** The member of the session (null for none); a new one is loaded, none clears the dashboard. */
  follow(memberId: string | null): void {
    if (memberId === this.memberId) return;
    this.memberId = memberId;
    this.dashboard = null;
    if (memberId === null) {
      this.generation++;
      this.loading = false;
      return;
    }
    void this.load();
  }

  /** Loads the dashboard again; the flag is set only while nothing is shown yet, so a reload keeps
   *  the figures (and the member panel's forms and message) until the new answer replaces them. */
  async load(): Promise<void> {
    if (this.memberId === null) return;
    const generation = ++this.generation;
    this.loading = this.dashboard === null;
    const answer = (await this.ports.getMemberDashboard()) as MemberDashboard | null;
    if (generation !== this.generation) return;
    this.dashboard = answer ?? null;
    this.loading = false;
  }

  async setUsername(name: string): Promise<boolean> {
    const ok = await this.ports.setMemberUsername(name);
    if (ok) await this.load();
    return ok;
  }

  async setPassword(change: {
    newPassword: string;
    currentPassword: string | null;
    setupMode?: boolean;
  }): Promise<boolean> {
    const ok = await this.ports.setMemberPassword(
      change.newPassword,
      change.currentPassword,
      change.setupMode ?? false,
    );
    if (ok) await this.load();
    return ok;
  }
}
