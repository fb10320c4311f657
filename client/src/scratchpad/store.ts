// The page's notes store. It is made, and starts loading, at its first use;
// start-up makes that use only after the runtime host is bound, since every
// read is a host request.
import { config } from '../config';
import { createHostStorage, flushHostStorage } from '../lib/host-facade';
import type { PersistenceBarrier } from '../lib/persistence-barrier';
import { storeKeys } from '../lib/persist-policy';
import logger from '../logger';
import { createNotesStore, type NotesStore } from './notes-store';
import { createScratchpadPersistenceBarrier } from './persistence-storage';

export const SCRATCHPAD_STORAGE_KEY = storeKeys(config.developmentBuild).notes;

let scratchpadPersistence: PersistenceBarrier | null = null;
let scratchpadStore: NotesStore | null = null;

export function getScratchpadPersistence(): PersistenceBarrier {
  scratchpadPersistence ??= createScratchpadPersistenceBarrier({ rawStorage: createHostStorage(), flushStorage: flushHostStorage });
  return scratchpadPersistence;
}

export function getScratchpadStore(): NotesStore {
  scratchpadStore ??= createNotesStore({ barrier: getScratchpadPersistence(), storageKey: SCRATCHPAD_STORAGE_KEY, logger });
  return scratchpadStore;
}

/** Reads and writes the stored JSON text through the notes barrier. */
export const scratchpadStorage = () => getScratchpadPersistence().storage;

export const flushScratchpadPersistence = (): Promise<void> => getScratchpadPersistence().flush();
export const retryScratchpadPersistence = (): Promise<void> => getScratchpadPersistence().retryFailedWrites();
export const scratchpadHydrationFailure = (): Promise<never> => getScratchpadPersistence().hydrationFailure;

export { scratchpadEphemeralStore } from './ephemeral-store';
export type { DeleteNoteOptions, ScratchpadState, NotesStore } from './notes-store';
