// A prompt store over a scripted host storage, with a clock, ids and an
// optional lock manager the test controls.
import { createPersistenceBarrier } from '../lib/persistence-barrier';
import { createPromptsStore } from '../prompts/prompts-store';
import { createPromptPersistence, type LockManagerLike } from '../prompts/store-persistence';
import { uuid } from './notes-fixture';
import { createScriptedStorage } from './scripted-storage';

export const PROMPTS_KEY = 'prompts-store-v4';

export async function promptsFixture(options: { stored?: string; language?: string; locks?: LockManagerLike; firstId?: number } = {}) {
  const host = createScriptedStorage(options.stored === undefined ? {} : { [PROMPTS_KEY]: options.stored });
  const barrier = createPersistenceBarrier({ rawStorage: host.raw, flushStorage: () => host.flush() });
  const persistence = createPromptPersistence({ barrier, storageKey: PROMPTS_KEY, locks: options.locks });
  const clock = { now: Date.parse('2025-01-01T00:00:00.000Z') };
  let nextId = options.firstId ?? 100;
  const logs: string[] = [];
  const log = (level: string) => (message: string) => void logs.push(`${level} ${message}`);
  const store = createPromptsStore({
    persistence,
    storageKey: PROMPTS_KEY,
    logger: { debug: log('debug'), warn: log('warn'), error: log('error') },
    getLanguage: () => options.language ?? 'en',
    now: () => clock.now,
    randomUUID: () => uuid(nextId++),
  });
  await store.loaded;
  const stored = () => {
    const text = host.values.get(PROMPTS_KEY);
    return text === undefined ? undefined : (JSON.parse(text) as { state: Record<string, unknown> & { prompts: Array<Record<string, unknown>> }; version: number });
  };
  return { host, barrier, persistence, store, clock, logs, stored };
}

export function storedPrompts(state: object): string {
  return JSON.stringify({ state, version: 0 });
}
