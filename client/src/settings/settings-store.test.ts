import { afterEach, describe, expect, it, vi } from 'vitest';
import type { HostJsonStorage } from '../lib/host-facade';
import { clampPollingInterval, createSettingsStore, DEFAULT_SETTINGS, settingsStorageKey, type SettingsStore } from './settings-store';

const KEY = 'settings-store';

/** A JSON storage over a map, whose reads can be made to fail. */
function memoryStorage(initial: Record<string, unknown> = {}, failRead?: Error) {
  const values = new Map<string, unknown>(Object.entries(initial));
  const writes: Array<{ key: string; text: string }> = [];
  const storage: HostJsonStorage = {
    getItem: async (key) => {
      if (failRead) throw failRead;
      return values.has(key) ? values.get(key) : null;
    },
    setItem: async (key, value) => {
      writes.push({ key, text: JSON.stringify(value) });
      values.set(key, value);
    },
    removeItem: async (key) => {
      values.delete(key);
    },
  };
  return { storage, writes };
}

async function loaded(store: SettingsStore): Promise<void> {
  if (store.hasHydrated()) return;
  await Promise.race([
    new Promise<void>((resolve) => store.onFinishHydration(resolve)),
    store.hydrationFailure,
  ]);
}

afterEach(() => vi.restoreAllMocks());

describe('clampPollingInterval', () => {
  it.each<[unknown, number]>([
    [100, 500],
    [500, 500],
    [60000, 50000],
    [50000, 50000],
    [Number.NaN, 2000],
    ['1500', 2000],
    [undefined, 2000],
    [Number.POSITIVE_INFINITY, 50000],
    [Number.NEGATIVE_INFINITY, 500],
    [1234.5, 1235],
    [1234.4, 1234],
    [499.6, 500],
    [50000.4, 50000],
  ])('%s gives %s', (input, expected) => {
    expect(clampPollingInterval(input)).toBe(expected);
  });
});

describe('settings store load', () => {
  it('a fresh installation keeps the defaults, loads and writes nothing', async () => {
    const { storage, writes } = memoryStorage();
    const store = createSettingsStore({ storage, key: KEY });
    await loaded(store);
    expect(store.hasHydrated()).toBe(true);
    expect(store.getState()).toEqual(DEFAULT_SETTINGS);
    expect(writes).toEqual([]);
  });

  it('takes the stored fields', async () => {
    const stored = { ...DEFAULT_SETTINGS, pollingInterval: 3000, language: 'pt', themePreference: 'dark', stayOnTop: false };
    const { storage } = memoryStorage({ [KEY]: { state: stored, version: 0 } });
    const store = createSettingsStore({ storage, key: KEY });
    await loaded(store);
    expect(store.getState()).toEqual(stored);
  });

  it.each<[string, Record<string, unknown>, Partial<typeof DEFAULT_SETTINGS>]>([
    ['an out-of-range interval is clamped', { pollingInterval: 10 }, { pollingInterval: 500 }],
    ['a fractional interval is rounded', { pollingInterval: 2500.7 }, { pollingInterval: 2501 }],
    ['an interval that is text is the default', { pollingInterval: 'fast' }, { pollingInterval: 2000 }],
    ['an unknown theme is system', { themePreference: 'blue' }, { themePreference: 'system' }],
    ['an unknown language is English', { language: 'xx' }, { language: 'en' }],
    ['a flag that is not a boolean is its default', { stayOnTop: 'no', automaticUpdates: 0 }, { stayOnTop: true, automaticUpdates: true }],
  ])('%s', async (_name, state, expected) => {
    const { storage } = memoryStorage({ [KEY]: { state: { ...DEFAULT_SETTINGS, ...state }, version: 0 } });
    const store = createSettingsStore({ storage, key: KEY });
    await loaded(store);
    expect(store.getState()).toMatchObject(expected);
  });

  it('a value of another version keeps the defaults and the next change stores them with version 0', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { storage, writes } = memoryStorage({ [KEY]: { state: { ...DEFAULT_SETTINGS, pollingInterval: 9000 }, version: 1 } });
    const store = createSettingsStore({ storage, key: KEY });
    await loaded(store);
    expect(store.getState()).toEqual(DEFAULT_SETTINGS);
    store.setStayOnTop(true);
    expect(JSON.parse(writes[0]!.text)).toEqual({ state: DEFAULT_SETTINGS, version: 0 });
  });

  it.each<[string, { stored?: unknown; failRead?: Error }, RegExp]>([
    ['a refused read', { failRead: new Error('storage.read failed (internal): disk gone') }, /could not be read: storage\.read failed/],
    ['a value that is not an object', { stored: 'garbage' }, /not a settings value/],
    ['a value without a state', { stored: { version: 0 } }, /not a settings value/],
    ['a state that is a list', { stored: { state: [1, 2], version: 0 } }, /not a settings value/],
  ])('%s fails the load and no change is ever written over the stored value', async (_name, input, message) => {
    const { storage, writes } = memoryStorage(input.stored === undefined ? {} : { [KEY]: input.stored }, input.failRead);
    const store = createSettingsStore({ storage, key: KEY });
    await expect(store.hydrationFailure).rejects.toThrow(message);
    expect(store.hasHydrated()).toBe(false);
    store.setLanguage('es');
    store.setPollingInterval(700);
    await Promise.resolve();
    expect(writes).toEqual([]);
  });
});

