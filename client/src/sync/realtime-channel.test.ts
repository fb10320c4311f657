import { describe, expect, it } from 'vitest';
import type { SyncedItemType } from '@snipdock/supabase';
import { parseServerRevision } from '../lib/server-revision';
import { FakeRealtimeClient, MapWatermarks } from '../test-support/fake-realtime-client';
import { ACCOUNT_SESSION_REQUIRED } from './account-read';
import {
  RealtimeReadinessGate,
  createRealtimeChannel,
  createRealtimeState,
  reconcileRealtimeRowSignal,
  resolveRealtimeSubscriptionStatus,
  runRealtimeReconciliationWithRecovery,
  type RealtimeIncoming,
  type RealtimeWatermarks,
} from './realtime-channel';
import { RealtimeEventWatermarks } from './incoming-sync';
import { USER, noteRow, syncStores } from './test-fixtures';
import { createSyncMutationQueue, type SyncIdentity } from './sync-support';
import { recordingLogger } from './test-fixtures';

describe('resolveRealtimeSubscriptionStatus', () => {
  it.each([
    ['SUBSCRIBED', false, false, 'subscribed'],
    ['SUBSCRIBED', true, false, 'subscribed'],
    ['JOINING', false, false, 'pending'],
    ['CHANNEL_ERROR', false, false, 'startup-failed'],
    ['TIMED_OUT', false, false, 'startup-failed'],
    ['CLOSED', false, false, 'startup-failed'],
    ['CHANNEL_ERROR', true, false, 'runtime-disconnected'],
    ['CLOSED', true, false, 'runtime-disconnected'],
    ['CLOSED', true, true, 'ignore'],
    ['SUBSCRIBED', false, true, 'ignore'],
  ] as const)('%s (ready %s, handled %s) is %s', (status, ready, handled, decision) =>
    expect(resolveRealtimeSubscriptionStatus(status, ready, handled)).toBe(decision));
});

describe('RealtimeReadinessGate', () => {
  it.each([
    ['an error while starting', 'starting', { extension: 'postgres_changes', status: 'error', message: 'no slot' }, 'startup-failed', 'failed'],
    ['a time-out while starting, without text', 'starting', { extension: 'postgres_changes', status: 'timeout', message: 7 }, 'startup-failed', 'failed'],
    ['an error once ready', 'ready', { extension: 'postgres_changes', status: 'error' }, 'runtime-failed', 'failed'],
    ['the subscribed notice', 'ready', { extension: 'postgres_changes', status: 'ok' }, 'ignored', 'ready'],
    ["another extension's error", 'starting', { extension: 'system', status: 'error' }, 'ignored', 'starting'],
  ] as const)('judges %s', (_name, from, payload, verdict, to) => {
    const gate = new RealtimeReadinessGate();
    if (from === 'ready') gate.markReady();
    expect(gate.judgeSystemMessage(payload)).toBe(verdict);
    expect(gate.state).toBe(to);
  });

  it('rejects its promise with the message text, and a failed gate stays failed', async () => {
    const gate = new RealtimeReadinessGate();
    gate.judgeSystemMessage({ extension: 'postgres_changes', status: 'error', message: 'no slot' });
    await expect(gate.ready).rejects.toThrow('Realtime Postgres Changes subscription failed: no slot');
    gate.markReady();
    expect(gate.state).toBe('failed');
    expect(gate.judgeSystemMessage({ extension: 'postgres_changes', status: 'error' })).toBe('ignored');
  });
});

