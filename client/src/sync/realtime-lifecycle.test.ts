import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeRealtimeClient, MapWatermarks } from '../test-support/fake-realtime-client';
import { REALTIME_LEASE_INACTIVE, createRealtimeLifecycle, probeReconnectAuthState } from './realtime-lifecycle';
import { SyncBackendError, createSyncMutationQueue, type SyncIdentity } from './sync-support';
import { recordingLogger } from './test-fixtures';

afterEach(() => {
  vi.useRealTimers();
});

const A: SyncIdentity = { userId: 'user-1', deviceId: 'dev-1', intentGeneration: 1 };
const B: SyncIdentity = { userId: 'user-2', deviceId: 'dev-2', intentGeneration: 2 };

async function settle(): Promise<void> {
  for (let i = 0; i < 50; i += 1) await Promise.resolve();
}

function harness() {
  const fake = new FakeRealtimeClient('user-1');
  fake.autoJoin = 'SUBSCRIBED';
  const world = { identity: A as SyncIdentity | undefined, requested: true, enabled: true, error: null as string | null };
  const { lines, logger } = recordingLogger();
  const events: string[] = [];
  const queue = createSyncMutationQueue();
  let catchUp: (identity: SyncIdentity, generation: number) => Promise<void> = async () => undefined;
  const lifecycle = createRealtimeLifecycle({
    getClient: () => fake.asClient(),
    currentIdentity: () => world.identity,
    isSyncRequested: () => world.requested,
    enqueue: (job) => queue.enqueue(job),
    incoming: { handleIncomingSync: async () => undefined, handleDeleteSync: async () => undefined },
    newWatermarks: () => new MapWatermarks(),
    performInitialSync: async (identity, generation) => {
      events.push(`catch-up ${identity.userId} gen ${generation} after ${fake.created.length} channel(s)`);
      await catchUp(identity, generation);
    },
    setSyncEnabled: (enabled) => void (world.enabled = enabled),
    setSyncError: (error) => void (world.error = error === null || error === undefined ? null : (error as Error).message),
    saveSyncStatus: async () => void events.push('save'),
    replayPendingMutations: async (userId) => void events.push(`replay ${userId}`),
    captureHandledSyncFailure: () => events.push('crash report'),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    logger,
  });
  return {
    fake,
    world,
    lines,
    events,
    queue,
    lifecycle,
    setCatchUp: (step: typeof catchUp) => void (catchUp = step),
    reconnectDelays: () =>
      lines.flatMap((line) => {
        const found = /Reconnecting realtime subscription in (\d+)ms \(attempt (\d+)\)/.exec(line);
        return found ? [Number(found[1])] : [];
      }),
  };
}

