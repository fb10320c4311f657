// The web client's realtime side against the backend stand-in (a real
// PostgreSQL change feed behind the realtime websocket): one device with
// real stores and its sync manager, and a second client of the same account
// writing rows as another device would.

import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Database } from '@snipdock/supabase';
import { waitFor } from '../e2e/harness/wait';
import { createTestCa, type TestCa } from './tls';
import { startBackend, type Backend } from './backend/index';
import { asyncStorage, MemoryStorage, STORAGE_KEY, createTrustingClient, signInThroughBrowser, trustingFetch, trustingWebSocket } from './backend/client';
import { serializeScratchpadNoteSyncContent } from '../../client/src/lib/sync-payload';
import type { NotesStore } from '../../client/src/scratchpad/notes-store';
import { createSyncManager, type SyncManager } from '../../client/src/sync/sync-manager';
import { createChangeDetection } from '../../client/src/sync/change-detection';
import { ACCOUNT_SESSION_REQUIRED } from '../../client/src/sync/account-read';
import { memoryStores, recordingLogger } from '../../client/src/sync/test-fixtures';

let ca: TestCa;
let backend: Backend;
const cleanups: Array<() => Promise<unknown> | unknown> = [];

beforeAll(async () => {
  ca = await createTestCa();
  backend = await startBackend({ ca });
});

afterEach(async () => {
  backend.control.clearFaults();
  for (const cleanup of cleanups.splice(0)) await cleanup();
});

afterAll(async () => {
  await backend?.stop();
  await ca?.dispose();
});

interface Device {
  manager: SyncManager;
  notes: NotesStore;
  userId: string;
  authStorage: MemoryStorage;
  lines: string[];
  /** A client of the same account, signed in apart, writing as another device. */
  other: SupabaseClient;
}

async function device(): Promise<Device> {
  const authStorage = new MemoryStorage();
  const client = createClient<Database>(backend.url, backend.anonKey, {
    auth: { flowType: 'pkce', autoRefreshToken: false, persistSession: true, detectSessionInUrl: false, storageKey: STORAGE_KEY, storage: authStorage },
    global: { fetch: trustingFetch(ca) },
    realtime: { transport: trustingWebSocket(ca) as never, params: { eventsPerSecond: 10 } },
  });
  backend.control.signInNextAs(backend.control.seedAccount().id);
  const userId = (await signInThroughBrowser(client as unknown as SupabaseClient, ca)).session.user.id;
  const session = backend.control.createSession(userId);
  const { client: other } = createTrustingClient(backend, ca);
  await other.auth.setSession({ access_token: session.access_token, refresh_token: session.refresh_token });

  const { notes, prompts } = await memoryStores();

  const { lines, logger } = recordingLogger();
  const manager = createSyncManager({
    getClient: () => client,
    notes: () => notes,
    prompts: () => prompts,
    canSyncPromptForUser: (prompt, owner) => prompt.metadata?.syncOwnerUserId === owner,
    flushNotes: () => notes.flush(),
    flushPrompts: async () => undefined,
    flushHostStorage: async () => undefined,
    storage: asyncStorage(new MemoryStorage()),
    getAppInfo: async () => ({ deviceName: 'realtime-test-host', platform: 'linux' }),
    logger,
  });
  const detection = createChangeDetection({ sync: manager, hasAnyPendingDeletedNote: (id) => notes.hasAnyPendingDeletedNote(id), signedInUserId: () => userId, logger });
  const unsubscribe = notes.subscribe((state, previous) => {
    if (state.notes !== previous.notes) detection.onNotesChanged(state.notes, previous.notes);
  });
  cleanups.push(async () => {
    unsubscribe();
    await manager.shutdown();
    await client.removeAllChannels();
    await other.removeAllChannels();
  });
  return { manager, notes, userId, authStorage, lines, other };
}

/** A note row as another device writes it. */
function noteRow(userId: string, id: string, content: string) {
  const text = serializeScratchpadNoteSyncContent({ id, timestamp: Date.now(), content, contentType: 'text', metadata: {} });
  return { id, user_id: userId, device_id: 'other-device', type: 'scratchpad-note', content: text };
}

const joins = () => backend.control.realtimeMessages().filter((m) => m.direction === 'in' && m.event === 'phx_join');
const rowById = async (id: string) => (await backend.control.rows('synced_items')).find((row) => row.id === id);

