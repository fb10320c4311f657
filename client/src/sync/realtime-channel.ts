// One realtime channel from its opening to its end. An event is only a
// signal: its row is fetched again and applied, or its absence applied as a
// deletion, in the mutation queue, so other devices' writes land one at a
// time between this device's own. Every callback first asks whether its
// channel is still the current one: a replaced, stopped or failed channel
// must never touch the stores.
import { parseSyncedItemType, type SyncedItem, type SyncedItemType } from '@snipdock/supabase';
import type { RealtimeChannel } from '@supabase/supabase-js';
import { toErrorMessage } from '../lib/error-utils';
import type { SyncFailureCaptureInput } from '../lib/sentry';
import { parseServerRevision, type ServerRevision } from '../lib/server-revision';
import type { SnipDockSupabaseClient } from '../lib/supabase';
import type { Logger } from '../logger';
import { accountReadAuthorization } from './account-read';
import { SYNC_IDENTITY_OBSOLETE, SyncBackendError, type SyncIdentity } from './sync-support';

export const REALTIME_CHANNEL_NAME = 'synced_items_changes';
export const REALTIME_START_OBSOLETE = 'Realtime start belongs to an obsolete sync intent';

export type RealtimeLifecycleState = 'idle' | 'starting' | 'active' | 'stopping';

/** What the manager knows about its one subscription; shared by the channel and its lifecycle. */
export interface RealtimeState {
  subscription: RealtimeChannel | null;
  subscriptionIdentity: SyncIdentity | null;
  subscriptionKey: string | null;
  /** Moves on whenever a channel opens, fails or stops, so everything of older channels turns stale. */
  subscriptionGeneration: number;
  lifecycleState: RealtimeLifecycleState;
}

export function createRealtimeState(): RealtimeState {
  return { subscription: null, subscriptionIdentity: null, subscriptionKey: null, subscriptionGeneration: 0, lifecycleState: 'idle' };
}

export const subscriptionKeyOf = (identity: Pick<SyncIdentity, 'userId' | 'deviceId'>): string => `${identity.userId}:${identity.deviceId}`;

export interface RealtimeWatermarks {
  canApply(id: string, revision: ServerRevision): boolean;
  markApplied(id: string, revision: ServerRevision): void;
}

/** The row application the channel hands fetched rows and absences to. */
export interface RealtimeIncoming {
  handleIncomingSync(row: SyncedItem, committedAt: string | null, watermarks: RealtimeWatermarks, userId: string): Promise<void>;
  handleDeleteSync(id: string, committedAt: string | null, watermarks: RealtimeWatermarks, userId: string, itemType: SyncedItemType | null): Promise<void>;
}

export type RealtimeSubscriptionDecision = 'ignore' | 'subscribed' | 'pending' | 'runtime-disconnected' | 'startup-failed';

const TERMINAL_STATUSES = new Set(['CHANNEL_ERROR', 'TIMED_OUT', 'CLOSED']);

export function resolveRealtimeSubscriptionStatus(status: string, ready: boolean, terminalStatusHandled: boolean): RealtimeSubscriptionDecision {
  if (terminalStatusHandled) return 'ignore';
  if (status === 'SUBSCRIBED') return 'subscribed';
  if (!TERMINAL_STATUSES.has(status)) return 'pending';
  return ready ? 'runtime-disconnected' : 'startup-failed';
}

/** The join waits for the backend's listener, so "SUBSCRIBED" means no change can be missed any more. */
export function createPostgresChangesChannelOptions() {
  return { config: { postgres_changes_options: { wait: true } } };
}

export type SystemMessageVerdict = 'ignored' | 'runtime-failed' | 'startup-failed';

export class RealtimeReadinessGate {
  state: 'starting' | 'ready' | 'failed' = 'starting';
  readonly ready: Promise<void>;
  private resolveReady!: () => void;
  private rejectReady!: (error: Error) => void;

  constructor() {
    this.ready = new Promise<void>((resolve, reject) => {
      this.resolveReady = resolve;
      this.rejectReady = reject;
    });
    // A gate nobody waits on any more must not surface as an unhandled rejection.
    this.ready.catch(() => undefined);
  }

  markReady(): void {
    if (this.state !== 'starting') return;
    this.state = 'ready';
    this.resolveReady();
  }

  fail(error: Error): void {
    if (this.state !== 'starting') return;
    this.state = 'failed';
    this.rejectReady(error);
  }

  judgeSystemMessage(payload: { extension?: unknown; status?: unknown; message?: unknown } | null | undefined): SystemMessageVerdict {
    if (this.state === 'failed' || payload?.extension !== 'postgres_changes') return 'ignored';
    if (payload.status !== 'error' && payload.status !== 'timeout') return 'ignored';
    if (this.state === 'ready') {
      this.state = 'failed';
      return 'runtime-failed';
    }
    const detail = typeof payload.message === 'string' ? `: ${payload.message}` : '';
    this.fail(new Error(`Realtime Postgres Changes subscription failed${detail}`));
    return 'startup-failed';
  }
}

