import { describe, expect, it } from 'vitest';
import { resolveSoundPath } from './sounds';
import {
  applyTokens,
  BASE_TOKENS,
  DESIGN_NAMES,
  TOKEN_PROPERTIES,
  tokensFor,
  tokenStyleText,
} from './tokens';

describe('design tokens', () => {
  it('has 26 properties and the 14 designs', () => {
    expect(Object.keys(TOKEN_PROPERTIES)).toHaveLength(26);
    expect(DESIGN_NAMES.sort()).toEqual(
      [
        'arena',
        'cinema',
        'prism',
        'tablet',
        'holodeck',
        'starforge',
        'starport',
        'neonvice',
        'obsidian',
        'mirage',
        'aurora',
        'riptide',
        'voltage',
        'eclipse',
      ].sort(),
    );
  });

  it('builds each design on the holodeck base', () => {
    expect(tokensFor('holodeck')).toEqual(BASE_TOKENS);
    expect(tokensFor('starforge')).toEqual(BASE_TOKENS);
    const prism = tokensFor('prism');
    expect(prism.accent).toBe('#2563eb');
    expect(prism.radiusButton).toBe('8px');
    expect(prism.easeDefault).toBe('ease-out');
    expect(tokensFor('aurora').warning).toBe(BASE_TOKENS.warning);
  });

  it.each(['unknown', '', 'constructor', '__proto__'])(
    'a design named %j shows the arena colours',
    (name) => {
      expect(tokensFor(name)).toEqual(tokensFor('arena'));
      expect(tokensFor(name).accent).toBe('#00e5ff');
    },
  );

  it('writes "name:value" pairs joined by ";"', () => {
    const text = tokenStyleText(BASE_TOKENS);
    expect(text.split(';')).toHaveLength(26);
    expect(text.startsWith('--vq-surface-0:#040814;--vq-surface-1:rgba(8, 16, 34, 0.62)')).toBe(true);
    expect(text.endsWith('--vq-ease-default:cubic-bezier(0.16, 1, 0.3, 1)')).toBe(true);
  });

  it('applies the set through the style object', () => {
    const el = document.createElement('div');
    applyTokens(el, tokensFor('cinema'));
    expect(el.style.getPropertyValue('--vq-accent')).toBe('#e50914');
    expect(el.style.getPropertyValue('--vq-font-body')).toBe("'Inter', 'Segoe UI', sans-serif");
  });
});

describe('sounds', () => {
  it.each([
    ['/sounds/doorbell.wav', '/sounds/doorbell.mp3'],
    ['/sounds/service-bell2.wav', '/sounds/service-bell2.mp3'],
    ['/sounds/Door.wav', '/sounds/Door.wav'],
    ['/sounds/sub/x.wav', '/sounds/sub/x.wav'],
    ['/sounds/session-over.mp3', '/sounds/session-over.mp3'],
    [undefined, '/sounds/session-end.mp3'],
  ])('%s plays %s', (configured, played) => {
    expect(resolveSoundPath(configured)).toBe(played);
  });
});
