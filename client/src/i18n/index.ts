export { translations, isLanguage, type Language, type TranslationTable } from './translations';
export {
  t,
  setLanguage,
  getCurrentLanguage,
  initI18n,
  detectLanguage,
  getNestedValue,
  interpolate,
  type TranslationParams,
} from './translate';
export { updateDOMTranslations, initDOMTranslations, cleanupDOMTranslations } from './dom-translator';
export { setTranslationLogger, type TranslationLogger } from './translation-logger';
