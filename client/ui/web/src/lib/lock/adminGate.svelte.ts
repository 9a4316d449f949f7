// Whether the lock screen must first have a local administrator created: only once it is known that
// the server holds no administrator for this computer (its answer says so, or the first connection
// attempt failed) and the program has no offline credential either. Before the server's first
// answer nothing is known, and whoever sat down first must not become the administrator.

/** What the client store knows of the server's administrator. */
export interface ServerAdminReport {
  serverAdminKnown: boolean;
  hasServerAdmin: boolean;
}

/** The server's answer: true or false once known, null before the first answer or failure. */
export function serverAdminAnswer(report: ServerAdminReport): boolean | null {
  return report.serverAdminKnown ? report.hasServerAdmin : null;
}

export class AdminGateState {
  setupNeeded = $state(false);
  private generation = 0;

  constructor(private readonly hasLocalAdmin: () => Promise<boolean>) {}

  /** Run whenever the server's answer changes; an older check's answer is dropped. */
  async evaluate(hasServerAdmin: boolean | null): Promise<void> {
    const generation = ++this.generation;
    if (hasServerAdmin !== false) {
      // A server administrator, or no answer yet: no setup.
      this.setupNeeded = false;
      return;
    }
    let exists: boolean;
    try {
      exists = await this.hasLocalAdmin();
    } catch (err) {
      // A failing check leaves the attract content on screen.
      console.error('has_local_admin_credentials failed:', err);
      return;
    }
    if (generation !== this.generation) return;
    this.setupNeeded = exists === false;
  }

  /** The credential was created. */
  created(): void {
    this.generation += 1;
    this.setupNeeded = false;
  }
}
