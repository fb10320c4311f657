// The page's notes store, created and loading from the first import on; the
// start-up imports it only after the runtime host is bound, since every read
// is a host request.
import { config } from '../config';
import { createHostStorage, flushHostStorage } from '../lib/host-facade';
import { storeKeys } from '../lib/persist-policy';
import logger from '../logger';
import { createNotesStore } from './notes-store';
import { createScratchpadPersistenceBarrier } from './persistence-storage';

export const SCRATCHPAD_STORAGE_KEY = storeKeys(config.developmentBuild).notes;

export const scratchpadPersistence = createScratchpadPersistenceBarrier({ rawStorage: createHostStorage(), flushStorage: flushHostStorage });

/** Reads and writes the stored JSON text through the notes barrier. */
export const scratchpadStorage = scratchpadPersistence.storage;

export const scratchpadStore = createNotesStore({ barrier: scratchpadPersistence, storageKey: SCRATCHPAD_STORAGE_KEY, logger });

export const flushScratchpadPersistence = (): Promise<void> => scratchpadPersistence.flush();
export const retryScratchpadPersistence = (): Promise<void> => scratchpadPersistence.retryFailedWrites();
export const scratchpadHydrationFailure: Promise<never> = scratchpadPersistence.hydrationFailure;

export { scratchpadEphemeralStore } from './ephemeral-store';
export type { DeleteNoteOptions, ScratchpadState } from './notes-store';
