// The notes store's road to disk: one barrier over the host storage, the
// stored value without full-size images, and the load-failure report.
import { createPersistenceBarrier, type PersistenceBarrier, type PersistenceBarrierOptions } from '../lib/persistence-barrier';
import { toErrorMessage } from '../lib/error-utils';
import type { Logger } from '../logger';
import type { ScratchpadPersistedState } from './persistence-merge';
import type { ScratchpadNote } from './types';

export const createScratchpadPersistenceBarrier = (options: PersistenceBarrierOptions): PersistenceBarrier => createPersistenceBarrier(options);

function withoutFullSizeImage(note: ScratchpadNote): ScratchpadNote {
  if (note.metadata?.originalImageData === undefined) return note;
  const metadata = { ...note.metadata };
  delete metadata.originalImageData;
  return { ...note, metadata };
}

/** The stored text: "state" with exactly its three members, then "version" 0. */
export function serializeScratchpadPersistedState(state: ScratchpadPersistedState): string {
  return JSON.stringify({
    state: {
      notes: state.notes.map(withoutFullSizeImage),
      pendingDeletedNoteIntents: state.pendingDeletedNoteIntents,
      pendingUpsertNoteIntents: state.pendingUpsertNoteIntents,
    },
    version: 0,
  });
}

export function reportScratchpadHydrationError(barrier: PersistenceBarrier, log: Pick<Logger, 'error'>, error: unknown): void {
  if (error === undefined || error === null) return;
  barrier.failHydration(error);
  log.error(`[SCRATCHPAD_STORE] Hydration failed: ${toErrorMessage(error)}`);
}
