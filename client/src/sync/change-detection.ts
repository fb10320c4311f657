// Local edits of notes and prompts become sync manager calls here, and only
// here: the stores just change state and record what is pending. Each changed
// item is judged from its previous and new record; changes that came from the
// cloud, or touched nothing that is synchronised, send nothing.
//
// A small update is judged and handed on inside the store update that made
// it. A large one (a bulk delete of thousands of notes) is handed on a slice
// per later turn of the event loop, judged against what the update held, so
// the user's turn ends with the store's own work. Waiting ids keep their place
// ahead of anything detected later, and the sync manager has them all started
// before its intent changes or it shuts down: the calls it sees, and their
// order, are those of handing everything on at once.
import { SYNCED_ITEM_TYPES, type SyncedItemType } from '@snipdock/supabase';
import { afterPause } from '../lib/next-turn';
import type { Logger } from '../logger';
import type { PromptEntry } from '../prompts/types';
import type { ScratchpadNote } from '../scratchpad/types';

export type SyncAction = 'create' | 'update' | 'delete' | 'none';

export interface SyncTransition {
  readonly action: SyncAction;
  readonly itemType: SyncedItemType;
  readonly itemId: string;
  readonly reason: string;
}

/** Ids whose record object changed or appeared, in the new order, then ids that are gone, in the old order. */
export function getChangedIds<T>(currentMap: ReadonlyMap<string, T>, previousMap: ReadonlyMap<string, T>): Set<string> {
  const changed = new Set<string>();
  for (const [id, record] of currentMap) if (previousMap.get(id) !== record) changed.add(id);
  for (const id of previousMap.keys()) if (!currentMap.has(id)) changed.add(id);
  return changed;
}

interface SyncedRecord {
  readonly id: string;
  readonly metadata?: { readonly isSynced?: boolean; readonly cloudUpdatedAt?: string };
}

function cameFromCloud(previous: SyncedRecord, current: SyncedRecord): boolean {
  const cloudUpdatedAt = current.metadata?.cloudUpdatedAt;
  return current.metadata?.isSynced === true && cloudUpdatedAt !== undefined && cloudUpdatedAt !== previous.metadata?.cloudUpdatedAt;
}

interface TransitionWords {
  readonly itemType: SyncedItemType;
  readonly noun: string;
  readonly created: string;
  readonly deleted: string;
  readonly remote: string;
  readonly changed: string;
  readonly unchanged: string;
}

function resolveTransition<T extends SyncedRecord>(
  previous: T | undefined,
  current: T | undefined,
  differs: (a: T, b: T) => boolean,
  words: TransitionWords,
): SyncTransition {
  const itemId = current?.id ?? previous?.id ?? '';
  const verdict = (action: SyncAction, reason: string): SyncTransition => ({ action, itemType: words.itemType, itemId, reason });
  if (previous === undefined && current === undefined) return verdict('none', 'both states undefined');
  if (previous === undefined) {
    return current!.metadata?.isSynced === true ? verdict('none', `new ${words.noun} already synced (from remote)`) : verdict('create', words.created);
  }
  if (current === undefined) return verdict('delete', words.deleted);
  if (cameFromCloud(previous, current)) return verdict('none', words.remote);
  if (differs(previous, current)) return verdict('update', words.changed);
  return verdict('none', words.unchanged);
}

export function resolveScratchpadNoteTransition(previous: ScratchpadNote | undefined, current: ScratchpadNote | undefined): SyncTransition {
  return resolveTransition(
    previous,
    current,
    (a, b) => a.content !== b.content || a.contentType !== b.contentType || a.sortOrder !== b.sortOrder,
    {
      itemType: SYNCED_ITEM_TYPES.SCRATCHPAD_NOTE,
      noun: 'note',
      created: 'new scratchpad note created locally',
      deleted: 'scratchpad note deleted',
      remote: 'remote scratchpad note update already applied locally',
      changed: 'scratchpad note content changed',
      unchanged: 'no meaningful change to scratchpad note',
    },
  );
}

