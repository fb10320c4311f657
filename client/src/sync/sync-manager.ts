// Cloud sync's one entry point: whether sync runs and for which account, the
// device it writes as, and every local change on its way to the backend.
// Writes to the backend go one at a time through one queue; every step that
// waits checks afterwards that the intent or identity it started with is
// still the current one, so the latest request always wins.
import { SYNCED_ITEM_TYPES, parseSyncedItemType, type SyncedItem, type SyncedItemType } from '@snipdock/supabase';
import type { SnipDockSupabaseClient } from '../lib/supabase';
import {
  buildPromptSyncContent,
  buildScratchpadNoteSyncContent,
  serializePromptSyncContent,
  validateSyncedPromptEntry,
  validateSyncedScratchpadNote,
} from '../lib/sync-payload';
import { toErrorMessage } from '../lib/error-utils';
import { parseServerRevision } from '../lib/server-revision';
import type { Logger } from '../logger';
import type { ScratchpadNote } from '../scratchpad/types';
import type { PromptEntry } from '../prompts/types';
import {
  SYNC_ENABLE_OBSOLETE,
  SYNC_IDENTITY_OBSOLETE,
  SyncBackendError,
  createSyncIntentCoordinator,
  createSyncMutationQueue,
  createSyncMutationRetryScheduler,
  getInitialEnableRetryDelay,
  isSyncIdentityCurrent,
  shouldRetryInitialEnable,
  type SyncIdentity,
  type SyncIntent,
} from './sync-support';
import { accountReadAuthorization } from './account-read';
import { RealtimeEventWatermarks, cloudTimestampOf, createIncomingSync } from './incoming-sync';
import { createInitialSync } from './initial-sync';
import type { SyncNotesStore, SyncPromptsStore } from './sync-stores';
import { createRealtimeLifecycle, type RealtimeLifecycle, type RealtimeLifecycleDeps } from './realtime-lifecycle';
import type { SyncFailureCaptureInput } from '../lib/sentry';

export interface SyncStatus {
  enabled: boolean;
  lastSyncAt: number | null;
  error: string | null;
}

export const SYNC_PERSISTENCE_KEYS = Object.freeze({
  deviceId: 'snipdock.sync.device-id',
  deviceUserId: 'snipdock.sync.device-user-id',
  lastSyncAt: 'snipdock.sync.last-sync-at',
  error: 'snipdock.sync.error',
});

export interface SyncHostStorage {
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
}

/** The realtime side as the manager drives it; tests may hand in their own. */
export type SyncRealtimeSide = Pick<RealtimeLifecycle, 'establishRealtimeForIdentity' | 'stopRealtimeSync' | 'isRealtimeActiveForIdentity' | 'assertCurrentSyncLease'>;

export interface SyncManagerDeps {
  getClient(): SnipDockSupabaseClient | null;
  notes(): SyncNotesStore;
  prompts(): SyncPromptsStore;
  canSyncPromptForUser(prompt: PromptEntry, userId: string): boolean;
  flushNotes(): Promise<void>;
  flushPrompts(): Promise<void>;
  flushHostStorage(): Promise<void>;
  storage: SyncHostStorage;
  getAppInfo(): Promise<{ readonly deviceName: string; readonly platform: string }>;
  logger: Pick<Logger, 'debug' | 'info' | 'warn' | 'error'>;
  /** Builds the realtime side over what the manager hands it; the real channel and lifecycle by default. */
  createRealtime?(deps: RealtimeLifecycleDeps): SyncRealtimeSide;
  /**
   * Starts the calls change detection has judged but not yet made (a large
   * update hands them on over several turns), so that they reach the manager
   * before a change of intent, a resend or shutdown, as if made at once.
   */
  startWaitingCalls?(): void;
  /** Crash reports of handled failures (a realtime start-up failure of a first enable attempt). */
  captureHandledSyncFailure?(error: unknown, input: SyncFailureCaptureInput): void;
  now?(): number;
  randomUUID?(): string;
  sleep?(ms: number): Promise<void>;
  setTimer?(callback: () => void, ms: number): unknown;
  clearTimer?(handle: unknown): void;
}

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