describe('reconcileRealtimeRowSignal', () => {
  function steps(row: { type: string } | null, currency: boolean[] = []) {
    const done: string[] = [];
    return {
      done,
      deps: {
        assertCurrent: () => {
          if (currency.shift() === false) throw new Error('obsolete');
        },
        fetchCurrentRow: async () => row,
        getCurrentRowType: (r: { type: string }) => (r.type === 'scratchpad-note' || r.type === 'ai-prompt' ? (r.type as SyncedItemType) : null),
        applyCurrentRow: async () => void done.push('row'),
        applyCurrentDeletion: async (_id: string, type: SyncedItemType | null) => void done.push(`deletion ${type}`),
      },
    };
  }
  it.each([
    ['an UPDATE whose row is gone applies a deletion', null, 'scratchpad-note', 'current-deletion-applied', ['deletion scratchpad-note']],
    ['a DELETE whose row exists again applies the row', { type: 'ai-prompt' }, 'ai-prompt', 'current-row-applied', ['row']],
    ['an event without a type applies the row whatever its type', { type: 'ai-prompt' }, null, 'current-row-applied', ['row']],
  ] as const)('%s', async (_name, row, type, result, done) => {
    const s = steps(row);
    await expect(reconcileRealtimeRowSignal('r1', s.deps, type)).resolves.toBe(result);
    expect(s.done).toEqual(done);
  });
  it.each([
    ['scratchpad-note', { type: 'ai-prompt' }, 'Realtime row r1 changed type from scratchpad-note to ai-prompt'],
    ['ai-prompt', { type: 'clipboard' }, 'Realtime row r1 changed type from ai-prompt to unknown'],
  ] as const)('a %s event whose row has another type fails', async (type, row, message) => {
    const s = steps(row);
    await expect(reconcileRealtimeRowSignal('r1', s.deps, type)).rejects.toThrow(message);
    expect(s.done).toEqual([]);
  });
  it('applies nothing when the signal became obsolete during the fetch', async () => {
    const s = steps(null, [true, false]);
    await expect(reconcileRealtimeRowSignal('r1', s.deps, null)).rejects.toThrow('obsolete');
    expect(s.done).toEqual([]);
  });
});

describe('runRealtimeReconciliationWithRecovery', () => {
  it('hands a failure to the recovery instead of rethrowing it', async () => {
    const handed: unknown[] = [];
    const failure = new Error('boom');
    await expect(runRealtimeReconciliationWithRecovery({ enqueueReconciliation: async () => Promise.reject(failure), scheduleRecovery: (e) => handed.push(e) })).resolves.toBe('recovery-scheduled');
    await expect(runRealtimeReconciliationWithRecovery({ enqueueReconciliation: async () => undefined, scheduleRecovery: (e) => handed.push(e) })).resolves.toBe('reconciled');
    expect(handed).toEqual([failure]);
  });
});

const T1 = '2026-12-16T08:00:00.000001+00:00';
const T2 = '2026-12-16T08:00:00.000002+00:00';

function harness(options: { captureStartupFailure?: boolean; incoming?: RealtimeIncoming } = {}) {
  const fake = new FakeRealtimeClient('user-1');
  const state = createRealtimeState();
  const identity: SyncIdentity = { userId: 'user-1', deviceId: 'dev-1', intentGeneration: 3 };
  let current = true;
  const { lines, logger } = recordingLogger();
  const applied: string[] = [];
  const errors: unknown[] = [];
  const reports: Array<{ error: unknown; input: Record<string, unknown> }> = [];
  const disconnects: Array<{ status: string; callbackError: unknown }> = [];
  const queue = createSyncMutationQueue();
  const watermarks: RealtimeWatermarks[] = [];
  let saves = 0;
  const side = createRealtimeChannel({
    state,
    getClient: () => fake.asClient(),
    identityIsCurrent: (i) => current && i === identity,
    enqueue: (job) => queue.enqueue(job),
    incoming: options.incoming ?? {
      async handleIncomingSync(row, committedAt, marks, userId) {
        applied.push(`row ${row.id} ${String(row.content)} ${userId}`);
        marks.markApplied(row.id, parseServerRevision(committedAt)!);
      },
      async handleDeleteSync(id, _committedAt, _marks, userId, type) {
        applied.push(`delete ${id} ${String(type)} ${userId}`);
      },
    },
    newWatermarks: () => {
      const made = options.incoming === undefined ? new MapWatermarks() : new RealtimeEventWatermarks();
      watermarks.push(made);
      return made;
    },
    setSyncError: (error) => errors.push(error === null ? null : (error as Error).message),
    saveSyncStatus: async () => void (saves += 1),
    captureHandledSyncFailure: (error, input) => reports.push({ error, input: { ...input } }),
    onRuntimeDisconnect: (_channel, status, callbackError) => disconnects.push({ status, callbackError }),
    logger,
  });
  const open = async () => {
    fake.joinAnswers.push('SUBSCRIBED');
    await side.startRealtimeSyncInternal(identity, { captureStartupFailure: options.captureStartupFailure ?? false });
    return fake.last;
  };
  /** Starts an opening and answers once its channel exists, so the test can answer the join. */
  const opening = async (captureStartupFailure: boolean) => {
    const before = fake.created.length;
    const started = side.startRealtimeSyncInternal(identity, { captureStartupFailure });
    started.catch(() => undefined);
    for (let i = 0; i < 50 && fake.created.length === before; i += 1) await Promise.resolve();
    return { started };
  };
  return {
    fake,
    state,
    identity,
    side,
    lines,
    applied,
    errors,
    reports,
    disconnects,
    queue,
    watermarks,
    saves: () => saves,
    open,
    opening,
    obsolete: () => void (current = false),
  };
}

