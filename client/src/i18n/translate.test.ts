import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { detectLanguage, getCurrentLanguage, initI18n, setLanguage, t } from './translate';

let warn: ReturnType<typeof vi.spyOn>;
let error: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  setLanguage('en');
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  error = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('t', () => {
  it.each([
    ['settings.updateReady', { version: '1.2.3' }, 'Update v1.2.3 ready. Restart SnipDock to update.'],
    ['common.loadingWithTarget', undefined, 'Loading {{target}}'],
    ['search.resultsCount', {}, '{{count}} results found'],
    ['search.resultsCount', { count: 0 }, '0 results found'],
    ['search.noResults', { context: 'notes', query: 'tax' }, 'No notes found for "tax"'],
    // A parameter whose text looks like a placeholder is inserted as it is.
    ['search.noResults', { context: '{{query}}', query: 'x' }, 'No {{query}} found for "x"'],
    // Only the given parameter is filled; the other placeholder stays visible.
    ['search.noResults', { query: 'x' }, 'No {{context}} found for "x"'],
    ['settings.theme.dark', undefined, 'Dark'],
    ['errors.permissionDeniedMessage', undefined, expect.stringContaining('display.\n\nTo fix this:\n1. Start')],
  ])('answers %s with %o', (key, params, expected) => {
    expect(t(key, params)).toEqual(expected);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each([
    'settings', // a group
    'settings.theme', // a nested object
    'settings.theme.dark.shade', // walks past a text
    'no.such.key',
    'common.toString', // inherited members are not members of the table
    '__proto__.constructor',
    '',
  ])('answers the key itself for %j, uninterpolated, and warns once', (key) => {
    expect(t(key, { count: 3 })).toBe(key);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith(`Translation not found for key: ${key}`);
  });

  it('answers in the current language', () => {
    setLanguage('es');
    expect(t('settings.updateInstalling', { version: '2.0.0' })).toBe('Actualizando a v2.0.0...');
    setLanguage('pt');
    expect(t('settings.updateInstalling', { version: '2.0.0' })).toBe('Atualizando para v2.0.0...');
  });
});

describe('setLanguage', () => {
  it.each(['es', 'pt', 'en'] as const)('switches to %s and sets the document language', (language) => {
    setLanguage(language);
    expect(getCurrentLanguage()).toBe(language);
    expect(document.documentElement.getAttribute('lang')).toBe(language);
  });

  it.each(['fr', 'ES', 'pt-BR', '', 'toString'])('refuses %j and keeps language and lang', (language) => {
    setLanguage('pt');
    setLanguage(language);
    expect(error).toHaveBeenCalledWith(`Language not supported: ${language}`);
    expect(getCurrentLanguage()).toBe('pt');
    expect(document.documentElement.getAttribute('lang')).toBe('pt');
    expect(t('navigation.settings')).toBe('Configurações');
  });
});

describe('language detection', () => {
  function browserLanguage(tag: string): void {
    vi.spyOn(window.navigator, 'language', 'get').mockReturnValue(tag);
  }

  it.each([
    ['pt-BR', 'pt'],
    ['es-419', 'es'],
    ['fr-FR', 'en'],
    ['PT', 'pt'],
    ['en-GB', 'en'],
    ['', 'en'],
  ])('browser language %j gives %s', (tag, expected) => {
    browserLanguage(tag);
    expect(detectLanguage()).toBe(expected);
  });

  it.each([
    [undefined, 'pt-BR', 'pt'],
    [null, 'es-419', 'es'],
    ['', 'fr-FR', 'en'],
    ['es', 'pt-BR', 'es'],
  ])('initI18n(%j) with browser %j chooses %s', (saved, tag, expected) => {
    browserLanguage(tag);
    setLanguage('pt');
    initI18n(saved);
    expect(getCurrentLanguage()).toBe(expected);
    expect(document.documentElement.getAttribute('lang')).toBe(expected);
  });

  it('keeps the current language when the saved one has no table', () => {
    browserLanguage('es-ES');
    setLanguage('pt');
    initI18n('fr');
    expect(getCurrentLanguage()).toBe('pt');
    expect(error).toHaveBeenCalledWith('Language not supported: fr');
  });
});
