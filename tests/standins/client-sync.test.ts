// The web client's sync manager and change detection against the backend
// stand-in (real PostgreSQL behind REST): local note edits reach
// `synced_items` as upserts and fenced deletions, a stale deletion loses to a
// newer row, and failures are resent without holding back other rows.

import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Database } from '@snipdock/supabase';
import { waitFor } from '../e2e/harness/wait';
import { createTestCa, type TestCa } from './tls';
import { startBackend, type Backend } from './backend/index';
import { asyncStorage, MemoryStorage, STORAGE_KEY, signInThroughBrowser, trustingFetch, trustingWebSocket } from './backend/client';
import { fetchWithTimeout } from '../../client/src/lib/supabase';
import type { NotesStore } from '../../client/src/scratchpad/notes-store';
import { createSyncManager, type SyncManager } from '../../client/src/sync/sync-manager';
import { createChangeDetection } from '../../client/src/sync/change-detection';
import { ACCOUNT_SESSION_REQUIRED } from '../../client/src/sync/account-read';
import { memoryStores } from '../../client/src/sync/test-fixtures';

let ca: TestCa;
let backend: Backend;

beforeAll(async () => {
  ca = await createTestCa();
  backend = await startBackend({ ca });
});

afterAll(async () => {
  await backend?.stop();
  await ca?.dispose();
});

afterEach(() => backend.control.clearFaults());

interface Device {
  manager: SyncManager;
  notes: NotesStore;
  client: SupabaseClient<Database>;
  userId: string;
  /** The auth client's storage: the signed-in session lives here. */
  authStorage: MemoryStorage;
  lines: string[];
  /** Timers the retry asked for, by delay; `fireTimers` runs the ones due. */
  timers: Array<{ ms: number; run: () => void }>;
  fireTimers(): void;
  /** While true every request fails as a dropped network would. */
  offline: { value: boolean };
  /** Run around each request, with its method: before it is sent, and once it is answered. */
  hooks: { beforeRequest?: (method: string) => Promise<void>; afterAnswer?: (method: string) => void };
  stop(): void;
}

async function device(options: { requestTimeoutMs?: number } = {}): Promise<Device> {
  const authStorage = new MemoryStorage();
  const offline = { value: false };
  const hooks: Device['hooks'] = {};
  const base = trustingFetch(ca);
  const fetchOrFail: typeof fetch = async (input, init) => {
    if (offline.value) throw new TypeError('fetch failed');
    const method = init?.method ?? 'GET';
    await hooks.beforeRequest?.(method);
    const response = await base(input, init);
    hooks.afterAnswer?.(method);
    return response;
  };
  const client = createClient<Database>(backend.url, backend.anonKey, {
    auth: { flowType: 'pkce', autoRefreshToken: false, persistSession: true, detectSessionInUrl: false, storageKey: STORAGE_KEY, storage: authStorage },
    global: { fetch: fetchWithTimeout(fetchOrFail, options.requestTimeoutMs ?? 10_000) },
    realtime: { transport: trustingWebSocket(ca) as never },
  });
  backend.control.signInNextAs(backend.control.seedAccount().id);
  const userId = (await signInThroughBrowser(client as unknown as SupabaseClient, ca)).session.user.id;

  const hostMemory = new MemoryStorage();
  const { notes, prompts } = await memoryStores();

  const lines: string[] = [];
  const log = (level: string) => (message: string, context?: unknown) => lines.push(`${level} ${message}${context === undefined ? '' : ` ${String(context)}`}`);
  const logger = { debug: log('debug'), info: log('info'), warn: log('warn'), error: log('error') };
  const timers: Device['timers'] = [];
  const manager = createSyncManager({
    getClient: () => client,
    notes: () => notes,
    prompts: () => prompts,
    canSyncPromptForUser: (prompt, owner) => prompt.metadata?.syncOwnerUserId === owner,
    flushNotes: () => notes.flush(),
    flushPrompts: async () => undefined,
    flushHostStorage: async () => undefined,
    storage: asyncStorage(hostMemory),
    getAppInfo: async () => ({ deviceName: 'sync-test-host', platform: 'linux' }),
    logger,
    sleep: async () => undefined,
    setTimer: (run, ms) => {
      const timer = { ms, run };
      timers.push(timer);
      return timer;
    },
    clearTimer: (handle) => {
      const index = timers.indexOf(handle as Device['timers'][number]);
      if (index >= 0) timers.splice(index, 1);
    },
  });
  const detection = createChangeDetection({
    sync: manager,
    hasAnyPendingDeletedNote: (id) => notes.hasAnyPendingDeletedNote(id),
    signedInUserId: () => userId,
    logger,
  });
  const unsubscribe = notes.subscribe((state, previous) => {
    if (state.notes !== previous.notes) detection.onNotesChanged(state.notes, previous.notes);
  });
  return {
    manager,
    notes,
    client,
    userId,
    authStorage,
    lines,
    timers,
    offline,
    hooks,
    fireTimers: () => {
      for (const timer of timers.splice(0)) timer.run();
    },
    stop: unsubscribe,
  };
}

