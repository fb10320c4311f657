// Cloud sync's one entry point: whether sync runs and for which account, the
// device it writes as, and every local change on its way to the backend.
// Writes to the backend go one at a time through one queue; every step that
// waits checks afterwards that the intent or identity it started with is
// still the current one, so the latest request always wins.
import type { SnipDockSupabaseClient } from '../lib/supabase';
import { toErrorMessage } from '../lib/error-utils';
import type { Logger } from '../logger';
import type { PromptEntry } from '../prompts/types';
import {
  SYNC_ENABLE_OBSOLETE,
  SYNC_IDENTITY_OBSOLETE,
  SyncBackendError,
  createSyncIntentCoordinator,
  createSyncMutationQueue,
  getInitialEnableRetryDelay,
  isSyncIdentityCurrent,
  shouldRetryInitialEnable,
  type SyncIdentity,
  type SyncIntent,
} from './sync-support';
import type { SyncNotesStore, SyncPromptsStore } from './sync-stores';
import { RealtimeEventWatermarks, createIncomingSync } from './incoming-sync';
import { createInitialSync } from './initial-sync';
import { createOutgoingMutations } from './outgoing-mutations';
import { createPendingResend } from './pending-resend';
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


  // ---- the writes and their resend ----
  const outgoing = createOutgoingMutations({
    notes: deps.notes,
    prompts: deps.prompts,
    canSyncPromptForUser: deps.canSyncPromptForUser,
    flushNotes: deps.flushNotes,
    flushPrompts: deps.flushPrompts,
    logger: log,
    incoming,
    coordinator,
    isOpen: () => shutdownGateOpen,
    currentUserId: () => currentUserId,
    captureSyncIdentity,
    getSyncContext,
    enqueue: enqueueSyncMutation,
    setSyncError,
    saveSyncStatus,
    recordSuccess,
    recordBackendFailure,
    schedulePendingMutationRetry: (failure, identity) => resend.schedulePendingMutationRetry(failure, identity),
    scheduleRemainingMutations: (identity) => resend.scheduleRemainingMutations(identity),
  });
  const resend = createPendingResend({
    notes: deps.notes,
    prompts: deps.prompts,
    canSyncPromptForUser: deps.canSyncPromptForUser,
    logger: log,
    send: outgoing,
    isRetryAllowed: (identity) => shutdownGateOpen && status.enabled && identityIsCurrent(identity),
    startWaitingCalls,
    setTimer: deps.setTimer,
    clearTimer: deps.clearTimer,
  });
  const { syncItem, syncScratchpadNote, syncPrompt, deleteSyncedItem } = outgoing;
  const { retryPendingSyncedMutations, hasPendingSyncedMutations } = resend;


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
        const error = new SyncBackendError(answer.error, answer.status);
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
        resend.cancelScheduledRetry();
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
    resend.cancelScheduledRetry();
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
    resend.cancelScheduledRetry();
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
    resend.cancelScheduledRetry();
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
