// The lock screen's customer login dialog: open for a minute at most unless closed before.

export const CUSTOMER_LOGIN_MS = 60000;

export class LoginDialog {
  logging = $state(false);
  private timer: ReturnType<typeof setTimeout> | null = null;

  open(ms = CUSTOMER_LOGIN_MS): void {
    this.clearTimer();
    this.logging = true;
    this.timer = setTimeout(() => this.close(), ms);
  }

  close(): void {
    this.clearTimer();
    this.logging = false;
  }

  clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