describe('opening a channel', () => {
  it('joins for the account with the wait option and is ready at SUBSCRIBED; a second SUBSCRIBED only logs', async () => {
    const h = harness();
    const channel = await h.open();
    expect(channel.options).toEqual({ config: { postgres_changes_options: { wait: true } } });
    expect(channel.listeners.map((l) => [l.type, l.filter])).toEqual([
      ['system', {}],
      ['postgres_changes', { event: '*', schema: 'public', table: 'synced_items', filter: 'user_id=eq.user-1' }],
    ]);
    expect(h.state).toMatchObject({ subscription: channel, subscriptionIdentity: h.identity, subscriptionKey: 'user-1:dev-1', subscriptionGeneration: 1 });
    expect(h.lines).toContain('info [SYNC] Starting realtime subscription (gen: 1, key: user-1:dev-1)');
    expect(h.lines).toContain('info [SYNC] Postgres Changes subscription is ready');
    channel.status('SUBSCRIBED');
    expect(h.lines.filter((l) => l === 'info [SYNC] Subscription status: SUBSCRIBED')).toHaveLength(2);
    expect(h.disconnects).toEqual([]);
  });

  it('removes a leftover channel of the same topic before it creates its own', async () => {
    const h = harness();
    const leftover = h.fake.asClient().channel('synced_items_changes') as unknown as { left: boolean };
    const channel = await h.open();
    expect(leftover.left).toBe(true);
    expect(channel).not.toBe(leftover);
    expect(h.fake.channels).toEqual([channel]);
  });

  it('refuses to reuse a leftover channel that would not leave', async () => {
    const h = harness();
    h.fake.asClient().channel('synced_items_changes');
    h.fake.leaveAnswer = 'error';
    await expect(h.side.startRealtimeSyncInternal(h.identity, { captureStartupFailure: false })).rejects.toThrow('Realtime subscription failed');
    expect(h.fake.created).toHaveLength(1);
    expect(h.state.subscription).toBeNull();
  });

  it.each([
    ['a refused join', (c: FakeRealtimeClient) => c.last.status('CHANNEL_ERROR', new Error('Unable to subscribe')), 'Realtime subscription failed: CHANNEL_ERROR', 'CHANNEL_ERROR'],
    ['a join that timed out', (c: FakeRealtimeClient) => c.last.status('TIMED_OUT'), 'Realtime subscription failed: TIMED_OUT', 'TIMED_OUT'],
    [
      'a listener error before readiness',
      (c: FakeRealtimeClient) => c.last.system({ extension: 'postgres_changes', status: 'error', message: 'replication slot busy' }),
      'Realtime Postgres Changes subscription failed: replication slot busy',
      'POSTGRES_CHANGES_NOT_READY',
    ],
  ])('fails on %s: one crash report, the error saved, the channel removed', async (_name, fail, message, status) => {
    const h = harness({ captureStartupFailure: true });
    const { started } = await h.opening(true);
    fail(h.fake);
    await expect(started).rejects.toThrow(message);
    h.fake.last.status('CLOSED');
    expect(h.reports).toHaveLength(1);
    expect(h.reports[0]!.input).toMatchObject({ source: 'sync-manager', operation: 'realtime-subscription', phase: 'startup-failed', realtimeStatus: status, lifecycleState: 'idle' });
    expect(h.errors).toEqual([message]);
    expect(h.saves()).toBe(1);
    expect(h.fake.last.left).toBe(true);
    expect(h.state).toMatchObject({ subscription: null, subscriptionKey: null, subscriptionGeneration: 2 });
    expect(h.disconnects).toEqual([]);
  });

  it('sends no crash report when not asked to, and none for an identity no longer current', async () => {
    const quiet = harness();
    const { started } = await quiet.opening(false);
    quiet.fake.last.status('TIMED_OUT');
    await expect(started).rejects.toThrow('TIMED_OUT');
    expect(quiet.reports).toEqual([]);
    expect(quiet.errors).toEqual(['Realtime subscription failed: TIMED_OUT']);

    const gone = harness({ captureStartupFailure: true });
    const { started: second } = await gone.opening(true);
    gone.obsolete();
    gone.fake.last.status('SUBSCRIBED');
    await expect(second).rejects.toThrow('Realtime start belongs to an obsolete sync intent');
    expect(gone.reports).toEqual([]);
    expect(gone.errors).toEqual([]);
  });
});