describe('establishing with catch-up', () => {
  it('subscribes, runs the catch-up in the queue under a lease that then holds', async () => {
    const h = harness();
    await h.lifecycle.establishRealtimeForIdentity(A, { captureStartupFailure: true });
    const generation = h.lifecycle.subscriptionGeneration();
    expect(h.events).toEqual([`catch-up user-1 gen ${generation} after 1 channel(s)`]);
    expect(h.lifecycle.lifecycleState()).toBe('active');
    expect(h.lifecycle.isRealtimeActiveForIdentity(A)).toBe(true);
    expect(() => h.lifecycle.assertCurrentSyncLease(A, generation)).not.toThrow();
    expect(() => h.lifecycle.assertCurrentSyncLease(A, generation - 1)).toThrow(REALTIME_LEASE_INACTIVE);
    h.world.identity = { ...A, intentGeneration: 9 };
    expect(() => h.lifecycle.assertCurrentSyncLease(A, generation)).toThrow('Sync operation belongs to an obsolete user or device intent');
  });

  it('rolls the subscription back when the catch-up fails', async () => {
    const h = harness();
    h.setCatchUp(async () => Promise.reject(new Error('Cloud item x has unsupported type clipboard')));
    await expect(h.lifecycle.establishRealtimeForIdentity(A, { captureStartupFailure: true })).rejects.toThrow('unsupported type');
    expect(h.fake.last.left).toBe(true);
    expect(h.fake.channels).toEqual([]);
    expect(h.lifecycle.lifecycleState()).toBe('idle');
    expect(h.lifecycle.isRealtimeActiveForIdentity(A)).toBe(false);
  });

  it('a channel lost during the catch-up takes the lease away', async () => {
    vi.useFakeTimers();
    const h = harness();
    h.setCatchUp(async (identity, generation) => {
      h.fake.last.status('CHANNEL_ERROR');
      await settle();
      h.lifecycle.assertCurrentSyncLease(identity, generation);
    });
    await expect(h.lifecycle.establishRealtimeForIdentity(A, { captureStartupFailure: true })).rejects.toThrow(REALTIME_LEASE_INACTIVE);
    h.world.requested = false;
  });

  it('does not open a second channel for an identity that is already active', async () => {
    const h = harness();
    await h.lifecycle.establishRealtimeForIdentity(A, { captureStartupFailure: true });
    await h.lifecycle.startRealtimeSync(A, { captureStartupFailure: true });
    expect(h.fake.created).toHaveLength(1);
    expect(h.lines).toContain('info [SYNC] Realtime already active with same key, skipping');
  });
});

describe('serialised start and stop', () => {
  it('a start for another identity stops the active channel first', async () => {
    const h = harness();
    await h.lifecycle.startRealtimeSync(A, { captureStartupFailure: false });
    const first = h.fake.last;
    h.world.identity = B;
    await h.lifecycle.startRealtimeSync(B, { captureStartupFailure: false });
    expect(first.left).toBe(true);
    expect(h.fake.created).toHaveLength(2);
    expect(h.fake.channels).toEqual([h.fake.last]);
    expect(h.lifecycle.isRealtimeActiveForIdentity(B)).toBe(true);
    expect(h.lines).toContain('info [SYNC] Realtime active with different key, stopping first');
  });

  it('a start while a stop is running waits for the stop, then opens a new channel', async () => {
    const h = harness();
    await h.lifecycle.startRealtimeSync(A, { captureStartupFailure: false });
    let release!: () => void;
    h.fake.leaveHeld = new Promise<void>((resolve) => (release = resolve));
    // The disabling intent that asked for the stop is replaced by the enable that starts.
    let disabling = true;
    const stopping = h.lifecycle.stopRealtimeSync(() => disabling);
    await settle();
    expect(h.lifecycle.lifecycleState()).toBe('stopping');
    disabling = false;
    const starting = h.lifecycle.startRealtimeSync(A, { captureStartupFailure: false });
    await settle();
    expect(h.fake.created).toHaveLength(1);
    h.fake.leaveHeld = null;
    release();
    await Promise.all([stopping, starting]);
    expect(h.lines).toContain('info [SYNC] Waiting for stop to complete before starting');
    expect(h.fake.created).toHaveLength(2);
    expect(h.lifecycle.isRealtimeActiveForIdentity(A)).toBe(true);
  });

  it('a stop while a start is running waits for the start, then removes its channel', async () => {
    const h = harness();
    h.fake.autoJoin = null;
    const starting = h.lifecycle.startRealtimeSync(A, { captureStartupFailure: false });
    await settle();
    const stopping = h.lifecycle.stopRealtimeSync(() => true);
    await settle();
    expect(h.fake.last.left).toBe(false);
    h.fake.last.status('SUBSCRIBED');
    await Promise.all([starting, stopping]);
    expect(h.lines).toContain('info [SYNC] Waiting for start to complete before stopping');
    expect(h.fake.last.left).toBe(true);
    expect(h.lifecycle.lifecycleState()).toBe('idle');
    // The leave's own CLOSED finds the channel stale.
    h.fake.last.status('CLOSED');
    expect(h.world.error).toBeNull();
  });

  it('a newer start ignores the failure of a start for an obsolete identity and opens its own channel', async () => {
    const h = harness();
    h.fake.autoJoin = null;
    const older = h.lifecycle.startRealtimeSync(A, { captureStartupFailure: false });
    older.catch(() => undefined);
    await settle();
    h.world.identity = B;
    h.fake.autoJoin = 'SUBSCRIBED';
    const newer = h.lifecycle.startRealtimeSync(B, { captureStartupFailure: false });
    await settle();
    h.fake.created[0]!.status('TIMED_OUT');
    await newer;
    await expect(older).rejects.toThrow('Realtime start belongs to an obsolete sync intent');
    expect(h.lines).toContain('debug [SYNC] Ignoring failed Realtime start for an obsolete identity');
    expect(h.fake.created).toHaveLength(2);
    expect(h.lifecycle.isRealtimeActiveForIdentity(B)).toBe(true);
  });

  it.each([
    ['nothing was ever started', false, 'debug [SYNC] Already idle, skipping stop'],
    ['the condition no longer holds', true, undefined],
  ])('a stop when %s removes nothing', async (_name, started, line) => {
    const h = harness();
    if (started) await h.lifecycle.startRealtimeSync(A, { captureStartupFailure: false });
    await h.lifecycle.stopRealtimeSync(() => !started);
    expect(h.fake.channels).toHaveLength(started ? 1 : 0);
    if (line !== undefined) expect(h.lines).toContain(line);
  });
});

