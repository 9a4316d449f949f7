// The wait before the next administrator password check. The program alone counts failed checks and
// decides the wait; it answers it as "loginDeviceLocked" with the seconds left. The page keeps that
// wait so it can count it down and keep the buttons off meanwhile, without counting anything itself.

export class LoginThrottle {
  /** Bumped on every change, so a view that reads it follows the wait. */
  revision = $state(0);
  private until = 0;

  constructor(private readonly now: () => number = () => Date.now()) {}

  /** Milliseconds left of the current wait (0: none). */
  remainingMs(): number {
    return Math.max(0, this.until - this.now());
  }

  /** Whole seconds left, rounded up. */
  remainingSeconds(): number {
    return Math.ceil(this.remainingMs() / 1000);
  }

  /** A wait the program answered. */
  recordWait(seconds: number): void {
    if (!(seconds > 0)) return;
    this.until = Math.max(this.until, this.now() + Math.min(seconds, 86400) * 1000);
    this.revision += 1;
  }

  /** An administrator got in: whatever wait was known is over. */
  recordSuccess(): void {
    this.until = 0;
    this.revision += 1;
  }
}

/** One wait for the whole page: the login dialog and the credential forms share it. */
export const adminThrottle = new LoginThrottle();