describe('joining at enable', () => {
  it('waits for the listener, and then applies a row another device writes', async () => {
    const d = await device();
    backend.control.delayNextJoins(1, 400);
    await d.manager.enableSync(d.userId);
    expect(d.manager.getStatus()).toMatchObject({ enabled: true, error: null });
    expect(backend.control.activeTopics()).toContain('realtime:synced_items_changes');
    expect(joins().at(-1)!.payload).toMatchObject({
      config: { postgres_changes: [{ event: '*', schema: 'public', table: 'synced_items', filter: `user_id=eq.${d.userId}` }], postgres_changes_options: { wait: true } },
    });

    const id = crypto.randomUUID();
    await d.other.from('synced_items').upsert(noteRow(d.userId, id, 'from the other device'), { onConflict: 'id' });
    const note = await waitFor(() => d.notes.getNoteById(id, d.userId), { description: 'the other device’s note applied here' });
    expect(note.content).toBe('from the other device');
    expect(d.manager.getStatus().lastSyncAt).not.toBeNull();
  });

  it('a refused join fails the attempt, which is retried until the join is accepted', async () => {
    const d = await device();
    const before = joins().length;
    backend.control.refuseNextJoins(1, 'Realtime is busy');
    await d.manager.enableSync(d.userId);
    expect(d.manager.getStatus()).toMatchObject({ enabled: true, error: null });
    expect(joins().length - before).toBe(2);
    expect(d.lines.some((line) => line.startsWith('warn [SYNC] Initial enable failed; retrying in 1000ms (attempt 1)'))).toBe(true);
    expect(backend.control.activeTopics()).toEqual(['realtime:synced_items_changes']);
  });
});

describe('after readiness', () => {
  it.each([
    ['a channel error', () => backend.control.sendChannelErrors()],
    ['a dropped socket', () => backend.control.dropRealtimeSockets()],
  ])('%s reconnects, catches up on what changed meanwhile and replays the edits made while it was down', async (_name, fault) => {
    const d = await device();
    await d.manager.enableSync(d.userId);
    const mine = d.notes.addNote('before the loss')!;
    await waitFor(() => d.notes.getPendingUpsertNoteIds(d.userId).length === 0, { description: 'the first note acknowledged' });

    expect(fault()).toBeGreaterThan(0);
    await waitFor(() => !d.manager.getStatus().enabled, { description: 'sync marked not enabled' });
    const missed = crypto.randomUUID();
    await d.other.from('synced_items').upsert(noteRow(d.userId, missed, 'written while the channel was down'), { onConflict: 'id' });
    d.notes.updateNote(mine.id, 'edited while the channel was down', d.userId);

    await waitFor(() => d.manager.getStatus().enabled, { description: 'sync enabled again', timeoutMs: 20_000 });
    expect(d.lines).toContain('info [SYNC] Realtime subscription reconnected (attempt 1)');
    expect(d.manager.getStatus().error).toBeNull();
    expect(d.notes.getNoteById(missed, d.userId)?.content).toBe('written while the channel was down');
    const row = await waitFor(async () => {
      const found = await rowById(mine.id);
      return found && JSON.parse(found.content as string).content === 'edited while the channel was down' ? found : undefined;
    }, { description: 'the edit made while down reaches the backend' });
    expect(row.user_id).toBe(d.userId);
    expect(backend.control.activeTopics()).toEqual(['realtime:synced_items_changes']);
  });

  it('a deletion whose re-fetch could only go out anonymous deletes nothing here', async () => {
    const d = await device();
    await d.manager.enableSync(d.userId);
    const id = crypto.randomUUID();
    await d.other.from('synced_items').upsert(noteRow(d.userId, id, 'keep me'), { onConflict: 'id' });
    await waitFor(() => d.notes.getNoteById(id, d.userId), { description: 'the note applied here' });

    // The session is gone from storage (as after a sign-out elsewhere in
    // the app) while the channel still runs on the token it joined with.
    d.authStorage.removeItem(STORAGE_KEY);
    await d.other.from('synced_items').delete().eq('id', id);
    await waitFor(() => d.lines.some((line) => line.startsWith(`error [SYNC] Failed to reconcile Realtime signal: ${id}`)), { description: 'the reconciliation refused' });
    expect(d.lines).toContain(`error [SYNC] Failed to reconcile Realtime signal: ${id} ${ACCOUNT_SESSION_REQUIRED}`);
    await waitFor(() => d.lines.includes('info [SYNC] Realtime reconnect aborted because user is no longer authenticated'), { description: 'the reconnect ended' });
    expect(d.notes.getNoteById(id, d.userId)?.content).toBe('keep me');
    expect(d.manager.getStatus()).toMatchObject({ enabled: false, error: null });
  });
});
