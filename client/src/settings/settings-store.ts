// The user's settings: nine values with fixed defaults, kept as one JSON value
// in the host storage and loaded once at start-up.
//
// A load that fails (the read is refused, or the stored value is not a settings
// value at all) leaves the store unloaded for good: it never writes, so the
// defaults it holds cannot replace what the user saved, and start-up stops on
// the load's failure instead of waiting for it.
import { Constraints, Defaults, Theme, type ThemeValue } from '../constants';
import { isDevelopmentBuild } from '../config';
import { hostJsonStorage, type HostJsonStorage } from '../lib/host-facade';
import { toErrorMessage } from '../lib/error-utils';
import { isLanguage, type Language } from '../i18n/translations';
import logger from '../logger';

export interface SettingsState {
  readonly pollingInterval: number;
  readonly hideOnSelect: boolean;
  readonly autoPasteOnSelect: boolean;
  readonly stayOnTop: boolean;
  readonly themePreference: ThemeValue;
  readonly language: Language;
  readonly transparentBackground: boolean;
  readonly autostartInitialized: boolean;
  readonly automaticUpdates: boolean;
}

/** The stored order of the fields; the stored text lists them in this order. */
const FIELD_ORDER = [
  'pollingInterval',
  'hideOnSelect',
  'autoPasteOnSelect',
  'stayOnTop',
  'themePreference',
  'language',
  'transparentBackground',
  'autostartInitialized',
  'automaticUpdates',
] as const satisfies readonly (keyof SettingsState)[];

export const DEFAULT_SETTINGS: SettingsState = Object.freeze({
  pollingInterval: Defaults.POLLING_INTERVAL,
  hideOnSelect: Defaults.HIDE_ON_SELECT,
  autoPasteOnSelect: Defaults.AUTO_PASTE_ON_SELECT,
  stayOnTop: Defaults.STAY_ON_TOP,
  themePreference: Defaults.THEME_PREFERENCE,
  language: 'en',
  transparentBackground: Defaults.TRANSPARENT_BACKGROUND,
  autostartInitialized: false,
  automaticUpdates: Defaults.AUTOMATIC_UPDATES,
});

export const SETTINGS_STORE_VERSION = 0;

export function settingsStorageKey(developmentBuild: boolean = isDevelopmentBuild()): string {
  return developmentBuild ? 'dev-settings-store' : 'settings-store';
}

/**
 * 500..50000 ms as a whole number: the native poller counts whole milliseconds,
 * and a fraction stored here would differ from what it runs with.
 */
export function clampPollingInterval(value: unknown): number {
  if (typeof value !== 'number' || Number.isNaN(value)) return Defaults.POLLING_INTERVAL;
  const clamped = Math.max(Constraints.MIN_POLLING_INTERVAL, Math.min(Constraints.MAX_POLLING_INTERVAL, value));
  return Math.round(clamped);
}

export function isValidTheme(value: unknown): value is ThemeValue {
  return value === Theme.SYSTEM || value === Theme.LIGHT || value === Theme.DARK;
}

/** Turns a stored state into one the program can run with; a value of the wrong kind falls back to its default. */
function sanitizeStoredState(stored: Record<string, unknown>): SettingsState {
  const flag = (name: keyof SettingsState, fallback: boolean) => {
    const value = stored[name];
    return typeof value === 'boolean' ? value : fallback;
  };
  return {
    pollingInterval: Object.hasOwn(stored, 'pollingInterval')
      ? clampPollingInterval(stored.pollingInterval)
      : DEFAULT_SETTINGS.pollingInterval,
    hideOnSelect: flag('hideOnSelect', DEFAULT_SETTINGS.hideOnSelect),
    autoPasteOnSelect: flag('autoPasteOnSelect', DEFAULT_SETTINGS.autoPasteOnSelect),
    stayOnTop: flag('stayOnTop', DEFAULT_SETTINGS.stayOnTop),
    themePreference: isValidTheme(stored.themePreference) ? stored.themePreference : Theme.SYSTEM,
    language: typeof stored.language === 'string' && isLanguage(stored.language) ? stored.language : DEFAULT_SETTINGS.language,
    transparentBackground: flag('transparentBackground', DEFAULT_SETTINGS.transparentBackground),
    autostartInitialized: flag('autostartInitialized', DEFAULT_SETTINGS.autostartInitialized),
    automaticUpdates: flag('automaticUpdates', DEFAULT_SETTINGS.automaticUpdates),
  };
}

