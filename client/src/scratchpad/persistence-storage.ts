// The notes store's road to disk: one barrier over the host storage, the
// stored value without full-size images, and the load-failure report.
import { createPersistenceBarrier, type PersistenceBarrier, type PersistenceBarrierOptions } from '../lib/persistence-barrier';
import { toErrorMessage } from '../lib/error-utils';
import type { Logger } from '../logger';
import type { ScratchpadPersistedState } from './persistence-merge';
import type { PendingNoteSyncIntent, ScratchpadNote } from './types';

export const createScratchpadPersistenceBarrier = (options: PersistenceBarrierOptions): PersistenceBarrier => createPersistenceBarrier(options);

function withoutFullSizeImage(note: ScratchpadNote): ScratchpadNote {
  if (note.metadata?.originalImageData === undefined) return note;
  const metadata = { ...note.metadata };
  delete metadata.originalImageData;
  return { ...note, metadata };
}

// The stored text of each note, kept for as long as the note's record lives.
// Records are replaced, never changed, so a write after a change of a few
// notes turns only those into text again, not all of them: with thousands of
// notes that is what keeps a write a short task. An array's text is its
// elements' texts joined by commas, so the whole text is the one a single
// `JSON.stringify` of the state would give. An intent list is replaced as a
// whole when any of its intents changes, so it keeps one text for the list.
const noteTexts = new WeakMap<ScratchpadNote, string>();
const intentListTexts = new WeakMap<readonly PendingNoteSyncIntent[], { readonly length: number; readonly text: string }>();

function noteText(note: ScratchpadNote): string {
  let text = noteTexts.get(note);
  if (text === undefined) {
    text = JSON.stringify(withoutFullSizeImage(note));
    noteTexts.set(note, text);
  }
  return text;
}

function intentListText(intents: readonly PendingNoteSyncIntent[]): string {
  let kept = intentListTexts.get(intents);
  // A list that grew in place is written as it is now.
  if (kept === undefined || kept.length !== intents.length) {
    kept = { length: intents.length, text: JSON.stringify(intents) };
    intentListTexts.set(intents, kept);
  }
  return kept.text;
}

/** The stored text: "state" with exactly its three members, then "version" 0. */
export function serializeScratchpadPersistedState(state: ScratchpadPersistedState): string {
  return (
    `{"state":{"notes":[${state.notes.map(noteText).join(',')}]` +
    `,"pendingDeletedNoteIntents":${intentListText(state.pendingDeletedNoteIntents)}` +
    `,"pendingUpsertNoteIntents":${intentListText(state.pendingUpsertNoteIntents)}},"version":0}`
  );
}

export function reportScratchpadHydrationError(barrier: PersistenceBarrier, log: Pick<Logger, 'error'>, error: unknown): void {
  if (error === undefined || error === null) return;
  barrier.failHydration(error);
  log.error(`[SCRATCHPAD_STORE] Hydration failed: ${toErrorMessage(error)}`);
}
