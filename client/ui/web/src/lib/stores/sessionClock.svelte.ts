// The session record and its clock between the engine's reports: the elapsed time never runs back
// within one session, and the remaining time follows it when the session has a total.

import type { SessionInfo } from '../types';
import { isSessionActive, numberOr0, sessionKey, sessionTicks } from './session';

export class SessionClock {
  serverSession = $state.raw<SessionInfo | null>(null);
  runtimeElapsedSeconds = $state<number | null>(null);
  runtimeClockHms = $state('00:00:00');
  runtimeClockUnixMs = $state<number | null>(null);
  lastElapsedTickUnixMs: number | null = null;

  constructor(private readonly now: () => number) {}

  /** Takes over a reported session, or forgets the session when there is none. */
  apply(received: SessionInfo | null): void {
    if (received) {
      this.serverSession = this.mergeRuntimeElapsed(received);
    } else {
      this.serverSession = null;
      this.runtimeElapsedSeconds = null;
      this.lastElapsedTickUnixMs = null;
    }
    if (received?.last_ping) this.runtimeClockUnixMs = Number(received.last_ping) * 1000;
  }

  /** The received record with its elapsed time never running back within one session. */
  mergeRuntimeElapsed(session: SessionInfo): SessionInfo {
    const stored = sessionKey(this.serverSession);
    const same = stored !== '' && stored === sessionKey(session);
    const reported = Math.max(0, Math.floor(numberOr0(session.used_seconds)));
    const elapsed =
      same && this.runtimeElapsedSeconds !== null ? Math.max(this.runtimeElapsedSeconds, reported) : reported;
    const total = numberOr0(session.total_seconds);
    const remaining = total > 0 ? Math.max(0, total - elapsed) : session.remaining_seconds;
    this.runtimeElapsedSeconds = elapsed;
    return { ...session, used_seconds: elapsed, remaining_seconds: remaining };
  }

  applyRuntimeTick(elapsedSeconds: unknown, clockHms: unknown, clockUnixMs: unknown): void {
    const now =
      typeof clockUnixMs === 'number' && Number.isFinite(clockUnixMs) && clockUnixMs > 0
        ? Math.floor(clockUnixMs)
        : this.now();
    const reported = Math.max(0, Math.floor(numberOr0(elapsedSeconds)));
    let value = reported;
    const session = this.serverSession;
    if (
      isSessionActive(session) &&
      this.runtimeElapsedSeconds !== null &&
      reported < this.runtimeElapsedSeconds
    ) {
      const last = this.lastElapsedTickUnixMs;
      const step = last === null ? 0 : Math.min(5, Math.max(0, Math.floor((now - last) / 1000)));
      value = sessionTicks(session) ? this.runtimeElapsedSeconds + step : this.runtimeElapsedSeconds;
    }
    this.runtimeElapsedSeconds = value;
    const hms = typeof clockHms === 'string' ? clockHms.trim() : '';
    this.runtimeClockHms = hms === '' ? '00:00:00' : hms;
    this.runtimeClockUnixMs = now;
    this.lastElapsedTickUnixMs = now;
    if (session) {
      const total = numberOr0(session.total_seconds);
      this.serverSession = {
        ...session,
        used_seconds: value,
        remaining_seconds: total > 0 ? Math.max(0, total - value) : session.remaining_seconds,
      };
    }
  }
}