function storedValueOf(state: SettingsState): { state: Record<string, unknown>; version: number } {
  const fields: Record<string, unknown> = {};
  for (const name of FIELD_ORDER) fields[name] = state[name];
  return { state: fields, version: SETTINGS_STORE_VERSION };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export type SettingsListener = (state: SettingsState, previous: SettingsState) => void;

export interface SettingsStore {
  getState(): SettingsState;
  subscribe(listener: SettingsListener): () => void;
  hasHydrated(): boolean;
  onFinishHydration(callback: () => void): () => void;
  /** Rejects when loading the stored value failed; never settles otherwise. */
  readonly hydrationFailure: Promise<never>;

  setPollingInterval(interval: number): void;
  setHideOnSelect(hide: boolean): void;
  setAutoPasteOnSelect(paste: boolean): void;
  setStayOnTop(stayOnTop: boolean): void;
  setThemePreference(theme: string): void;
  setLanguage(language: Language): void;
  setTransparentBackground(transparent: boolean): void;
  setAutomaticUpdates(enabled: boolean): void;
  markAutostartInitialized(): void;

  getPollingInterval(): number;
  getHideOnSelect(): boolean;
  getAutoPasteOnSelect(): boolean;
  getStayOnTop(): boolean;
  getThemePreference(): ThemeValue;
  getLanguage(): Language;
  getTransparentBackground(): boolean;
  getAutostartInitialized(): boolean;
  getAutomaticUpdates(): boolean;
  getStayVisibleAfterCopy(): boolean;
}

export interface SettingsStoreOptions {
  readonly storage: HostJsonStorage;
  readonly key: string;
}

export function createSettingsStore(options: SettingsStoreOptions): SettingsStore {
  const { storage, key } = options;
  let state: SettingsState = DEFAULT_SETTINGS;
  let hydrated = false;
  let loadFailed = false;
  const listeners = new Set<SettingsListener>();
  const hydrationCallbacks = new Set<() => void>();
  let rejectHydration: (error: Error) => void = () => {};
  const hydrationFailure = new Promise<never>((_resolve, reject) => {
    rejectHydration = reject;
  });
  // Waiters attach their own handlers; an unobserved failure is not a page error.
  hydrationFailure.catch(() => undefined);

  const persist = () => {
    // Before a successful load there is nothing of ours to write: writing now
    // would put the defaults over the user's stored settings.
    if (!hydrated || loadFailed) {
      logger.warn('[SETTINGS_STORE] Settings change not stored: the stored settings were not loaded');
      return;
    }
    storage.setItem(key, storedValueOf(state)).catch((error: unknown) => {
      logger.error(`[SETTINGS_STORE] Settings store write failed: ${toErrorMessage(error)}`);
    });
  };

  const change = (patch: Partial<SettingsState>) => {
    const previous = state;
    state = Object.freeze({ ...state, ...patch });
    for (const listener of [...listeners]) {
      try {
        listener(state, previous);
      } catch (error) {
        logger.error(`[SETTINGS_STORE] Settings listener failed: ${toErrorMessage(error)}`);
      }
    }
    persist();
  };

  const finishHydration = () => {
    hydrated = true;
    logger.debug(`[SETTINGS_STORE] Settings store hydration complete. Storage key: ${key}`);
    for (const callback of [...hydrationCallbacks]) callback();
  };

  const failHydration = (error: Error) => {
    loadFailed = true;
    logger.error(`[SETTINGS_STORE] Settings store hydration failed: ${error.message}`);
    rejectHydration(error);
  };

  const load = async () => {
    let stored: unknown;
    try {
      stored = await storage.getItem(key);
    } catch (error) {
      failHydration(new Error(`The stored settings could not be read: ${toErrorMessage(error)}`));
      return;
    }
    if (stored === null) {
      finishHydration();
      return;
    }
    if (!isRecord(stored) || !isRecord(stored.state)) {
      failHydration(new Error('The stored settings are not a settings value.'));
      return;
    }
    if (stored.version !== SETTINGS_STORE_VERSION) {
      // A value of another version is one this program cannot read; the
      // defaults stand until the user changes a setting.
      console.error(`[SETTINGS_STORE] Stored settings have version ${JSON.stringify(stored.version)}; defaults kept.`);
      finishHydration();
      return;
    }
    state = Object.freeze(sanitizeStoredState(stored.state));
    finishHydration();
  };
  void load();

  const store: SettingsStore = {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    hasHydrated: () => hydrated,
    onFinishHydration(callback) {
      hydrationCallbacks.add(callback);
      return () => {
        hydrationCallbacks.delete(callback);
      };
    },
    hydrationFailure,

    setPollingInterval: (interval) => change({ pollingInterval: clampPollingInterval(interval) }),
    setHideOnSelect: (hide) => change(hide ? { hideOnSelect: true } : { hideOnSelect: false, autoPasteOnSelect: false }),
    setAutoPasteOnSelect: (paste) => change({ autoPasteOnSelect: paste }),
    setStayOnTop: (stayOnTop) => change({ stayOnTop }),
    setThemePreference: (theme) => change({ themePreference: isValidTheme(theme) ? theme : Theme.SYSTEM }),
    // A language without a table is refused here as it is by the translator,
    // so what is stored is always a language the program can show.
    setLanguage: (language) => change({ language: isLanguage(language) ? language : state.language }),
    setTransparentBackground: (transparent) => change({ transparentBackground: transparent }),
    setAutomaticUpdates: (enabled) => change({ automaticUpdates: enabled }),
    markAutostartInitialized: () => change({ autostartInitialized: true }),

    getPollingInterval: () => state.pollingInterval,
    getHideOnSelect: () => state.hideOnSelect,
    getAutoPasteOnSelect: () => state.autoPasteOnSelect,
    getStayOnTop: () => state.stayOnTop,
    getThemePreference: () => state.themePreference,
    getLanguage: () => state.language,
    getTransparentBackground: () => state.transparentBackground,
    getAutostartInitialized: () => state.autostartInitialized,
    getAutomaticUpdates: () => (typeof state.automaticUpdates === 'boolean' ? state.automaticUpdates : true),
    getStayVisibleAfterCopy: () => !state.hideOnSelect,
  };
  return Object.freeze(store);
}

let pageStore: SettingsStore | null = null;

/**
 * The page's settings store, created (and its load started) on first use, which
 * start-up makes only after the runtime host is bound.
 */
export function getSettingsStore(): SettingsStore {
  pageStore ??= createSettingsStore({ storage: hostJsonStorage, key: settingsStorageKey() });
  return pageStore;
}
