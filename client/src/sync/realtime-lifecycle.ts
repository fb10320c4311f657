// Keeps the one realtime subscription in step with the sync identity: starts
// and stops run one at a time, an establishment is not done before its
// catch-up snapshot is, and a channel lost at run time is reconnected with a
// loop that only a sign-out or a newer intent ends.
import type { RealtimeChannel } from '@supabase/supabase-js';
import { toErrorMessage } from '../lib/error-utils';
import type { SyncFailureCaptureInput } from '../lib/sentry';
import type { SnipDockSupabaseClient } from '../lib/supabase';
import type { Logger } from '../logger';
import {
  createRealtimeChannel,
  createRealtimeState,
  subscriptionKeyOf,
  REALTIME_START_OBSOLETE,
  type RealtimeIncoming,
  type RealtimeWatermarks,
} from './realtime-channel';
import { SYNC_IDENTITY_OBSOLETE, SyncBackendError, isSyncIdentityCurrent, type SyncIdentity } from './sync-support';

export const REALTIME_RECONNECT_DELAYS_MS: readonly number[] = Object.freeze([1000, 5000, 15000]);
export const REALTIME_LEASE_INACTIVE = 'Realtime subscription lease is no longer active';
export const REALTIME_LEASE_NOT_ESTABLISHED = 'Realtime subscription lease was not established';

export type ReconnectAuthState = 'authenticated' | 'signed-out' | 'indeterminate';
export type ReconnectOutcome = { readonly outcome: 'reconnected'; readonly attempt: number } | { readonly outcome: 'aborted' };

export async function establishRealtimeWithCatchUp(steps: {
  /** Answers the lease generation. */
  subscribe(): Promise<number | undefined>;
  verifySubscription(leaseGeneration: number | undefined): void;
  reconcileSnapshot(leaseGeneration: number): Promise<void>;
  rollbackSubscription(leaseGeneration: number | undefined): Promise<void>;
}): Promise<void> {
  const leaseGeneration = await steps.subscribe();
  try {
    steps.verifySubscription(leaseGeneration);
    await steps.reconcileSnapshot(leaseGeneration!);
    steps.verifySubscription(leaseGeneration);
  } catch (error) {
    await steps.rollbackSubscription(leaseGeneration);
    throw error;
  }
}

export async function runRealtimeReconnectLoop(options: {
  delaysMs: readonly number[];
  repeatLastDelay: boolean;
  isUserAuthenticated(): Promise<boolean>;
  isReconnectAllowed(): boolean;
  sleep(ms: number): Promise<void>;
  attemptReconnect(): Promise<void>;
}): Promise<ReconnectOutcome> {
  const mayGoOn = async () => options.isReconnectAllowed() && (await options.isUserAuthenticated());
  for (let index = 0; ; index += 1) {
    if (index >= options.delaysMs.length && !options.repeatLastDelay) return { outcome: 'aborted' };
    if (!(await mayGoOn())) return { outcome: 'aborted' };
    await options.sleep(options.delaysMs[Math.min(index, options.delaysMs.length - 1)]!);
    if (!(await mayGoOn())) return { outcome: 'aborted' };
    try {
      await options.attemptReconnect();
    } catch {
      continue;
    }
    return options.isReconnectAllowed() ? { outcome: 'reconnected', attempt: index + 1 } : { outcome: 'aborted' };
  }
}

/** An unreachable backend must not read as a sign-out: only a session answer that names someone else, or none, does. */
export async function probeReconnectAuthState(
  expectedUserId: string,
  getSession: () => Promise<{ data: { session: { user: { id: string } } | null }; error: unknown }>,
): Promise<ReconnectAuthState> {
  try {
    const { data, error } = await getSession();
    if (error) return 'indeterminate';
    return data.session !== null && data.session.user.id === expectedUserId ? 'authenticated' : 'signed-out';
  } catch {
    return 'indeterminate';
  }
}

/**
 * Why a channel was lost, for the log: the library's error, the server's
 * report or the failed reconciliation. A backend error gives its message,
 * status and code only, as its details can quote a row.
 */
function describeDisconnectCause(cause: unknown): string {
  if (cause instanceof SyncBackendError) return cause.toString();
  if (cause instanceof Error || typeof cause === 'string') return toErrorMessage(cause);
  if (typeof cause === 'object' && cause !== null) {
    const { status, message } = cause as { status?: unknown; message?: unknown };
    const said = [status, message].filter((part): part is string => typeof part === 'string' && part !== '');
    if (said.length > 0) return said.join(': ');
  }
  return 'no cause given';
}

