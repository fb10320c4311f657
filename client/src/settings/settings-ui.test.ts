import * as React from 'react';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { hostFailure, hostSuccess, SnipDockShell, type HostFailureCode, type HostRequest, type HostResult } from '@snipdock/client-app';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hostAnswering } from '../test-support/host-answering';
import type { AppUpdaterDependencies } from '../lib/app-updater';
import type { HostJsonStorage } from '../lib/host-facade';
import type { SettingsState } from './settings-store';

// The screen, the updater footer and the host binding keep page-wide state, so
// every test loads fresh copies of them over the real shell markup.
type SettingsUi = typeof import('./settings-ui');
type Updater = typeof import('../lib/app-updater');
let ui: SettingsUi;
let updater: Updater;
let release: (() => void) | null = null;
let root: Root | null = null;
let warnings: string[] = [];
let errors: string[] = [];

async function loadModules(developmentBuild = false) {
  vi.resetModules();
  if (developmentBuild) {
    vi.doMock('../config', async (original) => ({ ...(await original<typeof import('../config')>()), isDevelopmentBuild: () => true }));
  }
  ui = await import('./settings-ui');
  updater = await import('../lib/app-updater');
}

beforeEach(async () => {
  await loadModules();
  warnings = [];
  errors = [];
  vi.spyOn(console, 'warn').mockImplementation((line: string) => void warnings.push(line));
  vi.spyOn(console, 'error').mockImplementation((line: string) => void errors.push(line));
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  const container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  flushSync(() => root!.render(React.createElement(SnipDockShell, { profile: { windowControls: 'shown' } })));
});
afterEach(() => {
  ui.cleanupSettingsUI();
  release?.();
  release = null;
  root?.unmount();
  root = null;
  document.body.innerHTML = '';
  document.documentElement.lang = 'en';
  vi.doUnmock('../config');
  vi.restoreAllMocks();
});

interface Desk {
  /** Whether the login entry exists; the host's autostart writes change it. */
  autostart?: boolean;
  autostartRead?: { fail: HostFailureCode; message: string };
  autostartWrite?: { fail: HostFailureCode; message: string };
  /** Preference writes (other than autostart) the host refuses. */
  refuse?: Partial<Record<'pollingInterval' | 'stayOnTop', string>>;
  version?: string | null;
  /** Holds every error alert until released. */
  holdAlerts?: boolean;
  accessibility?: boolean | { fail: HostFailureCode; message: string };
}

async function desk(options: Desk = {}) {
  let entry = options.autostart ?? false;
  let releaseAlerts: () => void = () => undefined;
  const alertGate = new Promise<void>((resolve) => (releaseAlerts = resolve));
  const answer = async (request: HostRequest): Promise<HostResult<unknown>> => {
    switch (request.type) {
      case 'preference.read':
        if (request.name !== 'autostart') return hostFailure('internal', 'not scripted');
        if (options.autostartRead) return hostFailure(options.autostartRead.fail, options.autostartRead.message);
        return hostSuccess(entry);
      case 'preference.write': {
        if (request.name === 'autostart') {
          if (options.autostartWrite) return hostFailure(options.autostartWrite.fail, options.autostartWrite.message);
          entry = request.value;
          return hostSuccess(undefined);
        }
        const refusal = options.refuse?.[request.name as 'pollingInterval' | 'stayOnTop'];
        return refusal ? hostFailure('internal', refusal) : hostSuccess(undefined);
      }
      case 'app.info':
        return hostSuccess({ version: options.version === undefined ? '0.4.9' : options.version, platform: 'linux', deviceName: 'desk' });
      case 'dialog.alert':
        if (options.holdAlerts) await alertGate;
        return hostSuccess(undefined);
      case 'accessibility.read': {
        const access = options.accessibility ?? true;
        return typeof access === 'boolean' ? hostSuccess(access) : hostFailure(access.fail, access.message);
      }
      default:
        return hostSuccess(undefined);
    }
  };
  const { host, requests } = await hostAnswering(answer);
  const runtimeHost = await import('../hosts/runtime-host');
  release = runtimeHost.bindSnipDockRuntimeHost(host);
  return { requests, releaseAlerts, entry: () => entry };
}

