// Whether the lock screen must first have a local administrator created: only when the server holds
// no administrator for this computer and the program has no offline credential either.

export class AdminGateState {
  setupNeeded = $state(false);
  private generation = 0;

  constructor(private readonly hasLocalAdmin: () => Promise<boolean>) {}

  /** Run whenever the server-administrator flag changes; an older answer is dropped. */
  async evaluate(hasServerAdmin: boolean): Promise<void> {
    const generation = ++this.generation;
    if (hasServerAdmin) {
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
