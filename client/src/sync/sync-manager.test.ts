import { describe, expect, it } from 'vitest';
import type { SnipDockSupabaseClient } from '../lib/supabase';
import { classifySuccessfulDeleteAcknowledgement, resolveDeleteFilter } from './outgoing-mutations';
import { SYNC_PERSISTENCE_KEYS, createSyncManager, type SyncManagerDeps, type SyncRealtimeSide } from './sync-manager';

describe('resolveDeleteFilter', () => {
  it.each([
    [null, 'dev-1', { column: 'device_id', value: 'dev-1' }],
    ['2026-01-01T00:00:00.123456+00:00', 'dev-1', { or: 'updated_at.eq.2026-01-01T00:00:00.123456+00:00,device_id.eq.dev-1' }],
  ])('fence %s', (fence, device, filter) => expect(resolveDeleteFilter(fence, device)).toEqual(filter));

  it.each([
    [null, '', 'Device ID is not safe for a PostgREST filter'],
    [null, 'a,b', 'Device ID is not safe for a PostgREST filter'],
    ['t', 'dev(1)', 'Device ID is not safe for a PostgREST filter'],
    ['', 'dev-1', 'Cloud timestamp is not safe for a PostgREST filter'],
    ['2026,01', 'dev-1', 'Cloud timestamp is not safe for a PostgREST filter'],
    ['x)', 'dev-1', 'Cloud timestamp is not safe for a PostgREST filter'],
  ])('fence %j with device %j is refused', (fence, device, message) => expect(() => resolveDeleteFilter(fence, device)).toThrow(message));
});

describe('classifySuccessfulDeleteAcknowledgement', () => {
  it.each([
    [1, 'deleted'],
    [0, 'already-absent'],
  ])('%s rows', (count, outcome) => expect(classifySuccessfulDeleteAcknowledgement(count)).toBe(outcome));
  it.each([2, -1, 0.5, '1'])('%j rows fail', (count) => expect(() => classifySuccessfulDeleteAcknowledgement(count)).toThrow(`Unexpected synced item delete row count: ${count}`));
});

type Answer = { data?: unknown; error?: unknown; status?: number };

/** A backend client whose every query answers from `answer`, recording table, operation and values. */
function fakeClient(options: { userId?: string | null; sessionError?: unknown; answer?: (call: { table: string; op: string; values: unknown }) => Answer }) {
  const calls: Array<{ table: string; op: string; values: unknown }> = [];
  const client = {
    auth: {
      getSession: async () =>
        options.sessionError !== undefined
          ? { data: { session: null }, error: options.sessionError }
          : { data: { session: options.userId === null ? null : { user: { id: options.userId ?? 'user-1' }, access_token: 'token-1' } }, error: null },
    },
    from(table: string) {
      let op = 'select';
      let values: unknown;
      const builder: Record<string, unknown> = {};
      const settle = () => {
        const call = { table, op, values };
        calls.push(call);
        const answer = options.answer?.(call) ?? { data: table === 'synced_items' && op === 'delete' ? [] : null, error: null, status: 200 };
        return Promise.resolve({ data: answer.data ?? null, error: answer.error ?? null, status: answer.status ?? 200 });
      };
      for (const name of ['select', 'eq', 'or', 'limit', 'setHeader']) builder[name] = () => builder;
      builder.upsert = (v: unknown) => ((op = 'upsert'), (values = v), builder);
      builder.delete = () => ((op = 'delete'), builder);
      builder.maybeSingle = () => settle();
      builder.then = (resolve: (v: unknown) => unknown, reject: (e: unknown) => unknown) => settle().then(resolve, reject);
      return builder;
    },
  };
  return { client: client as unknown as SnipDockSupabaseClient, calls };
}

/** The realtime side as the manager sees it: what it was asked to do, and an establishment that may fail. */
function fakeRealtime() {
  const calls: string[] = [];
  const fake = {
    calls,
    establishFailure: undefined as unknown,
    active: false,
    side: (): SyncRealtimeSide => ({
      async establishRealtimeForIdentity(identity, options) {
        calls.push(`establish ${identity.userId} capture ${options.captureStartupFailure}`);
        if (fake.establishFailure !== undefined) {
          const failure = fake.establishFailure;
          fake.establishFailure = undefined;
          throw failure;
        }
        fake.active = true;
      },
      async stopRealtimeSync(shouldStop) {
        calls.push(`stop ${shouldStop()}`);
        if (shouldStop()) fake.active = false;
      },
      isRealtimeActiveForIdentity: () => fake.active,
      assertCurrentSyncLease: () => undefined,
    }),
  };
  return fake;
}

