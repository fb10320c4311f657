// Pure functions over one list of pending note intents. Every function returns
// a new list (or the same one when nothing changes, where said) and never
// touches its input.
import type { PendingNoteSyncIntent } from './types';

export type PendingNoteIntentClaimOutcome = 'claimed' | 'already-owned' | 'owned-by-another-user' | 'not-pending';

export interface PendingNoteIntentClaimResult {
  readonly intents: PendingNoteSyncIntent[];
  readonly outcome: PendingNoteIntentClaimOutcome;
}
export interface PendingNoteIntentClearResult {
  readonly intents: PendingNoteSyncIntent[];
  readonly cleared: boolean;
}
export interface PendingNoteIntentFenceResult {
  readonly intents: PendingNoteSyncIntent[];
  readonly applied: boolean;
}
export interface PendingNoteIntentBulkClaimResult {
  readonly intents: PendingNoteSyncIntent[];
  readonly claimedCount: number;
}

export const EMPTY_OWNER_MESSAGE = 'Pending Note intent owner user ID must not be empty';

export function conflictingIntentsMessage(noteId: string): string {
  return `Note ${noteId} has conflicting pending upsert and delete intents`;
}

export function requireIntentOwner(userId: string): string {
  if (userId === '') throw new Error(EMPTY_OWNER_MESSAGE);
  return userId;
}

export function canAccessNoteForUser(owner: string | undefined, userId: string | null): boolean {
  return owner === undefined || owner === userId;
}

type Intents = readonly PendingNoteSyncIntent[];

// Lists of pending intents are replaced, not changed, so an index made for one
// list stays right for as long as anybody holds it; one that grew anyway is
// indexed again.
const SEARCHED_LIST_LENGTH = 16;
const intentIndexes = new WeakMap<Intents, { readonly length: number; readonly byNote: Map<string, PendingNoteSyncIntent> }>();

/** The intent of a note in one list of pending intents: the first one, as a search of the list finds. */
export function intentOfNote(intents: Intents, noteId: string): PendingNoteSyncIntent | undefined {
  // A short list is searched faster than indexed, and most lists are short.
  if (intents.length <= SEARCHED_LIST_LENGTH) return intents.find((intent) => intent.noteId === noteId);
  let index = intentIndexes.get(intents);
  if (index === undefined || index.length !== intents.length) {
    const byNote = new Map<string, PendingNoteSyncIntent>();
    for (const intent of intents) if (!byNote.has(intent.noteId)) byNote.set(intent.noteId, intent);
    index = { length: intents.length, byNote };
    intentIndexes.set(intents, index);
  }
  return index.byNote.get(noteId);
}

const intentFor = intentOfNote;

function makeIntent(noteId: string, owner: string | null, fence?: string | null): PendingNoteSyncIntent {
  return fence === undefined ? { noteId, ownerUserId: owner } : { noteId, ownerUserId: owner, expectedCloudUpdatedAt: fence };
}

/** One new intent, its owner checked as an enqueued one's is. */
export function newPendingNoteIntent(noteId: string, owner: string | null, fence?: string | null): PendingNoteSyncIntent {
  if (owner !== null) requireIntentOwner(owner);
  return makeIntent(noteId, owner, fence);
}

export function enqueuePendingNoteIntent(intents: Intents, noteId: string, owner: string | null = null, fence?: string | null): PendingNoteSyncIntent[] {
  const intent = newPendingNoteIntent(noteId, owner, fence);
  if (intentFor(intents, noteId) !== undefined) return [...intents];
  return [...intents, intent];
}

export function movePendingNoteIntent(
  source: Intents,
  destination: Intents,
  noteId: string,
  fallbackOwner: string | null = null,
  fence?: string | null,
): { source: PendingNoteSyncIntent[]; destination: PendingNoteSyncIntent[] } {
  const from = intentFor(source, noteId);
  const inDestination = intentFor(destination, noteId) !== undefined;
  if (from !== undefined && inDestination) throw new Error(conflictingIntentsMessage(noteId));
  if (inDestination) return { source: [...source], destination: [...destination] };
  const owner = from?.ownerUserId ?? fallbackOwner;
  return {
    source: source.filter((intent) => intent.noteId !== noteId),
    destination: enqueuePendingNoteIntent(destination, noteId, owner, fence),
  };
}

export function claimPendingNoteIntent(intents: Intents, noteId: string, userId: string): PendingNoteIntentClaimResult {
  requireIntentOwner(userId);
  const intent = intentFor(intents, noteId);
  if (intent === undefined) return { intents: [...intents], outcome: 'not-pending' };
  if (intent.ownerUserId === userId) return { intents: [...intents], outcome: 'already-owned' };
  if (intent.ownerUserId !== null) return { intents: [...intents], outcome: 'owned-by-another-user' };
  return { intents: intents.map((entry) => (entry === intent ? { ...entry, ownerUserId: userId } : entry)), outcome: 'claimed' };
}

export function claimAnonymousPendingNoteIntents(intents: Intents, userId: string): PendingNoteIntentBulkClaimResult {
  requireIntentOwner(userId);
  let claimedCount = 0;
  const next = intents.map((intent) => {
    if (intent.ownerUserId !== null) return intent;
    claimedCount += 1;
    return { ...intent, ownerUserId: userId };
  });
  return { intents: next, claimedCount };
}

export function clearOwnedPendingNoteIntent(intents: Intents, noteId: string, userId: string): PendingNoteIntentClearResult {
  requireIntentOwner(userId);
  const next = intents.filter((intent) => !(intent.noteId === noteId && intent.ownerUserId === userId));
  return { intents: next, cleared: next.length !== intents.length };
}

export function getPendingNoteIdsForUser(intents: Intents, userId: string): string[] {
  requireIntentOwner(userId);
  return intents.filter((intent) => intent.ownerUserId === userId).map((intent) => intent.noteId);
}

export function getPendingNoteIntentForUser(intents: Intents, noteId: string, userId: string): PendingNoteSyncIntent | undefined {
  requireIntentOwner(userId);
  // A note has at most one intent in a list.
  const intent = intentFor(intents, noteId);
  return intent?.ownerUserId === userId ? intent : undefined;
}

export function hasPendingNoteIntentForUser(intents: Intents, noteId: string, userId: string): boolean {
  return getPendingNoteIntentForUser(intents, noteId, userId) !== undefined;
}

export function setOwnedPendingNoteIntentFence(intents: Intents, noteId: string, userId: string, fence: string): PendingNoteIntentFenceResult {
  requireIntentOwner(userId);
  const intent = getPendingNoteIntentForUser(intents, noteId, userId);
  if (intent === undefined) return { intents: [...intents], applied: false };
  return { intents: intents.map((entry) => (entry === intent ? { ...entry, expectedCloudUpdatedAt: fence } : entry)), applied: true };
}
