// The initial sync against the backend stand-in (real PostgreSQL behind
// REST and its row policies): keyset pages, the merge of local items with
// the account's rows, pending deletions, the template match of prompts, and
// the two rules that keep local work safe: a missing row deletes only when
// the read ran with the account's session, and an unsynced prompt edit wins
// whatever the device clock says.

import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Database, SyncedItem } from '@snipdock/supabase';
import { createTestCa, type TestCa } from './tls';
import { startBackend, type Backend } from './backend/index';
import { MemoryStorage, STORAGE_KEY, signInThroughBrowser, trustingFetch, trustingWebSocket } from './backend/client';
import { ACCOUNT_SESSION_REQUIRED } from '../../client/src/sync/account-read';
import { CLOUD_PAGE_SIZE, createInitialSync } from '../../client/src/sync/initial-sync';
import { syncStores } from '../../client/src/sync/test-fixtures';
import { serializeScratchpadNoteSyncContent } from '../../client/src/lib/sync-payload';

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

// One backend serves every test, so each device's ids start with a prefix of its own; in order of n.
const idsOf = (prefix: string) => (n: number) => `${prefix}-0000-4000-8000-${n.toString(16).padStart(12, '0')}`;

async function device(options: { now?: () => number } = {}) {
  const base = trustingFetch(ca);
  const reads: Array<{ query: string; authorization: string | null }> = [];
  const recording: typeof fetch = (input, init) => {
    const url = new URL(typeof input === 'string' ? input : input instanceof URL ? input.href : input.url);
    if (url.pathname.endsWith('/rest/v1/synced_items') && (init?.method ?? 'GET') === 'GET') {
      reads.push({ query: url.search, authorization: new Headers(init?.headers).get('Authorization') });
    }
    return base(input, init);
  };
  const client = createClient<Database>(backend.url, backend.anonKey, {
    auth: { flowType: 'pkce', autoRefreshToken: false, persistSession: true, detectSessionInUrl: false, storageKey: STORAGE_KEY, storage: new MemoryStorage() },
    global: { fetch: recording },
    realtime: { transport: trustingWebSocket(ca) as never },
  });
  backend.control.signInNextAs(backend.control.seedAccount().id);
  const session = (await signInThroughBrowser(client as unknown as SupabaseClient, ca)).session;
  const userId = session.user.id;
  const stores = await syncStores({ now: options.now ?? Date.now });
  const identity = { userId, deviceId: 'this-device', intentGeneration: 1 };
  const initial = createInitialSync({
    ...stores.deps,
    getClient: () => client,
    assertCurrentSyncLease: () => undefined,
    identityIsCurrent: () => true,
    incoming: stores.incoming,
    flushNotes: () => stores.notes.flush(),
    flushPrompts: () => stores.prompts.flush(),
  });
  return {
    ...stores,
    uuid: idsOf(crypto.randomUUID().slice(0, 8)),
    client,
    userId,
    token: session.access_token,
    reads,
    sync: () => initial.performInitialSync(identity, 1),
    /** Rows as another device of the account writes them. */
    async write(rows: Array<{ id: string; type: 'scratchpad-note' | 'ai-prompt'; content: Record<string, unknown> }>) {
      const answer = await client
        .from('synced_items')
        .upsert(rows.map((row) => ({ id: row.id, user_id: userId, device_id: 'other-device', type: row.type, content: JSON.stringify(row.content) })), { onConflict: 'id' })
        .select('*');
      expect(answer.error).toBeNull();
      return answer.data as SyncedItem[];
    },
    async remove(id: string) {
      expect((await client.from('synced_items').delete().eq('id', id)).error).toBeNull();
    },
    rows: async () => (await backend.control.rows('synced_items')).filter((row) => row.user_id === userId) as unknown as SyncedItem[],
  };
}

const noteContent = (id: string, content: string) => ({ id, content, contentType: 'text', timestamp: 1_700_000_000_000 });

