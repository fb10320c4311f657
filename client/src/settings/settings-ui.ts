// The settings screen: binds the static markup of the settings view to the
// settings store and its side effects, the login entry to the host's autostart
// preference, and the footer to the version, the website's pages and the
// updater's progress. Set up once during start-up; the view manager calls
// `refreshSettingsView` each time it shows the view.
// The account block shows the signed-in account and signs out here; signing
// in goes through the account dialog.
import { Constraints, SettingTypes, Theme } from '../constants';
import { getBaseUrl, isDevelopmentBuild } from '../config';
import { HostCapabilityRequestError } from '../hosts/runtime-host';
import { t } from '../i18n';
import type { Language } from '../i18n/translations';
import { setupUpdaterFooterStatus, subscribeAppUpdater } from '../lib/app-updater';
import { queryById } from '../lib/dom-query';
import { ErrorDialogService } from '../lib/error-dialog-service';
import { toErrorMessage } from '../lib/error-utils';
import {
  getAppVersion,
  invokeCheckAccessibilityPermissions,
  isAutostartEnabled,
  openExternalUrl,
  setAutostart,
} from '../lib/host-facade';
import { isMacOS } from '../lib/platform';
import logger from '../logger';
import { applyPollingIntervalSetting, applyStayOnTopSetting } from './settings-side-effects';
import { getSettingsStore, type SettingsStore } from './settings-store';
import { notifySignedOutLocally, openAccountDialog } from '../auth/account-dialog';
import { authService } from '../auth/auth-service';

type SettingValue = boolean | number | string;

/** One store-bound control of the form. */
export interface SettingConfig<T extends SettingValue = SettingValue> {
  readonly id: string;
  readonly type: 'checkbox' | 'number' | 'select';
  getValue(): T;
  setValue(value: T): void | Promise<void>;
  transform?(text: string): T;
  validator?(value: T): boolean;
}

const LANGUAGES: readonly string[] = ['en', 'es', 'pt'];
const THEMES: readonly string[] = [Theme.SYSTEM, Theme.LIGHT, Theme.DARK];
const FORM_ID = 'settingsForm';
const LANGUAGE_ID = 'language';
const AUTO_PASTE_DESCRIPTION_ID = 'auto-paste-description';
const AUTOMATIC_UPDATES_DESCRIPTION_ID = 'automatic-updates-description';
const PACKAGE_MANAGED_KEY = 'settings.automaticUpdatesPackageManaged';

let cleanups: Array<() => void> = [];
let accessibilityGranted: boolean | null = null;

function listen(target: EventTarget, type: string, handler: (event: Event) => void): void {
  target.addEventListener(type, handler);
  cleanups.push(() => target.removeEventListener(type, handler));
}

/** The eight store-bound controls, in the order of the form's set-up. */
export function createSettingConfigs(store: SettingsStore = getSettingsStore()): SettingConfig[] {
  const configs: [
    SettingConfig<string>,
    SettingConfig<boolean>,
    SettingConfig<number>,
    SettingConfig<boolean>,
    SettingConfig<boolean>,
    SettingConfig<boolean>,
    SettingConfig<string>,
    SettingConfig<boolean>,
  ] = [
    {
      id: LANGUAGE_ID,
      type: 'select',
      getValue: () => store.getLanguage(),
      setValue: (value) => {
        if (LANGUAGES.includes(value)) store.setLanguage(value as Language);
      },
    },
    {
      id: SettingTypes.AUTOMATIC_UPDATES,
      type: 'checkbox',
      getValue: () => store.getAutomaticUpdates(),
      // Read once at start-up: a change takes effect at the next launch.
      setValue: (enabled) => store.setAutomaticUpdates(enabled),
    },
    {
      id: SettingTypes.POLLING_INTERVAL,
      type: 'number',
      getValue: () => store.getPollingInterval(),
      transform: (text) => Number.parseInt(text, 10),
      validator: (value) => typeof value === 'number' && !Number.isNaN(value) && value >= Constraints.MIN_POLLING_INTERVAL,
      setValue: (value) => applyPollingIntervalSetting(value, store),
    },
    {
      id: SettingTypes.HIDE_ON_SELECT,
      type: 'checkbox',
      getValue: () => store.getHideOnSelect(),
      setValue: (hide) => {
        store.setHideOnSelect(hide);
        syncAutoPasteState(store);
      },
    },
    {
      id: SettingTypes.AUTO_PASTE_ON_SELECT,
      type: 'checkbox',
      getValue: () => store.getAutoPasteOnSelect(),
      setValue: (paste) => store.setAutoPasteOnSelect(paste),
    },
    {
      id: SettingTypes.STAY_ON_TOP,
      type: 'checkbox',
      getValue: () => store.getStayOnTop(),
      setValue: (stayOnTop) => applyStayOnTopSetting(stayOnTop, store),
    },
    {
      id: SettingTypes.THEME_PREFERENCE,
      type: 'select',
      getValue: () => store.getThemePreference(),
      setValue: (theme) => {
        if (THEMES.includes(theme)) store.setThemePreference(theme);
      },
    },
    {
      id: SettingTypes.TRANSPARENT_BACKGROUND,
      type: 'checkbox',
      getValue: () => store.getTransparentBackground(),
      setValue: (transparent) => store.setTransparentBackground(transparent),
    },
  ];
  return configs as SettingConfig[];
}

