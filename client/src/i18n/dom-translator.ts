import { t } from './translate';
import { logTranslationDebug } from './translation-logger';

let languageListener: (() => void) | null = null;

function keyOf(element: Element, attribute: string): string | null {
  const key = element.getAttribute(attribute);
  return key ? key : null;
}

/** Translates the marked elements below `root` (the whole document by default); root itself is left alone. */
export function updateDOMTranslations(root?: ParentNode): void {
  const scope: ParentNode = root ?? document;

  for (const element of scope.querySelectorAll('[data-i18n]')) {
    const key = keyOf(element, 'data-i18n');
    if (key === null) continue;
    const text = t(key);
    // Rewriting an unchanged text would still replace its text node and disturb
    // selection and assistive-technology focus, so equal texts are skipped.
    if (element.textContent !== text) element.textContent = text;
  }

  for (const element of scope.querySelectorAll('[data-i18n-placeholder]')) {
    if (element.localName !== 'input' && element.localName !== 'textarea') continue;
    (element as HTMLInputElement | HTMLTextAreaElement).placeholder = t(element.getAttribute('data-i18n-placeholder') ?? '');
  }

  for (const element of scope.querySelectorAll('[data-i18n-aria]')) {
    const key = keyOf(element, 'data-i18n-aria');
    if (key !== null) element.setAttribute('aria-label', t(key));
  }

  for (const element of scope.querySelectorAll('[data-i18n-title]')) {
    const key = keyOf(element, 'data-i18n-title');
    if (key !== null) element.setAttribute('title', t(key));
  }

  if (scope === document) logTranslationDebug('[I18N] DOM translations updated');
}

export function initDOMTranslations(): void {
  cleanupDOMTranslations();
  updateDOMTranslations();
  // The table has already been switched when the event arrives, so its detail is not needed.
  languageListener = () => updateDOMTranslations();
  window.addEventListener('language-changed', languageListener);
  logTranslationDebug('[I18N] DOM translation system initialized');
}

export function cleanupDOMTranslations(): void {
  if (languageListener === null) return;
  window.removeEventListener('language-changed', languageListener);
  languageListener = null;
}