describe('the download', () => {
  it.each([
    [CLOUD_PAGE_SIZE, 2],
    [CLOUD_PAGE_SIZE + 1, 3],
  ])('of %i rows takes %i page reads, each under the account token, and applies every row', async (count, pages) => {
    const d = await device();
    const uuid = d.uuid;
    const ids = Array.from({ length: count }, (_, index) => uuid(index + 1));
    await d.write(ids.map((id) => ({ id, type: 'scratchpad-note', content: noteContent(id, `note ${id}`) })));
    d.reads.length = 0;
    await d.sync();
    expect(d.reads).toHaveLength(pages);
    expect(d.reads.every((read) => read.authorization === `Bearer ${d.token}`)).toBe(true);
    expect(new URLSearchParams(d.reads[1]!.query).get('id')).toBe(`gt.${ids[CLOUD_PAGE_SIZE - 1]}`);
    expect(d.notes.getNotesForSync(d.userId)).toHaveLength(count);
    expect(d.notes.getPendingUpsertNoteIds(d.userId)).toEqual([]);
  });

  it('without the account session fails and deletes nothing, where an anonymous read would have seen no rows', async () => {
    const d = await device();
    const uuid = d.uuid;
    const [row] = await d.write([{ id: uuid(1), type: 'scratchpad-note', content: noteContent(uuid(1), 'kept') }]);
    await d.sync();
    expect(d.notes.getNoteById(row!.id)?.metadata?.cloudUpdatedAt).toBe(row!.updated_at);

    // What the row policies show a caller without the session: nothing at all.
    const anonymous = createClient<Database>(backend.url, backend.anonKey, {
      auth: { persistSession: false },
      global: { fetch: trustingFetch(ca) },
      realtime: { transport: trustingWebSocket(ca) as never },
    });
    expect((await anonymous.from('synced_items').select('*')).data).toEqual([]);

    await d.client.auth.signOut({ scope: 'local' });
    await expect(d.sync()).rejects.toThrow(ACCOUNT_SESSION_REQUIRED);
    expect(d.notes.getNoteById(row!.id)?.content).toBe('kept');
    expect(d.status.errors.map((error) => (error as Error).message)).toEqual([ACCOUNT_SESSION_REQUIRED]);
  });
});