export interface RealtimeLifecycleDeps {
  getClient(): SnipDockSupabaseClient | null;
  /** The manager's current identity, or none while sync is off or enabling. */
  currentIdentity(): SyncIdentity | undefined;
  isSyncRequested(): boolean;
  enqueue(job: () => Promise<void>): Promise<void>;
  incoming: RealtimeIncoming;
  newWatermarks(): RealtimeWatermarks;
  performInitialSync(identity: SyncIdentity, leaseGeneration: number): Promise<void>;
  setSyncEnabled(enabled: boolean): void;
  setSyncError(error: unknown): void;
  saveSyncStatus(): Promise<void>;
  replayPendingMutations(userId: string): Promise<void>;
  captureHandledSyncFailure(error: unknown, input: SyncFailureCaptureInput): void;
  sleep(ms: number): Promise<void>;
  logger: Pick<Logger, 'debug' | 'info' | 'warn' | 'error'>;
}

export function createRealtimeLifecycle(deps: RealtimeLifecycleDeps) {
  const log = deps.logger;
  const state = createRealtimeState();
  const identityIsCurrent = (identity: SyncIdentity) => isSyncIdentityCurrent(identity, deps.currentIdentity());
  const channels = createRealtimeChannel({
    ...deps,
    state,
    identityIsCurrent,
    onRuntimeDisconnect: (channel, status, callbackError, identity) => {
      void handleRuntimeRealtimeDisconnect(channel, status, callbackError, identity);
    },
  });

  let runningStart: { promise: Promise<void>; identity: SyncIdentity } | null = null;
  let runningStop: Promise<void> | null = null;
  let runningRecovery: { promise: Promise<void>; identity: SyncIdentity } | null = null;

  function isRealtimeActiveForIdentity(identity: SyncIdentity): boolean {
    return (
      state.lifecycleState === 'active' &&
      state.subscription !== null &&
      isSyncIdentityCurrent(identity, state.subscriptionIdentity ?? undefined) &&
      identityIsCurrent(identity) &&
      state.subscriptionKey === subscriptionKeyOf(identity)
    );
  }

  function isSubscriptionCurrent(): boolean {
    const current = deps.currentIdentity();
    return (
      state.subscriptionIdentity !== null &&
      identityIsCurrent(state.subscriptionIdentity) &&
      current !== undefined &&
      state.subscriptionKey === subscriptionKeyOf(current)
    );
  }

  function saveLogged(line: string): Promise<void> {
    return deps.saveSyncStatus().catch((error) => log.error(line, toErrorMessage(error)));
  }

  // ---- serialised start and stop ----
  async function startRealtimeSync(identity: SyncIdentity, options: { captureStartupFailure: boolean }): Promise<void> {
    for (;;) {
      if (!deps.isSyncRequested() || !identityIsCurrent(identity)) throw new Error(REALTIME_START_OBSOLETE);
      if (isRealtimeActiveForIdentity(identity)) {
        log.info('[SYNC] Realtime already active with same key, skipping');
        return;
      }
      if (runningStart !== null) {
        log.info('[SYNC] Waiting for existing start to complete');
        const other = runningStart;
        try {
          await other.promise;
        } catch (error) {
          if (identityIsCurrent(other.identity)) throw error;
          log.debug('[SYNC] Ignoring failed Realtime start for an obsolete identity');
        }
        if (isRealtimeActiveForIdentity(identity)) return;
        continue;
      }
      if (state.lifecycleState === 'stopping' && runningStop !== null) {
        log.info('[SYNC] Waiting for stop to complete before starting');
        await runningStop;
        continue;
      }
      if (state.subscription !== null || state.lifecycleState === 'active') {
        log.info('[SYNC] Realtime active with different key, stopping first');
        await stopRealtimeSync(() => deps.isSyncRequested() && identityIsCurrent(identity));
        continue;
      }
      state.lifecycleState = 'starting';
      const opening = channels.startRealtimeSyncInternal(identity, options).then(
        () => {
          const opened =
            state.subscription !== null &&
            state.subscriptionKey === subscriptionKeyOf(identity) &&
            isSyncIdentityCurrent(identity, state.subscriptionIdentity ?? undefined) &&
            identityIsCurrent(identity);
          state.lifecycleState = opened ? 'active' : 'idle';
        },
        (error: unknown) => {
          state.lifecycleState = 'idle';
          throw error;
        },
      );
      const entry = { promise: opening, identity };
      runningStart = entry;
      const clear = () => {
        if (runningStart === entry) runningStart = null;
      };
      opening.then(clear, clear);
      try {
        await opening;
      } catch (error) {
        if (identityIsCurrent(identity)) throw error;
        log.debug('[SYNC] Ignoring failed Realtime start for an obsolete identity');
      }
    }
  }

  async function stopRealtimeSyncInternal(channel: RealtimeChannel, expectedGeneration: number): Promise<void> {
    if (state.subscription !== channel || state.subscriptionGeneration !== expectedGeneration) return;
    state.subscriptionGeneration += 1;
    const generation = state.subscriptionGeneration;
    state.subscription = null;
    state.subscriptionIdentity = null;
    state.subscriptionKey = null;
    log.info(`[SYNC] Stopping realtime subscription (gen: ${generation})`);
    try {
      await removeChannel(channel);
      log.info(`[SYNC] Subscription unsubscribed (gen: ${generation})`);
    } catch (error) {
      log.error(`[SYNC] Error unsubscribing (gen: ${generation}):`, toErrorMessage(error));
    }
    log.info('[SYNC] Subscription stopped');
  }

  async function removeChannel(channel: RealtimeChannel): Promise<void> {
    const client = deps.getClient();
    const outcome = client === null ? await channel.unsubscribe() : await client.removeChannel(channel);
    if (outcome !== 'ok') throw new Error(`Realtime channel leave answered ${outcome}`);
  }

  async function stopRealtimeSync(shouldStop: () => boolean): Promise<void> {
    for (;;) {
      if (!shouldStop()) return;
      if (runningStart !== null) {
        log.info('[SYNC] Waiting for start to complete before stopping');
        try {
          await runningStart.promise;
        } catch (error) {
          log.debug(`[SYNC] Realtime start failed while stopping: ${toErrorMessage(error)}`);
        }
        continue;
      }
      if (runningStop !== null) {
        log.info('[SYNC] Waiting for existing stop to complete');
        await runningStop;
        continue;
      }
      if (!shouldStop()) return;
      if (state.subscription === null) {
        if (state.lifecycleState === 'idle') {
          log.debug('[SYNC] Already idle, skipping stop');
        } else {
          state.lifecycleState = 'idle';
          log.debug('[SYNC] No subscription to stop');
        }
        return;
      }
      const expectedGeneration = state.subscriptionGeneration;
      state.lifecycleState = 'stopping';
      const stop = stopRealtimeSyncInternal(state.subscription, expectedGeneration);
      runningStop = stop;
      const settle = () => {
        if (runningStop === stop) {
          runningStop = null;
          state.lifecycleState = 'idle';
        }
      };
      stop.then(settle, settle);
      await stop.catch(() => undefined);
    }
  }

  // ---- the lease and the establishment ----
  function assertCurrentSyncLease(identity: SyncIdentity, expectedGeneration: number): void {
    if (!identityIsCurrent(identity)) throw new Error(SYNC_IDENTITY_OBSOLETE);
    const held =
      state.subscriptionGeneration === expectedGeneration &&
      state.lifecycleState === 'active' &&
      state.subscription !== null &&
      isSyncIdentityCurrent(identity, state.subscriptionIdentity ?? undefined) &&
      state.subscriptionKey === subscriptionKeyOf(identity);
    if (!held) throw new Error(REALTIME_LEASE_INACTIVE);
  }

  async function stopRealtimeSyncForLease(identity: SyncIdentity, leaseGeneration: number | undefined): Promise<void> {
    if (leaseGeneration === undefined || state.subscription === null) return;
    const channel = state.subscription;
    await stopRealtimeSync(
      () =>
        state.subscription === channel &&
        state.subscriptionGeneration === leaseGeneration &&
        isSyncIdentityCurrent(identity, state.subscriptionIdentity ?? undefined) &&
        state.subscriptionKey === subscriptionKeyOf(identity),
    );
  }

  function establishRealtimeForIdentity(identity: SyncIdentity, options: { captureStartupFailure: boolean }): Promise<void> {
    return establishRealtimeWithCatchUp({
      async subscribe() {
        if (!identityIsCurrent(identity)) throw new Error(SYNC_IDENTITY_OBSOLETE);
        await startRealtimeSync(identity, options);
        if (!identityIsCurrent(identity)) throw new Error(SYNC_IDENTITY_OBSOLETE);
        return state.subscriptionGeneration;
      },
      verifySubscription(leaseGeneration) {
        if (leaseGeneration === undefined) throw new Error(REALTIME_LEASE_NOT_ESTABLISHED);
        assertCurrentSyncLease(identity, leaseGeneration);
      },
      reconcileSnapshot: (leaseGeneration) => deps.enqueue(() => deps.performInitialSync(identity, leaseGeneration)),
      rollbackSubscription: (leaseGeneration) => stopRealtimeSyncForLease(identity, leaseGeneration),
    });
  }

  // ---- losing the channel at run time ----
  async function markLost(error: unknown, line: string): Promise<void> {
    deps.setSyncEnabled(false);
    deps.setSyncError(error);
    await saveLogged(line);
  }

  async function handleRuntimeRealtimeDisconnect(channel: RealtimeChannel, status: string, callbackError: unknown, identity: SyncIdentity): Promise<void> {
    // The recorded error names only the status; the cause is what says why.
    log.warn(`[SYNC] Realtime channel lost (${status}):`, describeDisconnectCause(callbackError));
    const error = new Error(`Realtime subscription failed: ${status}`);
    const toreDown = state.subscription === channel;
    if (toreDown) {
      state.subscriptionGeneration += 1;
      state.lifecycleState = 'idle';
      state.subscription = null;
      state.subscriptionIdentity = null;
      state.subscriptionKey = null;
      if (identityIsCurrent(identity)) await markLost(error, '[SYNC] Failed to save status after realtime disconnect:');
    }
    try {
      await removeChannel(channel);
    } catch (unsubscribeError) {
      log.error('[SYNC] Failed to unsubscribe disconnected realtime channel:', toErrorMessage(unsubscribeError));
    }
    const stillWanted = () => deps.isSyncRequested() && identityIsCurrent(identity);
    if (!stillWanted()) {
      log.info('[SYNC] Ignoring disconnect for an obsolete sync identity');
      return;
    }
    while (runningRecovery !== null && isSyncIdentityCurrent(runningRecovery.identity, identity)) {
      log.info('[SYNC] Waiting for the current Realtime recovery before handling the new channel failure');
      await runningRecovery.promise.catch(() => undefined);
      if (!stillWanted()) return;
      if (state.lifecycleState === 'active' && isSubscriptionCurrent()) return;
    }
    // A report for a channel an earlier report already tore down is that
    // earlier report's to recover, not a reason for a second recovery.
    if (!toreDown) return;
    await markLost(error, '[SYNC] Failed to save status after realtime disconnect:');
    const recovery = recover(identity);
    const entry = { promise: recovery, identity };
    runningRecovery = entry;
    const clear = () => {
      if (runningRecovery === entry) runningRecovery = null;
    };
    recovery.then(clear, clear);
    try {
      await recovery;
    } catch (recoveryError) {
      log.error('[SYNC] Realtime recovery handoff failed:', toErrorMessage(recoveryError));
      if (identityIsCurrent(identity)) await markLost(recoveryError, '[SYNC] Failed to save status after recovery handoff failure:');
    }
  }

  async function recover(identity: SyncIdentity): Promise<void> {
    const client = deps.getClient();
    const stillWanted = () => deps.isSyncRequested() && identityIsCurrent(identity);
    let attempt = 0;
    const result = await runRealtimeReconnectLoop({
      delaysMs: REALTIME_RECONNECT_DELAYS_MS,
      repeatLastDelay: true,
      isReconnectAllowed: stillWanted,
      async isUserAuthenticated() {
        if (client === null) return false;
        const probe = await probeReconnectAuthState(identity.userId, () => client.auth.getSession());
        if (probe === 'indeterminate') log.warn('[SYNC] Auth probe was indeterminate during network recovery; retaining reconnect intent');
        return probe !== 'signed-out';
      },
      sleep(ms) {
        attempt += 1;
        log.info(`[SYNC] Reconnecting realtime subscription in ${ms}ms (attempt ${attempt})`);
        return deps.sleep(ms);
      },
      async attemptReconnect() {
        try {
          await establishRealtimeForIdentity(identity, { captureStartupFailure: false });
        } catch (error) {
          log.warn(`[SYNC] Realtime reconnect attempt ${attempt} failed:`, toErrorMessage(error));
          throw error;
        }
      },
    });
    if (!stillWanted()) {
      log.info('[SYNC] Ignoring reconnect result for an obsolete sync identity');
      return;
    }
    if (result.outcome === 'aborted') {
      log.info('[SYNC] Realtime reconnect aborted because user is no longer authenticated');
      deps.setSyncEnabled(false);
      deps.setSyncError(null);
      await deps.saveSyncStatus();
      return;
    }
    if (!(state.lifecycleState === 'active' && state.subscription !== null && isSubscriptionCurrent())) {
      throw new Error('Realtime disconnected before recovery could be finalized');
    }
    deps.setSyncEnabled(true);
    deps.setSyncError(null);
    await deps.saveSyncStatus();
    if (!stillWanted()) return;
    await deps.replayPendingMutations(identity.userId);
    log.info(`[SYNC] Realtime subscription reconnected (attempt ${result.attempt})`);
  }

  return {
    establishRealtimeForIdentity,
    startRealtimeSync,
    stopRealtimeSync,
    stopRealtimeSyncForLease,
    assertCurrentSyncLease,
    isRealtimeActiveForIdentity,
    isSubscriptionCurrent,
    handleRuntimeRealtimeDisconnect,
    /** For tests and crash reports: the lifecycle as it stands. */
    lifecycleState: () => state.lifecycleState,
    subscriptionGeneration: () => state.subscriptionGeneration,
  };
}

export type RealtimeLifecycle = ReturnType<typeof createRealtimeLifecycle>;
