// The member account forms and the phone-app link code.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MAKER_WEB_ORIGIN } from '../maker';
import { MemberAccountState, type MemberAccountOps } from './memberAccount.svelte';

function account(overrides: Partial<MemberAccountOps> = {}) {
  const ops = {
    setUsername: vi.fn(async () => true),
    setPassword: vi.fn(async () => true),
    claimStart: vi.fn(async (): Promise<unknown> => ({
      code: 'ABCDEFGHIJ',
      qr_payload: 'x',
      expires_in: 300,
    })),
  };
  return { state: new MemberAccountState({ ...ops, ...overrides }, 'ayla'), ops };
}

afterEach(() => vi.useRealTimers());

describe('changing the username', () => {
  it('refuses a name under 3 characters before sending anything', async () => {
    const { state, ops } = account();
    state.username = '  ab  ';
    await state.changeUsername();
    expect(ops.setUsername).not.toHaveBeenCalled();
    expect(state.message).toEqual({ key: 'online.member.account.username_too_short', ok: false });
  });

  it('sends the name trimmed and in lower case, and tells the outcome', async () => {
    const { state, ops } = account();
    state.username = '  NewName ';
    await state.changeUsername();
    expect(ops.setUsername).toHaveBeenCalledWith('newname');
    expect(state.message).toEqual({ key: 'online.member.account.username_updated', ok: true });
    ops.setUsername.mockResolvedValueOnce(false);
    await state.changeUsername();
    expect(state.message).toEqual({ key: 'online.member.account.update_failed', ok: false });
    expect(state.username).toBe('  NewName ');
  });
});

describe('changing the password', () => {
  it.each([
    ['an empty current password', '   ', 'abcd', 'abcd', 'online.member.account.current_password_required'],
    ['a short new password', 'old', 'abc', 'abc', 'online.member.account.password_too_short'],
    ['a differing confirmation', 'old', 'abcd', 'abce', 'online.member.account.password_mismatch'],
  ])('refuses %s', async (_name, current, next, confirm, key) => {
    const { state, ops } = account();
    Object.assign(state, { currentPassword: current, newPassword: next, confirmPassword: confirm });
    await state.changePassword();
    expect(ops.setPassword).not.toHaveBeenCalled();
    expect(state.message).toEqual({ key, ok: false });
  });

  it('sends the passwords as typed and empties the fields on success only', async () => {
    const { state, ops } = account();
    ops.setPassword.mockResolvedValueOnce(false);
    Object.assign(state, { currentPassword: ' old ', newPassword: ' new1 ', confirmPassword: ' new1 ' });
    await state.changePassword();
    expect(ops.setPassword).toHaveBeenCalledWith({ currentPassword: ' old ', newPassword: ' new1 ' });
    expect(state.message?.key).toBe('online.member.account.update_failed');
    expect(state.newPassword).toBe(' new1 ');
    await state.changePassword();
    expect(state.message).toEqual({ key: 'online.member.account.password_updated', ok: true });
    expect([state.currentPassword, state.newPassword, state.confirmPassword]).toEqual(['', '', '']);
  });
});

describe('the link code', () => {
  it("shows the code with the maker's link address and expires after its time", async () => {
    vi.useFakeTimers();
    const { state } = account();
    await state.startLink();
    expect(state.link).toEqual({
      state: 'ready',
      code: 'ABCDEFGHIJ',
      url: `${MAKER_WEB_ORIGIN}/link/ABCDEFGHIJ`,
    });
    vi.advanceTimersByTime(299_000);
    expect(state.link.state).toBe('ready');
    vi.advanceTimersByTime(1_000);
    expect(state.link.state).toBe('expired');
  });

  it('never expires with an expiry of 0, and a new code restarts the timer', async () => {
    vi.useFakeTimers();
    const { state, ops } = account();
    await state.startLink();
    vi.advanceTimersByTime(200_000);
    ops.claimStart.mockResolvedValueOnce({ code: 'a/b c', expires_in: 0 });
    await state.startLink();
    vi.advanceTimersByTime(10_000_000);
    expect(state.link).toEqual({ state: 'ready', code: 'a/b c', url: `${MAKER_WEB_ORIGIN}/link/a%2Fb%20c` });
  });

  it.each([
    ['a failure text', () => Promise.reject('memberNotFound'), 'memberNotFound'],
    ['a failure without text', () => Promise.reject(new Error('x')), null],
    ['an answer without code', async () => ({ expires_in: 30 }), null],
  ])('goes to the error state on %s', async (_name, claimStart, text) => {
    const { state } = account({ claimStart });
    await state.startLink();
    expect(state.link).toEqual({ state: 'error', text });
  });

  it('keeps no timer and takes no late answer once the panel is gone', async () => {
    vi.useFakeTimers();
    let answer: (value: unknown) => void = () => {};
    const { state } = account({ claimStart: () => new Promise((resolve) => (answer = resolve)) });
    const started = state.startLink();
    state.dispose();
    answer({ code: 'LATE', expires_in: 5 });
    await started;
    expect(state.link.state).toBe('loading');
    expect(vi.getTimerCount()).toBe(0);
  });
});
