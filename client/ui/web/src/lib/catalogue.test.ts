// The catalogue check: every language file present holds exactly English's keys, with the same
// placeholders, every message parses, and plural arms cover exactly the language's own categories.
import { parse, TYPE, type MessageFormatElement } from '@formatjs/icu-messageformat-parser';
import { describe, expect, it } from 'vitest';
import { LANGUAGES } from './i18n.svelte';

const RAW = import.meta.glob<string>('../../locales/*.json', {
  eager: true,
  query: '?raw',
  import: 'default',
});
const documents = new Map(Object.entries(RAW).map(([path, text]) => [path.split('/').pop()!, text]));

const GROUP_SIZES: Record<string, number> = {
  aria: 4,
  client: 8,
  common: 3,
  login: 74,
  settings: 31,
  desktop: 50,
  gameLicense: 25,
  online: 225,
};

/** Dotted keys to messages; nested groups and spelled-out keys address the same key. */
function flatten(doc: Record<string, unknown>, prefix = '', out = new Map<string, unknown>()) {
  for (const [key, value] of Object.entries(doc)) {
    const full = prefix ? `${prefix}.${key}` : key;
    if (value && typeof value === 'object' && !Array.isArray(value))
      flatten(value as Record<string, unknown>, full, out);
    else {
      if (out.has(full)) throw new Error(`key ${full} given twice`);
      out.set(full, value);
    }
  }
  return out;
}

interface Shape {
  arguments: Set<string>;
  plurals: { name: string; options: string[] }[];
}

function shapeOf(
  elements: MessageFormatElement[],
  shape: Shape = { arguments: new Set(), plurals: [] },
): Shape {
  for (const el of elements) {
    if (el.type === TYPE.literal || el.type === TYPE.pound) continue;
    if ('value' in el && typeof el.value === 'string') shape.arguments.add(el.value);
    if (el.type === TYPE.plural || el.type === TYPE.select) {
      if (el.type === TYPE.plural) shape.plurals.push({ name: el.value, options: Object.keys(el.options) });
      for (const option of Object.values(el.options)) shapeOf(option.value, shape);
    }
    if (el.type === TYPE.tag) shapeOf(el.children, shape);
  }
  return shape;
}

// Brand names, codes and unit symbols read the same in every language.
const ALWAYS_AS_ENGLISH = new Set([
  'client.brandName',
  'client.idleBrand',
  'login.request.minutes',
  'online.member.hour_short',
  'online.member.minute_short',
]);

// Words a language shares with English (loanwords and cognates a native speaker would write).
const SAME_AS_ENGLISH: Record<string, string[]> = {
  de: [
    'desktop.events',
    'desktop.links',
    'desktop.wallet_balance',
    'online.holodeck.status_online',
    'online.info_panel.events',
    'online.info_panel.links',
    'online.kind.app',
    'online.kind.browser',
    'online.kind.link',
    'online.launcher',
    'online.links',
    'online.member.bonus_group',
    'online.member.cloud_level',
    'online.member.tabs.wallet',
    'online.prism.events',
    'online.prism.links',
  ],
  el: ['online.events.email', 'online.launcher', 'online.member.email'],
  es: ['common.no', 'desktop.total', 'online.ai.total_spent', 'online.kind.app', 'online.launcher'],
  fr: [
    'desktop.apps',
    'desktop.session_info',
    'desktop.total',
    'online.kind.app',
    'online.launcher',
    'online.member.bonus_group',
    'online.member.mobile',
    'online.member.session_id',
    'online.message',
    'online.messages.title',
  ],
  id: [
    'aria.slide',
    'online.ai.total_spent',
    'online.events.email',
    'online.kind.game',
    'online.launcher',
    'online.member.bonus_group',
    'online.member.cloud_level',
    'online.member.email',
  ],
  it: [
    'common.no',
    'login.password',
    'online.events.email',
    'online.holodeck.status_online',
    'online.kind.app',
    'online.kind.browser',
    'online.kind.file',
    'online.kind.link',
    'online.launcher',
    'online.member.bonus_group',
    'online.member.email',
    'online.member.tabs.account',
    'online.passwordSetup.password',
  ],
  ms: ['online.apps.popular', 'online.member.bonus_group'],
  pl: ['online.holodeck.status_online', 'online.kind.link', 'online.launcher', 'online.member.bonus_group'],
  pt: [
    'aria.slide',
    'desktop.links',
    'desktop.total',
    'online.ai.total_spent',
    'online.holodeck.status_online',
    'online.info_panel.links',
    'online.kind.app',
    'online.kind.link',
    'online.launcher',
    'online.links',
    'online.prism.links',
  ],
  ro: [
    'desktop.cost',
    'desktop.total',
    'online.ai.consent_accept',
    'online.ai.total_spent',
    'online.kind.browser',
    'online.kind.link',
    'online.launcher',
    'online.member.bonus_group',
  ],
  tl: [
    'aria.slide',
    'login.password',
    'login.username',
    'online.events.email',
    'online.kind.app',
    'online.kind.browser',
    'online.kind.file',
    'online.kind.link',
    'online.launcher',
    'online.member.bonus_group',
    'online.member.email',
    'online.member.profile',
    'online.member.tabs.account',
    'online.member.username',
    'online.passwordSetup.password',
  ],
  tr: ['online.member.bonus_group'],
  vi: ['online.events.email', 'online.member.email'],
};