describe('probeReconnectAuthState', () => {
  it.each([
    ['a session of the account', 'authenticated', async () => ({ data: { session: { user: { id: 'user-1' } } }, error: null })],
    ['a session of another account', 'signed-out', async () => ({ data: { session: { user: { id: 'user-2' } } }, error: null })],
    ['no session', 'signed-out', async () => ({ data: { session: null }, error: null })],
    ['an error answer', 'indeterminate', async () => ({ data: { session: null }, error: new Error('fetch failed') })],
    ['a thrown error', 'indeterminate', async () => Promise.reject(new TypeError('fetch failed'))],
  ] as const)('%s is %s', async (_name, state, getSession) => expect(await probeReconnectAuthState('user-1', getSession as never)).toBe(state));
});

describe('reconnecting after a lost channel', () => {
  async function lost(h: ReturnType<typeof harness>, failingJoins = 0) {
    await h.lifecycle.establishRealtimeForIdentity(A, { captureStartupFailure: true });
    h.events.length = 0;
    for (let i = 0; i < failingJoins; i += 1) h.fake.joinAnswers.push('TIMED_OUT');
    vi.useFakeTimers();
    h.fake.last.status('CHANNEL_ERROR', new Error('socket closed'));
    await settle();
  }

  it('marks sync off, retries after 1 s, 5 s, 15 s, 15 s..., and once back catches up, turns sync on and replays', async () => {
    const h = harness();
    await lost(h, 4);
    expect(h.world).toMatchObject({ enabled: false, error: 'Realtime subscription failed: CHANNEL_ERROR' });
    expect(h.fake.created).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(999);
    expect(h.fake.created).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.fake.created).toHaveLength(2);
    for (const [ms, channels] of [[5000, 3], [15000, 4], [15000, 5], [15000, 6]] as const) {
      await vi.advanceTimersByTimeAsync(ms);
      expect(h.fake.created).toHaveLength(channels);
    }
    await settle();
    expect(h.reconnectDelays()).toEqual([1000, 5000, 15000, 15000, 15000]);
    expect(h.world).toMatchObject({ enabled: true, error: null });
    expect(h.events.filter((e) => e.startsWith('catch-up') || e.startsWith('replay'))).toEqual(['catch-up user-1 gen 11 after 6 channel(s)', 'replay user-1']);
    expect(h.events).not.toContain('crash report');
    expect(h.lines).toContain('info [SYNC] Realtime subscription reconnected (attempt 5)');
    expect(h.lifecycle.isRealtimeActiveForIdentity(A)).toBe(true);
  });

  it('ends without reconnecting when the session is gone, with sync off and no error', async () => {
    const h = harness();
    h.fake.session = null;
    await lost(h);
    await vi.runAllTimersAsync();
    expect(h.fake.created).toHaveLength(1);
    expect(h.world).toMatchObject({ enabled: false, error: null });
    expect(h.lines).toContain('info [SYNC] Realtime reconnect aborted because user is no longer authenticated');
  });

  it('keeps going when the session cannot be read', async () => {
    const h = harness();
    h.fake.sessionThrows = true;
    await lost(h);
    await vi.advanceTimersByTimeAsync(1000);
    await settle();
    expect(h.lines).toContain('warn [SYNC] Auth probe was indeterminate during network recovery; retaining reconnect intent');
    expect(h.world.enabled).toBe(true);
  });

  it('ignores its result once sync was disabled meanwhile', async () => {
    const h = harness();
    await lost(h);
    h.world.requested = false;
    h.world.identity = undefined;
    await vi.runAllTimersAsync();
    expect(h.fake.created).toHaveLength(1);
    expect(h.world.enabled).toBe(false);
    expect(h.events).not.toContain('replay user-1');
  });

  // The status alone does not say why a channel went: the library's error, the
  // server's report or the failed reconciliation does, in its message (with a
  // backend's status and code, never its details, which can quote a row).
  it.each([
    {
      cause: 'the library reports a channel error',
      lose: (h: ReturnType<typeof harness>) => h.fake.last.status('CHANNEL_ERROR', new Error('socket closed')),
      line: 'warn [SYNC] Realtime channel lost (CHANNEL_ERROR): socket closed',
    },
    {
      cause: 'the server reports the table feed failed',
      lose: (h: ReturnType<typeof harness>) =>
        h.fake.last.system({ extension: 'postgres_changes', status: 'error', message: 'Unable to subscribe to changes' }),
      line: 'warn [SYNC] Realtime channel lost (POSTGRES_CHANGES_ERROR): error: Unable to subscribe to changes',
    },
    {
      cause: 'a reconciliation fails at the backend',
      lose: (h: ReturnType<typeof harness>) =>
        void h.lifecycle.handleRuntimeRealtimeDisconnect(
          h.fake.last as never,
          'ROW_RECONCILIATION_FAILED',
          new SyncBackendError({ message: 'permission denied', code: '42501', details: 'Failing row contains (secret note text)' } as never, 403),
          A,
        ),
      line: 'warn [SYNC] Realtime channel lost (ROW_RECONCILIATION_FAILED): permission denied (status 403, code 42501)',
    },
  ])('logs why the channel was lost when $cause', async ({ lose, line }) => {
    const h = harness();
    await h.lifecycle.establishRealtimeForIdentity(A, { captureStartupFailure: true });
    vi.useFakeTimers();
    lose(h);
    await settle();
    expect(h.lines).toContain(line);
    expect(h.lines.join('\n')).not.toContain('secret note text');
  });

  it('a second failure report starts no second recovery, during the recovery or after it', async () => {
    const h = harness();
    await lost(h);
    const first = h.fake.created[0]!;
    const during = h.lifecycle.handleRuntimeRealtimeDisconnect(first as never, 'CLOSED', undefined, A);
    await vi.advanceTimersByTimeAsync(1000);
    await during;
    expect(h.lines).toContain('info [SYNC] Waiting for the current Realtime recovery before handling the new channel failure');
    await h.lifecycle.handleRuntimeRealtimeDisconnect(first as never, 'CLOSED', undefined, A);
    await vi.runAllTimersAsync();
    expect(h.reconnectDelays()).toEqual([1000]);
    expect(h.fake.created).toHaveLength(2);
    expect(h.world).toMatchObject({ enabled: true, error: null });
    expect(h.events.filter((e) => e === 'replay user-1')).toHaveLength(1);
  });
});