describe('a ready channel', () => {
  it.each([
    ['a terminal status', (c: FakeRealtimeClient) => c.last.status('CHANNEL_ERROR', new Error('socket closed')), 'CHANNEL_ERROR'],
    ['a listener error', (c: FakeRealtimeClient) => c.last.system({ extension: 'postgres_changes', status: 'error' }), 'POSTGRES_CHANGES_ERROR'],
  ])('hands %s to the disconnect handling once', async (_name, fail, status) => {
    const h = harness();
    const channel = await h.open();
    fail(h.fake);
    channel.status('CLOSED');
    channel.system({ extension: 'postgres_changes', status: 'error' });
    expect(h.disconnects.map((d) => d.status)).toEqual([status]);
    expect(h.reports).toEqual([]);
  });
});

describe('event intake', () => {
  it('re-fetches the row with the account session pinned and hands it on', async () => {
    const h = harness();
    const channel = await h.open();
    h.fake.rows.set('n1', { id: 'n1', type: 'scratchpad-note', content: 'v2', user_id: 'user-1' });
    channel.change({ eventType: 'UPDATE', new: { id: 'n1', type: 'scratchpad-note', content: 'ignored' }, old: {}, commit_timestamp: T1 });
    channel.change({ eventType: 'DELETE', new: {}, old: { id: 'gone' }, commit_timestamp: T1 });
    await h.queue.flush();
    expect(h.applied).toEqual(['row n1 v2 user-1', 'delete gone null user-1']);
    expect(h.fake.reads[0]).toEqual({ filters: [['id', 'n1'], ['user_id', 'user-1']], headers: { Authorization: 'Bearer token-of-user-1' } });
  });

  it('without the account session the read fails and nothing is deleted', async () => {
    const h = harness();
    const channel = await h.open();
    h.fake.session = null;
    channel.change({ eventType: 'DELETE', new: {}, old: { id: 'n1', type: 'scratchpad-note' }, commit_timestamp: T1 });
    await h.queue.flush();
    expect(h.applied).toEqual([]);
    expect(h.fake.reads).toEqual([]);
    expect(h.errors).toEqual([ACCOUNT_SESSION_REQUIRED]);
    expect(h.disconnects.map((d) => d.status)).toEqual(['ROW_RECONCILIATION_FAILED']);
  });

  it.each([
    ['an insert without a text id', { eventType: 'INSERT', new: { id: 7 }, old: {}, commit_timestamp: T1 }, 'warn [SYNC] Ignoring Realtime change without a primary key'],
    ['a delete without an id', { eventType: 'DELETE', new: {}, old: {}, commit_timestamp: T1 }, 'warn [SYNC] Ignoring Realtime delete without a primary key'],
    ['another event type', { eventType: 'TRUNCATE', new: {}, old: {}, commit_timestamp: T1 }, undefined],
  ])('drops %s', async (_name, payload, line) => {
    const h = harness();
    const channel = await h.open();
    channel.change(payload);
    await h.queue.flush();
    expect(h.fake.reads).toEqual([]);
    expect(h.disconnects).toEqual([]);
    if (line !== undefined) expect(h.lines).toContain(line);
  });

  it.each([
    ['no commit timestamp', { eventType: 'UPDATE', new: { id: 'n1' }, old: {} }, 'Realtime event is missing a valid commit timestamp: n1'],
    ['an unreadable commit timestamp', { eventType: 'UPDATE', new: { id: 'n1' }, old: {}, commit_timestamp: 'soon' }, 'Realtime event is missing a valid commit timestamp: n1'],
    ['a row that changed type', { eventType: 'UPDATE', new: { id: 'n1', type: 'ai-prompt' }, old: {}, commit_timestamp: T1 }, 'Realtime row n1 changed type from ai-prompt to scratchpad-note'],
  ])('an event with %s fails its reconciliation and asks for a reconnect', async (_name, payload, message) => {
    const h = harness();
    const channel = await h.open();
    h.fake.rows.set('n1', { id: 'n1', type: 'scratchpad-note', content: 'v', user_id: 'user-1' });
    channel.change(payload);
    await h.queue.flush();
    await Promise.resolve();
    expect(h.applied).toEqual([]);
    expect(h.errors).toEqual([message]);
    expect(h.lines).toContain(`error [SYNC] Failed to reconcile Realtime signal: n1 ${message}`);
    expect(h.disconnects.map((d) => [d.status, (d.callbackError as Error).message])).toEqual([['ROW_RECONCILIATION_FAILED', message]]);
  });

  it('skips a signal older than one already applied without fetching', async () => {
    const h = harness();
    const channel = await h.open();
    h.fake.rows.set('n1', { id: 'n1', type: 'scratchpad-note', content: 'v2', user_id: 'user-1' });
    channel.change({ eventType: 'UPDATE', new: { id: 'n1' }, old: {}, commit_timestamp: '2026-12-16T08:00:01.000Z' });
    channel.change({ eventType: 'UPDATE', new: { id: 'n1' }, old: {}, commit_timestamp: '2026-12-16T08:00:00.000Z' });
    await h.queue.flush();
    expect(h.fake.reads).toHaveLength(1);
    expect(h.lines).toContain('debug [SYNC] Skipping stale Realtime signal: n1');
  });

  it('lets nothing of a stopped channel reach the stores, queued jobs included', async () => {
    const h = harness();
    const channel = await h.open();
    h.fake.rows.set('n1', { id: 'n1', type: 'scratchpad-note', content: 'v', user_id: 'user-1' });
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    void h.queue.enqueue(() => held);
    channel.change({ eventType: 'UPDATE', new: { id: 'n1' }, old: {}, commit_timestamp: T1 });
    // The manager's stop moves the generation on while the job waits its turn.
    h.state.subscriptionGeneration += 1;
    h.state.subscription = null;
    channel.change({ eventType: 'UPDATE', new: { id: 'n1' }, old: {}, commit_timestamp: T2 });
    release();
    await h.queue.flush();
    expect(h.fake.reads).toEqual([]);
    expect(h.applied).toEqual([]);
    expect(h.lines).toContain('debug [SYNC] Ignoring stale callback (gen: 1, current: 2)');
    channel.status('CLOSED');
    expect(h.disconnects).toEqual([]);
  });

  it('ends quietly when the identity changed while its row was fetched', async () => {
    const h = harness();
    const channel = await h.open();
    h.fake.rows.set('n1', { id: 'n1', type: 'scratchpad-note', content: 'v', user_id: 'user-1' });
    const client = h.fake.asClient();
    const original = client.auth.getSession;
    h.fake.asClient = () => client;
    client.auth.getSession = (async () => {
      h.obsolete();
      return original();
    }) as typeof original;
    channel.change({ eventType: 'UPDATE', new: { id: 'n1' }, old: {}, commit_timestamp: T1 });
    await h.queue.flush();
    expect(h.applied).toEqual([]);
    expect(h.errors).toEqual([]);
    expect(h.lines).toContain('debug [SYNC] Ignoring obsolete Realtime reconciliation: n1');
  });
});

