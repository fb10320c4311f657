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

// The stored text of each record, kept for as long as the record lives.
// Records are replaced, never changed, so a write after a change of a few
// notes turns only those into text again, not all of them: with thousands of
// notes that is what keeps a write a short task. An array's text is its
// elements' texts joined by commas, so the whole text is the one a single
// `JSON.stringify` of the state would give.
const recordTexts = new WeakMap<object, string>();

function recordText<T extends object>(record: T, stored: (record: T) => unknown = (same) => same): string {
  let text = recordTexts.get(record);
  if (text === undefined) {
    text = JSON.stringify(stored(record));
    recordTexts.set(record, text);
  }
  return text;
}

const listText = <T extends object>(records: readonly T[], stored?: (record: T) => unknown) => `[${records.map((record) => recordText(record, stored)).join(',')}]`;

/** The stored text: "state" with exactly its three members, then "version" 0. */
export function serializeScratchpadPersistedState(state: ScratchpadPersistedState): string {
  return (
    `{"state":{"notes":${listText(state.notes, withoutFullSizeImage)}` +
    `,"pendingDeletedNoteIntents":${listText(state.pendingDeletedNoteIntents)}` +
    `,"pendingUpsertNoteIntents":${listText(state.pendingUpsertNoteIntents)}},"version":0}`
  );
}

export function reportScratchpadHydrationError(barrier: PersistenceBarrier, log: Pick<Logger, 'error'>, error: unknown): void {
  if (error === undefined || error === null) return;
  barrier.failHydration(error);
  log.error(`[SCRATCHPAD_STORE] Hydration failed: ${toErrorMessage(error)}`);
}