const files = [...documents.keys()];
const load = (file: string) => flatten(JSON.parse(documents.get(file)!));
const english = load('en.json');

describe('English catalogue', () => {
  it('holds the 420 keys in their eight groups, each a text', () => {
    expect(english.size).toBe(420);
    const groups: Record<string, number> = {};
    for (const key of english.keys()) groups[key.split('.')[0]] = (groups[key.split('.')[0]] ?? 0) + 1;
    expect(groups).toEqual(GROUP_SIZES);
    for (const [key, message] of english) expect(typeof message, key).toBe('string');
  });

  it('spells every key in full at the top level', () => {
    const doc = JSON.parse(documents.get('en.json')!);
    expect(Object.keys(doc)).toHaveLength(420);
  });
});

describe.each(files)('%s', (file) => {
  const code = file.replace(/\.json$/, '');
  const messages = load(file);

  it('is one of the interface languages', () => {
    expect(LANGUAGES).toContain(code);
  });

  it('has exactly the English keys', () => {
    expect([...messages.keys()].sort()).toEqual([...english.keys()].sort());
  });

  it('has no empty text, and nothing left in English where the language has its own word', () => {
    const cognates = new Set(SAME_AS_ENGLISH[code] ?? []);
    const empty = [...messages].filter(([, message]) => String(message).trim() === '').map(([key]) => key);
    expect(empty, `${code}: empty texts`).toEqual([]);
    if (code === 'en') return;
    const untranslated = [...messages]
      .filter(([key, message]) => message === english.get(key))
      .map(([key]) => key)
      .filter((key) => !ALWAYS_AS_ENGLISH.has(key) && !cognates.has(key));
    expect(untranslated, `${code}: texts still in English`).toEqual([]);
  });

  it('every message parses, with the English placeholders and an arm for each plural category', () => {
    const categories = new Set(new Intl.PluralRules(code).resolvedOptions().pluralCategories);
    for (const [key, message] of messages) {
      const shape = shapeOf(parse(String(message)));
      const englishShape = shapeOf(parse(String(english.get(key))));
      expect([...shape.arguments].sort(), `${code} ${key} placeholders`).toEqual(
        [...englishShape.arguments].sort(),
      );
      for (const plural of shape.plurals) {
        expect(plural.options, `${code} ${key} needs "other"`).toContain('other');
        const missing = [...categories].filter((category) => !plural.options.includes(category));
        expect(missing, `${code} ${key}: plural categories without an arm`).toEqual([]);
        for (const option of plural.options) {
          if (option.startsWith('=')) continue;
          expect(
            categories.has(option as Intl.LDMLPluralRule),
            `${code} ${key}: plural category ${option}`,
          ).toBe(true);
        }
      }
    }
  });
});
