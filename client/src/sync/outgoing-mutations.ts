// The backend write and delete protocol of sync: each local change becomes
// one job of the manager's queue, sent only while the store still holds the
// intent it was started for, and acknowledged back into the store. A deletion
// is fenced to the row version this device knew; when it removes nothing,
// the row is read back and a newer one applied instead.
import { SYNCED_ITEM_TYPES, parseSyncedItemType, type SyncedItem, type SyncedItemType } from '@snipdock/supabase';
import type { SnipDockSupabaseClient } from '../lib/supabase';
import {
  buildPromptSyncContent,
  buildScratchpadNoteSyncContent,
  serializePromptSyncContent,
  validateSyncedPromptEntry,
  validateSyncedScratchpadNote,
} from '../lib/sync-payload';
import { parseServerRevision } from '../lib/server-revision';
import type { Logger } from '../logger';
import type { ScratchpadNote } from '../scratchpad/types';
import type { PromptEntry } from '../prompts/types';
import { SYNC_IDENTITY_OBSOLETE, SyncBackendError, isSyncIdentityCurrent, type SyncIdentity, type SyncIntentCoordinator } from './sync-support';
import type { SyncNotesStore, SyncPromptsStore } from './sync-stores';
import { accountReadAuthorization } from './account-read';
import { cloudTimestampOf, type IncomingSync } from './incoming-sync';

type DeleteReconciliation = 'deleted' | 'already-absent' | 'newer-row-applied' | 'local-intent-changed';

const NOTE = SYNCED_ITEM_TYPES.SCRATCHPAD_NOTE;
const PROMPT = SYNCED_ITEM_TYPES.AI_PROMPT;
const FILTER_UNSAFE = /[(),]/;

export type DeleteFilter = { readonly column: 'device_id'; readonly value: string } | { readonly or: string };

/** Which row versions a deletion may remove: the one this device knew, or one it wrote last. */
export function resolveDeleteFilter(fence: string | null, deviceId: string): DeleteFilter {
  if (deviceId === '' || FILTER_UNSAFE.test(deviceId)) throw new Error('Device ID is not safe for a PostgREST filter');
  if (fence === null) return { column: 'device_id', value: deviceId };
  if (fence === '' || FILTER_UNSAFE.test(fence)) throw new Error('Cloud timestamp is not safe for a PostgREST filter');
  return { or: `updated_at.eq.${fence},device_id.eq.${deviceId}` };
}

export function classifySuccessfulDeleteAcknowledgement(count: unknown): 'deleted' | 'already-absent' {
  if (count === 1) return 'deleted';
  if (count === 0) return 'already-absent';
  throw new Error(`Unexpected synced item delete row count: ${String(count)}`);
}

function backendError(error: { message?: unknown; code?: unknown }, status: number | undefined): SyncBackendError {
  return new SyncBackendError(error, status);
}

/** A prompt the account may sync whose current version the backend has not acknowledged. */
export function hasPendingPromptSync(prompt: PromptEntry, userId: string, canSyncPromptForUser: (prompt: PromptEntry, userId: string) => boolean): boolean {
  return canSyncPromptForUser(prompt, userId) && (prompt.metadata?.isSynced !== true || prompt.metadata?.cloudUpdatedAt === undefined);
}

/** What the writes need of the manager: its stores, intent, identity, status and queue. */
export interface OutgoingMutationsDeps {
  notes(): SyncNotesStore;
  prompts(): SyncPromptsStore;
  canSyncPromptForUser(prompt: PromptEntry, userId: string): boolean;
  flushNotes(): Promise<void>;
  flushPrompts(): Promise<void>;
  logger: Pick<Logger, 'debug' | 'info' | 'warn' | 'error'>;
  incoming: Pick<IncomingSync, 'acknowledgeNoteUpsert' | 'acknowledgePromptUpsert' | 'processSyncedItem'>;
  coordinator: Pick<SyncIntentCoordinator, 'current'>;
  /** False once application shutdown began. */
  isOpen(): boolean;
  currentUserId(): string | null;
  captureSyncIdentity(generation?: number): SyncIdentity | undefined;
  getSyncContext(generation: number): { identity: SyncIdentity; client: SnipDockSupabaseClient } | undefined;
  enqueue(mutation: () => Promise<void>): Promise<void>;
  setSyncError(error: unknown): void;
  saveSyncStatus(): Promise<void>;
  recordSuccess(): Promise<void>;
  recordBackendFailure(identity: SyncIdentity, error: unknown): Promise<void>;
  /** A queued write failed: a transient failure earns a bounded resend. */
  schedulePendingMutationRetry(failure: unknown, identity: SyncIdentity | undefined): void;
  /** A write got through: writes still pending are sent now. */
  scheduleRemainingMutations(identity: SyncIdentity): void;
}

