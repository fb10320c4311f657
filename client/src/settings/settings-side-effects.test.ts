import { hostFailure, hostSuccess, type HostRequest, type HostResult } from '@snipdock/client-app';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bindSnipDockRuntimeHost } from '../hosts/runtime-host';
import { getCurrentLanguage, setLanguage } from '../i18n/translate';
import type { HostJsonStorage } from '../lib/host-facade';
import { hostAnswering } from '../test-support/host-answering';
import {
  applyPollingIntervalSetting,
  applyStayOnTopSetting,
  cleanupSettingsSideEffects,
  initializeSettingsSideEffects,
} from './settings-side-effects';
import { createSettingsStore, DEFAULT_SETTINGS, type SettingsState, type SettingsStore } from './settings-store';

let release: (() => void) | undefined;
let languageEvents: string[] = [];
const onLanguage = (event: Event) => languageEvents.push((event as CustomEvent<{ language: string }>).detail.language);

beforeEach(() => {
  languageEvents = [];
  window.addEventListener('language-changed', onLanguage);
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.removeAttribute('data-transparent');
  setLanguage('en');
});
afterEach(() => {
  cleanupSettingsSideEffects();
  window.removeEventListener('language-changed', onLanguage);
  release?.();
  release = undefined;
  vi.restoreAllMocks();
});

const preferenceWrites = (requests: HostRequest[]) =>
  requests.filter((r) => r.type === 'preference.write').map((r) => (r.type === 'preference.write' ? [r.name, r.value] : null));

async function setUp(stored: Partial<SettingsState> | null, answer: (request: HostRequest) => HostResult<unknown> = () => hostSuccess(undefined)) {
  const { host, requests } = await hostAnswering(answer);
  release = bindSnipDockRuntimeHost(host);
  const values = new Map<string, unknown>();
  if (stored !== null) values.set('settings-store', { state: { ...DEFAULT_SETTINGS, ...stored }, version: 0 });
  const storage: HostJsonStorage = {
    getItem: async (key) => values.get(key) ?? null,
    setItem: async (key, value) => void values.set(key, value),
    removeItem: async (key) => void values.delete(key),
  };
  const store = createSettingsStore({ storage, key: 'settings-store' });
  await new Promise<void>((resolve) => (store.hasHydrated() ? resolve() : store.onFinishHydration(resolve)));
  return { store, requests };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('applying the settings at start', () => {
  it('a fresh installation sends the default interval and stay-on-top and shows the system theme in English', async () => {
    const { store, requests } = await setUp(null);
    await initializeSettingsSideEffects(store);
    expect(preferenceWrites(requests)).toEqual([
      ['pollingInterval', 2000],
      ['stayOnTop', true],
    ]);
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
    expect(document.documentElement.hasAttribute('data-transparent')).toBe(false);
    expect(getCurrentLanguage()).toBe('en');
    expect(languageEvents).toEqual(['en']);
  });

  it('applies stored values: dark, transparent, Portuguese, a clamped interval, stay-on-top off', async () => {
    const { store, requests } = await setUp({ themePreference: 'dark', transparentBackground: true, language: 'pt', pollingInterval: 10, stayOnTop: false });
    await initializeSettingsSideEffects(store);
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(document.documentElement.getAttribute('data-transparent')).toBe('');
    expect(getCurrentLanguage()).toBe('pt');
    expect(document.documentElement.lang).toBe('pt');
    expect(languageEvents).toEqual(['pt']);
    expect(preferenceWrites(requests)).toEqual([
      ['pollingInterval', 500],
      ['stayOnTop', false],
    ]);
  });

  it('a refused host write is logged and start-up goes on', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { store } = await setUp(null, (r) => (r.type === 'preference.write' ? hostFailure('unavailable', 'native gone') : hostSuccess(undefined)));
    await expect(initializeSettingsSideEffects(store)).resolves.toBeUndefined();
    const lines = error.mock.calls.map((call) => String(call[0]));
    expect(lines.some((line) => line.startsWith('[SETTINGS] Failed to sync polling interval: ') && line.includes('native gone'))).toBe(true);
    expect(lines.some((line) => line.startsWith('[SETTINGS] Failed to sync stay-on-top: '))).toBe(true);
  });
});