/** A loaded settings store over an in-memory storage that keeps what it was given. */
async function storeWith(state: Partial<SettingsState> = {}) {
  const { createSettingsStore, DEFAULT_SETTINGS } = await import('./settings-store');
  const values = new Map<string, unknown>([['settings-store', { state: { ...DEFAULT_SETTINGS, ...state }, version: 0 }]]);
  const storage: HostJsonStorage = {
    getItem: async (key) => values.get(key) ?? null,
    setItem: async (key, value) => void values.set(key, value),
    removeItem: async (key) => void values.delete(key),
  };
  const store = createSettingsStore({ storage, key: 'settings-store' });
  await new Promise<void>((resolve) => (store.hasHydrated() ? resolve() : store.onFinishHydration(resolve)));
  const written = () => (values.get('settings-store') as { state: SettingsState }).state;
  return { store, written };
}

const input = (id: string) => document.getElementById(id) as HTMLInputElement;

/** What the user does to a control: a box ticked or cleared, a text typed, an option picked. */
function change(id: string, to: boolean | string): void {
  const element = document.getElementById(id) as HTMLInputElement | HTMLSelectElement;
  if (typeof to === 'boolean') (element as HTMLInputElement).checked = to;
  else element.value = to;
  element.dispatchEvent(new Event('change', { bubbles: true }));
}

/** What a control shows: its checked state or its text. */
function shown(id: string): boolean | string {
  const element = document.getElementById(id) as HTMLInputElement | HTMLSelectElement;
  return element instanceof HTMLInputElement && element.type === 'checkbox' ? element.checked : element.value;
}

const preferenceWrites = (requests: HostRequest[]) =>
  requests.flatMap((r) => (r.type === 'preference.write' ? [[r.name, r.value] as const] : []));
const alerts = (requests: HostRequest[]) =>
  requests.flatMap((r) => (r.type === 'dialog.alert' ? [[r.title, r.message] as const] : []));
const opened = (requests: HostRequest[]) => requests.flatMap((r) => (r.type === 'external.open' ? [r.url] : []));

async function setUp(state: Partial<SettingsState> = {}, options: Desk = {}) {
  const host = await desk(options);
  const { store, written } = await storeWith({ autostartInitialized: true, ...state });
  await ui.initializeSettingsUI(store);
  return { ...host, store, written };
}

