// Failed administrator password checks make the next attempt wait, growing with each failure, so the
// lock screen is no fast oracle for the administrator's password. The program keeps its own count;
// this one spares it the requests and shows the wait. A wait the program answers
// ("loginDeviceLocked" with its seconds) is kept the same way.

export interface ThrottlePolicy {
  /** Failures allowed before the first wait. */
  freeFailures: number;
  /** The first wait; each further failure doubles it... */
  firstWaitMs: number;
  /** ...up to this. */
  maxWaitMs: number;
}

export const ADMIN_THROTTLE_POLICY: ThrottlePolicy = {
  freeFailures: 3,
  firstWaitMs: 5000,
  maxWaitMs: 300000,
};

/**
 * Refusals that can answer a wrong administrator password: the server-held administrator's
 * ("invalidCredentials"), and, without a server connection, where only an administrator can log in
 * at all ("notConnected", "invalidUsernameOrPasswordOffline").
 */
const ADMIN_FAILURES = new Set(['invalidCredentials', 'notConnected', 'invalidUsernameOrPasswordOffline']);

export function isAdminCredentialFailure(reasonKey: string | null | undefined): boolean {
  return typeof reasonKey === 'string' && ADMIN_FAILURES.has(reasonKey);
}

export class LoginThrottle {
  /** Bumped on every change, so a view that reads it follows the wait. */
  revision = $state(0);
  private failures = 0;
  private until = 0;

  constructor(
    private readonly now: () => number = () => Date.now(),
    private readonly policy: ThrottlePolicy = ADMIN_THROTTLE_POLICY,
  ) {}

  /** Milliseconds left of the current wait (0: none). */
  remainingMs(): number {
    return Math.max(0, this.until - this.now());
  }

  /** Whole seconds left, rounded up. */
  remainingSeconds(): number {
    return Math.ceil(this.remainingMs() / 1000);
  }

  recordFailure(): void {
    this.failures += 1;
    const over = this.failures - this.policy.freeFailures;
    if (over > 0) {
      const wait = Math.min(this.policy.maxWaitMs, this.policy.firstWaitMs * 2 ** Math.min(over - 1, 30));
      this.until = Math.max(this.until, this.now() + wait);
    }
    this.revision += 1;
  }

  /** A wait the program answered. */
  recordWait(seconds: number): void {
    if (!(seconds > 0)) return;
    this.until = Math.max(this.until, this.now() + Math.min(seconds, 86400) * 1000);
    this.revision += 1;
  }

  recordSuccess(): void {
    this.failures = 0;
    this.until = 0;
    this.revision += 1;
  }
}

/** One count for the whole page: the login dialog and the credential forms share it. */
export const adminThrottle = new LoginThrottle();