export interface RealtimeRowSignalDependencies<Row> {
  assertCurrent(): void;
  fetchCurrentRow(id: string): Promise<Row | null>;
  getCurrentRowType(row: Row): SyncedItemType | null;
  applyCurrentRow(row: Row): Promise<void>;
  applyCurrentDeletion(id: string, itemType: SyncedItemType | null): Promise<void>;
}

export async function reconcileRealtimeRowSignal<Row>(
  id: string,
  dependencies: RealtimeRowSignalDependencies<Row>,
  itemType: SyncedItemType | null,
): Promise<'current-row-applied' | 'current-deletion-applied'> {
  dependencies.assertCurrent();
  const row = await dependencies.fetchCurrentRow(id);
  dependencies.assertCurrent();
  if (row === null) {
    await dependencies.applyCurrentDeletion(id, itemType);
    return 'current-deletion-applied';
  }
  const rowType = dependencies.getCurrentRowType(row);
  if (itemType !== null && rowType !== itemType) {
    throw new Error(`Realtime row ${id} changed type from ${itemType} to ${rowType ?? 'unknown'}`);
  }
  await dependencies.applyCurrentRow(row);
  return 'current-row-applied';
}

/** A failed reconciliation is a reason to reconnect, never a failure of the event callback. */
export async function runRealtimeReconciliationWithRecovery(steps: {
  enqueueReconciliation(): Promise<void>;
  scheduleRecovery(error: unknown): void;
}): Promise<'reconciled' | 'recovery-scheduled'> {
  try {
    await steps.enqueueReconciliation();
    return 'reconciled';
  } catch (error) {
    steps.scheduleRecovery(error);
    return 'recovery-scheduled';
  }
}

export interface RealtimeChannelDeps {
  state: RealtimeState;
  getClient(): SnipDockSupabaseClient | null;
  identityIsCurrent(identity: SyncIdentity): boolean;
  /** The manager's mutation queue. */
  enqueue(job: () => Promise<void>): Promise<void>;
  incoming: RealtimeIncoming;
  newWatermarks(): RealtimeWatermarks;
  setSyncError(error: unknown): void;
  saveSyncStatus(): Promise<void>;
  captureHandledSyncFailure(error: unknown, input: SyncFailureCaptureInput): void;
  /** Called for a failure after readiness; not awaited. */
  onRuntimeDisconnect(channel: RealtimeChannel, status: string, callbackError: unknown, identity: SyncIdentity): void;
  logger: Pick<Logger, 'debug' | 'info' | 'warn' | 'error'>;
}

interface OpenChannel {
  readonly channel: RealtimeChannel;
  readonly identity: SyncIdentity;
  readonly generation: number;
  readonly gate: RealtimeReadinessGate;
  readonly watermarks: RealtimeWatermarks;
  readonly captureStartupFailure: boolean;
  terminalStatusHandled: boolean;
  startupFailureHandled: boolean;
}

interface ChangePayload {
  eventType?: unknown;
  new?: Record<string, unknown> | null;
  old?: Record<string, unknown> | null;
  commit_timestamp?: unknown;
}

const describeError = (error: unknown) => (error instanceof SyncBackendError ? error.toString() : toErrorMessage(error));