const rowsOf = async (userId: string) => (await backend.control.rows('synced_items')).filter((row) => row.user_id === userId);
const rowById = async (id: string) => (await backend.control.rows('synced_items')).find((row) => row.id === id);

describe('a signed-in device', () => {
  it('registers itself, and sends a note added, edited and deleted as an upsert, an upsert and a fenced delete', async () => {
    const d = await device();
    await d.manager.enableSync(d.userId);
    expect(d.manager.getStatus()).toMatchObject({ enabled: true, error: null });
    const devices = (await backend.control.rows('devices')).filter((row) => row.user_id === d.userId);
    expect(devices).toHaveLength(1);
    expect(devices[0]).toMatchObject({ name: 'sync-test-host (linux)', platform: 'linux' });
    const deviceId = devices[0]!.device_id as string;

    const note = d.notes.addNote('first words')!;
    const added = await waitFor(() => rowById(note.id), { description: 'the added note row' });
    expect(added).toMatchObject({ user_id: d.userId, device_id: deviceId, type: 'scratchpad-note' });
    expect(JSON.parse(added.content as string)).toMatchObject({ id: note.id, content: 'first words', contentType: 'text' });
    await waitFor(() => d.notes.getPendingUpsertNoteIds(d.userId).length === 0, { description: 'the add acknowledged' });

    d.notes.updateNote(note.id, 'second words', d.userId);
    const edited = await waitFor(async () => {
      const row = await rowById(note.id);
      return row !== undefined && (JSON.parse(row.content as string) as { content: string }).content === 'second words' ? row : undefined;
    }, { description: 'the edited note row' });
    expect(edited).toMatchObject({ user_id: d.userId, device_id: deviceId });
    await waitFor(() => d.notes.getPendingUpsertNoteIds(d.userId).length === 0, { description: 'the edit acknowledged' });
    // The acknowledgement keeps the row's own version as the note's cloud timestamp: the fence of a later delete.
    const fence = d.notes.getNoteById(note.id)!.metadata?.cloudUpdatedAt;
    expect(fence).toBe((await rowById(note.id))!.updated_at);

    backend.control.clearLog();
    d.notes.deleteNote(note.id, { syncUserId: d.userId });
    await waitFor(async () => (await rowById(note.id)) === undefined, { description: 'the deleted row gone' });
    await waitFor(() => d.notes.getPendingDeletedNoteIds(d.userId).length === 0, { description: 'the deletion acknowledged' });
    const deletion = backend.control.requests().find((request) => request.method === 'DELETE');
    const filter = new URLSearchParams(deletion!.rawQuery);
    expect(filter.get('or')).toBe(`(updated_at.eq.${fence},device_id.eq.${deviceId})`);
    expect([filter.get('id'), filter.get('user_id'), filter.get('type')]).toEqual([`eq.${note.id}`, `eq.${d.userId}`, 'eq.scratchpad-note']);
    expect(d.lines.filter((line) => line.startsWith('error'))).toEqual([]);
    d.stop();
  });

  it('a delete whose fence no longer matches leaves the newer row alone and brings the note back', async () => {
    const d = await device();
    await d.manager.enableSync(d.userId);
    const note = d.notes.addNote('shared words')!;
    await waitFor(async () => d.notes.getPendingUpsertNoteIds(d.userId).length === 0 && (await rowById(note.id)) !== undefined, {
      description: 'the note synced',
    });

    // Another device of the same account rewrites the row after this one last saw it.
    const newer = JSON.stringify({ id: note.id, timestamp: note.timestamp, content: 'rewritten elsewhere', contentType: 'text', metadata: {} });
    const rewrite = await d.client
      .from('synced_items')
      .upsert({ id: note.id, user_id: d.userId, type: 'scratchpad-note', content: newer, device_id: 'another-device' }, { onConflict: 'id' });
    expect(rewrite.error).toBeNull();

    d.notes.deleteNote(note.id, { syncUserId: d.userId });
    await waitFor(() => d.lines.some((line) => line === `info [SYNC] Preserved a newer cloud Note after stale delete: ${note.id}`), {
      description: 'the stale delete reconciled',
    });
    expect(await rowById(note.id)).toMatchObject({ content: newer, device_id: 'another-device' });
    expect(d.notes.getNoteById(note.id)?.content).toBe('rewritten elsewhere');
    expect(d.notes.getPendingDeletedNoteIds(d.userId)).toEqual([]);
    d.stop();
  });

  it('a deletion sent while the session is gone fails and stays pending, where the anonymous key would delete nothing and call it done', async () => {
    const d = await device();
    await d.manager.enableSync(d.userId);
    const note = d.notes.addNote('must really be deleted')!;
    await waitFor(async () => d.notes.getPendingUpsertNoteIds(d.userId).length === 0 && (await rowById(note.id)) !== undefined, {
      description: 'the note synced',
    });

    // The session leaves storage (a sign-out elsewhere in the app, a failed refresh) while the sync identity is still current.
    const session = d.authStorage.getItem(STORAGE_KEY)!;
    d.authStorage.removeItem(STORAGE_KEY);
    d.notes.deleteNote(note.id, { syncUserId: d.userId });
    await waitFor(() => d.lines.some((line) => line.startsWith('error [APP_SUBSCRIPTIONS] Note sync delete failed:')), { description: 'the deletion refused' });
    expect(d.lines).toContain(`error [APP_SUBSCRIPTIONS] Note sync delete failed: Error: ${ACCOUNT_SESSION_REQUIRED}`);
    expect(d.lines).not.toContain(`info [SYNC] Deleted: ${note.id}`);
    expect(d.notes.getPendingDeletedNoteIds(d.userId)).toEqual([note.id]);
    expect(await rowById(note.id)).toBeDefined();

    d.authStorage.setItem(STORAGE_KEY, session);
    await d.manager.retryPendingSyncedMutations(d.userId);
    expect(await rowById(note.id)).toBeUndefined();
    expect(d.notes.getPendingDeletedNoteIds(d.userId)).toEqual([]);
    expect(d.lines).toContain(`info [SYNC] Deleted: ${note.id}`);
    d.stop();
  });

  it('a stale deletion whose re-fetch would go out without the session fails and stays pending, rather than taking the newer row for gone', async () => {
    const d = await device();
    await d.manager.enableSync(d.userId);
    const note = d.notes.addNote('shared words')!;
    await waitFor(async () => d.notes.getPendingUpsertNoteIds(d.userId).length === 0 && (await rowById(note.id)) !== undefined, {
      description: 'the note synced',
    });
    // Another device rewrites the row just before the fenced delete goes out, so the delete matches
    // no row; then the session goes before the reconciliation reads the row.
    const newer = JSON.stringify({ id: note.id, timestamp: note.timestamp, content: 'rewritten elsewhere', contentType: 'text', metadata: {} });
    d.hooks.beforeRequest = async (method) => {
      if (method !== 'DELETE') return;
      d.hooks.beforeRequest = undefined;
      const rewrite = await d.client
        .from('synced_items')
        .upsert({ id: note.id, user_id: d.userId, type: 'scratchpad-note', content: newer, device_id: 'another-device' }, { onConflict: 'id' });
      expect(rewrite.error).toBeNull();
    };
    d.hooks.afterAnswer = (method) => {
      if (method === 'DELETE') d.authStorage.removeItem(STORAGE_KEY);
    };
    d.notes.deleteNote(note.id, { syncUserId: d.userId });
    await waitFor(() => d.lines.some((line) => line.startsWith('error [APP_SUBSCRIPTIONS] Note sync delete failed:')), { description: 'the reconciliation refused' });
    expect(d.lines).toContain(`error [APP_SUBSCRIPTIONS] Note sync delete failed: Error: ${ACCOUNT_SESSION_REQUIRED}`);
    expect(d.notes.getPendingDeletedNoteIds(d.userId)).toEqual([note.id]);
    expect(d.lines).not.toContain(`info [SYNC] Deleted: ${note.id}`);
    expect(await rowById(note.id)).toMatchObject({ content: newer, device_id: 'another-device' });
    d.stop();
  });

  it('a transient 5xx is retried after the first delay and then succeeds', async () => {
    const d = await device();
    await d.manager.enableSync(d.userId);
    backend.control.failNextRequests(1, { status: 503, kinds: ['rest'] });
    const note = d.notes.addNote('after a hiccup')!;
    await waitFor(() => d.timers.length === 1, { description: 'the retry scheduled' });
    expect(d.timers.map((timer) => timer.ms)).toEqual([1000]);
    expect(await rowById(note.id)).toBeUndefined();
    expect(d.manager.getStatus().error).toBe('Injected failure');

    d.fireTimers();
    await waitFor(() => rowById(note.id), { description: 'the retried upsert' });
    await waitFor(() => d.manager.getStatus().error === null, { description: 'the error cleared' });
    expect(d.notes.getPendingUpsertNoteIds(d.userId)).toEqual([]);
    d.stop();
  });

  it('a write still pending after the three resend runs goes out after the next write that succeeds', async () => {
    const d = await device();
    await d.manager.enableSync(d.userId);
    d.offline.value = true;
    const older = d.notes.addNote('written during a long outage')!;
    const resendFailures = () => d.lines.filter((line) => line.startsWith(`error [SYNC] Failed to retry scratchpad Note upsert: ${older.id}`)).length;
    for (const run of [1, 2, 3]) {
      await waitFor(() => d.timers.length === 1, { description: `resend run ${run} scheduled` });
      d.fireTimers();
      await waitFor(() => resendFailures() === run, { description: `resend run ${run} failed` });
    }

    d.offline.value = false;
    const newer = d.notes.addNote('written once the network is back')!;
    await waitFor(() => rowById(newer.id), { description: 'the newer note synced' });
    await waitFor(() => d.timers.length === 1, { description: 'a resend run scheduled after the successful write' });
    d.fireTimers();
    await waitFor(() => rowById(older.id), { description: 'the older note sent' });
    await waitFor(() => d.notes.getPendingUpsertNoteIds(d.userId).length === 0, { description: 'both acknowledged' });
    d.stop();
  });

  it('a refused upsert (400) is not retried', async () => {
    const d = await device();
    await d.manager.enableSync(d.userId);
    backend.control.failNextRequests(1, { status: 400, kinds: ['rest'] });
    const note = d.notes.addNote('refused once')!;
    await waitFor(() => d.lines.some((line) => line.startsWith('error [APP_SUBSCRIPTIONS] Note sync write failed:')), { description: 'the failure logged' });
    expect(d.timers).toEqual([]);
    expect(d.notes.getPendingUpsertNoteIds(d.userId)).toEqual([note.id]);
    d.stop();
  });

  it('work done while offline is kept and drains when the backend answers again', async () => {
    const d = await device();
    await d.manager.enableSync(d.userId);
    const kept = d.notes.addNote('kept through the outage')!;
    await waitFor(() => rowById(kept.id), { description: 'the first note synced' });
    await waitFor(() => d.notes.getPendingUpsertNoteIds(d.userId).length === 0, { description: 'the first note acknowledged' });

    d.offline.value = true;
    const added = d.notes.addNote('written offline')!;
    d.notes.deleteNote(kept.id, { syncUserId: d.userId });
    await waitFor(() => d.lines.some((line) => line.startsWith('error [APP_SUBSCRIPTIONS] Note sync delete failed:')), { description: 'the offline delete failed' });
    expect(d.timers.map((timer) => timer.ms)).toEqual([1000]);
    expect(d.notes.getPendingUpsertNoteIds(d.userId)).toEqual([added.id]);
    expect(d.notes.getPendingDeletedNoteIds(d.userId)).toEqual([kept.id]);

    d.offline.value = false;
    d.fireTimers();
    await waitFor(async () => (await rowById(added.id)) !== undefined && (await rowById(kept.id)) === undefined, { description: 'the queue drained' });
    await waitFor(() => d.notes.getPendingUpsertNoteIds(d.userId).length === 0 && d.notes.getPendingDeletedNoteIds(d.userId).length === 0, {
      description: 'the intents cleared',
    });
    d.stop();
  });

  it('a row the backend refuses is logged without its content and does not block the others', async () => {
    const d = await device();
    const other = await device();
    await d.manager.enableSync(d.userId);
    d.offline.value = true;
    const first = d.notes.addNote('first of three')!;
    const refused = d.notes.addNote('secret words of the refused row')!;
    const third = d.notes.addNote('third of three')!;
    await waitFor(() => d.notes.getPendingUpsertNoteIds(d.userId).length === 3 && d.timers.length === 1, { description: 'three pending' });

    // Another account already owns a row under the refused note's id: its row policy refuses our write.
    const taken = await other.client
      .from('synced_items')
      .insert({ id: refused.id, user_id: other.userId, device_id: 'elsewhere', type: 'scratchpad-note', content: '{}' });
    expect(taken.error).toBeNull();

    d.offline.value = false;
    d.fireTimers();
    await waitFor(async () => (await rowById(first.id)) !== undefined && (await rowById(third.id)) !== undefined, { description: 'the other rows written' });
    await waitFor(() => d.lines.some((line) => line.startsWith(`error [SYNC] Failed to retry scratchpad Note upsert: ${refused.id}`)), {
      description: 'the refused row logged',
    });
    expect((await rowsOf(d.userId)).map((row) => row.id).sort()).toEqual([first.id, third.id].sort());
    expect(d.notes.getPendingUpsertNoteIds(d.userId)).toEqual([refused.id]);
    expect(d.lines.filter((line) => line.includes('secret words'))).toEqual([]);
    d.stop();
    other.stop();
  });

  it('a request the backend never answers ends at the time-out and is retried as transient', async () => {
    const d = await device({ requestTimeoutMs: 300 });
    await d.manager.enableSync(d.userId);
    backend.control.delayNextRequests(1, 2_000, { kinds: ['rest'] });
    const note = d.notes.addNote('slow network')!;
    await waitFor(() => d.timers.length === 1, { description: 'the timed-out upsert scheduled for retry' });
    d.fireTimers();
    await waitFor(() => rowById(note.id), { description: 'the retried upsert' });
    d.stop();
  });
});

describe('enabling', () => {
  it.each([
    ['no session', async (client: SupabaseClient<Database>) => void (await client.auth.signOut({ scope: 'local' })), 'Not authenticated'],
    ['another account', async () => undefined, 'Authenticated user changed before sync could start'],
  ])('with %s fails without retrying and leaves sync off', async (_name, prepare, message) => {
    const d = await device();
    await prepare(d.client);
    const asked = message === 'Not authenticated' ? d.userId : 'someone-else';
    await expect(d.manager.enableSync(asked)).rejects.toThrow(message);
    expect(d.manager.getStatus()).toMatchObject({ enabled: false, error: message });
    d.notes.addNote('never sent');
    await d.manager.shutdown();
    expect(await rowsOf(d.userId)).toEqual([]);
    d.stop();
  });
});