describe('settings store actions', () => {
  async function fresh() {
    const { storage, writes } = memoryStorage();
    const store = createSettingsStore({ storage, key: KEY });
    await loaded(store);
    return { store, writes };
  }

  it.each<[string, (store: SettingsStore) => void, Partial<typeof DEFAULT_SETTINGS>]>([
    ['interval below the range', (s) => s.setPollingInterval(100), { pollingInterval: 500 }],
    ['interval above the range', (s) => s.setPollingInterval(60000), { pollingInterval: 50000 }],
    ['interval NaN', (s) => s.setPollingInterval(Number.NaN), { pollingInterval: 2000 }],
    ['interval fractional', (s) => s.setPollingInterval(1234.5), { pollingInterval: 1235 }],
    ['hide off turns paste off', (s) => s.setHideOnSelect(false), { hideOnSelect: false, autoPasteOnSelect: false }],
    ['hide off then on leaves paste off', (s) => (s.setHideOnSelect(false), s.setHideOnSelect(true)), { hideOnSelect: true, autoPasteOnSelect: false }],
    ['an unknown theme is system', (s) => (s.setThemePreference('dark'), s.setThemePreference('blue')), { themePreference: 'system' }],
    ['an unknown language is refused', (s) => (s.setLanguage('pt'), s.setLanguage('xx' as never)), { language: 'pt' }],
    ['autostart marked', (s) => s.markAutostartInitialized(), { autostartInitialized: true }],
  ])('%s', async (_name, act, expected) => {
    const { store, writes } = await fresh();
    act(store);
    expect(store.getState()).toMatchObject(expected);
    expect(JSON.parse(writes.at(-1)!.text).state).toEqual(store.getState());
  });

  it('writes the nine fields in their order under version 0, also when nothing changed', async () => {
    const { store, writes } = await fresh();
    store.setStayOnTop(true);
    expect(writes).toHaveLength(1);
    expect(writes[0]!.key).toBe(KEY);
    expect(writes[0]!.text).toBe(
      '{"state":{"pollingInterval":2000,"hideOnSelect":true,"autoPasteOnSelect":true,"stayOnTop":true,' +
        '"themePreference":"system","language":"en","transparentBackground":false,"autostartInitialized":false,' +
        '"automaticUpdates":true},"version":0}',
    );
  });

  it('drops stored members it does not know at the next write', async () => {
    const { storage, writes } = memoryStorage({ [KEY]: { state: { ...DEFAULT_SETTINGS, extra: 1 }, version: 0 } });
    const store = createSettingsStore({ storage, key: KEY });
    await loaded(store);
    store.setLanguage('es');
    expect(Object.keys(JSON.parse(writes[0]!.text).state)).not.toContain('extra');
  });

  it('calls subscribers with the new and previous state, and not after they unsubscribed', async () => {
    const { store } = await fresh();
    const seen: Array<[number, number]> = [];
    const stop = store.subscribe((state, previous) => seen.push([state.pollingInterval, previous.pollingInterval]));
    store.setPollingInterval(800);
    stop();
    store.setPollingInterval(900);
    expect(seen).toEqual([[800, 2000]]);
  });

  it('answers the derived getters', async () => {
    const { store } = await fresh();
    expect(store.getStayVisibleAfterCopy()).toBe(false);
    store.setHideOnSelect(false);
    expect(store.getStayVisibleAfterCopy()).toBe(true);
    expect(store.getAutomaticUpdates()).toBe(true);
  });
});

describe('settingsStorageKey', () => {
  it.each([
    [false, 'settings-store'],
    [true, 'dev-settings-store'],
  ])('development build %s uses %s', (development, key) => {
    expect(settingsStorageKey(development)).toBe(key);
  });
});