export function createSyncManager(deps: SyncManagerDeps) {
  const log = deps.logger;
  const now = deps.now ?? Date.now;
  const randomUUID = deps.randomUUID ?? (() => crypto.randomUUID());
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)));
  const startWaitingCalls = deps.startWaitingCalls ?? (() => undefined);
  const coordinator = createSyncIntentCoordinator();
  const queue = createSyncMutationQueue();
  let status: SyncStatus = { enabled: false, lastSyncAt: null, error: null };
  let currentUserId: string | null = null;
  let currentDeviceId: string | null = null;
  let enableInFlight: Promise<void> | null = null;
  let shutdownGateOpen = true;
  const incoming = createIncomingSync({
    notes: deps.notes,
    prompts: deps.prompts,
    canSyncPromptForUser: deps.canSyncPromptForUser,
    logger: log,
    setSyncError,
    markLastSyncNow: () => {
      status.lastSyncAt = now();
    },
    saveSyncStatus,
  });
  const { acknowledgeNoteUpsert, acknowledgePromptUpsert } = incoming;
  const applyReturnedRow = (row: SyncedItem, userId: string) => incoming.processSyncedItem(row, userId, { forceNoteApply: true });

  // ---- identity ----
  function captureSyncIdentity(generation = coordinator.current().generation): SyncIdentity | undefined {
    if (currentUserId === null || currentDeviceId === null || generation !== coordinator.current().generation) return undefined;
    return { userId: currentUserId, deviceId: currentDeviceId, intentGeneration: generation };
  }
  function assertCurrentSyncIdentity(identity: SyncIdentity): void {
    if (!isSyncIdentityCurrent(identity, captureSyncIdentity())) throw new Error(SYNC_IDENTITY_OBSOLETE);
  }
  const identityIsCurrent = (identity: SyncIdentity) => isSyncIdentityCurrent(identity, captureSyncIdentity());
  const isEnableIntentCurrent = (intent: SyncIntent) => intent.desired === 'enabled' && coordinator.isCurrent(intent);
  function assertEnableIntentCurrent(intent: SyncIntent): void {
    if (!isEnableIntentCurrent(intent)) throw new Error(SYNC_ENABLE_OBSOLETE);
  }
  function getSyncContext(generation: number): { identity: SyncIdentity; client: SnipDockSupabaseClient } | undefined {
    const client = deps.getClient();
    const identity = captureSyncIdentity(generation);
    return client === null || identity === undefined ? undefined : { identity, client };
  }
  function forgetIdentity(): void {
    currentUserId = null;
    currentDeviceId = null;
    status.enabled = false;
  }

  // ---- status ----
  function setSyncError(error: unknown): void {
    status.error = error === undefined || error === null ? null : toErrorMessage(error);
  }
  async function saveSyncStatus(): Promise<void> {
    await deps.storage.setItem(SYNC_PERSISTENCE_KEYS.lastSyncAt, JSON.stringify(status.lastSyncAt));
    await deps.storage.setItem(SYNC_PERSISTENCE_KEYS.error, JSON.stringify(status.error));
    await deps.flushHostStorage();
  }
  async function recordSuccess(): Promise<void> {
    status.lastSyncAt = now();
    status.error = null;
    await saveSyncStatus();
  }
  async function recordBackendFailure(identity: SyncIdentity, error: unknown): Promise<void> {
    if (!identityIsCurrent(identity)) return;
    setSyncError(error);
    await saveSyncStatus();
  }

  // ---- the realtime side and its catch-up ----
  const realtime: SyncRealtimeSide = (deps.createRealtime ?? createRealtimeLifecycle)({
    getClient: deps.getClient,
    currentIdentity: () => captureSyncIdentity(),
    isSyncRequested: () => coordinator.current().desired === 'enabled',
    enqueue: (job) => queue.enqueue(job),
    incoming,
    newWatermarks: () => new RealtimeEventWatermarks(),
    performInitialSync: (identity, generation) => initialSync.performInitialSync(identity, generation),
    setSyncEnabled: (enabled) => {
      status.enabled = enabled;
    },
    setSyncError,
    saveSyncStatus,
    replayPendingMutations: (userId) => retryPendingSyncedMutations(userId),
    captureHandledSyncFailure: deps.captureHandledSyncFailure ?? (() => undefined),
    sleep,
    logger: log,
  });
  const initialSync = createInitialSync({
    getClient: deps.getClient,
    assertCurrentSyncLease: (identity, generation) => realtime.assertCurrentSyncLease(identity, generation),
    identityIsCurrent,
    incoming,
    notes: deps.notes,
    prompts: deps.prompts,
    canSyncPromptForUser: deps.canSyncPromptForUser,
    flushNotes: deps.flushNotes,
    flushPrompts: deps.flushPrompts,
    setSyncError,
    saveSyncStatus,
    logger: log,
  });

  // ---- readiness and the queue ----
  async function waitForSyncReady(): Promise<boolean> {
    if (!shutdownGateOpen) return false;
    if (enableInFlight !== null) {
      try {
        await enableInFlight;
      } catch (error) {
        log.debug(`[SYNC] Skipping queued mutation because sync enable failed: ${toErrorMessage(error)}`);
        return false;
      }
    }
    if (!status.enabled) {
      log.debug('[SYNC] Skipping mutation because sync is not enabled');
      return false;
    }
    return true;
  }
  function enqueueSyncMutation(mutation: () => Promise<void>): Promise<void> {
    if (!shutdownGateOpen) return Promise.resolve();
    return queue.enqueueWhenReady(waitForSyncReady, mutation);
  }

  // ---- bounded retry ----
  const isCurrentMutationRetryIdentity = (identity: SyncIdentity) => shutdownGateOpen && status.enabled && identityIsCurrent(identity);
  const retryScheduler = createSyncMutationRetryScheduler({
    isAllowed: isCurrentMutationRetryIdentity,
    async run(identity) {
      await retryPendingSyncedMutations(identity.userId);
      return isCurrentMutationRetryIdentity(identity) && hasPendingSyncedMutations(identity.userId);
    },
    onRunFailure: (error) => log.error('[SYNC] Pending mutation retry failed:', error),
    setTimer: deps.setTimer,
    clearTimer: deps.clearTimer,
  });
  function schedulePendingMutationRetry(failure: unknown, identity: SyncIdentity | undefined): void {
    if (identity === undefined || !shouldRetryInitialEnable(failure)) return;
    if (!isCurrentMutationRetryIdentity(identity)) return;
    log.info(`[SYNC] Scheduling bounded pending mutation retry for ${identity.userId}`);
    retryScheduler.schedule(identity);
  }

  /**
   * A trigger's resend runs can end with writes still pending (the network
   * came back after the last one); a write that gets through is the sign to
   * send them, not the next enable.
   */
  function scheduleRemainingMutations(identity: SyncIdentity): void {
    if (isCurrentMutationRetryIdentity(identity) && hasPendingSyncedMutations(identity.userId)) retryScheduler.schedule(identity);
  }

  function hasPendingPromptSync(prompt: PromptEntry, userId: string): boolean {
    return deps.canSyncPromptForUser(prompt, userId) && (prompt.metadata?.isSynced !== true || prompt.metadata?.cloudUpdatedAt === undefined);
  }
  function isPromptSyncContentCurrent(prompt: PromptEntry | undefined, id: string, userId: string, sent: string): boolean {
    return prompt !== undefined && prompt.id === id && deps.canSyncPromptForUser(prompt, userId) && serializePromptSyncContent(prompt) === sent;
  }
  function hasPendingSyncedMutations(userId: string): boolean {
    const notes = deps.notes();
    return (
      notes.getPendingDeletedNoteIds(userId).length > 0 ||
      notes.getPendingUpsertNoteIds(userId).length > 0 ||
      deps.prompts().getPendingDeletedPromptIds(userId).length > 0 ||
      deps.prompts().getPrompts(userId).some((prompt) => hasPendingPromptSync(prompt, userId))
    );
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
      await enqueueSyncMutation(mutation);
    } catch (error) {
      schedulePendingMutationRetry(error, identity);
      throw error;
    }
  }

  // ---- upsert ----
  async function syncItem(id: string, type: SyncedItemType, payload: unknown): Promise<void> {
    if (!shutdownGateOpen) return;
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
      return isPromptSyncContentCurrent(prompt, id, userId, sent) && hasPendingPromptSync(prompt!, userId);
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
    if (!shutdownGateOpen) return;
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
    if (currentUserId === null || prompt.metadata?.syncOwnerUserId !== currentUserId) {
      log.debug(`[SYNC] Skipping prompt owned by another account: ${prompt.id}`);
      return Promise.resolve();
    }
    return syncItem(prompt.id, PROMPT, buildPromptSyncContent(prompt));
  }

  // ---- resending ----
  async function resendEach(ids: readonly string[], send: (id: string) => Promise<void>, failureLine: string): Promise<void> {
    for (const id of ids) {
      try {
        await send(id);
      } catch (error) {
        // One refused row must not hold back the rest; its content stays out of the log.
        log.error(`${failureLine}${id}`, error instanceof SyncBackendError ? error.toString() : toErrorMessage(error));
      }
    }
  }

  async function retryPendingSyncedMutations(userId: string): Promise<void> {
    startWaitingCalls();
    const notes = deps.notes();
    const prompts = deps.prompts();
    const noteDeletions = notes.getPendingDeletedNoteIds(userId);
    const promptDeletions = prompts.getPendingDeletedPromptIds(userId);
    if (noteDeletions.length > 0 || promptDeletions.length > 0) {
      log.info(`[SYNC] Retrying ${noteDeletions.length} pending Note deletion(s) and ${promptDeletions.length} pending prompt deletion(s)`);
      await resendEach(noteDeletions, (id) => deleteSyncedItem(id, NOTE), '[SYNC] Failed to retry Note deletion: ');
      await resendEach(promptDeletions, (id) => deleteSyncedItem(id, PROMPT), '[SYNC] Failed to retry prompt deletion: ');
    }
    const noteUpserts = notes.getPendingUpsertNoteIds(userId);
    if (noteUpserts.length > 0) {
      log.info(`[SYNC] Retrying ${noteUpserts.length} pending scratchpad Note upsert(s)`);
      await resendEach(
        noteUpserts,
        async (id) => {
          const note = notes.getNoteById(id, userId);
          if (note === undefined) {
            log.error(`[SYNC] Pending scratchpad Note upsert has no local Note: ${id}`);
            return;
          }
          await syncScratchpadNote(note);
        },
        '[SYNC] Failed to retry scratchpad Note upsert: ',
      );
    }
    const promptUpserts = prompts.getPrompts(userId).filter((prompt) => hasPendingPromptSync(prompt, userId));
    if (promptUpserts.length > 0) {
      log.info(`[SYNC] Retrying ${promptUpserts.length} pending prompt upsert(s)`);
      const byId = new Map(promptUpserts.map((prompt) => [prompt.id, prompt]));
      await resendEach([...byId.keys()], (id) => syncPrompt(byId.get(id)!), '[SYNC] Failed to retry prompt upsert: ');
    }
  }

  // ---- enabling ----
  async function getOrCreateDeviceIdForUser(userId: string, intent: SyncIntent): Promise<string> {
    const [storedId, storedUserId] = await Promise.all([
      deps.storage.getItem(SYNC_PERSISTENCE_KEYS.deviceId),
      deps.storage.getItem(SYNC_PERSISTENCE_KEYS.deviceUserId),
    ]);
    assertEnableIntentCurrent(intent);
    if (storedId !== null && storedId !== '' && storedUserId === userId) return storedId;
    const deviceId = randomUUID().toLowerCase();
    await deps.storage.setItem(SYNC_PERSISTENCE_KEYS.deviceId, deviceId);
    await deps.storage.setItem(SYNC_PERSISTENCE_KEYS.deviceUserId, userId);
    await deps.flushHostStorage();
    assertEnableIntentCurrent(intent);
    const rotated = storedId !== null && storedId !== '';
    log.info(`[SYNC] ${rotated ? 'Rotated' : 'Created'} device ID for user ${userId}: ${deviceId}`);
    return deviceId;
  }

  async function registerDevice(identity: SyncIdentity): Promise<void> {
    assertCurrentSyncIdentity(identity);
    const client = deps.getClient();
    if (client === null) return;
    try {
      const info = await deps.getAppInfo();
      assertCurrentSyncIdentity(identity);
      const answer = await client.from('devices').upsert(
        {
          device_id: identity.deviceId,
          user_id: identity.userId,
          name: `${info.deviceName} (${info.platform})`,
          platform: info.platform,
          last_sync_at: new Date(now()).toISOString(),
        },
        { onConflict: 'device_id' },
      );
      assertCurrentSyncIdentity(identity);
      if (answer.error) {
        const error = backendError(answer.error, answer.status);
        log.error('[SYNC] Failed to register device:', error.toString());
        throw error;
      }
    } catch (error) {
      log.error('[SYNC] Error registering device:', error instanceof SyncBackendError ? error.toString() : toErrorMessage(error));
      throw error;
    }
    log.info('[SYNC] Device registered');
  }

  async function enableSyncInternal(intent: SyncIntent, captureStartupFailure: boolean): Promise<void> {
    assertEnableIntentCurrent(intent);
    log.info('[SYNC] Enabling');
    const userId = intent.expectedUserId!;
    const client = deps.getClient();
    if (client === null) throw new Error('Supabase not configured');
    const { data, error } = await client.auth.getSession();
    assertEnableIntentCurrent(intent);
    if (error) throw error;
    if (data.session === null) throw new Error('Not authenticated');
    if (data.session.user.id !== userId) throw new Error('Authenticated user changed before sync could start');
    const deviceId = await getOrCreateDeviceIdForUser(userId, intent);
    assertEnableIntentCurrent(intent);
    currentUserId = userId;
    currentDeviceId = deviceId;
    const identity = captureSyncIdentity(intent.generation);
    if (identity === undefined) throw new Error('Sync identity changed while enabling');
    const claimed = deps.notes().claimPendingNoteIntents(userId);
    if (claimed > 0) log.info(`[SYNC] Claimed ${claimed} local Note intent(s) for the authenticated user`);
    assertCurrentSyncIdentity(identity);
    await registerDevice(identity);
    await realtime.establishRealtimeForIdentity(identity, { captureStartupFailure });
    assertEnableIntentCurrent(intent);
    assertCurrentSyncIdentity(identity);
    status.enabled = true;
    status.error = null;
    await saveSyncStatus();
    assertEnableIntentCurrent(intent);
    log.info('[SYNC] Enabled');
  }

  async function stopRealtime(intent: SyncIntent): Promise<void> {
    await realtime.stopRealtimeSync(() => coordinator.isCurrent(intent));
  }

  async function runEnableIntent(intent: SyncIntent): Promise<void> {
    if (!isEnableIntentCurrent(intent)) return;
    let attempt = 0;
    while (isEnableIntentCurrent(intent)) {
      try {
        // Only a first attempt's realtime start-up failure is worth a crash report; retries repeat it.
        await enableSyncInternal(intent, attempt === 0);
        return;
      } catch (caught) {
        if (!isEnableIntentCurrent(intent)) {
          log.debug('[SYNC] Ignoring failure from an obsolete enable intent');
          return;
        }
        let failure = caught;
        status.enabled = false;
        setSyncError(failure);
        try {
          await saveSyncStatus();
        } catch (saveFailure) {
          failure = saveFailure;
          setSyncError(failure);
        }
        if (shouldRetryInitialEnable(failure)) {
          attempt += 1;
          const delay = getInitialEnableRetryDelay(attempt);
          log.warn(`[SYNC] Initial enable failed; retrying in ${delay}ms (attempt ${attempt})`, toErrorMessage(failure));
          await sleep(delay);
          continue;
        }
        const disable = coordinator.claimDisable();
        retryScheduler.cancel();
        forgetIdentity();
        await stopRealtime(disable);
        throw failure;
      }
    }
  }

  async function enableSync(userId: string): Promise<void> {
    startWaitingCalls();
    if (!shutdownGateOpen) {
      log.debug('[SYNC] Ignoring enable request after application shutdown began');
      return;
    }
    const intent = coordinator.current();
    const sameAccount = intent.desired === 'enabled' && intent.expectedUserId === userId;
    if (sameAccount && enableInFlight !== null) {
      log.info('[SYNC] Enable already in progress, waiting');
      await enableInFlight;
      return;
    }
    const identity = captureSyncIdentity();
    if (sameAccount && status.enabled && identity !== undefined && realtime.isRealtimeActiveForIdentity(identity)) {
      log.info('[SYNC] Already enabled and active with the same auth user');
      return;
    }
    const claimed = coordinator.claimEnable(userId);
    retryScheduler.cancel();
    forgetIdentity();
    const transition = coordinator.serialize(claimed, () => runEnableIntent(claimed)).then(() => undefined);
    enableInFlight = transition;
    const settle = () => {
      if (enableInFlight === transition) enableInFlight = null;
    };
    transition.then(settle, settle);
    await transition;
    if (isEnableIntentCurrent(claimed) && status.enabled) await retryPendingSyncedMutations(userId);
  }

  async function disableSync(): Promise<void> {
    startWaitingCalls();
    retryScheduler.cancel();
    const intent = coordinator.claimDisable();
    forgetIdentity();
    await coordinator.serialize(intent, async () => {
      log.info('[SYNC] Disabling');
      await stopRealtime(intent);
      if (!coordinator.isCurrent(intent)) return;
      await saveSyncStatus();
      if (coordinator.isCurrent(intent)) log.info('[SYNC] Disabled');
    });
  }

  async function shutdown(): Promise<void> {
    startWaitingCalls();
    shutdownGateOpen = false;
    retryScheduler.cancel();
    const intent = coordinator.claimDisable();
    forgetIdentity();
    await coordinator.serialize(intent, async () => {
      log.info('[SYNC] Quiescing for application shutdown');
      await stopRealtime(intent);
    });
    await queue.flush();
    log.info('[SYNC] Shutdown quiescence complete');
  }

  return {
    async initialize() {
      log.info('[SYNC] Initializing');
      log.info('[SYNC] Initialized');
    },
    enableSync,
    disableSync,
    shutdown,
    getStatus: (): SyncStatus => ({ ...status }),
    syncItem,
    syncScratchpadNote,
    syncPrompt,
    deleteSyncedItem,
    // Identity, readiness and status as the realtime side and the initial sync see them.
    captureSyncIdentity,
    assertCurrentSyncIdentity,
    getSyncContext,
    isSyncRequested: () => coordinator.current().desired === 'enabled',
    isEnableIntentCurrent,
    assertEnableIntentCurrent,
    waitForSyncReady,
    setSyncError,
    saveSyncStatus,
    retryPendingSyncedMutations,
    hasPendingSyncedMutations,
    getCurrentSyncIdentity: () => ({ userId: currentUserId, deviceId: currentDeviceId, intentGeneration: coordinator.current().generation }),
  };
}

export type SyncManager = ReturnType<typeof createSyncManager>;
