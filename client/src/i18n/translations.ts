import en from './locales/en.json';
import es from './locales/es.json';
import pt from './locales/pt.json';

export type Language = 'en' | 'es' | 'pt';

/** A group of texts; groups nest at most one level below the top. */
export interface TranslationTable {
  readonly [member: string]: string | TranslationTable;
}

// The tables are bundled with the client, so a language switch never waits on I/O.
export const translations: Readonly<Record<Language, TranslationTable>> = { en, es, pt };

export function isLanguage(value: unknown): value is Language {
  return typeof value === 'string' && Object.hasOwn(translations, value);
}
