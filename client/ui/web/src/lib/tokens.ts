// Design tokens: the 26 CSS custom properties through which the session designs and shared
// components take their colours, radii, fonts and timings.

export interface TokenSet {
  surface0: string;
  surface1: string;
  surface2: string;
  surface3: string;
  border: string;
  borderAccent: string;
  textPrimary: string;
  textSecondary: string;
  textMuted: string;
  accent: string;
  accentHover: string;
  accentGlow: string;
  accentSecondary: string;
  success: string;
  warning: string;
  danger: string;
  radiusCard: string;
  radiusButton: string;
  radiusContainer: string;
  fontHeading: string;
  fontBody: string;
  fontMono: string;
  transitionFast: string;
  transitionMed: string;
  transitionSlow: string;
  easeDefault: string;
}

/** Custom property of each field, in the order they are written. */
export const TOKEN_PROPERTIES: Record<keyof TokenSet, string> = {
  surface0: '--vq-surface-0',
  surface1: '--vq-surface-1',
  surface2: '--vq-surface-2',
  surface3: '--vq-surface-3',
  border: '--vq-border',
  borderAccent: '--vq-border-accent',
  textPrimary: '--vq-text-primary',
  textSecondary: '--vq-text-secondary',
  textMuted: '--vq-text-muted',
  accent: '--vq-accent',
  accentHover: '--vq-accent-hover',
  accentGlow: '--vq-accent-glow',
  accentSecondary: '--vq-accent-secondary',
  success: '--vq-success',
  warning: '--vq-warning',
  danger: '--vq-danger',
  radiusCard: '--vq-radius-card',
  radiusButton: '--vq-radius-button',
  radiusContainer: '--vq-radius-container',
  fontHeading: '--vq-font-heading',
  fontBody: '--vq-font-body',
  fontMono: '--vq-font-mono',
  transitionFast: '--vq-transition-fast',
  transitionMed: '--vq-transition-med',
  transitionSlow: '--vq-transition-slow',
  easeDefault: '--vq-ease-default',
};

/** The holodeck set, base of every other design. */
export const BASE_TOKENS: TokenSet = {
  surface0: '#040814',
  surface1: 'rgba(8, 16, 34, 0.62)',
  surface2: 'rgba(14, 26, 50, 0.74)',
  surface3: 'rgba(20, 38, 68, 0.86)',
  border: 'rgba(34, 211, 238, 0.14)',
  borderAccent: 'rgba(34, 211, 238, 0.42)',
  textPrimary: 'rgba(236, 254, 255, 0.95)',
  textSecondary: 'rgba(186, 230, 253, 0.66)',
  textMuted: 'rgba(148, 197, 231, 0.40)',
  accent: '#22d3ee',
  accentHover: '#67e8f9',
  accentGlow: 'rgba(34, 211, 238, 0.45)',
  accentSecondary: '#a855f7',
  success: '#34d399',
  warning: '#fbbf24',
  danger: '#fb7185',
  radiusCard: '10px',
  radiusButton: '8px',
  radiusContainer: '14px',
  fontHeading: "'Rajdhani', 'Segoe UI', sans-serif",
  fontBody: "'Inter', -apple-system, 'Segoe UI', sans-serif",
  fontMono: "'JetBrains Mono', 'Cascadia Code', monospace",
  transitionFast: '150ms',
  transitionMed: '280ms',
  transitionSlow: '480ms',
  easeDefault: 'cubic-bezier(0.16, 1, 0.3, 1)',
};

const INTER_HEADING = "'Inter', -apple-system, 'Segoe UI', sans-serif";
const SOFT_EASE = 'cubic-bezier(0.33, 1, 0.68, 1)';

