// Local edits of notes and prompts become sync manager calls here, and only
// here: the stores just change state and record what is pending. Each changed
// item is judged from its previous and new record; changes that came from the
// cloud, or touched nothing that is synchronised, send nothing.
import { SYNCED_ITEM_TYPES, type SyncedItemType } from '@snipdock/supabase';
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

export const isValidTransition = (transition: SyncTransition): boolean => transition.action !== 'none';

export interface ChangeDetectionDeps {
  readonly sync: {
    syncScratchpadNote(note: ScratchpadNote): Promise<void>;
    syncPrompt(prompt: PromptEntry): Promise<void>;
    deleteSyncedItem(id: string, itemType: SyncedItemType): Promise<void>;
  };
  hasAnyPendingDeletedNote(id: string): boolean;
  signedInUserId(): string | null;
  readonly logger: Pick<Logger, 'debug' | 'error'>;
}

export function createChangeDetection(deps: ChangeDetectionDeps) {
  const log = deps.logger;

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

  function handlePromptTransition(previous: PromptEntry | undefined, current: PromptEntry | undefined): void {
    const record = current ?? previous;
    if (record?.metadata?.syncOwnerUserId !== (deps.signedInUserId() ?? '')) return;
    dispatch(resolvePromptTransition(previous, current), current, 'Prompt', (prompt) => deps.sync.syncPrompt(prompt));
  }

  function onNotesChanged(notes: readonly ScratchpadNote[], previousNotes: readonly ScratchpadNote[]): void {
    const currentMap = new Map(notes.map((note) => [note.id, note]));
    const previousMap = new Map(previousNotes.map((note) => [note.id, note]));
    for (const id of getChangedIds(currentMap, previousMap)) {
      const previous = previousMap.get(id);
      const current = currentMap.get(id);
      if (previous !== undefined && current === undefined && !deps.hasAnyPendingDeletedNote(id)) {
        log.debug(`[APP_SUBSCRIPTIONS] Remote Note deletion already applied locally (${id})`);
        continue;
      }
      handleNoteTransition(previous, current);
    }
  }

  function onPromptsChanged(prompts: readonly PromptEntry[], previousPrompts: readonly PromptEntry[]): void {
    const currentMap = new Map(prompts.map((prompt) => [prompt.id, prompt]));
    const previousMap = new Map(previousPrompts.map((prompt) => [prompt.id, prompt]));
    for (const id of getChangedIds(currentMap, previousMap)) handlePromptTransition(previousMap.get(id), currentMap.get(id));
  }

  return { handleNoteTransition, handlePromptTransition, onNotesChanged, onPromptsChanged };
}
