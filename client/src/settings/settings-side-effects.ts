// Applies the settings to the running program and follows every change: theme
// and transparency on the document element, the language through the
// translator (and, through its window event, everything that follows it), the
// polling interval and stay-on-top through host preference writes.
import { Theme } from '../constants';
import { invokeSetStayOnTop, setPollingInterval } from '../lib/host-facade';
import { toErrorMessage } from '../lib/error-utils';
import { setLanguage as setTranslationLanguage } from '../i18n/translate';
import logger from '../logger';
import { clampPollingInterval, getSettingsStore, type SettingsState, type SettingsStore } from './settings-store';

export const LANGUAGE_CHANGED_EVENT = 'language-changed';

let unsubscribe: (() => void) | null = null;
// The value the settings screen is writing to the host right now: the change
// it causes in the store must not send a second write of the same value.
let pendingPollingIntervalWrite: number | null = null;
let pendingStayOnTopWrite: boolean | null = null;

export function applyThemePreference(preference: string): void {
  const root = document.documentElement;
  if (preference === Theme.SYSTEM) root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', preference);
  logger.debug(`[SETTINGS] Theme applied: preference=${preference}`);
}

export function applyTransparentBackground(transparent: boolean): void {
  const root = document.documentElement;
  if (transparent) root.setAttribute('data-transparent', '');
  else root.removeAttribute('data-transparent');
}

/** Switches the table, then tells the window; the event goes out also when the translator refused the language. */
export function applyLanguage(language: string): void {
  setTranslationLanguage(language);
  window.dispatchEvent(new CustomEvent(LANGUAGE_CHANGED_EVENT, { detail: { language } }));
}

async function syncPollingInterval(value: number): Promise<void> {
  try {
    await setPollingInterval(value);
  } catch (error) {
    logger.error(`[SETTINGS] Failed to sync polling interval: ${toErrorMessage(error)}`);
  }
}

async function syncStayOnTop(value: boolean): Promise<void> {
  try {
    await invokeSetStayOnTop(value);
  } catch (error) {
    logger.error(`[SETTINGS] Failed to sync stay-on-top: ${toErrorMessage(error)}`);
  }
}

function handleSettingsChange(state: SettingsState, previous: SettingsState): void {
  if (state.themePreference !== previous.themePreference) applyThemePreference(state.themePreference);
  if (state.language !== previous.language) applyLanguage(state.language);
  if (state.pollingInterval !== previous.pollingInterval && state.pollingInterval !== pendingPollingIntervalWrite) {
    void syncPollingInterval(state.pollingInterval);
  }
  if (state.stayOnTop !== previous.stayOnTop && state.stayOnTop !== pendingStayOnTopWrite) {
    void syncStayOnTop(state.stayOnTop);
  }
  if (state.transparentBackground !== previous.transparentBackground) {
    applyTransparentBackground(state.transparentBackground);
  }
}

export async function initializeSettingsSideEffects(store: SettingsStore = getSettingsStore()): Promise<void> {
  unsubscribe?.();
  unsubscribe = null;
  const state = store.getState();
  applyThemePreference(state.themePreference);
  applyTransparentBackground(state.transparentBackground);
  applyLanguage(state.language);
  // Sent also when they are the defaults: the native side starts with its own
  // and must hold the client's values from here on.
  await syncPollingInterval(state.pollingInterval);
  await syncStayOnTop(state.stayOnTop);
  unsubscribe = store.subscribe(handleSettingsChange);
  logger.debug('[SETTINGS] Settings side effects initialized');
}

export function cleanupSettingsSideEffects(): void {
  unsubscribe?.();
  unsubscribe = null;
  pendingPollingIntervalWrite = null;
  pendingStayOnTopWrite = null;
}

/**
 * The settings screen's write: the host first, the store only when the host
 * took it. The value is clamped first, so the host and the store hold the same
 * whole number and no second write follows.
 */
export async function applyPollingIntervalSetting(
  requested: number,
  store: SettingsStore = getSettingsStore(),
): Promise<void> {
  const pollingInterval = clampPollingInterval(requested);
  pendingPollingIntervalWrite = pollingInterval;
  try {
    await setPollingInterval(pollingInterval);
    store.setPollingInterval(pollingInterval);
  } finally {
    if (pendingPollingIntervalWrite === pollingInterval) pendingPollingIntervalWrite = null;
  }
}

export async function applyStayOnTopSetting(stayOnTop: boolean, store: SettingsStore = getSettingsStore()): Promise<void> {
  pendingStayOnTopWrite = stayOnTop;
  try {
    await invokeSetStayOnTop(stayOnTop);
    store.setStayOnTop(stayOnTop);
  } finally {
    if (pendingStayOnTopWrite === stayOnTop) pendingStayOnTopWrite = null;
  }
}