describe('the controls and the store', () => {
  // Each control: the stored state, what the control shows, the user's change,
  // the field it writes and the value stored, and the host writes it makes.
  it.each<[string, Partial<SettingsState>, boolean | string, boolean | string, keyof SettingsState, unknown, unknown[]]>([
    ['language', { language: 'pt' }, 'pt', 'es', 'language', 'es', []],
    ['theme-preference', { themePreference: 'dark' }, 'dark', 'light', 'themePreference', 'light', []],
    ['transparent-background', { transparentBackground: false }, false, true, 'transparentBackground', true, []],
    ['hide-on-select', { hideOnSelect: true, autoPasteOnSelect: false }, true, false, 'hideOnSelect', false, []],
    ['auto-paste-on-select', { autoPasteOnSelect: true }, true, false, 'autoPasteOnSelect', false, []],
    ['polling-interval', { pollingInterval: 3000 }, '3000', '1500.7', 'pollingInterval', 1500, [['pollingInterval', 1500]]],
    ['polling-interval', { pollingInterval: 3000 }, '3000', '60000', 'pollingInterval', 50000, [['pollingInterval', 50000]]],
    ['automatic-updates', { automaticUpdates: false }, false, true, 'automaticUpdates', true, []],
    ['stay-on-top', { stayOnTop: true }, true, false, 'stayOnTop', false, [['stayOnTop', false]]],
  ])('%s shows %j, and a change is stored', async (id, state, before, to, field, stored, writes) => {
    const { store, written, requests } = await setUp(state);
    expect(shown(id)).toBe(before);
    change(id, to);
    await vi.waitFor(() => expect(store.getState()[field]).toBe(stored));
    expect(written()[field]).toBe(stored);
    expect(preferenceWrites(requests)).toEqual(writes);
    // The control shows what the store holds, enabled again.
    expect(shown(id)).toBe(typeof stored === 'number' ? String(stored) : stored);
    expect((document.getElementById(id) as HTMLInputElement).disabled).toBe(false);
  });

  it.each(['400', '', 'abc', '-600', '499'])('a polling interval typed as %j is refused: the stored value comes back, nothing is written', async (text) => {
    const { store, requests } = await setUp({ pollingInterval: 2000 });
    change('polling-interval', text);
    expect(shown('polling-interval')).toBe('2000');
    expect(store.getPollingInterval()).toBe(2000);
    expect(preferenceWrites(requests)).toEqual([]);
    expect(alerts(requests)).toEqual([]);
    expect(warnings).toContainEqual(`[SETTINGS] Invalid value for polling-interval: ${Number.parseInt(text, 10)}`);
  });

  it('Enter in the polling field commits it once, and the form never submits', async () => {
    const { store, requests } = await setUp({ pollingInterval: 2000 });
    const field = input('polling-interval');
    field.value = '2500';
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    field.dispatchEvent(enter);
    expect(enter.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(store.getPollingInterval()).toBe(2500));
    // Leaving the field afterwards raises a change for the same text.
    field.dispatchEvent(new Event('change', { bubbles: true }));
    const submit = new Event('submit', { bubbles: true, cancelable: true });
    document.getElementById('settingsForm')!.dispatchEvent(submit);
    expect(submit.defaultPrevented).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(preferenceWrites(requests)).toEqual([['pollingInterval', 2500]]);
  });

  it.each<[string, 'pollingInterval' | 'stayOnTop', boolean | string, boolean | string]>([
    ['polling-interval', 'pollingInterval', '4000', '2000'],
    ['stay-on-top', 'stayOnTop', false, true],
  ])('a %s write the host refuses: the stored value, "Action failed" with the reason, enabled once dismissed', async (id, name, to, back) => {
    const { store, requests, releaseAlerts } = await setUp({}, { refuse: { [name]: 'native side refused' }, holdAlerts: true });
    change(id, to);
    await vi.waitFor(() => expect(alerts(requests)).toHaveLength(1));
    expect(alerts(requests)[0]).toEqual(['Action failed', `preference.write failed (internal): native side refused`]);
    expect(shown(id)).toBe(back);
    expect(store.getState()[name]).toBe(name === 'stayOnTop' ? true : 2000);
    expect(input(id).disabled).toBe(true);
    releaseAlerts();
    await vi.waitFor(() => expect(input(id).disabled).toBe(false));
    expect(errors).toContainEqual(`[SETTINGS] Error updating ${id}: preference.write failed (internal): native side refused`);
  });

  it('turning hide on trigger off clears and disables paste on trigger; on again enables it, still off', async () => {
    const { store } = await setUp({ hideOnSelect: true, autoPasteOnSelect: true });
    expect([shown('auto-paste-on-select'), input('auto-paste-on-select').disabled]).toEqual([true, false]);
    change('hide-on-select', false);
    await vi.waitFor(() => expect(store.getHideOnSelect()).toBe(false));
    expect(store.getAutoPasteOnSelect()).toBe(false);
    expect([shown('auto-paste-on-select'), input('auto-paste-on-select').disabled]).toEqual([false, true]);
    change('hide-on-select', true);
    await vi.waitFor(() => expect(store.getHideOnSelect()).toBe(true));
    expect([shown('auto-paste-on-select'), input('auto-paste-on-select').disabled]).toEqual([false, false]);
    expect(store.getAutoPasteOnSelect()).toBe(false);
  });

  it('a stored hide on trigger off starts with paste on trigger unchecked and disabled', async () => {
    await setUp({ hideOnSelect: false, autoPasteOnSelect: true });
    expect([shown('auto-paste-on-select'), input('auto-paste-on-select').disabled]).toEqual([false, true]);
  });

  it('a missing control is skipped with its warning; the others still work', async () => {
    document.getElementById('theme-preference')!.remove();
    const { store } = await setUp();
    expect(warnings).toContainEqual('[SETTINGS] Element not found: theme-preference');
    change('transparent-background', true);
    await vi.waitFor(() => expect(store.getTransparentBackground()).toBe(true));
  });

  it('after clean-up a change writes nothing', async () => {
    const { store } = await setUp({ transparentBackground: false });
    ui.cleanupSettingsUI();
    change('transparent-background', true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(store.getTransparentBackground()).toBe(false);
  });

  // The description names a permission only macOS asks for; there the status is read again.
  it.each<[string, string, number]>([
    ['linux', 'none', 0],
    ['macos', '', 1],
  ])('showing the view again on %s shows a paste on trigger the store changed meanwhile', async (platform, display, reads) => {
    const { initializePlatform } = await import('../lib/platform');
    await initializePlatform({ search: '', navigatorPlatform: '', userAgent: '', body: document.body, appInfo: async () => ({ platform }) });
    const { store, requests } = await setUp({ autoPasteOnSelect: true });
    store.setAutoPasteOnSelect(false);
    expect(shown('auto-paste-on-select')).toBe(true);
    ui.refreshSettingsView(store);
    expect(shown('auto-paste-on-select')).toBe(false);
    expect(document.getElementById('auto-paste-description')!.style.display).toBe(display);
    await vi.waitFor(() => expect(ui.getCachedAccessibilityStatus()).toBe(reads === 0 ? null : true));
    expect(requests.filter((r) => r.type === 'accessibility.read')).toHaveLength(reads);
  });
});

describe('the login entry', () => {
  it('the first run creates it once and checks the box; a later run only shows what the host has', async () => {
    const first = await desk({ autostart: false });
    const { store, written } = await storeWith({ autostartInitialized: false });
    await ui.initializeSettingsUI(store);
    expect(preferenceWrites(first.requests)).toEqual([['autostart', true]]);
    expect(first.entry()).toBe(true);
    expect(written().autostartInitialized).toBe(true);
    expect(shown('autostart')).toBe(true);

    // The user removed the entry since; the next start leaves it removed.
    first.requests.length = 0;
    ui.cleanupSettingsUI();
    release?.();
    const later = await desk({ autostart: false });
    await ui.initializeSettingsUI(store);
    expect(preferenceWrites(later.requests)).toEqual([]);
    expect(shown('autostart')).toBe(false);
  });

  it('a change writes the entry and shows what the host then reports', async () => {
    const { requests, entry } = await setUp({}, { autostart: true });
    expect(shown('autostart')).toBe(true);
    change('autostart', false);
    await vi.waitFor(() => expect(input('autostart').disabled).toBe(false));
    expect(entry()).toBe(false);
    expect(preferenceWrites(requests)).toEqual([['autostart', false]]);
    expect(shown('autostart')).toBe(false);
  });

  it('a change the host fails: the previous state, "Action failed" with the reason, enabled once dismissed', async () => {
    const { requests, releaseAlerts } = await setUp({}, { autostart: true, autostartWrite: { fail: 'internal', message: 'no config directory' }, holdAlerts: true });
    change('autostart', false);
    await vi.waitFor(() => expect(alerts(requests)).toHaveLength(1));
    expect(alerts(requests)[0]).toEqual(['Action failed', 'preference.write failed (internal): no config directory']);
    expect(shown('autostart')).toBe(true);
    expect(input('autostart').disabled).toBe(true);
    releaseAlerts();
    await vi.waitFor(() => expect(input('autostart').disabled).toBe(false));
    expect(errors).toContainEqual('[SETTINGS] Failed to set autostart: preference.write failed (internal): no config directory');
  });

  it('a host without autostart: unchecked, and the rest of the screen is set up', async () => {
    await setUp({}, { autostartRead: { fail: 'unsupported', message: 'no login entries here' } });
    expect(shown('autostart')).toBe(false);
    expect(document.getElementById('app-version-settings')!.textContent).toBe('v0.4.9');
  });

  it('a first-run entry that cannot be written leaves the box unchecked and is tried again next start', async () => {
    const { requests } = await desk({ autostartWrite: { fail: 'internal', message: 'read-only home' } });
    const { store, written } = await storeWith({ autostartInitialized: false });
    await ui.initializeSettingsUI(store);
    expect(preferenceWrites(requests)).toEqual([['autostart', true]]);
    expect(shown('autostart')).toBe(false);
    expect(written().autostartInitialized).toBe(false);
    expect(errors).toContainEqual('[SETTINGS] Failed to enable autostart on first run: preference.write failed (internal): read-only home');
  });

  it('a failed first read fails the set-up and removes what it had attached', async () => {
    await desk({ autostartRead: { fail: 'internal', message: 'bus gone' } });
    const { store } = await storeWith({ transparentBackground: false });
    await expect(ui.initializeSettingsUI(store)).rejects.toThrow('preference.read failed (internal): bus gone');
    change('transparent-background', true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(store.getTransparentBackground()).toBe(false);
  });

  it('a development build disables the box and never touches the entry', async () => {
    ui.cleanupSettingsUI();
    await loadModules(true);
    const { requests } = await desk({ autostart: true });
    const { store } = await storeWith({ autostartInitialized: false });
    await ui.initializeSettingsUI(store);
    expect([shown('autostart'), input('autostart').disabled]).toEqual([false, true]);
    expect(requests.filter((r) => r.type.startsWith('preference.'))).toEqual([]);
  });
});

/** The updater's one run of a production build with automatic updates on, against `checkForUpdate`. */
function runUpdater(checkForUpdate: AppUpdaterDependencies['checkForUpdate']) {
  return updater.initializeAppUpdater({
    isDev: () => false,
    isAutomaticUpdatesEnabled: () => true,
    getAppVersion: async () => '0.4.9',
    runRendererSpan: (_name, _context, step) => step(),
    logger: { info: () => undefined, warn: () => undefined },
    checkForUpdate,
  });
}

describe('the footer', () => {
  it.each<[string, string | null, string]>([
    ['en', '0.4.9', ''],
    ['es', '0.4.9', 'es/'],
    ['pt', '0.4.9', 'pt/'],
  ])('in %s the links open the support and release pages of that language', async (language, version, prefix) => {
    const { getBaseUrl } = await import('../config');
    const { requests } = await setUp({}, { version });
    expect(document.getElementById('app-version-settings')!.textContent).toBe('v0.4.9');
    document.documentElement.lang = language;
    const support = new MouseEvent('click', { bubbles: true, cancelable: true });
    document.getElementById('footer-support-link')!.dispatchEvent(support);
    document.getElementById('footer-version-link')!.click();
    await vi.waitFor(() => expect(opened(requests)).toHaveLength(2));
    expect(support.defaultPrevented).toBe(true);
    expect(opened(requests)).toEqual([`${getBaseUrl()}/${prefix}support/`, `${getBaseUrl()}/${prefix}releases/v0.4.9/`]);
  });

  it('without a version the footer shows none and the version link opens nothing', async () => {
    const { requests } = await setUp({}, { version: null });
    expect(document.getElementById('app-version-settings')!.textContent).toBe('');
    document.getElementById('footer-version-link')!.click();
    document.getElementById('footer-support-link')!.click();
    await vi.waitFor(() => expect(opened(requests)).toHaveLength(1));
    expect(opened(requests)[0]).toMatch(/\/support\/$/);
  });

  it('a link to the web opens in the browser instead of navigating', async () => {
    const anchor = document.createElement('a');
    anchor.href = 'https://snipdock.dev/privacy/';
    document.body.append(anchor);
    const { requests } = await setUp();
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    anchor.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(opened(requests)).toEqual(['https://snipdock.dev/privacy/']));
  });

  type Found = { install: 'ok' | 'fail' | 'hold' } | null;
  // What the updater finds and how its installation goes, and what the footer then reads.
  it.each<[string, Found | Error, string, string]>([
    ['no newer version', null, 'up-to-date', ''],
    ['a check that fails', new Error('Cannot reach the update host'), 'failed', ''],
    ['an update being installed', { install: 'hold' }, 'installing', 'Updating to v0.5.0...'],
    ['an installed update', { install: 'ok' }, 'pending-restart', 'Update v0.5.0 ready. Restart SnipDock to update.'],
    ['an installation that fails', { install: 'fail' }, 'failed', ''],
  ])('%s: the footer reads %j', async (_what, found, status, text) => {
    await setUp();
    const group = document.getElementById('footer-updater-group')!;
    expect(group.hidden).toBe(true);
    void runUpdater(async () => {
        if (found instanceof Error) throw found;
        if (found === null) return null;
        return {
          version: '0.5.0',
          currentVersion: '0.4.9',
          downloadAndInstall: () =>
            found.install === 'hold' ? new Promise<void>(() => undefined) : found.install === 'ok' ? Promise.resolve() : Promise.reject(new Error('signature does not match')),
        };
    });
    await vi.waitFor(() => expect(updater.getAppUpdaterSnapshot().status).toBe(status));
    expect(document.getElementById('footer-updater-status')!.textContent).toBe(text);
    expect(group.hidden).toBe(text === '');
  });

  it('after clean-up the footer no longer follows the updater', async () => {
    await setUp();
    ui.cleanupSettingsUI();
    await runUpdater(async () => ({ version: '0.5.0', currentVersion: '0.4.9', downloadAndInstall: async () => undefined }));
    expect(updater.getAppUpdaterSnapshot().status).toBe('pending-restart');
    expect(document.getElementById('footer-updater-status')!.textContent).toBe('');
  });
});

describe('the automatic updates box', () => {
  const PACKAGE_MANAGED = "SnipDock was not started from its AppImage: updates come from the system's package manager";
  const description = () => document.getElementById('automatic-updates-description')!.textContent;
  const hostManaged = async (): Promise<null> => {
    const { HostCapabilityRequestError } = await import('../hosts/runtime-host');
    throw new HostCapabilityRequestError('update.check', { code: 'unsupported', message: PACKAGE_MANAGED, retryable: false });
  };

  // What the updater's run at start-up learns about this install, and what the box then shows.
  it.each<[string, () => Promise<null>, boolean, boolean, string]>([
    ['an install that updates itself', async () => null, true, false, 'Download and install updates in the background.'],
    [
      'an install the system\'s package manager updates',
      hostManaged,
      false,
      true,
      "Updates for this installation come from your system's package manager.",
    ],
  ])('%s: the box reads checked %s, disabled %s', async (_what, checkForUpdate, checked, disabled, text) => {
    const { written } = await setUp({ automaticUpdates: true });
    await runUpdater(checkForUpdate);
    expect([shown('automatic-updates'), input('automatic-updates').disabled]).toEqual([checked, disabled]);
    expect(description()).toBe(text);
    // What the user chose stays stored: another install of the same home may update itself.
    expect(written().automaticUpdates).toBe(true);
  });

  it('the package manager text follows the language', async () => {
    await setUp({ automaticUpdates: true });
    await runUpdater(hostManaged);
    const { setLanguage, updateDOMTranslations } = await import('../i18n');
    setLanguage('es');
    updateDOMTranslations();
    expect(description()).toBe('Las actualizaciones de esta instalación llegan a través del gestor de paquetes del sistema.');
  });
});

describe('the accessibility status', () => {
  it.each<[string, Desk['accessibility'], boolean | Error]>([
    ['granted', true, true],
    ['refused', false, false],
    ['a host without such a permission', { fail: 'unsupported', message: 'not here' }, true],
    ['a failed read', { fail: 'internal', message: 'bus gone' }, new Error('accessibility.read failed (internal): bus gone')],
  ])('%s', async (_what, accessibility, expected) => {
    await desk({ accessibility });
    if (expected instanceof Error) {
      await expect(ui.cacheAccessibilityStatus()).rejects.toThrow(expected.message);
      expect(ui.getCachedAccessibilityStatus()).toBeNull();
    } else {
      await ui.cacheAccessibilityStatus();
      expect(ui.getCachedAccessibilityStatus()).toBe(expected);
    }
  });
});