function harness(
  options: {
    client?: ReturnType<typeof fakeClient>;
    stored?: Record<string, string>;
    appInfo?: () => Promise<{ deviceName: string; platform: string }>;
    realtime?: ReturnType<typeof fakeRealtime>;
    /** Whether the stores hold a pending deletion of every item asked about, now. */
    pendingDeletion?: boolean | (() => boolean);
    /** What change detection, asked to start its waiting calls, does with the manager. */
    startWaitingCalls?: (manager: ReturnType<typeof createSyncManager>) => void;
  } = {},
) {
  const pendingDeletion = typeof options.pendingDeletion === 'function' ? options.pendingDeletion : () => options.pendingDeletion === true;
  const realtime = options.realtime ?? fakeRealtime();
  const storage = new Map(Object.entries(options.stored ?? {}));
  const lines: string[] = [];
  const sleeps: number[] = [];
  const flushes: string[] = [];
  const log = (level: string) => (message: string, context?: unknown) => lines.push(`${level} ${message}${context === undefined ? '' : ` ${String(context)}`}`);
  const note = { id: 'n1', content: 'a private note', contentType: 'text' as const, timestamp: 1, metadata: { syncOwnerUserId: 'user-1' } };
  const client = options.client ?? fakeClient({});
  const deps: SyncManagerDeps = {
    getClient: () => client.client,
    notes: () =>
      ({
        claimPendingNoteIntent: () => 'already-owned',
        claimPendingNoteIntents: () => 0,
        isPendingUpsertCurrent: () => true,
        hasPendingDeletedNote: () => pendingDeletion(),
        getPendingDeletedNoteFence: () => null,
        clearPendingDeletedNote: () => true,
        getPendingDeletedNoteIds: () => [],
        getPendingUpsertNoteIds: () => [],
        getNoteById: () => note,
      }) as unknown as ReturnType<SyncManagerDeps['notes']>,
    prompts: () =>
      ({
        getPendingDeletedPromptIds: () => [],
        getPrompts: () => [],
        hasPendingDeletedPrompt: () => pendingDeletion(),
        getPendingDeletedPromptFence: () => null,
        clearPendingDeletedPrompt: () => true,
      }) as unknown as ReturnType<SyncManagerDeps['prompts']>,
    canSyncPromptForUser: () => true,
    flushNotes: async () => void flushes.push('notes'),
    flushPrompts: async () => void flushes.push('prompts'),
    flushHostStorage: async () => void flushes.push('host'),
    storage: { getItem: async (key) => storage.get(key) ?? null, setItem: async (key, value) => void storage.set(key, value) },
    getAppInfo: options.appInfo ?? (async () => ({ deviceName: 'box', platform: 'linux' })),
    logger: { debug: log('debug'), info: log('info'), warn: log('warn'), error: log('error') },
    randomUUID: () => 'NEW-DEVICE-ID',
    sleep: async (ms) => void sleeps.push(ms),
    setTimer: () => undefined,
    clearTimer: () => undefined,
    createRealtime: realtime.side,
    startWaitingCalls: () => options.startWaitingCalls?.(manager),
  };
  const manager = createSyncManager(deps);
  return { manager, storage, lines, sleeps, flushes, note, calls: client.calls, realtime };
}

