// Rows that come back from the backend, whoever wrote them, and what they do
// to the local stores: a write of this device settles its own pending intent,
// a row of another device replaces the local copy unless a local intent that
// has not reached the backend yet must win for now.
import { SYNCED_ITEM_TYPES, type SyncedItem } from '@snipdock/supabase';
import { parseSyncedPayload, serializeScratchpadNoteSyncContent, validateSyncedPromptEntry, validateSyncedScratchpadNote } from '../lib/sync-payload';
import type { ApplyOutcome } from '../lib/server-revision';
import type { Logger } from '../logger';
import type { CloudNote } from '../scratchpad/types';
import type { CloudPrompt, PromptEntry } from '../prompts/types';
import type { SyncNotesStore, SyncPromptsStore } from './sync-manager';

export type NoteUpsertAcknowledgement = 'upsert-cleared' | 'delete-fence-advanced' | 'local-intent-changed';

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

export const cloudTimestampOf = (row: Pick<SyncedItem, 'updated_at' | 'created_at'>): string | null => row.updated_at ?? row.created_at ?? null;

export function createIncomingSync(deps: IncomingSyncDeps) {
  function processSyncedItem(row: SyncedItem, userId: string, options: { forceNoteApply: boolean }): ApplyOutcome {
    if (row.type === NOTE) {
      const parsed = parseSyncedPayload(row.content, validateSyncedScratchpadNote);
      if (!parsed.success || parsed.data.id !== row.id) return 'rejected';
      const cloudUpdatedAt = cloudTimestampOf(row) ?? undefined;
      const { metadata, ...rest } = parsed.data;
      const cloudNote: CloudNote = { ...rest, metadata: { ...metadata, isSynced: true, cloudUpdatedAt }, cloudUpdatedAt };
      return deps.notes().applyCloudNote(cloudNote, userId, { force: options.forceNoteApply }) ? 'applied' : 'unchanged';
    }
    const parsed = parseSyncedPayload(row.content, validateSyncedPromptEntry);
    if (!parsed.success || parsed.data.id !== row.id) return 'rejected';
    const cloudPrompt: CloudPrompt = { ...parsed.data, cloudCreatedAt: row.created_at ?? undefined, cloudUpdatedAt: cloudTimestampOf(row) ?? undefined };
    return deps.prompts().applyCloudPrompt(cloudPrompt, userId) ? 'applied' : 'unchanged';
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

  return { processSyncedItem, acknowledgeNoteUpsert, acknowledgePromptUpsert, acknowledgeMatchingNoteUpsert };
}

export type IncomingSync = ReturnType<typeof createIncomingSync>;