export function createOutgoingMutations(deps: OutgoingMutationsDeps) {
  const log = deps.logger;
  const coordinator = deps.coordinator;
  const { captureSyncIdentity, getSyncContext, setSyncError, saveSyncStatus, recordSuccess, recordBackendFailure } = deps;
  const { schedulePendingMutationRetry, scheduleRemainingMutations } = deps;
  const { acknowledgeNoteUpsert, acknowledgePromptUpsert } = deps.incoming;
  const applyReturnedRow = (row: SyncedItem, userId: string) => deps.incoming.processSyncedItem(row, userId, { forceNoteApply: true });
  const identityIsCurrent = (identity: SyncIdentity) => isSyncIdentityCurrent(identity, captureSyncIdentity());
  function assertCurrentSyncIdentity(identity: SyncIdentity): void {
    if (!identityIsCurrent(identity)) throw new Error(SYNC_IDENTITY_OBSOLETE);
  }
  function isPromptSyncContentCurrent(prompt: PromptEntry | undefined, id: string, userId: string, sent: string): boolean {
    return prompt !== undefined && prompt.id === id && deps.canSyncPromptForUser(prompt, userId) && serializePromptSyncContent(prompt) === sent;
  }

  // ---- entry of a mutation ----
  function claimPendingNoteIntentForCurrentUser(id: string): boolean {
    const intent = coordinator.current();
    if (intent.desired !== 'enabled' || intent.expectedUserId === null) return true;
    if (deps.notes().claimPendingNoteIntent(id, intent.expectedUserId) === 'owned-by-another-user') {
      log.warn(`[SYNC] Refusing to replay another user's pending Note intent: ${id}`);
      return false;
    }
    return true;
  }

  async function runQueued(generation: number, mutation: () => Promise<void>): Promise<void> {
    const identity = captureSyncIdentity(generation);
    try {
      await deps.enqueue(mutation);
    } catch (error) {
      schedulePendingMutationRetry(error, identity);
      throw error;
    }
  }

  // ---- upsert ----
  async function syncItem(id: string, type: SyncedItemType, payload: unknown): Promise<void> {
    if (!deps.isOpen()) return;
    if (type === NOTE && !claimPendingNoteIntentForCurrentUser(id)) return;
    const generation = coordinator.current().generation;
    const sent = JSON.stringify(payload);
    const label = type === NOTE ? 'Note' : 'prompt';
    // A prompt whose version the backend acknowledged meanwhile (the same
    // write queued twice) is not sent again: the rewrite would move the row
    // past the fence of a deletion another device is sending.
    const stillWanted = (userId: string) => {
      if (type === NOTE) return deps.notes().isPendingUpsertCurrent(id, sent, userId);
      const prompt = deps.prompts().getPromptById(id, userId);
      return isPromptSyncContentCurrent(prompt, id, userId, sent) && hasPendingPromptSync(prompt!, userId, deps.canSyncPromptForUser);
    };

    await runQueued(generation, async () => {
      if (coordinator.current().generation !== generation) {
        log.debug(`[SYNC] Skipping obsolete queued ${type}: ${id}`);
        return;
      }
      log.debug(`[SYNC] Syncing ${type}: ${id}`);
      const context = getSyncContext(generation);
      if (context === undefined) {
        log.error(`[SYNC] No context for ${type}`);
        setSyncError(`No context for ${type}`);
        await saveSyncStatus();
        throw new Error(`No context for ${type}`);
      }
      const { identity, client } = context;
      if (!stillWanted(identity.userId)) {
        log.debug(`[SYNC] Skipping obsolete queued ${label} upsert: ${id}`);
        return;
      }
      await (type === NOTE ? deps.flushNotes() : deps.flushPrompts());
      assertCurrentSyncIdentity(identity);
      if (!stillWanted(identity.userId)) {
        log.debug(`[SYNC] Skipping ${label} upsert changed during durability wait: ${id}`);
        return;
      }
      const answer = await client
        .from('synced_items')
        .upsert({ id, user_id: identity.userId, device_id: identity.deviceId, type, content: sent }, { onConflict: 'id' })
        .select()
        .maybeSingle();
      if (answer.error) {
        const error = backendError(answer.error, answer.status);
        log.error(`[SYNC] Failed to sync ${type}:`, error.toString());
        await recordBackendFailure(identity, error);
        throw error;
      }
      const row = answer.data as SyncedItem | null;
      if (row === null) throw new Error(`Supabase returned no row after syncing ${type}: ${id}`);
      const rowType = parseSyncedItemType(row.type);
      if (rowType !== type) throw new Error(`Supabase returned a ${String(row.type)} row after syncing ${type}: ${id}`);
      const cloudTimestamp = cloudTimestampOf(row);
      if (type === NOTE) acknowledgeNoteUpsert(cloudTimestamp, id, sent, identity.userId);
      else acknowledgePromptUpsert(cloudTimestamp, id, identity.userId);
      if (!identityIsCurrent(identity)) {
        log.debug(`[SYNC] Recorded durable ${type} acknowledgement for an obsolete identity: ${id}`);
        return;
      }
      if (type === PROMPT && !stillWanted(identity.userId)) {
        log.debug(`[SYNC] Recorded stale prompt acknowledgement without replacing a newer local prompt: ${id}`);
        return;
      }
      if (applyReturnedRow(row, identity.userId) === 'rejected') throw new Error(`Supabase returned an invalid ${type} row after sync: ${id}`);
      await recordSuccess();
      log.info(`[SYNC] Synced ${type}: ${id}`);
      scheduleRemainingMutations(identity);
    });
  }

  // ---- deletion ----
  async function reconcileDelete(
    client: SnipDockSupabaseClient,
    identity: SyncIdentity,
    id: string,
    type: SyncedItemType,
    fence: string | null,
    count: unknown,
  ): Promise<DeleteReconciliation> {
    const classified = classifySuccessfulDeleteAcknowledgement(count);
    assertCurrentSyncIdentity(identity);
    const clear = () =>
      type === NOTE ? deps.notes().clearPendingDeletedNote(id, identity.userId) : deps.prompts().clearPendingDeletedPrompt(id, identity.userId);
    if (classified === 'deleted') return clear() ? 'deleted' : 'local-intent-changed';
    // No row here settles the deletion as done, so the read carries the account's session like the delete did.
    const authorization = await accountReadAuthorization(client, identity.userId);
    assertCurrentSyncIdentity(identity);
    const fetched = await client
      .from('synced_items')
      .select('*')
      .eq('id', id)
      .eq('user_id', identity.userId)
      .limit(1)
      .maybeSingle()
      .setHeader('Authorization', authorization);
    if (fetched.error) throw backendError(fetched.error, fetched.status);
    assertCurrentSyncIdentity(identity);
    const row = fetched.data as SyncedItem | null;
    if (row !== null) {
      if (row.type !== type) throw new Error(`Supabase returned a cloud row with type ${String(row.type)} instead of ${type}`);
      let parsedJson: unknown;
      try {
        parsedJson = JSON.parse(row.content);
      } catch {
        throw new Error(`Supabase returned invalid JSON for ${type}: ${id}`);
      }
      const valid = type === NOTE ? validateSyncedScratchpadNote(parsedJson).success : validateSyncedPromptEntry(parsedJson).success;
      if (!valid) throw new Error(`Supabase returned an invalid ${type} row after delete reconciliation: ${id}`);
      if (fence !== null) {
        const rowRevision = parseServerRevision(cloudTimestampOf(row));
        const fenceRevision = parseServerRevision(fence);
        if (rowRevision === undefined || fenceRevision === undefined || rowRevision <= fenceRevision) {
          throw new Error(
            type === NOTE
              ? 'Supabase returned a cloud row that is not newer than the delete fence'
              : `Supabase returned a prompt row that is not newer than the delete fence: ${id}`,
          );
        }
      }
    }
    if (!clear()) return 'local-intent-changed';
    if (row === null) return 'already-absent';
    if (applyReturnedRow(row, identity.userId) === 'rejected') {
      throw new Error(`Supabase returned an invalid ${type} row after delete reconciliation: ${id}`);
    }
    return 'newer-row-applied';
  }

  const RECONCILIATION_LINES: Record<SyncedItemType, Partial<Record<DeleteReconciliation, ['debug' | 'info', string]>>> = {
    [NOTE]: {
      'already-absent': ['debug', '[SYNC] Note delete was already committed: '],
      'newer-row-applied': ['info', '[SYNC] Preserved a newer cloud Note after stale delete: '],
      'local-intent-changed': ['debug', '[SYNC] Preserved a newer local Note intent after delete: '],
    },
    [PROMPT]: {
      'already-absent': ['debug', '[SYNC] Prompt delete was already committed or matched no row: '],
      'newer-row-applied': ['info', '[SYNC] Preserved a newer cloud prompt after stale delete: '],
      'local-intent-changed': ['debug', '[SYNC] Preserved a newer local prompt intent after delete: '],
    },
  };

  async function deleteSyncedItem(id: string, type: SyncedItemType): Promise<void> {
    if (!deps.isOpen()) return;
    const currentUserId = deps.currentUserId();
    if (type === NOTE && !claimPendingNoteIntentForCurrentUser(id)) return;
    if (type === PROMPT && (currentUserId === null || !deps.prompts().hasPendingDeletedPrompt(id, currentUserId))) return;
    const generation = coordinator.current().generation;
    const label = type === NOTE ? 'Note' : 'prompt';
    const pending = (userId: string) =>
      type === NOTE ? deps.notes().hasPendingDeletedNote(id, userId) : deps.prompts().hasPendingDeletedPrompt(id, userId);

    await runQueued(generation, async () => {
      if (coordinator.current().generation !== generation) {
        log.debug(`[SYNC] Skipping obsolete queued delete: ${id}`);
        return;
      }
      log.debug(`[SYNC] Deleting: ${id}`);
      const context = getSyncContext(generation);
      if (context === undefined) throw new Error('Supabase sync context not available');
      const { identity, client } = context;
      if (!pending(identity.userId)) {
        log.debug(`[SYNC] Skipping obsolete queued ${label} delete: ${id}`);
        return;
      }
      // The store's own flush waits for its queued write, which the host flush alone does not.
      await (type === NOTE ? deps.flushNotes() : deps.flushPrompts());
      assertCurrentSyncIdentity(identity);
      if (!pending(identity.userId)) {
        log.debug(`[SYNC] Skipping ${label} delete changed during durability wait: ${id}`);
        return;
      }
      const fence =
        type === NOTE ? deps.notes().getPendingDeletedNoteFence(id, identity.userId) : deps.prompts().getPendingDeletedPromptFence(id, identity.userId);
      if (fence === undefined) throw new Error(`No owned pending ${label} deletion fence: ${id}`);
      const filter = resolveDeleteFilter(fence, identity.deviceId);
      // Sent with the public key, the row policies would turn the delete into
      // zero rows without an error, and the reconciliation would call it done.
      const authorization = await accountReadAuthorization(client, identity.userId);
      assertCurrentSyncIdentity(identity);
      let request = client.from('synced_items').delete().eq('id', id).eq('user_id', identity.userId).eq('type', type);
      request = 'or' in filter ? request.or(filter.or) : request.eq(filter.column, filter.value);
      const answer = await request.select('id, updated_at').setHeader('Authorization', authorization);
      if (answer.error) {
        const error = backendError(answer.error, answer.status);
        log.error('[SYNC] Failed to delete:', error.toString());
        await recordBackendFailure(identity, error);
        throw error;
      }
      if (!identityIsCurrent(identity)) {
        log.debug(`[SYNC] Ignoring delete acknowledgement for an obsolete identity: ${id}`);
        return;
      }
      const outcome = await reconcileDelete(client, identity, id, type, fence, answer.data?.length ?? 0);
      const line = RECONCILIATION_LINES[type][outcome];
      if (line !== undefined) log[line[0]](`${line[1]}${id}`);
      assertCurrentSyncIdentity(identity);
      await recordSuccess();
      log.info(`[SYNC] Deleted: ${id}`);
      scheduleRemainingMutations(identity);
    });
  }

  function syncScratchpadNote(note: ScratchpadNote): Promise<void> {
    return syncItem(note.id, NOTE, buildScratchpadNoteSyncContent(note, { includeTimestamp: true }));
  }

  function syncPrompt(prompt: PromptEntry): Promise<void> {
    const currentUserId = deps.currentUserId();
    if (currentUserId === null || prompt.metadata?.syncOwnerUserId !== currentUserId) {
      log.debug(`[SYNC] Skipping prompt owned by another account: ${prompt.id}`);
      return Promise.resolve();
    }
    return syncItem(prompt.id, PROMPT, buildPromptSyncContent(prompt));
  }

  return { syncItem, syncScratchpadNote, syncPrompt, deleteSyncedItem };
}

export type OutgoingMutations = ReturnType<typeof createOutgoingMutations>;