type Control = HTMLInputElement | HTMLSelectElement;

function controlOf(config: SettingConfig): Control | null {
  return config.type === 'select' ? queryById(config.id, 'select') : queryById(config.id, 'input');
}

function show(control: Control, config: SettingConfig): void {
  const value = config.getValue();
  if (config.type === 'checkbox' && control instanceof HTMLInputElement) control.checked = value === true;
  else control.value = String(value);
}

async function reportFailure(what: string, error: unknown): Promise<void> {
  const message = toErrorMessage(error);
  logger.error(`${what}: ${message}`);
  try {
    await ErrorDialogService.showError(t('errors.actionFailed'), message);
  } catch (dialogError) {
    logger.error('[SETTINGS] Error dialog failed', dialogError);
  }
}

function setupSetting(config: SettingConfig): void {
  const control = controlOf(config);
  if (control === null) {
    logger.warn(`[SETTINGS] Element not found: ${config.id}`);
    return;
  }
  show(control, config);
  // The text the field held after its last commit: Enter commits at once, and
  // the change the webview raises when the field later loses the focus must
  // not apply the same text again.
  let committedText: string | null = null;

  const commit = async () => {
    if (config.type === 'number') {
      if (control.value === committedText) return;
      committedText = control.value;
    }
    const value: SettingValue =
      config.type === 'checkbox' && control instanceof HTMLInputElement
        ? control.checked
        : config.transform
          ? config.transform(control.value)
          : control.value;
    if (config.validator && !config.validator(value)) {
      logger.warn(`[SETTINGS] Invalid value for ${config.id}: ${String(value)}`);
      show(control, config);
      committedText = control.value;
      return;
    }
    control.disabled = true;
    try {
      await config.setValue(value);
      show(control, config);
    } catch (error) {
      show(control, config);
      await reportFailure(`[SETTINGS] Error updating ${config.id}`, error);
    } finally {
      committedText = control.value;
      control.disabled = false;
    }
  };

  listen(control, 'change', () => void commit());
  if (config.type === 'number') {
    listen(control, 'keydown', (event) => {
      if ((event as KeyboardEvent).key !== 'Enter') return;
      // Enter would submit the form, which has nothing to submit: commit the field instead.
      event.preventDefault();
      void commit();
    });
  }
}

/** Paste on trigger only while hide on trigger is on; turning hide on again does not turn paste back on. */
export function syncAutoPasteState(store: SettingsStore = getSettingsStore()): void {
  const autoPaste = queryById(SettingTypes.AUTO_PASTE_ON_SELECT, 'input');
  if (autoPaste === null) return;
  if (store.getHideOnSelect()) {
    autoPaste.disabled = false;
  } else {
    autoPaste.disabled = true;
    autoPaste.checked = false;
  }
}

const isUnsupported = (error: unknown) => error instanceof HostCapabilityRequestError && error.code === 'unsupported';

async function setupAutostart(store: SettingsStore): Promise<void> {
  const checkbox = queryById(SettingTypes.AUTOSTART, 'input');
  if (checkbox === null) {
    logger.warn('[SETTINGS] Autostart element not found');
    return;
  }
  if (isDevelopmentBuild()) {
    checkbox.disabled = true;
    checkbox.checked = false;
    logger.debug('[SETTINGS] Autostart disabled in development');
    return;
  }
  try {
    checkbox.checked = await isAutostartEnabled();
    if (!store.getAutostartInitialized()) {
      try {
        await setAutostart(true);
        store.markAutostartInitialized();
        checkbox.checked = true;
        logger.debug('[SETTINGS] Autostart enabled by default on first run');
      } catch (error) {
        if (isUnsupported(error)) throw error;
        // A login entry that cannot be written (a read-only configuration
        // directory) must not keep the app from starting at every launch;
        // the next start tries again.
        logger.error(`[SETTINGS] Failed to enable autostart on first run: ${toErrorMessage(error)}`);
      }
    }
  } catch (error) {
    if (!isUnsupported(error)) throw error;
    checkbox.checked = false;
    logger.debug('[SETTINGS] Host does not support autostart');
  }

  listen(checkbox, 'change', () => {
    void (async () => {
      const previous = !checkbox.checked;
      checkbox.disabled = true;
      try {
        await setAutostart(checkbox.checked);
        checkbox.checked = await isAutostartEnabled();
      } catch (error) {
        checkbox.checked = previous;
        await reportFailure('[SETTINGS] Failed to set autostart', error);
      } finally {
        checkbox.disabled = false;
      }
    })();
  });
}

