import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLanguage, t } from './translate';

// The shipped tables hold the same keys, so the fallback to English is only
// reachable with tables that differ; these stand in for a table that lags behind.
vi.mock('./translations', () => {
  const translations = {
    en: { greet: { hello: 'Hello {{name}}', bye: 'Bye' } },
    es: { greet: { bye: 'Adiós' } },
    pt: { greet: { bye: 'Tchau', hello: 7 } },
  };
  return {
    translations,
    isLanguage: (value: unknown) => typeof value === 'string' && Object.hasOwn(translations, value),
  };
});

afterEach(() => {
  setLanguage('en');
  vi.restoreAllMocks();
});

describe('fallback to English', () => {
  it.each([
    ['es', 'greet.bye', 'Adiós'],
    ['es', 'greet.hello', 'Hello Ana'],
    // A member that is not a text counts as missing, so English is used.
    ['pt', 'greet.hello', 'Hello Ana'],
    ['pt', 'greet.bye', 'Tchau'],
  ])('in %s, %s answers %j without a warning', (language, key, expected) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    setLanguage(language);
    expect(t(key, { name: 'Ana' })).toBe(expected);
    expect(warn).not.toHaveBeenCalled();
  });

  it('answers the key when neither table has it', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    setLanguage('es');
    expect(t('greet.later', { name: 'Ana' })).toBe('greet.later');
    expect(warn).toHaveBeenCalledOnce();
    expect(warn).toHaveBeenCalledWith('Translation not found for key: greet.later');
  });
});
