// Class lists the settings forms share.
export const INPUT =
  'w-full rounded-lg border border-white/15 bg-white/10 px-3 py-2 text-white placeholder-white/40 outline-none focus:border-cyan-400 disabled:cursor-not-allowed disabled:opacity-50';
export const LABEL = 'flex flex-col gap-1 text-sm text-white/80';
export const PRIMARY =
  'rounded-lg bg-cyan-500 px-4 py-2 font-semibold text-zinc-950 hover:bg-cyan-400 disabled:opacity-50';
export const SECONDARY =
  'rounded-lg border border-white/15 px-4 py-2 text-white/85 hover:bg-white/10 disabled:opacity-50';
export const SECTION = 'rounded-2xl border border-white/10 bg-white/5 p-6';

/** The same fields and buttons on light surfaces (the desktop panel's light scheme). */
export const INPUT_LIGHT =
  'w-full rounded-lg border border-slate-300 bg-white px-3 py-2 text-slate-900 placeholder-slate-400 outline-none focus:border-cyan-600 disabled:cursor-not-allowed disabled:opacity-50';
export const LABEL_LIGHT = 'flex flex-col gap-1 text-sm text-slate-600';
export const SECONDARY_LIGHT =
  'rounded-lg border border-slate-300 px-4 py-2 text-slate-700 hover:bg-slate-200 disabled:opacity-50';

export function formStyles(isLight: boolean): { input: string; label: string; secondary: string } {
  return isLight
    ? { input: INPUT_LIGHT, label: LABEL_LIGHT, secondary: SECONDARY_LIGHT }
    : { input: INPUT, label: LABEL, secondary: SECONDARY };
}

/** Bullets in the empty password field stand for a stored protocol password. */
export const STORED_SECRET_PLACEHOLDER = '••••••••';
