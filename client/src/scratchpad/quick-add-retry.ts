// Notes whose save did not become durable and that the user must be offered to
// save again. The list follows the notes: an entry whose note is gone, or whose
// note now belongs to someone else, is dropped whenever the list is read.
import { getScratchpadStore } from './store';
import type { ScratchpadNote } from './types';

export interface PendingPersistenceRetry {
  readonly noteId: string;
  readonly userId: string | null;
}

/** Finds a note by id whatever its owner. */
export type NoteLookup = (noteId: string) => ScratchpadNote | undefined;

const ownerOf = (note: ScratchpadNote): string | null => note.metadata?.syncOwnerUserId ?? null;

function reconcile(list: readonly PendingPersistenceRetry[], lookup: NoteLookup): PendingPersistenceRetry[] {
  const kept: PendingPersistenceRetry[] = [];
  for (const entry of list) {
    const note = lookup(entry.noteId);
    if (note === undefined) continue;
    const owner = ownerOf(note);
    if (owner === null || owner === entry.userId) kept.push(entry);
    // Signing in claimed the note: the retry goes with it to its owner.
    else if (entry.userId === null) kept.push({ noteId: entry.noteId, userId: owner });
  }
  return kept;
}

export function findPendingPersistenceRetry(
  list: readonly PendingPersistenceRetry[],
  userId: string | null,
  lookup: NoteLookup,
): { list: PendingPersistenceRetry[]; retry: PendingPersistenceRetry | undefined } {
  const reconciled = reconcile(list, lookup);
  const retry = reconciled.find((entry) => {
    const note = lookup(entry.noteId);
    if (note === undefined) return false;
    return entry.userId === userId || (entry.userId === null && ownerOf(note) === null);
  });
  return { list: reconciled, retry };
}

export function enqueuePendingPersistenceRetry(
  list: readonly PendingPersistenceRetry[],
  noteId: string,
  userId: string | null,
  lookup: NoteLookup,
): PendingPersistenceRetry[] {
  const note = lookup(noteId);
  if (note === undefined) return [...list];
  const reconciled = reconcile(list, lookup);
  const owner = ownerOf(note);
  if (owner !== null && userId !== null && owner !== userId) return reconciled;
  const entryUser = owner ?? userId;
  const present = reconciled.some((entry) => entry.noteId === noteId && (owner === null || entry.userId === entryUser));
  if (present) return reconciled;
  return [...reconciled, { noteId, userId: entryUser }];
}

let pendingRetries: PendingPersistenceRetry[] = [];

const lookupAnyOwner: NoteLookup = (noteId) => getScratchpadStore().getNoteById(noteId);

const queuedListeners = new Set<() => void>();

/** Adds the note to the page's retry list, for the quick add box to offer. */
export function queueScratchpadPersistenceRetry(noteId: string, userId: string | null): void {
  pendingRetries = enqueuePendingPersistenceRetry(pendingRetries, noteId, userId, lookupAnyOwner);
  for (const listener of queuedListeners) listener();
}

export function getPendingPersistenceRetries(): readonly PendingPersistenceRetry[] {
  return pendingRetries;
}

export function setPendingPersistenceRetries(list: readonly PendingPersistenceRetry[]): void {
  pendingRetries = [...list];
}

/** The quick add box draws itself again after every queued retry. */
export function onPendingPersistenceRetryQueued(listener: () => void): () => void {
  queuedListeners.add(listener);
  return () => void queuedListeners.delete(listener);
}
