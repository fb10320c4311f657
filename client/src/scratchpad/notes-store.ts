// The notes store: every note of every account on this device, and the two
// lists of changes the backend has not acknowledged yet. Actions are
// synchronous and replace only the records they change, so subscribers can
// find changed notes by identity. After subscribers have seen an update, the
// whole persisted subset is written through the notes barrier at once.
import { parseStoredJson } from '../lib/stored-json';
import type { PersistenceBarrier } from '../lib/persistence-barrier';
import { createSavedRecords } from '../lib/saved-records';
import type { Logger } from '../logger';
import { serializeScratchpadNoteSyncContent } from '../lib/sync-payload';
import { mergedCloudNote } from './cloud-note';
import { buildNoteIndex, carryAdded, carryReplaced, type NoteIndex } from './note-index';
import { applyNoteOrder, sortNotesForDisplay } from './note-order';
import { belongsToAnotherSyncUserMessage, claimUnownedNoteSyncOwners } from './note-sync-owner';
import {
  canAccessNoteForUser,
  claimAnonymousPendingNoteIntents,
  claimPendingNoteIntent as claimIntentInList,
  clearOwnedPendingNoteIntent,
  conflictingIntentsMessage,
  enqueuePendingNoteIntent,
  getPendingNoteIdsForUser,
  getPendingNoteIntentForUser,
  hasPendingNoteIntentForUser,
  intentOfNote,
  movePendingNoteIntent,
  newPendingNoteIntent,
  requireIntentOwner,
  setOwnedPendingNoteIntentFence,
  type PendingNoteIntentClaimOutcome,
} from './pending-note-intents';
import { mergeScratchpadPersistedState, type ScratchpadPersistedState } from './persistence-merge';
import { reportScratchpadHydrationError, serializeScratchpadPersistedState } from './persistence-storage';
import type { ClipboardContentType, ClipboardMetadata, ClipboardSnapshot, CloudNote, MergeCloudNoteOptions, PendingNoteSyncIntent, ScratchpadNote } from './types';

export type ScratchpadState = ScratchpadPersistedState;

export type DeleteNoteOptions =
  | { suppressSyncDeletion?: false; syncUserId?: string | null }
  | { suppressSyncDeletion: true; syncUserId: string };

export interface NotesStoreOptions {
  readonly barrier: PersistenceBarrier;
  readonly storageKey: string;
  readonly logger: Pick<Logger, 'warn' | 'error'>;
  readonly now?: () => number;
  readonly randomUUID?: () => string;
}

type Listener = (state: ScratchpadState, previous: ScratchpadState) => void;

const INITIAL_STATE: ScratchpadState = Object.freeze({ notes: [], pendingDeletedNoteIntents: [], pendingUpsertNoteIntents: [] }) as ScratchpadState;

// Ids of our own rows are lower-case UUIDs; other forms come only from a
// foreign or damaged row and would poison every later start.
const UUID_FORM = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

const ownerOf = (note: ScratchpadNote | undefined) => note?.metadata?.syncOwnerUserId;

