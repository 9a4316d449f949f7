import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyInitialLocale } from '../i18n.svelte';
import { MAKER_WEB_ORIGIN } from '../maker';
import { MemberQrLogin, memberQrText } from './memberQr.svelte';

beforeAll(async () => {
  await applyInitialLocale('en');
});
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
});

function setup(starts: unknown[], polls: unknown[] = []) {
  const start = vi.fn(async () => {
    const next = starts.shift();
    if (next instanceof Error || typeof next === 'string') throw next;
    return next;
  });
  const poll = vi.fn(async (_token: string) => {
    const next = polls.shift() ?? 'Waiting';
    if (next instanceof Error) throw next;
    return next;
  });
  return { qr: new MemberQrLogin({ start, poll }), start, poll };
}

describe('member QR login', () => {
  it('shows the code for the poll token and polls every 5 s until approved', async () => {
    const { qr, poll } = setup(
      [{ poll_token: 'a b/c', expires_in: 0, qr_payload: 'ignored' }],
      ['Waiting', new Error('x'), 'Approved'],
    );
    const started = qr.start();
    expect(qr.state).toBe('loading');
    await started;
    expect(qr.state).toBe('qr');
    expect(qr.qrText).toBe(`${MAKER_WEB_ORIGIN}/q/a%20b%2Fc`);
    expect(memberQrText('t')).toBe(`${MAKER_WEB_ORIGIN}/q/t`);
    await vi.advanceTimersByTimeAsync(4999);
    expect(poll).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(poll).toHaveBeenLastCalledWith('a b/c');
    await vi.advanceTimersByTimeAsync(5000);
    expect(qr.state).toBe('qr');
    expect(console.error).toHaveBeenCalledWith('member_qr poll error:', expect.any(Error));
    await vi.advanceTimersByTimeAsync(5000);
    expect(qr.state).toBe('approved');
    await vi.advanceTimersByTimeAsync(60000);
    expect(poll).toHaveBeenCalledTimes(3);
  });

  it.each([
    ['Expired', 'expired', ''],
    [{ Error: 'memberBlocked' }, 'error', 'memberBlocked'],
  ])('a poll answering %j ends in %s', async (answer, state, error) => {
    const { qr, poll } = setup([{ poll_token: 't', expires_in: 0 }], [answer]);
    await qr.start();
    await vi.advanceTimersByTimeAsync(5000);
    expect([qr.state, qr.error]).toEqual([state, error]);
    await vi.advanceTimersByTimeAsync(20000);
    expect(poll).toHaveBeenCalledTimes(1);
  });

  it('expires after expires_in seconds; 0 never expires on the client', async () => {
    const { qr } = setup([
      { poll_token: 't', expires_in: 12 },
      { poll_token: 'u', expires_in: 0 },
    ]);
    await qr.start();
    await vi.advanceTimersByTimeAsync(11999);
    expect(qr.state).toBe('qr');
    await vi.advanceTimersByTimeAsync(1);
    expect(qr.state).toBe('expired');
    await qr.start();
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(qr.state).toBe('qr');
    qr.dispose();
  });

  it('an engine not ready is retried six times 1.5 s apart, then shows no connection', async () => {
    const { qr, start } = setup(Array.from({ length: 7 }, () => 'connection Not Ready'));
    await qr.start();
    for (let i = 0; i < 6; i++) {
      expect(qr.state).toBe('loading');
      await vi.advanceTimersByTimeAsync(1500);
    }
    expect(start).toHaveBeenCalledTimes(7);
    expect(qr.state).toBe('error');
    expect(qr.error).toBe('No server connection. Please check connection status.');
    await vi.advanceTimersByTimeAsync(10000);
    expect(start).toHaveBeenCalledTimes(7);
  });

  it('a retry that succeeds resets the count; other failures show their own text', async () => {
    const { qr, start } = setup(['not ready', { poll_token: 't', expires_in: 0 }, 'server down']);
    await qr.start();
    await vi.advanceTimersByTimeAsync(1500);
    expect(qr.state).toBe('qr');
    await qr.start();
    expect([qr.state, qr.error]).toEqual(['error', 'server down']);
    expect(start).toHaveBeenCalledTimes(3);
  });

  it('stops polling once disposed, and a late answer changes nothing', async () => {
    let release: (value: unknown) => void = () => {};
    const start = vi.fn(() => new Promise((resolve) => (release = resolve)));
    const poll = vi.fn(async () => 'Waiting');
    const qr = new MemberQrLogin({ start, poll });
    const started = qr.start();
    qr.dispose();
    release({ poll_token: 't', expires_in: 5 });
    await started;
    expect(qr.state).toBe('loading');
    await vi.advanceTimersByTimeAsync(30000);
    expect(poll).not.toHaveBeenCalled();
  });
});