/**
 * An install the system's package manager updates (the updater's run found
 * that the host keeps its updates) cannot update itself: the box says so
 * instead of promising it. The stored choice stays as the user made it.
 */
function setupAutomaticUpdatesAvailability(): void {
  cleanups.push(
    subscribeAppUpdater((snapshot) => {
      if (snapshot.status !== 'unsupported' || isDevelopmentBuild()) return;
      const box = queryById(SettingTypes.AUTOMATIC_UPDATES, 'input');
      if (box === null) return;
      box.checked = false;
      box.disabled = true;
      const description = document.getElementById(AUTOMATIC_UPDATES_DESCRIPTION_ID);
      if (description === null) return;
      // The key, so that a change of language translates the text that is shown.
      description.setAttribute('data-i18n', PACKAGE_MANAGED_KEY);
      description.textContent = t(PACKAGE_MANAGED_KEY);
    }),
  );
}

async function setupAppVersion(): Promise<void> {
  const version = await getAppVersion();
  const span = document.getElementById('app-version-settings');
  if (span !== null && version) span.textContent = `v${version}`;
}

/** The interface language as the document carries it; English when it carries none. */
function documentLanguage(): string {
  return document.documentElement.lang || 'en';
}

/** A page of the website in the interface language: English pages have no language prefix. */
export function websitePageUrl(path: string, language: string = documentLanguage(), base: string = getBaseUrl()): string {
  return language === 'en' ? `${base}/${path}` : `${base}/${language}/${path}`;
}

function openQuietly(url: string): void {
  // A page that does not open is not the user's concern here; the log has it.
  openExternalUrl(url).catch((error: unknown) => logger.warn(`[SETTINGS] Failed to open ${url}: ${toErrorMessage(error)}`));
}

function setupExternalLinks(): void {
  for (const anchor of document.querySelectorAll('a')) {
    const href = anchor.getAttribute('href') ?? '';
    if (!href.startsWith('http')) continue;
    listen(anchor, 'click', (event) => {
      event.preventDefault();
      openQuietly(href);
    });
  }
}

function setupSupportLink(): void {
  const link = queryById('footer-support-link', 'a');
  if (link === null) return;
  listen(link, 'click', (event) => {
    event.preventDefault();
    openQuietly(websitePageUrl('support/'));
  });
}

function setupVersionLink(): void {
  const link = queryById('footer-version-link', 'a');
  if (link === null) return;
  listen(link, 'click', (event) => {
    event.preventDefault();
    const language = documentLanguage();
    void getAppVersion()
      .then((version) => {
        if (version) openQuietly(websitePageUrl(`releases/v${version}/`, language));
      })
      .catch((error: unknown) => logger.warn(`[SETTINGS] Failed to read the version: ${toErrorMessage(error)}`));
  });
}

function setupFormSubmission(): void {
  const form = queryById(FORM_ID, 'form');
  // Every control applies itself on change; a submission would only reload the page.
  if (form !== null) listen(form, 'submit', (event) => event.preventDefault());
}

export function cleanupSettingsUI(): void {
  const current = cleanups;
  cleanups = [];
  for (const cleanup of current.reverse()) cleanup();
}

export async function initializeSettingsUI(store: SettingsStore = getSettingsStore()): Promise<void> {
  cleanupSettingsUI();
  try {
    for (const config of createSettingConfigs(store)) setupSetting(config);
    setupFormSubmission();
    await setupAutostart(store);
    await setupAppVersion();
    syncAutoPasteState(store);
    setupExternalLinks();
    setupSupportLink();
    setupVersionLink();
    setupAutomaticUpdatesAvailability();
    const stopFooter = setupUpdaterFooterStatus();
    if (stopFooter) cleanups.push(stopFooter);
    setupAuthUI();
  } catch (error) {
    cleanupSettingsUI();
    throw error;
  }
}