export function resolvePromptTransition(previous: PromptEntry | undefined, current: PromptEntry | undefined): SyncTransition {
  return resolveTransition(
    previous,
    current,
    (a, b) => a.description !== b.description || a.content !== b.content || a.sortOrder !== b.sortOrder,
    {
      itemType: SYNCED_ITEM_TYPES.AI_PROMPT,
      noun: 'prompt',
      created: 'new prompt created locally',
      deleted: 'prompt deleted',
      remote: 'remote prompt update already applied locally',
      changed: 'prompt content changed',
      unchanged: 'no meaningful change to prompt',
    },
  );
}

function byId<T extends { readonly id: string }>(records: readonly T[]): Map<string, T> {
  const map = new Map<string, T>();
  for (const record of records) map.set(record.id, record);
  return map;
}

export const isValidTransition = (transition: SyncTransition): boolean => transition.action !== 'none';

export interface ChangeDetectionDeps {
  readonly sync: {
    syncScratchpadNote(note: ScratchpadNote): Promise<void>;
    syncPrompt(prompt: PromptEntry): Promise<void>;
    deleteSyncedItem(id: string, itemType: SyncedItemType): Promise<void>;
  };
  hasAnyPendingDeletedNote(id: string): boolean;
  /**
   * The same question, answered as the store holds its intents now, for ids
   * judged in a later turn; a live read of `hasAnyPendingDeletedNote` when absent.
   */
  pendingDeletionCheck?(): (id: string) => boolean;
  signedInUserId(): string | null;
  readonly logger: Pick<Logger, 'debug' | 'error'>;
  /** Runs a slice of waiting items in a later turn; a short timer by default. */
  readonly later?: (slice: () => void) => void;
  /** Items handed on per turn; the rest of a larger update waits. */
  readonly sliceSize?: number;
}

/** Sync calls one turn starts: a few milliseconds of the page's loop, with their promise chains. */
export const DETECTED_ITEMS_PER_TURN = 250;
// A zero timer would often run the first slice straight after the frame that
// follows the user's turn, one long stretch with no task between; a pause
// lets input and the page's other tasks in before each slice.
const SLICE_PAUSE_MS = 8;