describe('following changes', () => {
  async function running() {
    const context = await setUp(null);
    await initializeSettingsSideEffects(context.store);
    context.requests.length = 0;
    languageEvents = [];
    return context;
  }

  it.each<[string, (store: SettingsStore) => void, Array<[string, unknown]>, () => void]>([
    ['theme dark', (s) => s.setThemePreference('dark'), [], () => expect(document.documentElement.getAttribute('data-theme')).toBe('dark')],
    [
      'theme back to system',
      (s) => (s.setThemePreference('light'), s.setThemePreference('system')),
      [],
      () => expect(document.documentElement.hasAttribute('data-theme')).toBe(false),
    ],
    ['an unknown theme shows system', (s) => (s.setThemePreference('dark'), s.setThemePreference('blue')), [], () => expect(document.documentElement.hasAttribute('data-theme')).toBe(false)],
    ['transparency on', (s) => s.setTransparentBackground(true), [], () => expect(document.documentElement.hasAttribute('data-transparent')).toBe(true)],
    ['interval to the host, clamped', (s) => s.setPollingInterval(70000), [['pollingInterval', 50000]], () => undefined],
    ['interval rounded before it is sent', (s) => s.setPollingInterval(777.7), [['pollingInterval', 778]], () => undefined],
    ['stay-on-top off to the host', (s) => s.setStayOnTop(false), [['stayOnTop', false]], () => undefined],
    ['an unchanged value sends nothing', (s) => (s.setStayOnTop(true), s.setPollingInterval(2000)), [], () => undefined],
    ['language switches the table', (s) => s.setLanguage('es'), [], () => expect(getCurrentLanguage()).toBe('es')],
  ])('%s', async (_name, act, writes, check) => {
    const { store, requests } = await running();
    act(store);
    await flush();
    expect(preferenceWrites(requests)).toEqual(writes);
    check();
  });

  it('the current language again dispatches nothing; another one dispatches exactly one event', async () => {
    const { store } = await running();
    store.setLanguage('en');
    expect(languageEvents).toEqual([]);
    store.setLanguage('pt');
    expect(languageEvents).toEqual(['pt']);
  });

  it('stops following after clean-up', async () => {
    const { store, requests } = await running();
    cleanupSettingsSideEffects();
    store.setStayOnTop(false);
    store.setThemePreference('dark');
    await flush();
    expect(preferenceWrites(requests)).toEqual([]);
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
  });

  it('a second start follows changes once, not twice', async () => {
    const { store, requests } = await running();
    await initializeSettingsSideEffects(store);
    requests.length = 0;
    store.setStayOnTop(false);
    await flush();
    expect(preferenceWrites(requests)).toEqual([['stayOnTop', false]]);
  });
});

describe('screen-initiated writes', () => {
  /** A host that, like the desktop host, stores the value through the store action before it answers. */
  async function desktopLike(answer?: (request: HostRequest) => HostResult<unknown>) {
    let storeRef: SettingsStore | undefined;
    const context = await setUp(null, (request) => {
      if (request.type === 'preference.write' && storeRef) {
        if (request.name === 'pollingInterval') storeRef.setPollingInterval(request.value);
        if (request.name === 'stayOnTop') storeRef.setStayOnTop(request.value);
      }
      return answer ? answer(request) : hostSuccess(undefined);
    });
    await initializeSettingsSideEffects(context.store);
    storeRef = context.store;
    context.requests.length = 0;
    return context;
  }

  it.each<[string, (store: SettingsStore) => Promise<void>, Array<[string, unknown]>, Partial<SettingsState>]>([
    ['stay-on-top off sends exactly one write', (s) => applyStayOnTopSetting(false, s), [['stayOnTop', false]], { stayOnTop: false }],
    ['an interval sends exactly one write', (s) => applyPollingIntervalSetting(3000, s), [['pollingInterval', 3000]], { pollingInterval: 3000 }],
    ['an interval out of range is clamped before it is sent', (s) => applyPollingIntervalSetting(60000, s), [['pollingInterval', 50000]], { pollingInterval: 50000 }],
    ['a fractional interval is rounded before it is sent', (s) => applyPollingIntervalSetting(2500.5, s), [['pollingInterval', 2501]], { pollingInterval: 2501 }],
  ])('%s', async (_name, act, writes, state) => {
    const { store, requests } = await desktopLike();
    await act(store);
    await flush();
    expect(preferenceWrites(requests)).toEqual(writes);
    expect(store.getState()).toMatchObject(state);
  });

  it('a refused write reaches the caller and the store keeps its value', async () => {
    const context = await setUp(null, (r) => (r.type === 'preference.write' && r.name === 'stayOnTop' && r.value === false ? hostFailure('unavailable', 'window gone') : hostSuccess(undefined)));
    await initializeSettingsSideEffects(context.store);
    await expect(applyStayOnTopSetting(false, context.store)).rejects.toMatchObject({ code: 'unavailable' });
    expect(context.store.getStayOnTop()).toBe(true);
    // The mark is cleared: a later store change is sent again.
    context.requests.length = 0;
    context.store.setStayOnTop(false);
    await flush();
    expect(preferenceWrites(context.requests)).toEqual([['stayOnTop', false]]);
  });
});
