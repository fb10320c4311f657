// Rows that come back from the backend, whoever wrote them, and what they do
// to the local stores: a write of this device settles its own pending intent,
// a row of another device replaces the local copy unless a local intent that
// has not reached the backend yet must win for now.
import { SYNCED_ITEM_TYPES, parseSyncedItemType, type SyncedItem, type SyncedItemType } from '@snipdock/supabase';
import {
  serializePromptSyncContent,
  serializeScratchpadNoteSyncContent,
  validateSyncedPromptEntry,
  validateSyncedScratchpadNote,
  withoutOriginalImageData,
} from '../lib/sync-payload';
import { parseServerRevision, shouldMarkVersionApplied, type ApplyOutcome, type ServerRevision } from '../lib/server-revision';
import type { Logger } from '../logger';
import type { CloudNote } from '../scratchpad/types';
import type { CloudPrompt, PromptEntry } from '../prompts/types';
import type { SyncNotesStore, SyncPromptsStore } from './sync-stores';

export type NoteUpsertAcknowledgement = 'upsert-cleared' | 'delete-fence-advanced' | 'local-intent-changed';
export type RealtimeNoteDeleteAction = 'defer-behind-local-upsert' | 'preserve-local-delete' | 'apply-remote-delete';

export interface IncomingSyncDeps {
  notes(): SyncNotesStore;
  prompts(): SyncPromptsStore;
  canSyncPromptForUser(prompt: PromptEntry, userId: string): boolean;
  logger: Pick<Logger, 'debug' | 'info' | 'warn' | 'error'>;
  setSyncError(error: unknown): void;
  markLastSyncNow(): void;
  saveSyncStatus(): Promise<void>;
}

const NOTE = SYNCED_ITEM_TYPES.SCRATCHPAD_NOTE;
const PROMPT = SYNCED_ITEM_TYPES.AI_PROMPT;

export const cloudTimestampOf = (row: Pick<SyncedItem, 'updated_at' | 'created_at'>): string | null => row.updated_at ?? row.created_at ?? null;

/**
 * The newest commit applied per row on one channel, so that of two events of
 * one row the older one cannot overwrite what the newer one applied. An equal
 * commit may run again: it fetches the same current row.
 */
export class RealtimeEventWatermarks {
  readonly #applied = new Map<string, ServerRevision>();

  canApply(id: string, revision: ServerRevision): boolean {
    const seen = this.#applied.get(id);
    return seen === undefined || revision >= seen;
  }

  markApplied(id: string, revision: ServerRevision): void {
    const seen = this.#applied.get(id);
    if (seen === undefined || revision > seen) this.#applied.set(id, revision);
  }
}

/** A pending local upsert recreates the row, a pending fenced deletion settles itself; only otherwise does the remote deletion land. */
export function resolveRealtimeNoteDeleteAction(intents: { hasPendingDelete: boolean; hasPendingUpsert: boolean }): RealtimeNoteDeleteAction {
  if (intents.hasPendingUpsert) return 'defer-behind-local-upsert';
  if (intents.hasPendingDelete) return 'preserve-local-delete';
  return 'apply-remote-delete';
}

/** Holds the version of a row the backend acknowledged, and no local edit since. */
export function isAcknowledgedPrompt(sync: { readonly isSynced?: boolean; readonly cloudUpdatedAt?: string }): boolean {
  return sync.isSynced === true && typeof sync.cloudUpdatedAt === 'string' && sync.cloudUpdatedAt !== '';
}

export const unsupportedTypeLine = (row: Pick<SyncedItem, 'id' | 'type'>) => `[SYNC] Skipping cloud item ${row.id} of unsupported type ${String(row.type)}`;

/** A row this client cannot read: the run that met it skips it rather than stopping on it for good. */
export class InvalidSyncedRowError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'InvalidSyncedRowError';
  }
}

function readRowContent(row: SyncedItem): unknown {
  try {
    return JSON.parse(row.content);
  } catch {
    // The reader's own message quotes the text, which is the user's note.
    throw new InvalidSyncedRowError(`Cloud item ${row.id} content is not valid JSON`);
  }
}