export function createChangeDetection(deps: ChangeDetectionDeps) {
  const log = deps.logger;
  const later = deps.later ?? ((slice: () => void) => afterPause(slice, SLICE_PAUSE_MS));
  const sliceSize = deps.sliceSize ?? DETECTED_ITEMS_PER_TURN;

  function dispatch<T>(transition: SyncTransition, current: T | undefined, noun: 'Note' | 'Prompt', write: (record: T) => Promise<void>): void {
    if (!isValidTransition(transition)) {
      log.debug(`[APP_SUBSCRIPTIONS] ${transition.reason} (${transition.itemId})`);
      return;
    }
    log.debug(`[APP_SUBSCRIPTIONS] ${noun} ${transition.action} (${transition.itemId}): ${transition.reason}`);
    const isDelete = transition.action === 'delete';
    const call = isDelete ? deps.sync.deleteSyncedItem(transition.itemId, transition.itemType) : write(current!);
    call.catch((error: unknown) => log.error(`[APP_SUBSCRIPTIONS] ${noun} sync ${isDelete ? 'delete' : 'write'} failed:`, error));
  }

  function handleNoteTransition(previous: ScratchpadNote | undefined, current: ScratchpadNote | undefined): void {
    dispatch(resolveScratchpadNoteTransition(previous, current), current, 'Note', (note) => deps.sync.syncScratchpadNote(note));
  }

  // A prompt judged in a later turn is judged by the account read when its update was detected.
  function handlePromptTransition(previous: PromptEntry | undefined, current: PromptEntry | undefined, signedIn = deps.signedInUserId()): void {
    if ((current ?? previous)?.metadata?.syncOwnerUserId !== (signedIn ?? '')) return;
    dispatch(resolvePromptTransition(previous, current), current, 'Prompt', (prompt) => deps.sync.syncPrompt(prompt));
  }

  // The changed ids of each update not yet handed on, oldest update first.
  // An id is judged when its turn comes, against what the update held: its
  // two lists, and the pending deletions and account read when it was detected.
  interface Detected {
    readonly ids: IterableIterator<string>;
    left: number;
    readonly handOn: (id: string) => void;
  }
  // An update known to be large before its ids are found (more notes gone
  // than a slice holds) finds them in its first slice, from the same lists.
  interface Pending {
    readonly find: () => Detected;
    found?: Detected;
  }
  const found = (update: Pending) => (update.found ??= update.find());
  const waiting: Pending[] = [];
  let sliceScheduled = false;
  // Above zero while an id is handed on: a store update its call makes is
  // handled at once, inside the outer one, as it always was.
  let handingOn = 0;

  function handOnWaiting(limit: number): void {
    while (waiting.length > 0 && limit > 0) {
      const update = found(waiting[0]!);
      while (update.left > 0 && limit > 0) {
        const id = update.ids.next().value as string;
        update.left -= 1;
        limit -= 1;
        handingOn += 1;
        try {
          update.handOn(id);
        } finally {
          handingOn -= 1;
        }
      }
      if (update.left === 0) waiting.shift();
    }
    if (waiting.length > 0) scheduleSlice();
  }

  function scheduleSlice(): void {
    if (sliceScheduled) return;
    sliceScheduled = true;
    later(() => {
      sliceScheduled = false;
      handOnWaiting(sliceSize);
    });
  }

  function detected(find: () => Detected, knownLarge: boolean): void {
    if (handingOn > 0) {
      handOnNow(find());
      return;
    }
    const update: Pending = knownLarge ? { find } : { find, found: find() };
    if (update.found?.left === 0) return;
    waiting.push(update);
    // Updates waiting from before go first. A large update starts none of its
    // calls in this turn: the user's turn ends with the store's own work.
    if (waiting.length > 1) return;
    if (update.found !== undefined && update.found.left <= sliceSize) handOnWaiting(sliceSize);
    else scheduleSlice();
  }

  function handOnNow(update: Detected): void {
    for (const id of update.ids) update.handOn(id);
    update.left = 0;
  }

  const changes = <T extends { readonly id: string }>(records: readonly T[], previousRecords: readonly T[], handOn: (id: string, previous: T | undefined, current: T | undefined) => void) => (): Detected => {
    const currentMap = byId(records);
    const previousMap = byId(previousRecords);
    const ids = getChangedIds(currentMap, previousMap);
    return { ids: ids.values(), left: ids.size, handOn: (id) => handOn(id, previousMap.get(id), currentMap.get(id)) };
  };
  const knownLarge = (records: readonly unknown[], previousRecords: readonly unknown[]) => previousRecords.length - records.length > sliceSize;

  function onNotesChanged(notes: readonly ScratchpadNote[], previousNotes: readonly ScratchpadNote[]): void {
    const wasPendingDeletion = deps.pendingDeletionCheck?.() ?? deps.hasAnyPendingDeletedNote;
    const find = changes(notes, previousNotes, (id, previous, current) => {
      if (previous !== undefined && current === undefined && !wasPendingDeletion(id)) {
        log.debug(`[APP_SUBSCRIPTIONS] Remote Note deletion already applied locally (${id})`);
        return;
      }
      handleNoteTransition(previous, current);
    });
    detected(find, knownLarge(notes, previousNotes));
  }

  function onPromptsChanged(prompts: readonly PromptEntry[], previousPrompts: readonly PromptEntry[]): void {
    const signedIn = deps.signedInUserId();
    const find = changes(prompts, previousPrompts, (_id, previous, current) => handlePromptTransition(previous, current, signedIn));
    detected(find, knownLarge(prompts, previousPrompts));
  }

  /** Hands every waiting id on now, in order: before sync changes its intent, shuts down, or detection stops. */
  function startWaitingCalls(): void {
    if (handingOn > 0) return;
    handOnWaiting(Number.POSITIVE_INFINITY);
  }

  return {
    handleNoteTransition,
    handlePromptTransition,
    onNotesChanged,
    onPromptsChanged,
    startWaitingCalls,
    /** How many judged items wait for a later turn. */
    waitingCount: () => waiting.reduce((sum, update) => sum + found(update).left, 0),
  };
}