export function createRealtimeChannel(deps: RealtimeChannelDeps) {
  const { state } = deps;
  const log = deps.logger;

  const isStale = (open: OpenChannel) =>
    open.generation !== state.subscriptionGeneration ||
    open.startupFailureHandled ||
    open.terminalStatusHandled ||
    state.subscription !== open.channel ||
    !deps.identityIsCurrent(open.identity);

  function handleStartupFailure(open: OpenChannel, status: string, error: Error, callbackError: unknown): void {
    if (open.startupFailureHandled) return;
    open.startupFailureHandled = true;
    open.terminalStatusHandled = true;
    if (state.subscription === open.channel) {
      state.subscriptionGeneration += 1;
      state.subscription = null;
      state.subscriptionIdentity = null;
      state.subscriptionKey = null;
    }
    if (!deps.identityIsCurrent(open.identity)) return;
    if (open.captureStartupFailure) {
      deps.captureHandledSyncFailure(error, {
        source: 'sync-manager',
        operation: 'realtime-subscription',
        phase: 'startup-failed',
        realtimeStatus: status,
        lifecycleState: state.lifecycleState,
        callbackError,
      });
    }
    deps.setSyncError(error);
    deps.saveSyncStatus().catch((saveError) => log.error('[SYNC] Failed to save status after realtime startup failure:', toErrorMessage(saveError)));
  }

  function onStatus(open: OpenChannel, status: string, callbackError: unknown): void {
    if (open.startupFailureHandled) return;
    if (open.generation !== state.subscriptionGeneration || state.subscription !== open.channel || !deps.identityIsCurrent(open.identity)) {
      open.gate.fail(new Error(REALTIME_START_OBSOLETE));
      return;
    }
    const decision = resolveRealtimeSubscriptionStatus(status, open.gate.state === 'ready', open.terminalStatusHandled);
    if (decision === 'ignore') return;
    log.info(`[SYNC] Subscription status: ${status}`);
    if (decision === 'subscribed') {
      open.gate.markReady();
      return;
    }
    if (decision === 'pending') return;
    open.terminalStatusHandled = true;
    const error = new Error(`Realtime subscription failed: ${status}`);
    if (decision === 'runtime-disconnected') {
      deps.onRuntimeDisconnect(open.channel, status, callbackError, open.identity);
      return;
    }
    open.gate.fail(error);
    handleStartupFailure(open, status, error, callbackError);
  }

  function onSystem(open: OpenChannel, payload: { extension?: unknown; status?: unknown; message?: unknown }): void {
    if (open.generation !== state.subscriptionGeneration || open.startupFailureHandled) return;
    if (state.subscription !== open.channel || !deps.identityIsCurrent(open.identity)) return;
    if (open.gate.judgeSystemMessage(payload) !== 'runtime-failed' || open.terminalStatusHandled) return;
    open.terminalStatusHandled = true;
    deps.onRuntimeDisconnect(open.channel, 'POSTGRES_CHANGES_ERROR', payload, open.identity);
  }

  const textOrUndefined = (value: unknown) => (typeof value === 'string' ? value : undefined);

  function onChange(open: OpenChannel, payload: ChangePayload): void {
    if (isStale(open)) {
      log.debug(`[SYNC] Ignoring stale callback (gen: ${open.generation}, current: ${state.subscriptionGeneration})`);
      return;
    }
    log.debug('[SYNC] Realtime update:', payload.eventType);
    let id: string | undefined;
    let itemType: SyncedItemType | null;
    if (payload.eventType === 'INSERT' || payload.eventType === 'UPDATE') {
      id = textOrUndefined(payload.new?.id);
      if (id === undefined) {
        log.warn('[SYNC] Ignoring Realtime change without a primary key');
        return;
      }
      itemType = parseSyncedItemType(payload.new?.type) ?? null;
    } else if (payload.eventType === 'DELETE') {
      id = textOrUndefined(payload.old?.id);
      if (id === undefined) {
        log.warn('[SYNC] Ignoring Realtime delete without a primary key');
        return;
      }
      itemType = parseSyncedItemType(payload.old?.type) ?? null;
    } else {
      return;
    }
    const committedAt = textOrUndefined(payload.commit_timestamp) ?? null;
    void enqueueRealtimeReconciliation(open, id, committedAt, itemType);
  }

  function enqueueRealtimeReconciliation(open: OpenChannel, id: string, committedAt: string | null, itemType: SyncedItemType | null) {
    const channelTest = () => !open.terminalStatusHandled && !open.startupFailureHandled && state.subscription === open.channel;
    return runRealtimeReconciliationWithRecovery({
      enqueueReconciliation: () =>
        deps.enqueue(async () => {
          if (isStale(open)) return;
          await reconcileRealtimeSignal(id, committedAt, open.watermarks, open.identity, open.generation, itemType, channelTest);
        }),
      scheduleRecovery: (error) => {
        if (isStale(open)) return;
        open.terminalStatusHandled = true;
        deps.onRuntimeDisconnect(open.channel, 'ROW_RECONCILIATION_FAILED', error, open.identity);
      },
    });
  }

  async function fetchRow(client: SnipDockSupabaseClient, id: string, userId: string): Promise<SyncedItem | null> {
    // The row's absence deletes the local item, so the read must carry the
    // account's own session: an anonymous answer has no rows at all.
    const authorization = await accountReadAuthorization(client, userId);
    const answer = await client
      .from('synced_items')
      .select('*')
      .eq('id', id)
      .eq('user_id', userId)
      .limit(1)
      .maybeSingle()
      .setHeader('Authorization', authorization);
    if (answer.error) throw new SyncBackendError(answer.error, answer.status);
    return (answer.data as SyncedItem | null) ?? null;
  }

  async function reconcileRealtimeSignal(
    id: string,
    committedAt: string | null,
    watermarks: RealtimeWatermarks,
    identity: SyncIdentity,
    generation: number,
    itemType: SyncedItemType | null,
    isChannelCurrent: () => boolean,
  ): Promise<void> {
    const isSignalCurrent = () => state.subscriptionGeneration === generation && isChannelCurrent() && deps.identityIsCurrent(identity);
    try {
      const revision = parseServerRevision(committedAt);
      if (revision === undefined) throw new Error(`Realtime event is missing a valid commit timestamp: ${id}`);
      if (!watermarks.canApply(id, revision)) {
        log.debug(`[SYNC] Skipping stale Realtime signal: ${id}`);
        return;
      }
      const client = deps.getClient();
      if (client === null) throw new Error('Supabase not configured');
      await reconcileRealtimeRowSignal(
        id,
        {
          assertCurrent: () => {
            if (!isSignalCurrent()) throw new Error('Realtime callback belongs to an obsolete sync lease');
          },
          fetchCurrentRow: (rowId) => fetchRow(client, rowId, identity.userId),
          getCurrentRowType: (row) => parseSyncedItemType(row.type) ?? null,
          applyCurrentRow: (row) => deps.incoming.handleIncomingSync(row, committedAt, watermarks, identity.userId),
          applyCurrentDeletion: (rowId, type) => deps.incoming.handleDeleteSync(rowId, committedAt, watermarks, identity.userId, type),
        },
        itemType,
      );
    } catch (error) {
      if (!isSignalCurrent()) {
        log.debug(`[SYNC] Ignoring obsolete Realtime reconciliation: ${id}`);
        return;
      }
      log.error(`[SYNC] Failed to reconcile Realtime signal: ${id}`, describeError(error));
      deps.setSyncError(error);
      try {
        await deps.saveSyncStatus();
      } catch (saveError) {
        log.error('[SYNC] Failed to save status after Realtime reconciliation failure:', toErrorMessage(saveError));
      }
      throw error;
    }
  }

  /**
   * The client library hands back an existing channel of the same topic
   * instead of a new one, and its late close of an old channel would drop the
   * new one from its list; so the old one goes first, and completely.
   */
  async function removeLeftoverChannels(client: SnipDockSupabaseClient): Promise<void> {
    const topic = `realtime:${REALTIME_CHANNEL_NAME}`;
    for (const leftover of client.getChannels().filter((channel) => channel.topic === topic)) {
      await client.removeChannel(leftover);
    }
    if (client.getChannels().some((channel) => channel.topic === topic)) {
      throw new Error('Realtime subscription failed: the previous channel could not be removed');
    }
  }

  async function startRealtimeSyncInternal(identity: SyncIdentity, options: { captureStartupFailure: boolean }): Promise<void> {
    const client = deps.getClient();
    if (client === null) throw new Error('Supabase not configured');
    if (!deps.identityIsCurrent(identity)) throw new Error(SYNC_IDENTITY_OBSOLETE);
    await removeLeftoverChannels(client);
    if (!deps.identityIsCurrent(identity)) throw new Error(SYNC_IDENTITY_OBSOLETE);

    state.subscriptionGeneration += 1;
    const generation = state.subscriptionGeneration;
    const key = subscriptionKeyOf(identity);
    log.info(`[SYNC] Starting realtime subscription (gen: ${generation}, key: ${key})`);
    state.subscriptionKey = key;
    const channel = client.channel(REALTIME_CHANNEL_NAME, createPostgresChangesChannelOptions() as never);
    const open: OpenChannel = {
      channel,
      identity,
      generation,
      gate: new RealtimeReadinessGate(),
      watermarks: deps.newWatermarks(),
      captureStartupFailure: options.captureStartupFailure,
      terminalStatusHandled: false,
      startupFailureHandled: false,
    };
    channel.on('system', {}, (payload: Record<string, unknown>) => onSystem(open, payload));
    channel.on(
      'postgres_changes' as never,
      { event: '*', schema: 'public', table: 'synced_items', filter: `user_id=eq.${identity.userId}` } as never,
      (payload: ChangePayload) => onChange(open, payload),
    );
    state.subscription = channel;
    state.subscriptionIdentity = identity;
    channel.subscribe((status: string, error?: Error) => onStatus(open, status, error));
    try {
      await open.gate.ready;
    } catch (failure) {
      const error = failure instanceof Error ? failure : new Error(toErrorMessage(failure));
      handleStartupFailure(open, 'POSTGRES_CHANGES_NOT_READY', error, undefined);
      try {
        await client.removeChannel(channel);
      } catch (unsubscribeError) {
        log.error('[SYNC] Failed to unsubscribe after realtime startup failure:', toErrorMessage(unsubscribeError));
      }
      throw error;
    }
    log.info('[SYNC] Postgres Changes subscription is ready');
  }

  return { startRealtimeSyncInternal, reconcileRealtimeSignal };
}