export function createIncomingSync(deps: IncomingSyncDeps) {
  const log = deps.logger;

  function processScratchpadNote(row: SyncedItem, payload: unknown, userId: string, force: boolean): ApplyOutcome {
    const parsed = validateSyncedScratchpadNote(payload);
    if (!parsed.success) {
      log.warn(`[SYNC] Invalid scratchpad note schema: ${parsed.error}`);
      return 'rejected';
    }
    if (parsed.data.id !== row.id) {
      log.warn(`[SYNC] Rejecting scratchpad note row ${row.id} with mismatched payload id ${parsed.data.id}`);
      return 'rejected';
    }
    const notes = deps.notes();
    if (notes.hasPendingDeletedNote(row.id, userId) || notes.hasPendingUpsertNote(row.id, userId)) {
      log.debug(`[SYNC] Deferring scratchpad note ${row.id} behind local intent`);
      return 'deferred';
    }
    const cloudUpdatedAt = cloudTimestampOf(row) ?? undefined;
    const { metadata, ...rest } = parsed.data;
    const stripped = withoutOriginalImageData(metadata);
    const cloudNote: CloudNote = { ...rest, ...(stripped === undefined ? {} : { metadata: stripped }), ...(cloudUpdatedAt === undefined ? {} : { cloudUpdatedAt }) };
    if (!notes.applyCloudNote(cloudNote, userId, { force })) {
      log.debug(`[SYNC] Skipping scratchpad note ${row.id} - no changes`);
      return 'unchanged';
    }
    log.info(`[SYNC] Applied scratchpad note: ${row.id}`);
    return 'applied';
  }

  function processPromptEntry(row: SyncedItem, payload: unknown, userId: string): ApplyOutcome {
    const parsed = validateSyncedPromptEntry(payload);
    if (!parsed.success) {
      log.warn(`[SYNC] Invalid prompt schema: ${parsed.error}`);
      return 'rejected';
    }
    const entry = parsed.data;
    if (entry.id !== row.id) {
      log.warn(`[SYNC] Rejecting AI prompt row ${row.id} with mismatched payload id ${entry.id}`);
      return 'rejected';
    }
    const prompts = deps.prompts();
    if (prompts.hasPendingDeletedPrompt(row.id, userId)) {
      log.debug(`[SYNC] Deferring prompt ${row.id} behind local deletion`);
      return 'deferred';
    }
    const cloudUpdatedAt = cloudTimestampOf(row) ?? undefined;
    const local = prompts.getPromptById(row.id, userId);
    // The echo of this device's own write carries exactly the local sync
    // content; it settles the edit whatever the two clocks say.
    const echo = local !== undefined && serializePromptSyncContent(local) === row.content;
    if (local !== undefined && !echo) {
      // An edit that has not reached the backend yet must not depend on this
      // device's clock being ahead of the server's to survive an older row.
      if (local.metadata?.isSynced === false && deps.canSyncPromptForUser(local, userId)) {
        log.debug(`[SYNC] Deferring prompt ${row.id} behind unsynced local edit`);
        return 'deferred';
      }
      // A copy the server acknowledged is ordered by the server's own times:
      // its `updatedAt` is the writer's clock, which may run ahead of the
      // server's by more than the next edit takes.
      const localRevision = parseServerRevision(isAcknowledgedPrompt(local.metadata ?? {}) ? local.metadata?.cloudUpdatedAt : local.metadata?.updatedAt);
      const cloudRevision = parseServerRevision(cloudUpdatedAt);
      if (localRevision !== undefined && cloudRevision !== undefined && localRevision > cloudRevision) {
        log.debug(`[SYNC] Deferring older cloud prompt behind a newer local revision: ${row.id}`);
        return 'deferred';
      }
    }
    const cloudPrompt: CloudPrompt = {
      id: entry.id,
      description: entry.description,
      content: entry.content,
      sortOrder: entry.sortOrder,
      templateId: entry.templateId,
      createdAt: entry.createdAt,
      updatedAt: entry.updatedAt,
      cloudCreatedAt: row.created_at ?? undefined,
      cloudUpdatedAt,
    };
    if (!prompts.applyCloudPrompt(cloudPrompt, userId)) return 'deferred';
    log.info(`[SYNC] Applied prompt: ${row.id}`);
    return 'applied';
  }

  function processSyncedItem(row: SyncedItem, userId: string, options: { forceNoteApply: boolean }): ApplyOutcome {
    const payload = readRowContent(row);
    if (row.type === NOTE) return processScratchpadNote(row, payload, userId, options.forceNoteApply);
    if (row.type === PROMPT) return processPromptEntry(row, payload, userId);
    return 'rejected';
  }

  function acknowledgeNoteUpsert(cloudTimestamp: string | null, id: string, sent: string, userId: string): NoteUpsertAcknowledgement {
    const notes = deps.notes();
    if (notes.hasPendingDeletedNote(id, userId)) {
      if (cloudTimestamp === null) throw new Error(`Supabase returned no timestamp for an in-flight deleted Note: ${id}`);
      if (!notes.advancePendingDeletedNoteFence(id, cloudTimestamp, userId)) {
        throw new Error(`Pending Note deletion changed before its upsert acknowledgement: ${id}`);
      }
      return 'delete-fence-advanced';
    }
    if (cloudTimestamp === null) throw new Error(`Supabase returned no timestamp for an acknowledged Note upsert: ${id}`);
    return notes.clearPendingUpsertNote(id, sent, userId, cloudTimestamp) ? 'upsert-cleared' : 'local-intent-changed';
  }

  function acknowledgePromptUpsert(cloudTimestamp: string | null, id: string, userId: string): 'delete-fence-advanced' | 'no-pending-delete' {
    const prompts = deps.prompts();
    if (!prompts.hasPendingDeletedPrompt(id, userId)) return 'no-pending-delete';
    if (cloudTimestamp === null) throw new Error(`Supabase returned no timestamp for an in-flight deleted prompt: ${id}`);
    if (!prompts.advancePendingDeletedPromptFence(id, cloudTimestamp, userId)) {
      throw new Error(`Pending prompt deletion changed before its upsert acknowledgement: ${id}`);
    }
    return 'delete-fence-advanced';
  }

  /**
   * A row that carries exactly what a pending upsert of this device would
   * send is that upsert's own write coming back (its acknowledgement was lost
   * or has not run yet), so it settles the intent instead of waiting behind it.
   */
  function acknowledgeMatchingNoteUpsert(row: SyncedItem, userId: string): boolean {
    const notes = deps.notes();
    const timestamp = cloudTimestampOf(row);
    if (timestamp === null || timestamp === '' || !notes.hasPendingUpsertNote(row.id, userId)) return false;
    const note = notes.getNoteById(row.id, userId);
    if (note === undefined || serializeScratchpadNoteSyncContent(note) !== row.content) return false;
    return notes.clearPendingUpsertNote(row.id, row.content, userId, timestamp);
  }

  async function recordFailure(error: unknown, saveFailureLine: string): Promise<void> {
    deps.setSyncError(error);
    try {
      await deps.saveSyncStatus();
    } catch (saveFailure) {
      log.error(saveFailureLine, saveFailure);
    }
  }

  async function handleIncomingSync(row: SyncedItem, committedAt: string | null, watermarks: RealtimeEventWatermarks, userId: string): Promise<void> {
    const revision = parseServerRevision(committedAt);
    try {
      if (revision !== undefined && !watermarks.canApply(row.id, revision)) {
        log.debug(`[SYNC] Skipping stale incoming: ${row.id}`);
        return;
      }
      log.debug(`[SYNC] Processing incoming: ${row.id}`);
      if (parseSyncedItemType(row.type) === undefined) {
        // A newer version's row: failing here would reconnect at every write of it.
        log.warn(unsupportedTypeLine(row));
        return;
      }
      if (row.type === NOTE) acknowledgeMatchingNoteUpsert(row, userId);
      const outcome = processSyncedItem(row, userId, { forceNoteApply: true });
      if (outcome === 'rejected') throw new Error(`Supabase returned an invalid ${row.type} row: ${row.id}`);
      if (revision !== undefined && shouldMarkVersionApplied(outcome)) watermarks.markApplied(row.id, revision);
      deps.markLastSyncNow();
      await deps.saveSyncStatus();
    } catch (error) {
      log.error('[SYNC] Failed to process incoming:', error);
      await recordFailure(error, '[SYNC] Failed to save status after incoming sync failure:');
      throw error;
    }
  }

  async function handleDeleteSync(
    id: string,
    committedAt: string | null,
    watermarks: RealtimeEventWatermarks,
    userId: string,
    itemType: SyncedItemType | null,
  ): Promise<void> {
    const revision = parseServerRevision(committedAt);
    if (revision !== undefined && !watermarks.canApply(id, revision)) {
      log.debug(`[SYNC] Skipping stale delete: ${id}`);
      return;
    }
    log.debug(`[SYNC] Processing delete: ${id}`);
    const markApplied = () => {
      if (revision !== undefined) watermarks.markApplied(id, revision);
    };
    if (itemType === null || itemType === NOTE) {
      const notes = deps.notes();
      const action = resolveRealtimeNoteDeleteAction({ hasPendingDelete: notes.hasPendingDeletedNote(id, userId), hasPendingUpsert: notes.hasPendingUpsertNote(id, userId) });
      if (action === 'defer-behind-local-upsert') {
        log.debug(`[SYNC] Deferring delete ${id} behind local Note intent`);
        return;
      }
      if (action === 'preserve-local-delete') {
        markApplied();
        log.debug(`[SYNC] Preserving fenced local delete after uncorrelated Realtime event: ${id}`);
        return;
      }
      if (notes.getNoteById(id, userId) !== undefined) {
        notes.deleteNote(id, { suppressSyncDeletion: true, syncUserId: userId });
        notes.clearPendingDeletedNote(id, userId);
      }
    }
    if (itemType === null || itemType === PROMPT) {
      const prompts = deps.prompts();
      const local = prompts.getPromptById(id, userId);
      // As a pending note upsert does: the unsent edit recreates the row. The
      // feed also delivers other accounts' deletions, and a row of theirs
      // under this prompt's id is exactly what keeps the edit unsent.
      if (local !== undefined && local.metadata?.isSynced === false && deps.canSyncPromptForUser(local, userId)) {
        log.debug(`[SYNC] Deferring delete ${id} behind unsynced local prompt edit`);
        return;
      }
      if (local !== undefined) prompts.deletePrompt(id, { suppressSyncDeletion: true, syncUserId: userId });
      prompts.clearPendingDeletedPrompt(id, userId);
    }
    markApplied();
    log.info(`[SYNC] Applied delete: ${id}`);
  }

  return {
    processSyncedItem,
    handleIncomingSync,
    handleDeleteSync,
    acknowledgeMatchingNoteUpsert,
    acknowledgeNoteUpsert,
    acknowledgePromptUpsert,
  };
}

export type IncomingSync = ReturnType<typeof createIncomingSync>;