describe('enabling', () => {
  it.each([
    ['no stored id', {}, 'info [SYNC] Created device ID for user user-1: new-device-id', 'new-device-id'],
    ['an id of another account', { [SYNC_PERSISTENCE_KEYS.deviceId]: 'old', [SYNC_PERSISTENCE_KEYS.deviceUserId]: 'user-0' }, 'info [SYNC] Rotated device ID for user user-1: new-device-id', 'new-device-id'],
    ['an id of this account', { [SYNC_PERSISTENCE_KEYS.deviceId]: 'kept', [SYNC_PERSISTENCE_KEYS.deviceUserId]: 'user-1' }, undefined, 'kept'],
  ])('with %s registers the right device id', async (_name, stored, line, deviceId) => {
    const h = harness({ stored });
    await h.manager.enableSync('user-1');
    expect(h.manager.getStatus()).toMatchObject({ enabled: true, error: null });
    expect(h.storage.get(SYNC_PERSISTENCE_KEYS.deviceId)).toBe(deviceId);
    expect(h.storage.get(SYNC_PERSISTENCE_KEYS.deviceUserId)).toBe('user-1');
    if (line !== undefined) expect(h.lines).toContain(line);
    else expect(h.lines.some((l) => l.includes('device ID for user'))).toBe(false);
    const device = h.calls.find((call) => call.table === 'devices')!.values as Record<string, string>;
    expect(device).toMatchObject({ device_id: deviceId, user_id: 'user-1', name: 'box (linux)', platform: 'linux' });
    expect(device.last_sync_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it.each([
    ['no session', { userId: null }, 'Not authenticated'],
    ['a session of another user', { userId: 'user-2' }, 'Authenticated user changed before sync could start'],
    ['a refused session query', { sessionError: { status: 401, message: 'invalid claim' } }, 'invalid claim'],
  ])('with %s fails at once and saves the error', async (_name, clientOptions, message) => {
    const h = harness({ client: fakeClient(clientOptions) });
    await expect(h.manager.enableSync('user-1')).rejects.toMatchObject({ message });
    expect(h.sleeps).toEqual([]);
    expect(h.manager.getStatus()).toEqual({ enabled: false, lastSyncAt: null, error: message });
    expect(h.storage.get(SYNC_PERSISTENCE_KEYS.error)).toBe(JSON.stringify(message));
  });

  it('retries a transient failure after 1 s, then 3 s, until it succeeds', async () => {
    let failures = 2;
    const h = harness({
      client: fakeClient({ answer: ({ table }) => (table === 'devices' && failures-- > 0 ? { error: { message: 'Service Unavailable' }, status: 503 } : {}) }),
    });
    await h.manager.enableSync('user-1');
    expect(h.sleeps).toEqual([1000, 3000]);
    expect(h.manager.getStatus().enabled).toBe(true);
  });

  it('a failing app.info turns sync off without retrying', async () => {
    const h = harness({ appInfo: async () => Promise.reject(new Error('The host name is unavailable.')) });
    await expect(h.manager.enableSync('user-1')).rejects.toThrow('The host name is unavailable.');
    expect(h.sleeps).toEqual([]);
    expect(h.lines).toContain('error [SYNC] Error registering device: The host name is unavailable.');
  });

  it('is ignored after shutdown began, and the status copy is not the status', async () => {
    const h = harness();
    await h.manager.shutdown();
    await h.manager.enableSync('user-1');
    expect(h.lines).toContain('debug [SYNC] Ignoring enable request after application shutdown began');
    const copy = h.manager.getStatus();
    copy.enabled = true;
    expect(h.manager.getStatus().enabled).toBe(false);
  });
});

describe('a refused write', () => {
  it('logs the backend error without the row content the database quotes back', async () => {
    const refusal = { message: 'new row violates check constraint "synced_items_type_check"', code: '23514', details: 'Failing row contains (n1, a private note)' };
    const h = harness({ client: fakeClient({ answer: ({ table, op }) => (table === 'synced_items' && op === 'upsert' ? { error: refusal, status: 400 } : {}) }) });
    await h.manager.enableSync('user-1');
    await expect(h.manager.syncScratchpadNote(h.note as never)).rejects.toThrow(refusal.message);
    expect(h.lines).toContain(`error [SYNC] Failed to sync scratchpad-note: ${refusal.message} (status 400, code 23514)`);
    expect(h.lines.filter((line) => line.includes('a private note'))).toEqual([]);
    expect(h.manager.getStatus().error).toBe(refusal.message);
    expect(h.flushes).toContain('notes');
  });
});

describe('the realtime side', () => {
  it('is established before sync counts as enabled, and a repeated enable reuses it', async () => {
    const h = harness();
    await h.manager.enableSync('user-1');
    expect(h.realtime.calls).toEqual(['establish user-1 capture true']);
    expect(h.lines.indexOf('info [SYNC] Device registered')).toBeLessThan(h.lines.indexOf('info [SYNC] Enabled'));
    await h.manager.enableSync('user-1');
    expect(h.lines).toContain('info [SYNC] Already enabled and active with the same auth user');
    expect(h.realtime.calls).toEqual(['establish user-1 capture true']);
  });

  it('asks for a crash report of a start-up failure on the first attempt only', async () => {
    const realtime = fakeRealtime();
    realtime.establishFailure = new Error('Realtime subscription failed: TIMED_OUT');
    const h = harness({ realtime });
    await h.manager.enableSync('user-1');
    expect(h.sleeps).toEqual([1000]);
    expect(realtime.calls).toEqual(['establish user-1 capture true', 'establish user-1 capture false']);
    expect(h.manager.getStatus()).toMatchObject({ enabled: true, error: null });
  });

  it('a failed enable, a disable and shutdown each stop it', async () => {
    const realtime = fakeRealtime();
    realtime.establishFailure = new Error('Cloud item x has unsupported type clipboard');
    const h = harness({ realtime });
    await expect(h.manager.enableSync('user-1')).rejects.toThrow('unsupported type');
    expect(h.manager.getStatus()).toMatchObject({ enabled: false, error: 'Cloud item x has unsupported type clipboard' });
    expect(realtime.calls).toEqual(['establish user-1 capture true', 'stop true']);
    await h.manager.enableSync('user-1');
    await h.manager.disableSync();
    await h.manager.enableSync('user-1');
    await h.manager.shutdown();
    expect(realtime.calls.slice(2)).toEqual(['establish user-1 capture true', 'stop true', 'establish user-1 capture true', 'stop true']);
    expect(realtime.active).toBe(false);
  });
});

describe('a deletion', () => {
  // A crash between the backend delete and the store's own write would bring the item back at the next start.
  it.each([
    ['note', 'scratchpad-note', 'notes'],
    ['prompt', 'ai-prompt', 'prompts'],
  ] as const)('of a %s waits for its own store write before the row is deleted', async (_name, type, store) => {
    let flushedBeforeDelete: string[] | undefined;
    const h = harness({
      pendingDeletion: true,
      client: fakeClient({
        answer: (call) => {
          if (call.op !== 'delete') return { data: null };
          flushedBeforeDelete = [...h.flushes];
          return { data: [{ id: 'x1' }] };
        },
      }),
    });
    await h.manager.enableSync('user-1');
    h.flushes.length = 0;
    await h.manager.deleteSyncedItem('x1', type);
    expect(flushedBeforeDelete).toEqual([store]);
    expect(h.lines).toContain('info [SYNC] Deleted: x1');
  });
});

describe('calls change detection has judged but not yet made', () => {
  // A bulk delete hands its calls on over several turns; quitting or signing
  // out meanwhile must leave the queue as if every call had been made at once.
  it.each([
    ['shutdown', (m: ReturnType<typeof createSyncManager>) => m.shutdown()],
    ['sign-out', (m: ReturnType<typeof createSyncManager>) => m.disableSync()],
    ['an enable for another account', (m: ReturnType<typeof createSyncManager>) => m.enableSync('user-2').catch(() => undefined)],
  ])('are queued under the intent they were judged in before %s changes it', async (_name, change) => {
    const waiting: string[] = [];
    const h = harness({
      pendingDeletion: true,
      startWaitingCalls: (manager) => {
        for (const id of waiting.splice(0)) manager.deleteSyncedItem(id, 'scratchpad-note').catch(() => undefined);
      },
    });
    await h.manager.enableSync('user-1');
    waiting.push('x1', 'x2');
    await change(h.manager);
    await h.manager.shutdown();
    expect(h.lines.filter((line) => line.includes('x1') || line.includes('x2'))).toEqual([
      'debug [SYNC] Skipping obsolete queued delete: x1',
      'debug [SYNC] Skipping obsolete queued delete: x2',
    ]);
    expect(h.calls.filter((call) => call.op === 'delete')).toEqual([]);
  });

  it('a deletion made after its note was created again sends nothing', async () => {
    // The note came back (its pending deletion became an upsert) before change detection handed the call on.
    let pending = true;
    const h = harness({ pendingDeletion: () => pending });
    await h.manager.enableSync('user-1');
    pending = false;
    await h.manager.deleteSyncedItem('x1', 'scratchpad-note');
    expect(h.lines).toContain('debug [SYNC] Skipping obsolete queued Note delete: x1');
    expect(h.calls.filter((call) => call.op === 'delete')).toEqual([]);
  });
});
