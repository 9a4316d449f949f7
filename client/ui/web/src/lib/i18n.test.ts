import { addMessages, register } from 'svelte-i18n';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import {
  applyInitialLocale,
  languageForOsLocale,
  localeState,
  reasonText,
  switchLocale,
  t,
} from './i18n.svelte';

const dir = () => [document.documentElement.dir, document.documentElement.lang];

beforeAll(async () => {
  await applyInitialLocale('en');
});

describe('start language', () => {
  it.each([
    ['de-AT', 'de'],
    ['pt-BR', 'pt'],
    ['AR', 'ar'],
    ['sw-KE', 'en'],
    ['sr-Latn', 'en'],
    ['', 'en'],
    [null, 'en'],
  ])('an operating-system locale %s starts in %s', (osLocale, code) => {
    expect(languageForOsLocale(osLocale)).toBe(code);
  });

  it('a language shows its own texts, and English for a key its catalogue lacks', async () => {
    addMessages('en', { 'test.englishOnly': 'Only in English' });
    try {
      await applyInitialLocale('de');
      expect(dir()).toEqual(['ltr', 'de']);
      expect(t('login.title')).toBe('Anmeldung');
      expect(t('test.englishOnly')).toBe('Only in English');
    } finally {
      await applyInitialLocale('en');
    }
  });
});

describe('formatting', () => {
  it('answers the key itself when no language has it', () => {
    expect(t('login.error.invalidCredentials')).toBe('login.error.invalidCredentials');
  });

  it('turns reason keys into texts, a key without a text into the default', () => {
    expect(reasonText('login.error.', 'invalidCredentials')).toBe('Login failed.');
    expect(reasonText('login.error.', 'loginDeviceLocked', { seconds: 30, minutes: 0 })).toBe(
      'Too many failed attempts. This device is locked for 30 seconds.',
    );
    expect(reasonText('online.ai.errors.', 'unknownCode', undefined, 'online.ai.errors.generic')).toBe(
      'Something went wrong. Please try again.',
    );
  });

  it('fills placeholders', () => {
    expect(t('settings.discoverFound', { host: '10.0.0.2', port: 5001 })).toBe('Server found: 10.0.0.2:5001');
  });

  it('returns the stored text unchanged without values', () => {
    expect(t('login.error.cardLoginThrottled')).toBe(
      'Too many card attempts. Please wait {seconds} seconds and try again.',
    );
  });

  it.each([
    [0, 'The reservation starts in less than a minute.'],
    [1, 'The reservation starts in 1 minute.'],
    [5, 'The reservation starts in 5 minutes.'],
  ])('English seat reservation with %i minutes', (minutes, sentence) => {
    expect(t('login.error.seatReserved', { minutes })).toBe(
      `This computer is reserved for another customer. ${sentence} Please use a different computer or ask the cashier.`,
    );
  });

  it('takes the Polish plural arms few and many', async () => {
    addMessages('en', { 'test.englishOnly': 'Only in English' });
    addMessages('pl', {
      'test.minutes':
        '{minutes, plural, =0 {zaraz} one {# minuta} few {# minuty} many {# minut} other {# minuty}}',
    });
    await switchLocale('pl');
    try {
      expect(t('test.minutes', { minutes: 2 })).toBe('2 minuty');
      expect(t('test.minutes', { minutes: 5 })).toBe('5 minut');
      expect(t('test.englishOnly')).toBe('Only in English');
    } finally {
      await switchLocale('en');
    }
  });

  it.each([
    ['pl', 1, 'za 1 minutę.'],
    ['pl', 2, 'za 2 minuty.'],
    ['pl', 5, 'za 5 minut.'],
    ['pl', 22, 'za 22 minuty.'],
    ['ru', 0, 'меньше чем через минуту.'],
    ['ru', 3, 'через 3 минуты.'],
    ['ru', 11, 'через 11 минут.'],
    ['ru', 21, 'через 21 минуту.'],
    ['uk', 14, 'через 14 хвилин.'],
    ['ro', 5, 'în 5 minute.'],
    ['ro', 20, 'în 20 de minute.'],
    ['ar', 1, 'خلال دقيقة واحدة.'],
    ['ar', 2, 'خلال دقيقتين.'],
    ['ar', 5, 'دقائق.'],
  ])(
    "%s seat reservation with %i minutes takes the language's own plural arm",
    async (code, minutes, part) => {
      await switchLocale(code);
      try {
        expect(t('login.error.seatReserved', { minutes })).toContain(part);
      } finally {
        await switchLocale('en');
      }
    },
  );

  it('returns an unparsable message as stored, with a warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    addMessages('en', { 'test.broken': 'Broken {minutes, plural, one {x}' });
    expect(t('test.broken', { minutes: 1 })).toBe('Broken {minutes, plural, one {x}');
    expect(warn).toHaveBeenCalled();
  });
});

describe('switching', () => {
  it('switches to Persian right to left for a padded upper-case code', async () => {
    await switchLocale('  FA ');
    expect(dir()).toEqual(['rtl', 'fa']);
    expect(localeState.current).toBe('fa');
    await switchLocale('en');
    expect(dir()).toEqual(['ltr', 'en']);
  });

  it.each(['', '   ', null, 42])('ignores the payload %j', async (payload) => {
    await switchLocale('ar');
    await switchLocale(payload);
    expect(dir()).toEqual(['rtl', 'ar']);
    await switchLocale('en');
  });

  it('shows a region form through its base language, and English for an unknown language', async () => {
    addMessages('en', { 'test.englishOnly': 'Only in English' });
    addMessages('pt', { 'common.close': 'Fechar' });
    await switchLocale('pt-br');
    expect(t('common.close')).toBe('Fechar');
    expect(t('test.englishOnly')).toBe('Only in English');
    expect(dir()).toEqual(['ltr', 'pt-br']);
    await switchLocale('xx');
    expect(t('common.close')).toBe('Close');
    await switchLocale('en');
  });

  it('keeps the previous language when loading fails', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    register('zz', () => Promise.reject(new Error('no such file')));
    await switchLocale('zz');
    expect(errors).toHaveBeenCalledWith('[locale] apply failed', expect.any(Error));
    expect(localeState.current).toBe('en');
    expect(dir()).toEqual(['ltr', 'en']);
  });
});
