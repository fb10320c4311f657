import { isLanguage, translations, type Language, type TranslationTable } from './translations';

export type TranslationParams = Readonly<Record<string, string | number>>;

const PLACEHOLDER = /\{\{(\w+)\}\}/g;

let currentLanguage: Language = 'en';

export function getCurrentLanguage(): Language {
  return currentLanguage;
}

/** The text at a dotted key, or undefined when the path does not end at a text. */
export function getNestedValue(table: TranslationTable, key: string): string | undefined {
  if (typeof key !== 'string') return undefined;
  let node: string | TranslationTable = table;
  for (const name of key.split('.')) {
    if (typeof node !== 'object' || node === null || !Object.hasOwn(node, name)) return undefined;
    node = node[name] as string | TranslationTable;
  }
  return typeof node === 'string' ? node : undefined;
}

/**
 * Fills `{{name}}` placeholders in one left-to-right pass; a parameter's own text
 * is never scanned again, so user content such as "{{x}}" in a note stays literal.
 */
export function interpolate(text: string, params?: TranslationParams): string {
  if (!params) return text;
  return text.replace(PLACEHOLDER, (placeholder, name: string) => {
    const value = Object.hasOwn(params, name) ? params[name] : undefined;
    return value === undefined || value === null ? placeholder : String(value);
  });
}

export function t(key: string, params?: TranslationParams): string {
  const text = getNestedValue(translations[currentLanguage], key);
  if (text !== undefined) return interpolate(text, params);
  if (currentLanguage !== 'en') {
    const english = getNestedValue(translations.en, key);
    if (english !== undefined) return interpolate(english, params);
  }
  console.warn(`Translation not found for key: ${key}`);
  return String(key);
}

export function setLanguage(language: string): void {
  if (!isLanguage(language)) {
    console.error(`Language not supported: ${language}`);
    return;
  }
  currentLanguage = language;
  globalThis.document?.documentElement?.setAttribute('lang', language);
}

export function detectLanguage(): Language {
  const tag = String(globalThis.navigator?.language ?? '').toLowerCase();
  if (isLanguage(tag)) return tag;
  const primary = tag.split('-')[0];
  return isLanguage(primary) ? primary : 'en';
}

export function initI18n(savedLanguage?: string | null): void {
  setLanguage(savedLanguage ? savedLanguage : detectLanguage());
}