export function createNotesStore(options: NotesStoreOptions) {
  const now = options.now ?? (() => Date.now());
  const randomUUID = options.randomUUID ?? (() => crypto.randomUUID());
  const { barrier, storageKey, logger } = options;
  let state: ScratchpadState = INITIAL_STATE;
  let lastIssuedTimestamp = 0;
  let hydrated = false;
  const listeners = new Set<Listener>();
  const hydrationListeners = new Set<(state: ScratchpadState) => void>();

  const savedNotes = createSavedRecords<ScratchpadNote>(() => barrier.saveFailing());
  const persist = () => {
    let written: readonly ScratchpadNote[] | null = null;
    // The caller does not wait; a failure stays in the barrier for the next flush.
    barrier
      .writeSnapshot(storageKey, () => {
        written = state.notes;
        return serializeScratchpadPersistedState(state);
      })
      .then(
        () => {
          // Null: a newer write took this one's place.
          if (written !== null) savedNotes.stored(written);
        },
        () => undefined,
      );
  };

  // Inside a batch, updates change the state at once but subscribers and the
  // write wait for its end: they then see the state before the batch and
  // after it, one update for all.
  let batchStart: ScratchpadState | null = null;
  let batchWrites = false;

  const publish = (previous: ScratchpadState) => {
    for (const listener of listeners) listener(state, previous);
    persist();
  };

  /** One update: subscribers first, then the write. `always` writes even an unchanged state. */
  const commit = (next: Partial<ScratchpadState>, always = false) => {
    const changed = (Object.keys(next) as Array<keyof ScratchpadState>).some((key) => next[key] !== state[key]);
    if (!changed && !always) return;
    const previous = state;
    state = { ...state, ...next };
    if (batchStart !== null) {
      batchWrites = true;
      return;
    }
    publish(previous);
  };

  // The notes array a batch made and nobody outside it has seen yet: later
  // actions of the batch change it in place instead of copying every note
  // once per row.
  let batchNotes: ScratchpadNote[] | null = null;
  const notesToChange = (): ScratchpadNote[] => {
    if (batchStart !== null && batchNotes !== null && batchNotes === state.notes) return batchNotes;
    const copy = state.notes.slice();
    if (batchStart !== null) batchNotes = copy;
    return copy;
  };

  /** Runs the actions of `apply` as one update; what ran before a failure stays and is published. */
  const batch = <T>(apply: () => T): T => {
    if (batchStart !== null) return apply();
    batchStart = state;
    batchWrites = false;
    try {
      return apply();
    } finally {
      const previous = batchStart;
      batchStart = null;
      batchNotes = null;
      if (batchWrites) publish(previous);
    }
  };

  // The id index and the timestamps of the notes array it was built for;
  // actions that know what they changed carry it over to their new array.
  let indexed: NoteIndex = buildNoteIndex(state.notes);
  const index = () => {
    if (indexed.notes !== state.notes) indexed = buildNoteIndex(state.notes);
    return indexed;
  };

  const find = (id: string) => index().byId.get(id);
  let sorted: { readonly notes: readonly ScratchpadNote[]; readonly userId: string | null | undefined; readonly inOrder: ScratchpadNote[] } | null = null;
  const visible = (userId: string | null | undefined) =>
    userId === undefined ? state.notes : state.notes.filter((note) => canAccessNoteForUser(ownerOf(note), userId));
  const assertNoConflict = (id: string) => {
    if (intentOfNote(state.pendingUpsertNoteIntents, id) && intentOfNote(state.pendingDeletedNoteIntents, id)) throw new Error(conflictingIntentsMessage(id));
  };

  const nextLocalTimestamp = () => {
    const timestamp = Math.max(now(), index().largestTimestamp + 1, lastIssuedTimestamp + 1);
    lastIssuedTimestamp = timestamp;
    return timestamp;
  };

  const withUpsert = (upserts: PendingNoteSyncIntent[], id: string, owner: string | null) =>
    intentOfNote(upserts, id) ? upserts : enqueuePendingNoteIntent(upserts, id, owner);

  const store = {
    getState: () => state,
    subscribe(listener: Listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    hasHydrated: () => hydrated,
    batch,
    onFinishHydration(listener: (state: ScratchpadState) => void) {
      hydrationListeners.add(listener);
      return () => void hydrationListeners.delete(listener);
    },

    addNote(content: string, contentType: ClipboardContentType = 'text', metadata: ClipboardMetadata = {}): ScratchpadNote | null {
      if (content === '' || (contentType === 'text' && content.trim() === '')) return null;
      const owner = metadata.syncOwnerUserId ?? null;
      if (owner !== null) requireIntentOwner(owner);
      const id = randomUUID();
      let { pendingDeletedNoteIntents: deletions, pendingUpsertNoteIntents: upserts } = state;
      if (intentOfNote(deletions, id)) {
        ({ source: deletions, destination: upserts } = movePendingNoteIntent(deletions, upserts, id, owner));
      } else {
        upserts = enqueuePendingNoteIntent(upserts, id, owner);
      }
      const note: ScratchpadNote = { id, timestamp: nextLocalTimestamp(), content, contentType, metadata, sortOrder: state.notes.length };
      const notes = [note, ...state.notes];
      indexed = carryAdded(index(), notes, note);
      commit({ notes, pendingDeletedNoteIntents: deletions, pendingUpsertNoteIntents: upserts });
      return note;
    },

    addClipboardSnapshotAsNote(snapshot: ClipboardSnapshot, userId?: string | null): ScratchpadNote | null {
      const duplicate = visible(userId).some((note) => note.content === snapshot.content && note.contentType === snapshot.contentType);
      if (duplicate) return null;
      const metadata: ClipboardMetadata = { ...snapshot.metadata };
      if (typeof userId === 'string' && userId !== '') metadata.syncOwnerUserId = userId;
      else delete metadata.syncOwnerUserId;
      return store.addNote(snapshot.content, snapshot.contentType, metadata);
    },

    updateNote(id: string, content: string, ownerUserId?: string): void {
      if (content.trim() === '') return;
      const note = find(id);
      const owner = ownerOf(note);
      const refused = note === undefined || note.content === content || (owner !== undefined && owner !== ownerUserId);
      if (refused) {
        commit({}, true);
        return;
      }
      const metadata = ownerUserId === undefined ? note.metadata : { ...note.metadata, syncOwnerUserId: ownerUserId };
      const updated: ScratchpadNote = { ...note, content, ...(metadata === undefined ? {} : { metadata }) };
      commit(
        {
          notes: state.notes.map((entry) => (entry === note ? updated : entry)),
          pendingUpsertNoteIntents: withUpsert(state.pendingUpsertNoteIntents, id, ownerUserId ?? owner ?? null),
        },
        true,
      );
    },

    deleteNote(id: string, deleteOptions: DeleteNoteOptions = {}): void {
      const note = find(id);
      if (note === undefined) {
        commit({}, true);
        return;
      }
      const owner = ownerOf(note);
      if (deleteOptions.suppressSyncDeletion === true) {
        const syncUser = deleteOptions.syncUserId;
        if (owner !== syncUser) {
          commit({}, true);
          return;
        }
        commit(
          {
            notes: state.notes.filter((entry) => entry !== note),
            pendingDeletedNoteIntents: clearOwnedPendingNoteIntent(state.pendingDeletedNoteIntents, id, syncUser).intents,
            pendingUpsertNoteIntents: clearOwnedPendingNoteIntent(state.pendingUpsertNoteIntents, id, syncUser).intents,
          },
          true,
        );
        return;
      }
      if (deleteOptions.syncUserId !== undefined && !canAccessNoteForUser(owner, deleteOptions.syncUserId)) {
        commit({}, true);
        return;
      }
      assertNoConflict(id);
      const notes = state.notes.filter((entry) => entry !== note);
      if (intentOfNote(state.pendingDeletedNoteIntents, id)) {
        commit({ notes }, true);
        return;
      }
      const moved = movePendingNoteIntent(state.pendingUpsertNoteIntents, state.pendingDeletedNoteIntents, id, owner ?? null, note.metadata?.cloudUpdatedAt ?? null);
      commit({ notes, pendingUpsertNoteIntents: moved.source, pendingDeletedNoteIntents: moved.destination }, true);
    },

    /**
     * Local deletions of many notes as one update: the notes with these ids,
     * in held order, each by the rules of `deleteNote`. Held order is the
     * order change detection reports removals in, so the sync calls and the
     * pending deletions come out as from one `deleteNote` after another in
     * that order. A failing note ends the batch with the notes before it
     * deleted.
     */
    deleteNotes(ids: readonly string[], syncUserId?: string | null): void {
      // One pass over the notes, the least work per note: in a bulk delete
      // of thousands this loop is part of the user's turn.
      const { notes: held, pendingUpsertNoteIntents: heldUpserts, pendingDeletedNoteIntents: heldDeletions } = state;
      const wanted = new Set(ids);
      const upserts = heldUpserts.length === 0 ? null : new Map(heldUpserts.map((intent) => [intent.noteId, intent]));
      const alreadyDeleted = heldDeletions.length === 0 ? null : new Set(heldDeletions.map((intent) => intent.noteId));
      const kept: ScratchpadNote[] = [];
      const deletions: PendingNoteSyncIntent[] = [];
      const movedUpserts = new Set<string>();
      let at = 0;
      try {
        for (; at < held.length; at++) {
          const note = held[at]!;
          const { id } = note;
          if (!wanted.has(id) || (syncUserId !== undefined && !canAccessNoteForUser(ownerOf(note), syncUserId))) {
            kept.push(note);
            continue;
          }
          const upsert = upserts?.get(id);
          if (alreadyDeleted?.has(id) === true) {
            if (upsert !== undefined) throw new Error(conflictingIntentsMessage(id));
          } else {
            deletions.push(newPendingNoteIntent(id, upsert?.ownerUserId ?? ownerOf(note) ?? null, note.metadata?.cloudUpdatedAt ?? null));
            if (upsert !== undefined) movedUpserts.add(id);
          }
        }
      } finally {
        // What came before a failing note is deleted; it and the rest stay.
        for (; at < held.length; at++) kept.push(held[at]!);
        if (kept.length === held.length) {
          commit({}, true);
        } else if (deletions.length === 0) {
          commit({ notes: kept }, true);
        } else {
          commit(
            {
              notes: kept,
              pendingUpsertNoteIntents: movedUpserts.size === 0 ? heldUpserts : heldUpserts.filter((intent) => !movedUpserts.has(intent.noteId)),
              pendingDeletedNoteIntents: heldDeletions.concat(deletions),
            },
            true,
          );
        }
      }
    },

    reorderNotes(orderedIds: readonly string[], userId?: string | null): void {
      const target = visible(userId);
      const { notes: renumbered, changedIds } = applyNoteOrder(target, orderedIds);
      if (changedIds.length === 0) {
        commit({}, true);
        return;
      }
      const replacements = new Map(renumbered.map((note) => [note.id, note]));
      const changed = new Set(changedIds);
      const notes = state.notes.map((note) => (changed.has(note.id) ? replacements.get(note.id)! : note));
      const pending = new Set(state.pendingUpsertNoteIntents.map((intent) => intent.noteId));
      const added = changedIds
        .filter((id) => !pending.has(id))
        .flatMap((id) => enqueuePendingNoteIntent([], id, ownerOf(replacements.get(id)) ?? null));
      const upserts = added.length === 0 ? state.pendingUpsertNoteIntents : [...state.pendingUpsertNoteIntents, ...added];
      commit({ notes, pendingUpsertNoteIntents: upserts }, true);
    },

    applyCloudNote(cloudNote: CloudNote, syncUserId: string, mergeOptions: MergeCloudNoteOptions = {}): boolean {
      if (!UUID_FORM.test(cloudNote.id)) {
        logger.warn(`[SCRATCHPAD_STORE] Skipping a cloud note whose id is not a UUID`);
        return false;
      }
      const local = find(cloudNote.id);
      if (local !== undefined && ownerOf(local) !== undefined && ownerOf(local) !== syncUserId) return false;
      if (
        hasPendingNoteIntentForUser(state.pendingDeletedNoteIntents, cloudNote.id, syncUserId) ||
        hasPendingNoteIntentForUser(state.pendingUpsertNoteIntents, cloudNote.id, syncUserId)
      ) {
        return false;
      }
      const held = index();
      const timestamps = { has: (timestamp: number) => held.timestamps.has(timestamp), largest: held.largestTimestamp };
      let merged = mergedCloudNote(local, cloudNote, mergeOptions, now(), timestamps);
      if (ownerOf(merged) === undefined) {
        merged = { ...merged, metadata: { ...merged.metadata, syncOwnerUserId: syncUserId } };
      } else if (ownerOf(merged) !== syncUserId) {
        throw new Error(belongsToAnotherSyncUserMessage(cloudNote.id));
      }
      if (merged === local) return false;
      const notes = notesToChange();
      if (local === undefined) {
        notes.push(merged);
        indexed = carryAdded(held, notes, merged);
      } else {
        notes[notes.indexOf(local)] = merged;
        indexed = carryReplaced(held, notes, merged);
      }
      commit({ notes }, notes === state.notes);
      return true;
    },

    claimPendingNoteIntent(id: string, syncUserId: string): PendingNoteIntentClaimOutcome {
      requireIntentOwner(syncUserId);
      assertNoConflict(id);
      const deletion = intentOfNote(state.pendingDeletedNoteIntents, id);
      if (deletion) {
        // Sync claims every deletion it sends; one already owned must not cost a copy of a long list.
        if (deletion.ownerUserId !== null) return deletion.ownerUserId === syncUserId ? 'already-owned' : 'owned-by-another-user';
        const result = claimIntentInList(state.pendingDeletedNoteIntents, id, syncUserId);
        if (result.outcome === 'claimed') commit({ pendingDeletedNoteIntents: result.intents });
        return result.outcome;
      }
      const upsert = intentOfNote(state.pendingUpsertNoteIntents, id);
      if (!upsert) return 'not-pending';
      if (upsert.ownerUserId !== null && upsert.ownerUserId !== syncUserId) return 'owned-by-another-user';
      const note = find(id);
      let notes = state.notes;
      if (note !== undefined && ownerOf(note) === undefined) {
        notes = notes.map((entry) => (entry === note ? { ...note, metadata: { ...note.metadata, syncOwnerUserId: syncUserId } } : entry));
      } else if (note !== undefined && ownerOf(note) !== syncUserId) {
        throw new Error(belongsToAnotherSyncUserMessage(id));
      }
      const claimed = upsert.ownerUserId === null;
      commit({ notes, pendingUpsertNoteIntents: claimed ? claimIntentInList(state.pendingUpsertNoteIntents, id, syncUserId).intents : state.pendingUpsertNoteIntents });
      return claimed ? 'claimed' : 'already-owned';
    },

    claimPendingNoteIntents(syncUserId: string): number {
      requireIntentOwner(syncUserId);
      const deletedIds = new Set(state.pendingDeletedNoteIntents.map((intent) => intent.noteId));
      const conflict = state.pendingUpsertNoteIntents.find((intent) => deletedIds.has(intent.noteId));
      if (conflict !== undefined) throw new Error(conflictingIntentsMessage(conflict.noteId));
      const deletions = claimAnonymousPendingNoteIntents(state.pendingDeletedNoteIntents, syncUserId);
      const upserts = claimAnonymousPendingNoteIntents(state.pendingUpsertNoteIntents, syncUserId);
      const notes = claimUnownedNoteSyncOwners(state.notes, syncUserId);
      for (const intent of upserts.intents) {
        if (intent.ownerUserId !== syncUserId) continue;
        const owner = ownerOf(notes.find((note) => note.id === intent.noteId));
        if (owner !== undefined && owner !== syncUserId) throw new Error(belongsToAnotherSyncUserMessage(intent.noteId));
      }
      const claimedCount = deletions.claimedCount + upserts.claimedCount;
      if (claimedCount > 0 || notes !== state.notes) {
        commit({
          notes,
          pendingDeletedNoteIntents: deletions.claimedCount > 0 ? deletions.intents : state.pendingDeletedNoteIntents,
          pendingUpsertNoteIntents: upserts.claimedCount > 0 ? upserts.intents : state.pendingUpsertNoteIntents,
        });
      }
      return claimedCount;
    },

    clearPendingDeletedNote(id: string, syncUserId: string): boolean {
      const result = clearOwnedPendingNoteIntent(state.pendingDeletedNoteIntents, id, syncUserId);
      if (result.cleared) commit({ pendingDeletedNoteIntents: result.intents });
      return result.cleared;
    },

    clearPendingUpsertNote(id: string, syncedContent: string, syncUserId: string, cloudUpdatedAt: string): boolean {
      requireIntentOwner(syncUserId);
      const note = find(id);
      const matches =
        note !== undefined &&
        cloudUpdatedAt !== '' &&
        hasPendingNoteIntentForUser(state.pendingUpsertNoteIntents, id, syncUserId) &&
        serializeScratchpadNoteSyncContent(note) === syncedContent;
      if (!matches) {
        commit({}, true);
        return false;
      }
      const updated: ScratchpadNote = { ...note, metadata: { ...note.metadata, cloudUpdatedAt } };
      commit(
        {
          notes: state.notes.map((entry) => (entry === note ? updated : entry)),
          pendingUpsertNoteIntents: clearOwnedPendingNoteIntent(state.pendingUpsertNoteIntents, id, syncUserId).intents,
        },
        true,
      );
      return true;
    },

    advancePendingDeletedNoteFence(id: string, cloudUpdatedAt: string, syncUserId: string): boolean {
      if (cloudUpdatedAt === '') throw new Error('Pending Note delete fence must not be empty');
      const result = setOwnedPendingNoteIntentFence(state.pendingDeletedNoteIntents, id, syncUserId, cloudUpdatedAt);
      commit(result.applied ? { pendingDeletedNoteIntents: result.intents } : {}, true);
      return result.applied;
    },

    hasAnyPendingDeletedNote: (id: string) => intentOfNote(state.pendingDeletedNoteIntents, id) !== undefined,
    /** `hasAnyPendingDeletedNote` as the intents are now, however they change later. */
    pendingDeletionCheck(): (id: string) => boolean {
      const deletions = state.pendingDeletedNoteIntents;
      return (id) => intentOfNote(deletions, id) !== undefined;
    },
    hasPendingDeletedNote: (id: string, syncUserId: string) => hasPendingNoteIntentForUser(state.pendingDeletedNoteIntents, id, syncUserId),
    hasPendingUpsertNote: (id: string, syncUserId: string) => hasPendingNoteIntentForUser(state.pendingUpsertNoteIntents, id, syncUserId),
    isPendingUpsertCurrent(id: string, syncedContent: string, syncUserId: string): boolean {
      const note = find(id);
      return (
        note !== undefined &&
        ownerOf(note) === syncUserId &&
        hasPendingNoteIntentForUser(state.pendingUpsertNoteIntents, id, syncUserId) &&
        serializeScratchpadNoteSyncContent(note) === syncedContent
      );
    },
    getNoteById(id: string, userId?: string | null): ScratchpadNote | undefined {
      const note = find(id);
      if (note === undefined || userId === undefined) return note;
      return canAccessNoteForUser(ownerOf(note), userId) ? note : undefined;
    },
    getNotesForSync(syncUserId: string): ScratchpadNote[] {
      requireIntentOwner(syncUserId);
      return visible(syncUserId);
    },
    getVisibleNotesForUser: (userId: string | null) => visible(userId),
    getSortedNotes(userId?: string | null): ScratchpadNote[] {
      // One update is read in display order by the drawing, the selection prune and the input routing.
      if (sorted === null || sorted.notes !== state.notes || sorted.userId !== userId) {
        sorted = { notes: state.notes, userId, inOrder: sortNotesForDisplay(visible(userId)) };
      }
      return sorted.inOrder.slice();
    },
    getPendingDeletedNoteIds: (syncUserId: string) => getPendingNoteIdsForUser(state.pendingDeletedNoteIntents, syncUserId),
    getPendingDeletedNoteFence(id: string, syncUserId: string): string | null | undefined {
      const intent = getPendingNoteIntentForUser(state.pendingDeletedNoteIntents, id, syncUserId);
      return intent === undefined ? undefined : (intent.expectedCloudUpdatedAt ?? null);
    },
    getPendingUpsertNoteIds: (syncUserId: string) => getPendingNoteIdsForUser(state.pendingUpsertNoteIntents, syncUserId),

    flush: () => barrier.flush(),
    retryFailedWrites: () => barrier.retryFailedWrites(),
    /** Whether the note is in the file, or on its way there while saves succeed. */
    isNoteSaved: (note: ScratchpadNote): boolean => savedNotes.isSaved(note),
    /** Called each time saves start or stop failing. */
    onSaveStatus: (listener: (failing: boolean) => void): (() => void) => barrier.onSaveStatus(listener),
    hydrationFailure: barrier.hydrationFailure,
  };

  /** Loads once; on failure the store stays empty and unloaded, and nothing is written. */
  const load = async () => {
    try {
      const text = await barrier.storage.getItem(storageKey);
      if (text !== null) {
        const stored = parseStoredJson(text, storageKey);
        const envelope = typeof stored === 'object' && stored !== null && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
        if (typeof envelope.version === 'number' && envelope.version !== 0) {
          throw new Error(`Scratchpad persisted state has unknown version ${envelope.version}`);
        }
        state = mergeScratchpadPersistedState(envelope.state, state);
      }
      savedNotes.stored(state.notes);
    } catch (error) {
      reportScratchpadHydrationError(barrier, logger, error);
      return;
    }
    hydrated = true;
    for (const listener of hydrationListeners) listener(state);
  };
  const loaded = load();

  return Object.assign(store, {
    /** Settles when loading ended, loaded or failed; never rejects. */
    loaded,
  });
}

export type NotesStore = ReturnType<typeof createNotesStore>;