const N1 = '7d5a1d2e-3c4b-4a59-8e6f-0a1b2c3d4e5f';

describe('two events of one row', () => {
  it.each([
    ['in commit order', ['t1', 't2']],
    ['newest first', ['t2', 't1']],
  ] as const)('%s leave the newest row, and an older commit afterwards is skipped', async (_name, order) => {
    const stores = await syncStores();
    const h = harness({ incoming: stores.incoming });
    const channel = await h.open();
    const rows = {
      t1: noteRow(N1, { content: 'first', timestamp: 1 }, '2026-03-01T10:00:01.000001+00:00'),
      t2: noteRow(N1, { content: 'second', timestamp: 1 }, '2026-03-01T10:00:02.000002+00:00'),
    };
    for (const commit of order) {
      // The re-fetch always sees the newest row written so far.
      if (commit === 't2' || !h.fake.rows.has(N1)) h.fake.rows.set(N1, rows[commit] as never);
      channel.change({ eventType: 'UPDATE', new: { id: N1, type: 'scratchpad-note' }, old: {}, commit_timestamp: rows[commit].updated_at });
      await h.queue.flush();
    }
    expect(stores.notes.getNoteById(N1, USER)?.content).toBe('second');
    const reads = h.fake.reads.length;
    channel.change({ eventType: 'UPDATE', new: { id: N1, type: 'scratchpad-note' }, old: {}, commit_timestamp: rows.t1.updated_at });
    await h.queue.flush();
    expect(h.fake.reads).toHaveLength(reads);
    expect(h.lines).toContain(`debug [SYNC] Skipping stale Realtime signal: ${N1}`);
    expect(stores.notes.getNoteById(N1, USER)?.content).toBe('second');
    expect(h.disconnects).toEqual([]);
  });
});