export async function initializeSettings(store: SettingsStore = getSettingsStore()): Promise<void> {
  logger.debug('[SETTINGS] Initializing settings');
  await initializeSettingsUI(store);
  logger.debug('[SETTINGS] Settings initialization complete');
}

function applyAutoPasteDescriptionRule(): void {
  const description = document.getElementById(AUTO_PASTE_DESCRIPTION_ID);
  // Only macOS asks for a permission before another application can be pasted into.
  if (description !== null) description.style.display = isMacOS() ? '' : 'none';
}

/** Called each time the settings view is shown; the store may have changed while it was hidden. */
export function refreshSettingsView(store: SettingsStore = getSettingsStore()): void {
  const autoPaste = queryById(SettingTypes.AUTO_PASTE_ON_SELECT, 'input');
  if (autoPaste !== null) autoPaste.checked = store.getAutoPasteOnSelect();
  applyAutoPasteDescriptionRule();
  if (isMacOS()) {
    cacheAccessibilityStatus()
      .then(applyAutoPasteDescriptionRule)
      .catch((error: unknown) => logger.warn(`[SETTINGS] Accessibility status not read: ${toErrorMessage(error)}`));
  }
}

export async function cacheAccessibilityStatus(): Promise<void> {
  try {
    accessibilityGranted = await invokeCheckAccessibilityPermissions();
    logger.debug(`[SETTINGS] Accessibility status cached: granted=${accessibilityGranted}`);
  } catch (error) {
    if (!isUnsupported(error)) throw error;
    accessibilityGranted = true;
    logger.debug('[SETTINGS] Host does not require accessibility permission');
  }
}

/** The last answer of `cacheAccessibilityStatus`; null before the first. */
export function getCachedAccessibilityStatus(): boolean | null {
  return accessibilityGranted;
}

// ---------------------------------------------------------------------------
// The account section

let isSigningOutFromSettings = false;

function formatMemberSince(memberSince: string | null): string {
  const date = memberSince === null ? null : new Date(memberSince);
  if (date === null || Number.isNaN(date.getTime())) return t('settings.account.unknown');
  // The webview's own locale, not the interface language.
  return date.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

function renderSettingsAccountDetails(): void {
  const state = authService.getCachedAuthState();
  const email = document.getElementById('settings-account-email');
  if (email) email.textContent = state.email ?? '';
  const since = document.getElementById('settings-account-member-since');
  if (since) since.textContent = formatMemberSince(state.memberSince);
  const button = queryById('settings-logout-btn', 'button');
  if (button) {
    button.disabled = isSigningOutFromSettings;
    button.textContent = t(isSigningOutFromSettings ? 'settings.account.signingOut' : 'settings.account.signOut');
  }
}

function showAccountGroups(signedIn: boolean): void {
  const signInGroup = document.getElementById('sign-in-group');
  const signOutGroup = document.getElementById('sign-out-group');
  // The attribute, not an inline style: the markup carries no style of its own.
  if (signInGroup) signInGroup.hidden = signedIn;
  if (signOutGroup) signOutGroup.hidden = !signedIn;
}

/** Shows the account section for that user; without options, for the current one. */
export function refreshAuthUI(options: { userId?: string | null } = {}): void {
  const userId = 'userId' in options ? (options.userId ?? null) : authService.getCachedAuthState().userId;
  showAccountGroups(userId !== null);
  renderSettingsAccountDetails();
}

function setAccountStatus(text: string): void {
  const status = document.getElementById('settings-account-action-status');
  if (status) status.textContent = text;
}

export async function handleSettingsSignOut(): Promise<void> {
  isSigningOutFromSettings = true;
  renderSettingsAccountDetails();
  setAccountStatus('');
  try {
    const { error, backendNotified } = await authService.signOut();
    if (error) throw error;
    refreshAuthUI({ userId: null });
    // Signed out here, but the session may live on at the backend until it expires.
    if (!backendNotified) void notifySignedOutLocally();
  } catch (error) {
    logger.error(`[SETTINGS] Sign out failed: ${toErrorMessage(error)}`);
    setAccountStatus(t('settings.account.signOutFailed'));
  } finally {
    isSigningOutFromSettings = false;
    renderSettingsAccountDetails();
  }
}

function setupAuthUI(): void {
  const signIn = queryById('cloud-sync-login-btn', 'button');
  if (signIn) listen(signIn, 'click', () => openAccountDialog());
  const signOut = queryById('settings-logout-btn', 'button');
  if (signOut) listen(signOut, 'click', () => void handleSettingsSignOut());
  listen(window, 'language-changed', () => renderSettingsAccountDetails());
  showAccountGroups(false);
}