const DESIGN_DIFFERENCES: Record<string, Partial<TokenSet>> = {
  arena: {
    surface0: '#06080f',
    surface1: 'rgba(12, 18, 32, 0.72)',
    surface2: 'rgba(18, 28, 48, 0.82)',
    surface3: 'rgba(24, 38, 64, 0.92)',
    border: 'rgba(0, 229, 255, 0.12)',
    borderAccent: 'rgba(0, 229, 255, 0.35)',
    textPrimary: 'rgba(255, 255, 255, 0.92)',
    textSecondary: 'rgba(255, 255, 255, 0.68)',
    textMuted: 'rgba(255, 255, 255, 0.38)',
    accent: '#00e5ff',
    accentHover: '#33ecff',
    accentGlow: 'rgba(0, 229, 255, 0.45)',
    accentSecondary: '#ff3d71',
    success: '#00e676',
    warning: '#ffab00',
    danger: '#ff3d71',
    radiusCard: '0px',
    radiusButton: '4px',
    radiusContainer: '8px',
    fontBody: "'Rajdhani', 'Segoe UI', sans-serif",
    transitionFast: '120ms',
  },
  cinema: {
    surface0: '#0f0f0f',
    surface1: 'rgba(20, 20, 20, 0.85)',
    surface2: 'rgba(40, 40, 40, 0.92)',
    surface3: 'rgba(55, 55, 55, 0.95)',
    border: 'transparent',
    borderAccent: 'rgba(229, 9, 20, 0.4)',
    textPrimary: 'rgba(245, 245, 241, 0.94)',
    textSecondary: 'rgba(245, 245, 241, 0.62)',
    textMuted: 'rgba(245, 245, 241, 0.38)',
    accent: '#e50914',
    accentHover: '#f6121d',
    accentGlow: 'rgba(229, 9, 20, 0.35)',
    accentSecondary: '#e50914',
    success: '#46d369',
    warning: '#e89b0c',
    danger: '#e50914',
    radiusCard: '8px',
    radiusButton: '6px',
    radiusContainer: '12px',
    fontHeading: "'Inter', 'Segoe UI', sans-serif",
    fontBody: "'Inter', 'Segoe UI', sans-serif",
    transitionFast: '200ms',
    transitionMed: '350ms',
    transitionSlow: '600ms',
    easeDefault: SOFT_EASE,
  },
  prism: {
    surface0: '#18181b',
    surface1: '#27272a',
    surface2: '#3f3f46',
    surface3: '#52525b',
    border: 'rgba(255, 255, 255, 0.08)',
    borderAccent: 'rgba(37, 99, 235, 0.4)',
    textPrimary: '#fafafa',
    textSecondary: '#a1a1aa',
    textMuted: '#71717a',
    accent: '#2563eb',
    accentHover: '#3b82f6',
    accentGlow: 'rgba(37, 99, 235, 0.25)',
    accentSecondary: '#2563eb',
    success: '#22c55e',
    warning: '#f59e0b',
    danger: '#ef4444',
    radiusCard: '12px',
    radiusContainer: '16px',
    fontHeading: INTER_HEADING,
    transitionMed: '200ms',
    transitionSlow: '300ms',
    easeDefault: 'ease-out',
  },
  tablet: {
    surface0: '#1a1a2e',
    surface1: 'rgba(26, 26, 46, 0.88)',
    surface2: 'rgba(36, 36, 66, 0.92)',
    surface3: 'rgba(46, 46, 86, 0.95)',
    border: 'rgba(99, 102, 241, 0.12)',
    borderAccent: 'rgba(99, 102, 241, 0.35)',
    textPrimary: 'rgba(255, 255, 255, 0.94)',
    textSecondary: 'rgba(255, 255, 255, 0.65)',
    textMuted: 'rgba(255, 255, 255, 0.38)',
    accent: '#6366f1',
    accentHover: '#818cf8',
    accentGlow: 'rgba(99, 102, 241, 0.3)',
    accentSecondary: '#6366f1',
    success: '#22c55e',
    warning: '#f59e0b',
    danger: '#ef4444',
    radiusCard: '16px',
    radiusButton: '12px',
    radiusContainer: '20px',
    fontHeading: INTER_HEADING,
    transitionMed: '250ms',
    transitionSlow: '400ms',
    easeDefault: 'cubic-bezier(0.25, 1, 0.5, 1)',
  },
  holodeck: {},
  starforge: {},
  starport: {
    surface0: '#0a0c18',
    surface1: 'rgba(16, 17, 30, 0.66)',
    surface2: 'rgba(24, 24, 42, 0.78)',
    surface3: 'rgba(34, 33, 56, 0.88)',
    border: 'rgba(255, 180, 84, 0.14)',
    borderAccent: 'rgba(255, 180, 84, 0.4)',
    textPrimary: 'rgba(255, 250, 240, 0.95)',
    textSecondary: 'rgba(233, 220, 200, 0.68)',
    textMuted: 'rgba(206, 192, 170, 0.42)',
    accent: '#ffb454',
    accentHover: '#ffc978',
    accentGlow: 'rgba(255, 180, 84, 0.4)',
    accentSecondary: '#2dd4bf',
    radiusCard: '4px',
    radiusButton: '4px',
    radiusContainer: '8px',
  },
  neonvice: {
    surface0: '#0b0616',
    surface1: 'rgba(22, 10, 42, 0.62)',
    surface2: 'rgba(34, 14, 58, 0.74)',
    surface3: 'rgba(48, 20, 78, 0.86)',
    border: 'rgba(255, 46, 196, 0.2)',
    borderAccent: 'rgba(255, 46, 196, 0.55)',
    textPrimary: 'rgba(245, 236, 255, 0.96)',
    textSecondary: 'rgba(214, 196, 240, 0.7)',
    textMuted: 'rgba(168, 150, 205, 0.45)',
    accent: '#ff2ec4',
    accentHover: '#ff6fd8',
    accentGlow: 'rgba(255, 46, 196, 0.55)',
    accentSecondary: '#22d3ff',
    success: '#35e6a4',
    warning: '#ff9e2c',
    danger: '#ff3b6b',
    radiusCard: '2px',
    radiusButton: '2px',
    radiusContainer: '6px',
  },
  obsidian: {
    surface0: '#16181c',
    surface1: 'rgba(26, 28, 32, 0.72)',
    surface2: 'rgba(34, 37, 43, 0.82)',
    surface3: 'rgba(46, 50, 58, 0.9)',
    border: 'rgba(200, 208, 218, 0.1)',
    borderAccent: 'rgba(203, 213, 225, 0.34)',
    textPrimary: 'rgba(236, 239, 244, 0.95)',
    textSecondary: 'rgba(198, 205, 215, 0.66)',
    textMuted: 'rgba(150, 160, 172, 0.42)',
    accent: '#c6ced8',
    accentHover: '#e2e8f0',
    accentGlow: 'rgba(203, 213, 225, 0.26)',
    accentSecondary: '#93a4bd',
    success: '#5cc99a',
    warning: '#d4b16a',
    danger: '#e0727a',
    radiusCard: '8px',
    radiusContainer: '12px',
  },
  mirage: {
    surface0: '#1c1108',
    surface1: 'rgba(46, 27, 14, 0.62)',
    surface2: 'rgba(64, 37, 18, 0.74)',
    surface3: 'rgba(88, 52, 26, 0.86)',
    border: 'rgba(255, 140, 66, 0.18)',
    borderAccent: 'rgba(255, 140, 66, 0.5)',
    textPrimary: 'rgba(255, 244, 230, 0.96)',
    textSecondary: 'rgba(240, 214, 182, 0.7)',
    textMuted: 'rgba(206, 170, 130, 0.46)',
    accent: '#f97316',
    accentHover: '#ff8c3a',
    accentGlow: 'rgba(249, 115, 22, 0.5)',
    accentSecondary: '#e2795a',
    success: '#8bbf6a',
    warning: '#f5a524',
    danger: '#e5533d',
    radiusCard: '6px',
    radiusButton: '6px',
    radiusContainer: '12px',
  },
  aurora: {
    surface0: '#0b0d12',
    surface1: 'rgba(21, 25, 34, 0.62)',
    surface2: 'rgba(28, 33, 45, 0.74)',
    surface3: 'rgba(38, 45, 61, 0.86)',
    border: 'rgba(255, 255, 255, 0.08)',
    borderAccent: 'rgba(91, 140, 255, 0.42)',
    textPrimary: 'rgba(230, 233, 242, 0.96)',
    textSecondary: 'rgba(196, 203, 218, 0.68)',
    textMuted: 'rgba(138, 147, 166, 0.5)',
    accent: '#5b8cff',
    accentHover: '#82a7ff',
    accentGlow: 'rgba(91, 140, 255, 0.4)',
    accentSecondary: '#8b5cf6',
    success: '#4ade80',
    danger: '#f87171',
    radiusCard: '12px',
    radiusButton: '10px',
    radiusContainer: '16px',
    fontHeading: INTER_HEADING,
    transitionFast: '180ms',
    transitionMed: '320ms',
    transitionSlow: '600ms',
    easeDefault: SOFT_EASE,
  },
  riptide: {
    surface0: '#04141a',
    surface1: 'rgba(8, 32, 40, 0.62)',
    surface2: 'rgba(12, 44, 54, 0.74)',
    surface3: 'rgba(18, 58, 70, 0.86)',
    border: 'rgba(45, 212, 191, 0.14)',
    borderAccent: 'rgba(45, 212, 191, 0.45)',
    textPrimary: 'rgba(219, 244, 240, 0.96)',
    textSecondary: 'rgba(178, 216, 212, 0.68)',
    textMuted: 'rgba(111, 154, 160, 0.5)',
    accent: '#2dd4bf',
    accentHover: '#5eead4',
    accentGlow: 'rgba(45, 212, 191, 0.42)',
    accentSecondary: '#22d3ee',
    success: '#4ade80',
    warning: '#f5c451',
    radiusCard: '16px',
    radiusButton: '12px',
    radiusContainer: '20px',
    fontHeading: INTER_HEADING,
    transitionFast: '200ms',
    transitionMed: '340ms',
    transitionSlow: '640ms',
    easeDefault: SOFT_EASE,
  },
  voltage: {
    surface0: '#0a0a0c',
    surface1: 'rgba(20, 20, 24, 0.72)',
    surface2: 'rgba(28, 28, 34, 0.82)',
    surface3: 'rgba(38, 38, 46, 0.9)',
    border: 'rgba(229, 56, 79, 0.16)',
    borderAccent: 'rgba(229, 56, 79, 0.5)',
    textPrimary: 'rgba(242, 242, 244, 0.96)',
    textSecondary: 'rgba(200, 200, 208, 0.68)',
    textMuted: 'rgba(125, 125, 134, 0.52)',
    accent: '#e5384f',
    accentHover: '#ff5a6e',
    accentGlow: 'rgba(229, 56, 79, 0.45)',
    accentSecondary: '#ff7a3d',
    success: '#4ade80',
    warning: '#ff9e2c',
    danger: '#e5384f',
    radiusCard: '4px',
    radiusButton: '4px',
    radiusContainer: '8px',
    transitionFast: '120ms',
    transitionMed: '220ms',
    transitionSlow: '420ms',
  },
  eclipse: {
    surface0: '#08070c',
    surface1: 'rgba(18, 16, 26, 0.66)',
    surface2: 'rgba(26, 23, 36, 0.78)',
    surface3: 'rgba(36, 32, 50, 0.88)',
    border: 'rgba(245, 196, 81, 0.14)',
    borderAccent: 'rgba(245, 196, 81, 0.45)',
    textPrimary: 'rgba(246, 240, 228, 0.96)',
    textSecondary: 'rgba(212, 202, 184, 0.68)',
    textMuted: 'rgba(150, 142, 128, 0.5)',
    accent: '#f5c451',
    accentHover: '#ffd97a',
    accentGlow: 'rgba(245, 196, 81, 0.4)',
    accentSecondary: '#8b5cf6',
    success: '#5cc99a',
    warning: '#ff9e2c',
    danger: '#e0727a',
    radiusButton: '10px',
    fontHeading: INTER_HEADING,
    transitionFast: '180ms',
    transitionMed: '320ms',
    transitionSlow: '600ms',
    easeDefault: SOFT_EASE,
  },
};

export const DESIGN_NAMES = Object.keys(DESIGN_DIFFERENCES);

/** The token set of a design; a name outside the list takes the arena set. */
export function tokensFor(design: string): TokenSet {
  const differences = Object.hasOwn(DESIGN_DIFFERENCES, design)
    ? DESIGN_DIFFERENCES[design]
    : DESIGN_DIFFERENCES.arena;
  return { ...BASE_TOKENS, ...differences };
}

/** The set as custom-property declarations, "name:value" joined by ";". */
export function tokenStyleText(tokens: TokenSet): string {
  return (Object.keys(TOKEN_PROPERTIES) as (keyof TokenSet)[])
    .map((field) => `${TOKEN_PROPERTIES[field]}:${tokens[field]}`)
    .join(';');
}

/**
 * Writes the set into an element's inline style through the style object (allowed under the
 * page's content security policy, where a parsed style attribute is not).
 */
export function applyTokens(element: HTMLElement, tokens: TokenSet): void {
  for (const field of Object.keys(TOKEN_PROPERTIES) as (keyof TokenSet)[]) {
    element.style.setProperty(TOKEN_PROPERTIES[field], tokens[field]);
  }
}
