import { describe, expect, it } from 'vitest';
import { MemberDashboardState } from './memberDashboard.svelte';

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('MemberDashboardState', () => {
  it("keeps the newest member's answer and shows a reload's figures without the loading flag", async () => {
    const answers: ((value: unknown) => void)[] = [];
    const state = new MemberDashboardState({
      getMemberDashboard: () => new Promise((resolve) => answers.push(resolve)),
      setMemberUsername: async () => true,
      setMemberPassword: async () => false,
    });
    state.follow('7');
    state.follow('8');
    expect(state.loading).toBe(true);
    answers[1]({ summary: { balance_minor: 8 } });
    answers[0]({ summary: { balance_minor: 7 } });
    await tick();
    expect([state.dashboard?.summary?.balance_minor, state.loading]).toEqual([8, false]);

    const renamed = state.setUsername('new');
    await tick();
    expect([answers.length, state.loading, state.dashboard?.summary?.balance_minor]).toEqual([3, false, 8]);
    answers[2]({ summary: { balance_minor: 9 } });
    expect(await renamed).toBe(true);
    expect(state.dashboard?.summary?.balance_minor).toBe(9);

    expect(await state.setPassword({ newPassword: 'n', currentPassword: 'o' })).toBe(false);
    expect(answers.length).toBe(3);
    state.follow(null);
    expect([state.dashboard, state.loading]).toEqual([null, false]);
  });
});
