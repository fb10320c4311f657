// The notes store over the real store facility, for a suite to inject into
// the page of the real app: the same store, barrier and stored value the
// client uses, reached through the desktop storage.
import { createDesktopStorage } from '../../../client/src/hosts/desktop-native';
import type { Result } from '../../../client/src/lib/result';
import { createNotesStore } from '../../../client/src/scratchpad/notes-store';
import { createScratchpadPersistenceBarrier } from '../../../client/src/scratchpad/persistence-storage';

async function unwrap<T>(answer: Promise<Result<T, string>>): Promise<T> {
  const result = await answer;
  if (!result.success) throw new Error(result.error);
  return result.data;
}

export function openNotesStore(storageKey: string) {
  const desktop = createDesktopStorage();
  const barrier = createScratchpadPersistenceBarrier({
    rawStorage: {
      getItem: (key) => unwrap(desktop.getItem(key)),
      setItem: (key, value) => unwrap(desktop.setItem(key, value)),
      removeItem: (key) => unwrap(desktop.removeItem(key)),
    },
    flushStorage: () => unwrap(desktop.flush()),
  });
  const errors: string[] = [];
  const store = createNotesStore({ barrier, storageKey, logger: { warn: () => undefined, error: (message) => void errors.push(message) } });
  let failure: string | null = null;
  const failed = store.hydrationFailure.catch((error: Error) => {
    failure = error.message;
  });
  /** Settles once loading ended either way, with the load failure's message or null. */
  const outcome = async () => {
    await store.loaded;
    if (!store.hasHydrated()) await failed;
    return failure;
  };
  return { store, errors, outcome };
}