describe('the merge', () => {
  it('settles notes by their intents: equal pending text cleared, other pending text pushed, vanished rows deleted unless edited', async () => {
    const d = await device();
    const uuid = d.uuid;
    const [vanished, vanishedButEdited] = await d.write([
      { id: uuid(11), type: 'scratchpad-note', content: noteContent(uuid(11), 'deleted elsewhere') },
      { id: uuid(12), type: 'scratchpad-note', content: noteContent(uuid(12), 'deleted elsewhere, edited here') },
    ]);
    await d.sync();
    await d.remove(vanished!.id);
    await d.remove(vanishedButEdited!.id);
    d.notes.updateNote(vanishedButEdited!.id, 'edited here after the deletion', d.userId);
    // A write of this device whose acknowledgement was lost, and a note the cloud has another text of.
    const equal = d.notes.addNote('same on both sides', 'text', { syncOwnerUserId: d.userId })!;
    const differs = d.notes.addNote('local wins', 'text', { syncOwnerUserId: d.userId })!;
    const [equalRow] = await d.write([
      { id: equal.id, type: 'scratchpad-note', content: JSON.parse(serializeScratchpadNoteSyncContent(equal)) },
      { id: differs.id, type: 'scratchpad-note', content: noteContent(differs.id, 'cloud loses') },
    ]);

    await d.sync();
    const rows = await d.rows();
    expect(rows.find((row) => row.id === equal.id)).toMatchObject({ updated_at: equalRow!.updated_at, device_id: 'other-device' });
    expect(d.notes.getNoteById(equal.id)!.metadata?.cloudUpdatedAt).toBe(equalRow!.updated_at);
    expect(JSON.parse(rows.find((row) => row.id === differs.id)!.content).content).toBe('local wins');
    expect(d.notes.getNoteById(differs.id)!.content).toBe('local wins');
    expect(d.notes.getNoteById(vanished!.id)).toBeUndefined();
    expect(JSON.parse(rows.find((row) => row.id === vanishedButEdited!.id)!.content).content).toBe('edited here after the deletion');
    expect(d.notes.getPendingUpsertNoteIds(d.userId)).toEqual([]);
    expect(d.lines).toContain('info [SYNC] Applied 1 cloud Note deletion(s) locally');
    expect(d.lines).toContain('info [SYNC] Pushed 2 local items to cloud');
  });

  it('deletes a prompt whose row vanished unless it was edited since, which is pushed back under its own id', async () => {
    const d = await device();
    const uuid = d.uuid;
    d.prompts.addPrompt('Kept', 'edited later', uuid(21), { syncOwnerUserId: d.userId });
    d.prompts.addPrompt('Gone', 'not edited', uuid(22), { syncOwnerUserId: d.userId });
    await d.sync();
    expect((await d.rows()).map((row) => row.id).sort()).toEqual([uuid(21), uuid(22)]);
    await d.remove(uuid(21));
    await d.remove(uuid(22));
    d.prompts.updatePrompt(uuid(21), 'Kept', 'edited after the deletion', { syncOwnerUserId: d.userId });
    await d.sync();
    expect(d.prompts.getPromptById(uuid(22), d.userId)).toBeUndefined();
    expect(d.lines).toContain(`info [SYNC] Applied cloud prompt deletion locally: ${uuid(22)}`);
    const rows = await d.rows();
    expect(rows.map((row) => row.id)).toEqual([uuid(21)]);
    expect(JSON.parse(rows[0]!.content).content).toBe('edited after the deletion');
    expect(d.prompts.getPromptById(uuid(21), d.userId)?.metadata?.isSynced).toBe(true);
  });

  it('ignores rows with a pending local deletion and leaves those deletions to be sent', async () => {
    const d = await device();
    const uuid = d.uuid;
    await d.write([{ id: uuid(31), type: 'scratchpad-note', content: noteContent(uuid(31), 'synced') }]);
    await d.sync();
    d.notes.deleteNote(uuid(31), { syncUserId: d.userId });
    await d.write([{ id: uuid(31), type: 'scratchpad-note', content: noteContent(uuid(31), 'changed elsewhere meanwhile') }]);
    await d.sync();
    expect(d.notes.getNoteById(uuid(31))).toBeUndefined();
    expect(d.notes.getPendingDeletedNoteIds(d.userId)).toEqual([uuid(31)]);
    expect(d.lines).toContain('info [SYNC] Skipped 1 cloud item(s) with pending local deletion');
  });

  it('matches a local prompt to the cloud prompt of its template; the newer local side writes under the cloud id and takes it', async () => {
    const d = await device();
    const uuid = d.uuid;
    await d.write([
      { id: uuid(41), type: 'ai-prompt', content: { id: uuid(41), description: 'Cloud', content: 'cloud copy', templateId: 'summarize-001', updatedAt: '2026-01-01T00:00:00.000Z' } },
    ]);
    d.prompts.addPrompt('Local', 'local copy', uuid(42), { syncOwnerUserId: d.userId, templateId: 'summarize-001' });
    // Acknowledged once, so only the clocks decide, and the local edit is the newer.
    d.prompts.applyCloudPrompt({ id: uuid(42), description: 'Local', content: 'local copy', templateId: 'summarize-001', updatedAt: new Date().toISOString() }, d.userId);
    await d.sync();
    const rows = await d.rows();
    expect(rows.map((row) => row.id)).toEqual([uuid(41)]);
    expect(JSON.parse(rows[0]!.content)).toMatchObject({ id: uuid(41), content: 'local copy', templateId: 'summarize-001' });
    expect(d.prompts.getPromptById(uuid(42))).toBeUndefined();
    expect(d.prompts.getPromptById(uuid(41), d.userId)).toMatchObject({ content: 'local copy', metadata: { isSynced: true, cloudUpdatedAt: rows[0]!.updated_at } });
  });

  it('keeps an unsynced prompt edit made on a device whose clock runs an hour behind', async () => {
    const clock = { lag: 0 };
    const d = await device({ now: () => Date.now() - clock.lag });
    const uuid = d.uuid;
    d.prompts.addPrompt('Prompt', 'first text', uuid(51), { syncOwnerUserId: d.userId });
    await d.sync();
    clock.lag = 60 * 60 * 1000;
    d.prompts.updatePrompt(uuid(51), 'Prompt', 'edited with a slow clock', { syncOwnerUserId: d.userId });
    await d.sync();
    expect(d.prompts.getPromptById(uuid(51), d.userId)).toMatchObject({ content: 'edited with a slow clock', metadata: { isSynced: true } });
    expect(JSON.parse((await d.rows())[0]!.content).content).toBe('edited with a slow clock');
  });
});
