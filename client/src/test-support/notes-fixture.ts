// A notes store over a scripted host storage, with a clock and ids the test
// controls.
import { createPersistenceBarrier } from '../lib/persistence-barrier';
import { createNotesStore } from '../scratchpad/notes-store';
import { createScriptedStorage } from './scripted-storage';

export const NOTES_KEY = 'scratchpad-store';

export function uuid(n: number): string {
  return `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
}

export async function notesFixture(options: { stored?: string; now?: number } = {}) {
  const host = createScriptedStorage(options.stored === undefined ? {} : { [NOTES_KEY]: options.stored });
  const barrier = createPersistenceBarrier({ rawStorage: host.raw, flushStorage: () => host.flush() });
  const clock = { now: options.now ?? 1_000 };
  let nextId = 1;
  const warnings: string[] = [];
  const errors: string[] = [];
  const store = createNotesStore({
    barrier,
    storageKey: NOTES_KEY,
    logger: { warn: (m: string) => warnings.push(m), error: (m: string) => errors.push(m) },
    now: () => clock.now,
    randomUUID: () => uuid(nextId++),
  });
  await store.loaded;
  const stored = () => {
    const text = host.values.get(NOTES_KEY);
    return text === undefined ? undefined : (JSON.parse(text) as { state: Record<string, unknown>; version: number });
  };
  return { host, barrier, store, clock, warnings, errors, stored };
}
