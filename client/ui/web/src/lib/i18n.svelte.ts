// Interface language: catalogues in ../../locales/<code>.json (loaded on first use), English as the
// fallback, ICU messages through svelte-i18n, right to left for ar, fa and ur.

import { init, locale as i18nLocale, register, unwrapFunctionStore, format, waitLocale } from 'svelte-i18n';

export const LANGUAGES = [
  'ar',
  'de',
  'el',
  'en',
  'es',
  'fa',
  'fr',
  'hi',
  'id',
  'it',
  'ja',
  'ko',
  'mk',
  'ms',
  'pl',
  'pt',
  'ro',
  'ru',
  'th',
  'tl',
  'tr',
  'uk',
  'ur',
  'vi',
  'zh',
] as const;

export const FALLBACK_LANGUAGE = 'en';
const RTL_LANGUAGES = new Set(['ar', 'fa', 'ur']);

// Every catalogue present in the folder, each a lazily loaded module of its own.
const catalogues = import.meta.glob<{ default: Record<string, unknown> }>('../../locales/*.json');

class LocaleState {
  /** The current language code; reading it makes a caller follow language switches. */
  current = $state(FALLBACK_LANGUAGE);
}

export const localeState = new LocaleState();

let loadersRegistered = false;
let initialised = false;
const formatMessage = unwrapFunctionStore(format);

/** Registers a loader for each language that has a catalogue (once per page). */
export function registerCatalogueLoaders(): void {
  if (loadersRegistered) return;
  loadersRegistered = true;
  for (const code of LANGUAGES) {
    const load = catalogues[`../../locales/${code}.json`];
    if (load) register(code, async () => (await load()).default);
  }
}

/** The start language for an operating-system locale: its language part when we have it, else "en". */
export function languageForOsLocale(osLocale: string | null | undefined): string {
  if (typeof osLocale !== 'string') return FALLBACK_LANGUAGE;
  const part = osLocale.split('-')[0].toLowerCase();
  return (LANGUAGES as readonly string[]).includes(part) ? part : FALLBACK_LANGUAGE;
}

export function isRtl(code: string): boolean {
  return RTL_LANGUAGES.has(code.toLowerCase());
}

export function applyDocumentDirection(code: string): void {
  if (typeof document === 'undefined') return;
  const lowered = code.toLowerCase();
  document.documentElement.dir = isRtl(lowered) ? 'rtl' : 'ltr';
  document.documentElement.lang = lowered;
}

/** Initialises the library on the first call, switches on later ones; resolves once loaded. */
export async function applyInitialLocale(code: string): Promise<void> {
  registerCatalogueLoaders();
  if (!initialised) {
    initialised = true;
    await init({ fallbackLocale: FALLBACK_LANGUAGE, initialLocale: code, loadingDelay: 0 });
  } else {
    await i18nLocale.set(code);
  }
  applyDocumentDirection(code);
  await waitLocale(code);
  localeState.current = code;
}

/** The server's language choice ("client://locale-changed"); blank payloads change nothing. */
export async function switchLocale(payload: unknown): Promise<void> {
  const code = (typeof payload === 'string' ? payload : '').trim().toLowerCase();
  if (code === '') return;
  try {
    registerCatalogueLoaders();
    await waitLocale(code);
    await i18nLocale.set(code);
    applyDocumentDirection(code);
    localeState.current = code;
  } catch (err) {
    console.error('[locale] apply failed', err);
  }
}

/** The message of the current language with the values filled in; the key itself when none has it. */
export function t(key: string, values?: Record<string, unknown>): string {
  void localeState.current;
  if (!initialised) return key;
  return formatMessage(key, values ? { values: values as never } : undefined);
}

/**
 * The text of a reason key answered by a command: the message under prefix + key, or the
 * family's default when the catalogue has none (for example "login.error." + "invalidCredentials").
 */
export function reasonText(
  prefix: string,
  key: string,
  values?: Record<string, unknown>,
  fallbackKey = `${prefix}default`,
): string {
  const id = `${prefix}${key}`;
  const text = t(id, values);
  return text === id ? t(fallbackKey) : text;
}
