// What loading takes from the stored value: the stored arrays as they are,
// each missing member keeping its empty initial value.
import { validateScratchpadPersistedState } from './persistence-validation';
import type { PendingNoteSyncIntent, ScratchpadNote } from './types';

export interface ScratchpadPersistedState {
  readonly notes: ScratchpadNote[];
  readonly pendingDeletedNoteIntents: PendingNoteSyncIntent[];
  readonly pendingUpsertNoteIntents: PendingNoteSyncIntent[];
}

export function mergeScratchpadPersistedState(stored: unknown, current: ScratchpadPersistedState): ScratchpadPersistedState {
  if (stored === undefined) return current;
  validateScratchpadPersistedState(stored);
  const state = stored as Partial<ScratchpadPersistedState>;
  return {
    notes: state.notes ?? current.notes,
    pendingDeletedNoteIntents: state.pendingDeletedNoteIntents ?? current.pendingDeletedNoteIntents,
    pendingUpsertNoteIntents: state.pendingUpsertNoteIntents ?? current.pendingUpsertNoteIntents,
  };
}
