import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanupDOMTranslations, initDOMTranslations, updateDOMTranslations } from './dom-translator';
import { setLanguage } from './translate';
import { setTranslationLogger } from './translation-logger';

let debugLines: string[];

function changeLanguage(language: string): void {
  setLanguage(language);
  window.dispatchEvent(new CustomEvent('language-changed', { detail: { language } }));
}

function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const element = document.getElementById(id);
  if (!element) throw new Error(`missing #${id}`);
  return element as T;
}

beforeEach(() => {
  setLanguage('en');
  debugLines = [];
  setTranslationLogger({ debug: (message) => debugLines.push(message) });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  document.body.innerHTML = `
    <section id="settings" data-i18n-title="navigation.settings">
      <h2 id="heading" data-i18n="settings.appearance">old</h2>
      <input id="search" data-i18n-placeholder="notes.search" />
      <textarea id="note" data-i18n-placeholder="noteForm.contentPlaceholder"></textarea>
      <div id="not-a-field" data-i18n-placeholder="notes.search"></div>
      <button id="close" data-i18n-aria="account.closeDialog" data-i18n-title="common.close">×</button>
      <span id="empty-key" data-i18n="">keep me</span>
      <span id="missing" data-i18n="notes.noSuchText">x</span>
      <span id="with-placeholder" data-i18n="common.loadingWithTarget"></span>
    </section>`;
});

afterEach(() => {
  cleanupDOMTranslations();
  setTranslationLogger(null);
  vi.restoreAllMocks();
});

describe('updateDOMTranslations', () => {
  it('fills the four attributes of a small document', () => {
    updateDOMTranslations();
    expect(byId('settings').getAttribute('title')).toBe('Settings');
    expect(byId('heading').textContent).toBe('Appearance');
    expect(byId<HTMLInputElement>('search').placeholder).toBe('Search notes');
    expect(byId<HTMLTextAreaElement>('note').placeholder).toBe('Write a note...');
    expect(byId('close').getAttribute('aria-label')).toBe('Close account dialog');
    expect(byId('close').getAttribute('title')).toBe('Close');
    expect(byId('close').textContent).toBe('×');
    expect(byId('empty-key').textContent).toBe('keep me');
    expect(byId('missing').textContent).toBe('notes.noSuchText');
    expect(byId('with-placeholder').textContent).toBe('Loading {{target}}');
    expect(debugLines).toEqual(['[I18N] DOM translations updated']);
  });

  it('leaves the placeholder attribute of other elements alone', () => {
    updateDOMTranslations();
    const div = byId('not-a-field');
    expect(div.hasAttribute('placeholder')).toBe(false);
    expect('placeholder' in div && (div as { placeholder?: unknown }).placeholder).toBeFalsy();
  });

  it('does not touch an element whose text already matches', () => {
    const heading = byId('heading');
    heading.textContent = 'Appearance';
    const textNode = heading.firstChild;
    updateDOMTranslations();
    expect(heading.firstChild).toBe(textNode);
  });

  it('translates only below the given root, not the root itself', () => {
    const outside = document.createElement('span');
    outside.setAttribute('data-i18n', 'common.close');
    document.body.append(outside);

    updateDOMTranslations(byId('settings'));

    expect(byId('heading').textContent).toBe('Appearance');
    expect(byId('settings').hasAttribute('title')).toBe(false);
    expect(outside.textContent).toBe('');
    expect(debugLines).toEqual([]);
  });

  it('translates content built after start-up when asked to', () => {
    setLanguage('pt');
    const header = document.createElement('h2');
    header.innerHTML = '<span data-i18n="account.title"></span>';
    updateDOMTranslations(header);
    expect(header.textContent).toBe('Gerenciar conta');
  });
});

describe('following language changes', () => {
  it('translates at once and again after every language change', () => {
    initDOMTranslations();
    expect(byId('heading').textContent).toBe('Appearance');

    changeLanguage('es');
    expect(byId('heading').textContent).toBe('Apariencia');
    expect(byId<HTMLInputElement>('search').placeholder).toBe('Buscar notas');
    expect(byId('close').getAttribute('title')).toBe('Cerrar');

    changeLanguage('pt');
    expect(byId('heading').textContent).toBe('Aparência');
    expect(byId('close').getAttribute('aria-label')).toBe('Fechar a caixa de diálogo da conta');
    expect(debugLines).toEqual([
      '[I18N] DOM translations updated',
      '[I18N] DOM translation system initialized',
      '[I18N] DOM translations updated',
      '[I18N] DOM translations updated',
    ]);
  });

  it('uses the current table, not the event detail', () => {
    initDOMTranslations();
    setLanguage('pt');
    window.dispatchEvent(new CustomEvent('language-changed', { detail: { language: 'es' } }));
    expect(byId('heading').textContent).toBe('Aparência');
  });

  it('keeps one listener when initialised twice', () => {
    initDOMTranslations();
    initDOMTranslations();
    debugLines = [];
    changeLanguage('es');
    expect(debugLines).toEqual(['[I18N] DOM translations updated']);
  });

  it('stops following after clean-up, keeping the current language', () => {
    initDOMTranslations();
    changeLanguage('es');
    cleanupDOMTranslations();
    changeLanguage('pt');
    expect(byId('heading').textContent).toBe('Apariencia');
    expect(document.documentElement.getAttribute('lang')).toBe('pt');
  });

  it('lets listeners added later overwrite markup texts in the same dispatch', () => {
    initDOMTranslations();
    window.addEventListener('language-changed', () => {
      byId('heading').textContent = 'set by a later listener';
    }, { once: true });
    changeLanguage('es');
    expect(byId('heading').textContent).toBe('set by a later listener');
  });
});

describe('translation logger', () => {
  it('keeps translating when the logger throws', () => {
    setTranslationLogger({ debug: () => { throw new Error('sink down'); } });
    expect(() => updateDOMTranslations()).not.toThrow();
    expect(byId('heading').textContent).toBe('Appearance');
  });
});
