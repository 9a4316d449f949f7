import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BrandGhost } from './brandGhost.svelte';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('brand ghost', () => {
  it('shows on becoming active, fades out after 5.5 s, moves and returns 1.7 s later, then every 9..14 s', async () => {
    const ghost = new BrandGhost(() => 1);
    expect([ghost.x, ghost.y, ghost.shown]).toEqual([76, 68, false]);
    ghost.setActive(true);
    expect(ghost.shown).toBe(true);
    await vi.advanceTimersByTimeAsync(5499);
    expect(ghost.shown).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(ghost.shown).toBe(false);
    await vi.advanceTimersByTimeAsync(1700);
    expect(ghost.shown).toBe(true);
    await vi.advanceTimersByTimeAsync(13999);
    expect(ghost.shown).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(ghost.shown).toBe(false);
  });

  it('hides and stops while inactive, and starts over when active again', async () => {
    const ghost = new BrandGhost(() => 0);
    expect([ghost.x, ghost.y]).toEqual([24, 30]);
    ghost.setActive(true);
    await vi.advanceTimersByTimeAsync(3000);
    ghost.setActive(false);
    expect(ghost.shown).toBe(false);
    await vi.advanceTimersByTimeAsync(60000);
    expect(ghost.shown).toBe(false);
    ghost.setActive(true);
    await vi.advanceTimersByTimeAsync(5499);
    expect(ghost.shown).toBe(true);
    ghost.dispose();
    await vi.advanceTimersByTimeAsync(60000);
    expect(ghost.shown).toBe(true);
  });
});
