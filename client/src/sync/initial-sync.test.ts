import type { SyncedItem } from '@snipdock/supabase';
import { describe, expect, it, vi } from 'vitest';
import { nextTurn } from '../lib/next-turn';
import { serializePromptSyncContent, serializeScratchpadNoteSyncContent } from '../lib/sync-payload';
import { ACCOUNT_SESSION_REQUIRED } from './account-read';
import {
  APPLY_SLICE_BUDGET_MS,
  APPLY_SLICE_SIZE,
  CLOUD_PAGE_SIZE,
  collectKeysetPages,
  createInitialSync,
  decideMerge,
  filterPendingDeletedNoteCloudItems,
  findMatchingCloudItem,
  performBidirectionalSync,
  prepareDurableScratchpadNotePushes,
  type InitialSyncClient,
  type LocalPromptSyncableItem,
  type LocalScratchpadNoteSyncableItem,
  type LocalSyncableItem,
} from './initial-sync';
import type { SyncIdentity } from './sync-support';
import { USER, noteRow, promptRow, syncStores } from './test-fixtures';

const id = (n: number) => `00000000-0000-4000-8000-${n.toString(16).padStart(12, '0')}`;
const EARLY = '2026-03-01T10:00:00.000001+00:00';
const LATE = '2026-03-01T10:00:00.000002+00:00';

describe('collectKeysetPages', () => {
  const pagesOf = (count: number) => Array.from({ length: count }, (_, index) => ({ id: id(index + 1) }));
  it.each([
    [0, [null]],
    [CLOUD_PAGE_SIZE - 1, [null, id(CLOUD_PAGE_SIZE - 1)]],
    [CLOUD_PAGE_SIZE, [null, id(CLOUD_PAGE_SIZE)]],
    [CLOUD_PAGE_SIZE + 1, [null, id(CLOUD_PAGE_SIZE), id(CLOUD_PAGE_SIZE + 1)]],
  ])('%i rows are read with the cursors %j, ending at an empty page', async (count, cursors) => {
    const all = pagesOf(count);
    const asked: Array<string | null> = [];
    const rows = await collectKeysetPages(async (afterId) => {
      asked.push(afterId);
      const start = afterId === null ? 0 : all.findIndex((row) => row.id === afterId) + 1;
      return all.slice(start, start + CLOUD_PAGE_SIZE);
    });
    expect(asked).toEqual(cursors);
    expect(rows).toEqual(all);
  });

  it.each([
    ['the same cursor again', [[{ id: 'a' }], [{ id: 'a' }]]],
    ['an empty last id', [[{ id: '' }]]],
  ])('refuses a page that ends with %s', async (_name, pages) => {
    let call = 0;
    await expect(collectKeysetPages(async () => pages[call++] ?? [])).rejects.toThrow('Synced item pagination did not advance');
  });
});

const note = (fields: Partial<LocalScratchpadNoteSyncableItem> = {}): LocalScratchpadNoteSyncableItem => ({
  id: id(1),
  type: 'scratchpad-note',
  localTimestamp: Date.parse('2026-03-01T10:00:00.000Z'),
  serializedContent: 'local text',
  ...fields,
});
const prompt = (fields: Partial<LocalPromptSyncableItem> = {}): LocalPromptSyncableItem => ({
  id: id(2),
  type: 'ai-prompt',
  description: 'd',
  content: 'c',
  ...fields,
});
const row = (content: string, updatedAt: string | null, rowId = id(1), type = 'scratchpad-note'): SyncedItem => ({
  id: rowId,
  user_id: USER,
  device_id: 'dev',
  type,
  content,
  created_at: '2026-03-01T09:00:00.000000+00:00',
  updated_at: updatedAt,
});
const syncedPrompt = prompt({ updatedAt: '2026-03-01T09:30:00.000Z', cloudUpdatedAt: '2026-03-01T09:30:00.000100+00:00' });
const samePromptRow = (item: LocalPromptSyncableItem, updatedAt: string) => row(serializePromptSyncContent(item), updatedAt, item.id, 'ai-prompt');

describe('decideMerge', () => {
  const pending = new Set([id(1)]);
  it.each<[string, LocalSyncableItem | null, SyncedItem | null, ReadonlySet<string>, string]>([
    ['pending note upsert, equal row', note(), row('local text', EARLY), pending, 'apply-cloud'],
    ['pending note upsert, other row', note({ cloudUpdatedAt: EARLY }), row('cloud text', LATE), pending, 'push-local'],
    ['pending note upsert, no row', note({ cloudUpdatedAt: EARLY }), null, pending, 'push-local'],
    ['no local item, a row', null, row('x', EARLY), new Set(), 'apply-cloud'],
    ['nothing on either side', null, null, new Set(), 'skip'],
    ['prompt never acknowledged, no row', prompt(), null, new Set(), 'push-local'],
    ['synchronised prompt edited since, no row', { ...syncedPrompt, updatedAt: '2026-03-01T09:31:00.000Z' }, null, new Set(), 'push-local'],
    ['synchronised prompt not edited since, no row', syncedPrompt, null, new Set(), 'delete-local'],
    ['acknowledged note, no row', note({ cloudUpdatedAt: EARLY }), null, new Set(), 'delete-local'],
    ['never acknowledged note, no row', note(), null, new Set(), 'push-local'],
    ['prompt newer than its row', syncedPrompt, samePromptRow(syncedPrompt, '2026-03-01T09:29:00.000000+00:00'), new Set(), 'push-local'],
    ['prompt older than its row', syncedPrompt, row('{}', '2026-03-01T09:31:00.000000+00:00', id(2), 'ai-prompt'), new Set(), 'apply-cloud'],
    ['prompt at the same nanosecond as its row', syncedPrompt, row('{}', '2026-03-01T09:30:00.000000+00:00', id(2), 'ai-prompt'), new Set(), 'apply-cloud'],
    ['acknowledged note, row of another text', note({ cloudUpdatedAt: LATE }), row('cloud text', EARLY), new Set(), 'apply-cloud'],
    ['acknowledged note, same text, newer row', note({ cloudUpdatedAt: EARLY }), row('local text', LATE), new Set(), 'apply-cloud'],
    ['acknowledged note, same text, same row', note({ cloudUpdatedAt: LATE }), row('local text', LATE), new Set(), 'skip'],
    ['unacknowledged note newer than the row', note(), row('cloud text', '2026-03-01T09:59:59.999999+00:00'), new Set(), 'push-local'],
    ['unacknowledged note as old as the row', note(), row('cloud text', '2026-03-01T10:00:00.000000+00:00'), new Set(), 'apply-cloud'],
    ['row without a readable time counts as time 0', note(), row('cloud text', null), new Set(), 'push-local'],
  ])('%s', (_name, local, cloud, pendingIds, decision) => {
    expect(decideMerge(local, cloud, pendingIds)).toBe(decision);
  });

  // The device clock here runs behind the server: the edit carries an older time than both.
  const unsynced = { ...syncedPrompt, content: 'edited here', updatedAt: '2026-03-01T09:20:00.000Z', isSynced: false };
  it.each<[string, SyncedItem | null, string]>([
    ['no row', null, 'push-local'],
    ['a newer row of other content', row('{"id":"x"}', '2026-03-01T10:00:00.000000+00:00', unsynced.id, 'ai-prompt'), 'push-local'],
    ['its own write back', samePromptRow(unsynced, '2026-03-01T10:00:00.000000+00:00'), 'apply-cloud'],
    ['its own write back under the id of the row matched by template', row(serializePromptSyncContent(unsynced, id(9)), EARLY, id(9), 'ai-prompt'), 'apply-cloud'],
  ])('an unsynced prompt edit with a clock behind the server, and %s', (_name, cloud, decision) => {
    expect(decideMerge(unsynced, cloud, new Set())).toBe(decision);
  });

  // A row applied from a writer whose clock ran ten minutes ahead of the server: its `updatedAt` is later than its own row.
  const heldFromAhead = prompt({ isSynced: true, updatedAt: '2026-03-01T09:40:00.000Z', cloudUpdatedAt: '2026-03-01T09:30:00.000100+00:00' });
  it.each<[string, LocalPromptSyncableItem, SyncedItem | null, string]>([
    ['its row deleted elsewhere', heldFromAhead, null, 'delete-local'],
    ['a newer edit elsewhere within the skew', heldFromAhead, row('{"id":"x"}', '2026-03-01T09:35:00.000000+00:00', id(2), 'ai-prompt'), 'apply-cloud'],
    ['its row unchanged', heldFromAhead, samePromptRow(heldFromAhead, '2026-03-01T09:30:00.000100+00:00'), 'apply-cloud'],
    ['marked synced but never acknowledged, and no row', prompt({ isSynced: true, updatedAt: '2026-03-01T09:40:00.000Z' }), null, 'push-local'],
  ])('a prompt that holds the cloud version, writer clock ahead, and %s: the cloud decides', (_name, local, cloud, decision) => {
    expect(decideMerge(local, cloud, new Set())).toBe(decision);
  });
});

describe('findMatchingCloudItem', () => {
  const byTemplate = new Map([['tpl', row('{}', EARLY, id(9), 'ai-prompt')]]);
  it('matches by id first, then a prompt by template id', () => {
    const own = row('{}', EARLY, id(2), 'ai-prompt');
    expect(findMatchingCloudItem(prompt({ templateId: 'tpl' }), new Map([[id(2), own]]), byTemplate)).toBe(own);
    expect(findMatchingCloudItem(prompt({ templateId: 'tpl' }), new Map(), byTemplate)!.id).toBe(id(9));
    expect(findMatchingCloudItem(prompt({ templateId: '' }), new Map(), new Map([['', byTemplate.get('tpl')!]]))).toBeNull();
    expect(findMatchingCloudItem(note(), new Map(), byTemplate)).toBeNull();
  });

  it('refuses a row of its id with another type', () => {
    expect(() => findMatchingCloudItem(note(), new Map([[id(1), row('{}', EARLY, id(1), 'ai-prompt')]]), new Map())).toThrow(
      `Cloud item ${id(1)} changed type from scratchpad-note to ai-prompt`,
    );
  });
});

describe('filterPendingDeletedNoteCloudItems', () => {
  it('drops a row only for a pending deletion of its own type', () => {
    const rows = [row('{}', EARLY, id(1)), row('{}', EARLY, id(2), 'ai-prompt'), row('{}', EARLY, id(3)), row('{}', EARLY, id(4), 'ai-prompt')];
    const kept = filterPendingDeletedNoteCloudItems(rows, new Set([id(1), id(4)]), new Set([id(2), id(3)]));
    expect(kept.map((entry) => entry.id)).toEqual([id(3), id(4)]);
  });
});

describe('prepareDurableScratchpadNotePushes', () => {
  it('keeps what still holds after the flush, with the newest text', async () => {
    const s = await syncStores();
    const add = (text: string, owner = USER) => s.notes.addNote(text, 'text', { syncOwnerUserId: owner })!;
    const edited = add('before the flush');
    const deleted = add('deleted during the flush');
    const foreign = add('of another account', 'user-2');
    s.incoming.processSyncedItem(noteRow(id(7), { content: 'synced' }), USER, { forceNoteApply: true });
    const synced = s.notes.getNoteById(id(7))!;
    const touchedSynced = add('placeholder');
    const candidate = (n: typeof edited) => ({
      localItem: { id: n.id, type: 'scratchpad-note' as const, localTimestamp: n.timestamp, serializedContent: serializeScratchpadNoteSyncContent(n) },
      syncId: n.id,
    });
    const candidates = [edited, deleted, foreign, synced, touchedSynced].map(candidate);
    // A synced note whose text no longer matches its candidate, with no intent left.
    const stale = { ...candidate(synced), localItem: { ...candidate(synced).localItem, serializedContent: 'older text' } };
    let asserted = 0;
    const kept = await prepareDurableScratchpadNotePushes(
      [...candidates, stale],
      USER,
      async () => {
        s.notes.updateNote(edited.id, 'edited during the flush', USER);
        s.notes.deleteNote(deleted.id, { syncUserId: USER });
      },
      () => s.notes,
      () => void (asserted += 1),
    );
    expect(asserted).toBe(1);
    expect(kept.map((push) => push.localItem.id)).toEqual([edited.id, synced.id, touchedSynced.id]);
    expect(JSON.parse(kept[0]!.localItem.serializedContent).content).toBe('edited during the flush');
  });
});

type Table = Map<string, SyncedItem>;

/** An in-memory `synced_items` behind the query builder calls the initial sync makes, recording each request. */
function memoryBackend(options: { session?: () => { userId: string; token: string } | null; beforeUpsert?: () => void } = {}) {
  const table: Table = new Map();
  const requests: Array<{ op: 'select' | 'upsert'; headers: Record<string, string>; gt?: string; rows?: unknown[] }> = [];
  let clock = Date.parse('2026-03-01T11:00:00.000Z');
  let failNext: { message: string; code: string; details: string } | null = null;
  const stamp = () => `${new Date((clock += 1000)).toISOString().replace('Z', '')}000+00:00`;
  const client = {
    auth: {
      getSession: async () => {
        const session = (options.session ?? (() => ({ userId: USER, token: 'tok' })))();
        return { data: { session: session === null ? null : { user: { id: session.userId }, access_token: session.token } }, error: null };
      },
    },
    from(name: string) {
      expect(name).toBe('synced_items');
      const request: (typeof requests)[number] = { op: 'select', headers: {} };
      let limit = Infinity;
      let user: string | undefined;
      const builder = {
        select: () => builder,
        eq: (column: string, value: string) => ((user = column === 'user_id' ? value : user), builder),
        gt: (_column: string, value: string) => ((request.gt = value), builder),
        order: () => builder,
        limit: (n: number) => ((limit = n), builder),
        setHeader: (key: string, value: string) => ((request.headers[key] = value), builder),
        upsert: (rows: SyncedItem[]) => ((request.op = 'upsert'), (request.rows = rows), builder),
        then(resolve: (answer: unknown) => unknown) {
          requests.push(request);
          if (failNext !== null) {
            const error = failNext;
            failNext = null;
            return Promise.resolve({ data: null, error, status: 400 }).then(resolve);
          }
          if (request.op === 'upsert') {
            options.beforeUpsert?.();
            const written = (request.rows as SyncedItem[]).map((entry) => {
              const stored = { ...entry, created_at: table.get(entry.id)?.created_at ?? stamp(), updated_at: stamp() };
              table.set(entry.id, stored);
              return stored;
            });
            return Promise.resolve({ data: written, error: null, status: 201 }).then(resolve);
          }
          const visible = request.headers.Authorization === 'Bearer tok' ? [...table.values()].filter((entry) => entry.user_id === user) : [];
          const page = visible
            .sort((a, b) => (a.id < b.id ? -1 : 1))
            .filter((entry) => request.gt === undefined || entry.id > request.gt)
            .slice(0, limit);
          return Promise.resolve({ data: page, error: null, status: 200 }).then(resolve);
        },
      };
      return builder;
    },
  };
  return {
    client: client as unknown as InitialSyncClient,
    table,
    requests,
    put: (entry: SyncedItem) => table.set(entry.id, entry),
    failNextWith: (error: typeof failNext) => void (failNext = error),
  };
}

async function bidirectional(
  s: Awaited<ReturnType<typeof syncStores>>,
  backend: ReturnType<typeof memoryBackend>,
  hooks: { flushNotes?: () => Promise<void>; sliceClock?: () => number } = {},
) {
  const applyCloudItem = (entry: SyncedItem) => {
    if (s.incoming.processSyncedItem(entry, USER, { forceNoteApply: true }) === 'rejected') throw new Error(`invalid ${entry.id}`);
  };
  await performBidirectionalSync(backend.client, USER, 'this-device', applyCloudItem, undefined, {
    ...s.deps,
    incoming: s.incoming,
    flushNotes: hooks.flushNotes ?? (async () => undefined),
    flushPrompts: async () => undefined,
    // A still clock unless a case times its rows: slices then end at their row cap only.
    sliceClock: hooks.sliceClock ?? (() => 0),
  });
}

describe('performBidirectionalSync', () => {
  // Each row read of the clock after the first costs `msPerRow`.
  const rowClock = (msPerRow: number) => {
    let reads = 0;
    return (): number => msPerRow * reads++;
  };
  it.each<[string, () => number, number[]]>([
    ['fast rows end a slice at its row cap', () => 0, [APPLY_SLICE_SIZE, 2]],
    ['slow rows end a slice when its time is used', rowClock(APPLY_SLICE_BUDGET_MS / 8), [8, 8, 3]],
    ['a row that alone uses the time is a slice of its own', rowClock(APPLY_SLICE_BUDGET_MS), [1, 1, 1]],
  ])('%s, one store update per slice with a turn of the event loop between', async (_name, clock, sizes) => {
    const s = await syncStores();
    const backend = memoryBackend();
    const count = sizes.reduce((sum, size) => sum + size, 0);
    for (let n = 1; n <= count; n += 1) backend.put(noteRow(id(n), { content: `row ${n}` }, `2026-03-01T10:00:00.${String(n).padStart(6, '0')}+00:00`));
    const events: string[] = [];
    const unsubscribe = s.notes.subscribe((state, previous) => {
      if (state.notes === previous.notes) return;
      events.push(`update of ${state.notes.length - previous.notes.length} notes`);
      void nextTurn().then(() => events.push('a turn'));
    });
    await bidirectional(s, backend, { sliceClock: clock });
    unsubscribe();
    expect(events.slice(0, 2 * sizes.length - 1)).toEqual(sizes.flatMap((size, i) => (i === 0 ? [] : ['a turn']).concat(`update of ${size} notes`)));
    expect(s.notes.getNotesForSync(USER)).toHaveLength(count);
    expect(s.lines).toContain(`info [SYNC] Applied ${count} cloud items locally`);
  });

  it('yields between slices without a timer, which a hidden window holds back for up to a second each', async () => {
    const s = await syncStores();
    const backend = memoryBackend();
    for (let n = 1; n <= 3 * APPLY_SLICE_SIZE; n += 1) backend.put(noteRow(id(n), { content: `row ${n}` }));
    vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval'] });
    try {
      const run = bidirectional(s, backend, { sliceClock: () => 0 }).then(() => 'done');
      const stuck = (async () => {
        for (let turn = 0; turn < 200; turn += 1) await nextTurn();
        return 'still waiting on a timer';
      })();
      expect(await Promise.race([run, stuck])).toBe('done');
    } finally {
      vi.useRealTimers();
    }
    expect(s.notes.getNotesForSync(USER)).toHaveLength(3 * APPLY_SLICE_SIZE);
  });

  it('deletes what the cloud lost in the same slices, one store update each', async () => {
    const s = await syncStores();
    const backend = memoryBackend();
    for (let n = 1; n <= 10; n += 1) s.incoming.processSyncedItem(noteRow(id(n), { content: `gone ${n}` }), USER, { forceNoteApply: true });
    const removed: number[] = [];
    const unsubscribe = s.notes.subscribe((state, previous) => {
      if (state.notes !== previous.notes) removed.push(previous.notes.length - state.notes.length);
    });
    await bidirectional(s, backend, { sliceClock: rowClock(APPLY_SLICE_BUDGET_MS / 8) });
    unsubscribe();
    expect(removed).toEqual([8, 2]);
    expect(s.notes.getNotesForSync(USER)).toEqual([]);
    expect(s.lines).toContain('info [SYNC] Applied 10 cloud Note deletion(s) locally');
  });

  it('with nothing on either side makes one page request and pushes nothing', async () => {
    const s = await syncStores();
    const backend = memoryBackend();
    await bidirectional(s, backend);
    expect(backend.requests.map((request) => request.op)).toEqual(['select']);
    expect(s.lines).toContain('info [SYNC] Bidirectional initial sync complete');
  });

  it("pins the account's token on every page, and without the session reads nothing and deletes nothing", async () => {
    const s = await syncStores();
    let signedIn = true;
    const backend = memoryBackend({ session: () => (signedIn ? { userId: USER, token: 'tok' } : null) });
    backend.put(noteRow(id(1), { content: 'synced note' }));
    await bidirectional(s, backend);
    expect(s.notes.getNoteById(id(1))!.content).toBe('synced note');
    expect(backend.requests.filter((request) => request.op === 'select').every((request) => request.headers.Authorization === 'Bearer tok')).toBe(true);

    signedIn = false;
    await expect(bidirectional(s, backend)).rejects.toThrow(ACCOUNT_SESSION_REQUIRED);
    expect(s.notes.getNoteById(id(1))).toBeDefined();
  });

  it('applies rows oldest first, deletes what the cloud lost and pushes the local winners in one upsert', async () => {
    const s = await syncStores();
    const backend = memoryBackend();
    // Synchronised earlier: one note whose row is gone, one whose row changed.
    s.incoming.processSyncedItem(noteRow(id(1), { content: 'deleted elsewhere' }), USER, { forceNoteApply: true });
    s.incoming.processSyncedItem(noteRow(id(2), { content: 'old text' }), USER, { forceNoteApply: true });
    backend.put(noteRow(id(2), { content: 'changed elsewhere' }, '2026-03-01T10:30:00.000000+00:00'));
    backend.put(noteRow(id(3), { content: 'new elsewhere, newest' }, '2026-03-01T10:20:00.000000+00:00'));
    backend.put(noteRow(id(4), { content: 'new elsewhere, oldest' }, '2026-03-01T10:10:00.000000+00:00'));
    const local = s.notes.addNote('new here', 'text', { syncOwnerUserId: USER })!;
    // The order the rows reach the store in; a slice of them is published as one update.
    const order: string[] = [];
    const apply = s.notes.applyCloudNote;
    s.notes.applyCloudNote = (cloudNote, ...rest) => {
      order.push(cloudNote.id);
      return apply(cloudNote, ...rest);
    };
    await bidirectional(s, backend);
    expect(order.slice(0, 3)).toEqual([id(4), id(3), id(2)]);
    expect(s.notes.getNoteById(id(1))).toBeUndefined();
    expect(s.notes.getNoteById(id(2))!.content).toBe('changed elsewhere');
    const upserts = backend.requests.filter((request) => request.op === 'upsert');
    expect(upserts).toHaveLength(1);
    expect(upserts[0]!.rows).toEqual([expect.objectContaining({ id: local.id, user_id: USER, device_id: 'this-device', type: 'scratchpad-note' })]);
    expect(s.notes.getPendingUpsertNoteIds(USER)).toEqual([]);
    expect(s.notes.getNoteById(local.id)!.metadata?.cloudUpdatedAt).toBe(backend.table.get(local.id)!.updated_at);
    expect(s.lines).toEqual(
      expect.arrayContaining([
        'info [SYNC] Applied 3 cloud items locally',
        'info [SYNC] Applied 1 cloud Note deletion(s) locally',
        'info [SYNC] Pushed 1 local items to cloud',
      ]),
    );
  });

  it('keeps a note edited during the flush pending, pushing its newest text, and does not apply its stale echo over a later edit', async () => {
    const s = await syncStores();
    let local: { id: string } | undefined;
    // The user types on while the upsert is on its way.
    const backend = memoryBackend({ beforeUpsert: () => s.notes.updateNote(local!.id, 'third', USER) });
    local = s.notes.addNote('first', 'text', { syncOwnerUserId: USER })!;
    await bidirectional(s, backend, { flushNotes: async () => s.notes.updateNote(local.id, 'second', USER) });
    expect(JSON.parse(backend.table.get(local.id)!.content).content).toBe('second');
    expect(s.notes.getNoteById(local.id)!.content).toBe('third');
    expect(s.notes.getPendingUpsertNoteIds(USER)).toEqual([local.id]);
  });

  it('keeps a prompt the user edits while the run yields, though its row was gone at the snapshot, and deletes the untouched one', async () => {
    const s = await syncStores();
    const backend = memoryBackend();
    // Two prompts this device had from the cloud; another device deleted both rows.
    for (const n of [7, 8]) s.incoming.processSyncedItem(promptRow(id(n), { description: `Prompt ${n}`, content: `text ${n}` }), USER, { forceNoteApply: false });
    // Rows to apply, one slice each, so the run hands the event loop back between them.
    backend.put(noteRow(id(1), { content: 'one' }, EARLY));
    backend.put(noteRow(id(2), { content: 'two' }, LATE));
    let editing = true;
    const unsubscribe = s.notes.subscribe(() => {
      if (!editing) return;
      editing = false;
      void nextTurn().then(() => s.prompts.updatePrompt(id(7), 'Prompt 7', 'edited while the first sync ran', { syncOwnerUserId: USER }));
    });
    await bidirectional(s, backend, { sliceClock: rowClock(APPLY_SLICE_BUDGET_MS) });
    unsubscribe();
    expect(editing).toBe(false);
    expect(s.prompts.getPromptById(id(7), USER)).toMatchObject({ content: 'edited while the first sync ran', metadata: { isSynced: false } });
    expect(s.prompts.getPromptById(id(8), USER)).toBeUndefined();
    expect(s.lines).toContain(`info [SYNC] Preserved locally edited prompt during snapshot deletion: ${id(7)}`);
  });

  it('ignores a row with a pending local deletion entirely', async () => {
    const s = await syncStores();
    const backend = memoryBackend();
    s.incoming.processSyncedItem(noteRow(id(1), { content: 'x' }), USER, { forceNoteApply: true });
    s.notes.deleteNote(id(1), { syncUserId: USER });
    backend.put(noteRow(id(1), { content: 'changed elsewhere' }, LATE));
    await bidirectional(s, backend);
    expect(s.notes.getNoteById(id(1))).toBeUndefined();
    expect(s.notes.getPendingDeletedNoteIds(USER)).toEqual([id(1)]);
    expect(s.lines).toContain('info [SYNC] Skipped 1 cloud item(s) with pending local deletion');
  });

  it('skips a row of an unsupported type with a warning, applies the rest, and neither pushes nor deletes a local item of its id', async () => {
    const s = await syncStores();
    const backend = memoryBackend();
    // A local note acknowledged under an id that a newer version has since rewritten as a type of its own.
    s.incoming.processSyncedItem(noteRow(id(3), { content: 'held here' }), USER, { forceNoteApply: true });
    const foreign = { ...noteRow(id(3), { content: 'x' }), type: 'clipboard-entry' };
    backend.put(noteRow(id(1), { content: 'fine' }));
    backend.put({ ...noteRow(id(2), { content: 'x' }), type: 'clipboard-entry' });
    backend.put(foreign);
    await bidirectional(s, backend);
    expect(s.notes.getNoteById(id(1))?.content).toBe('fine');
    expect(s.notes.getNoteById(id(3))?.content).toBe('held here');
    expect(backend.table.get(id(3))).toBe(foreign);
    expect(backend.requests.map((request) => request.op)).toEqual(['select', 'select']);
    expect(s.lines).toContain(`warn [SYNC] Skipping cloud item ${id(2)} of unsupported type clipboard-entry`);
    expect(s.lines).toContain(`warn [SYNC] Skipping cloud item ${id(3)} of unsupported type clipboard-entry`);
  });

  it('passes a backend error on without the row text its details quote', async () => {
    const s = await syncStores();
    const backend = memoryBackend();
    backend.failNextWith({ message: 'permission denied', code: '42501', details: 'Failing row contains (secret words)' });
    await expect(bidirectional(s, backend)).rejects.toThrow('permission denied');
    expect(s.lines).toContain('error [SYNC] Failed to fetch cloud items: permission denied (status 400, code 42501)');
    expect(s.lines.some((line) => line.includes('secret words'))).toBe(false);
  });

  it('matches a local prompt to a cloud prompt of its template and, winning, writes under the cloud id and takes it', async () => {
    const s = await syncStores();
    const backend = memoryBackend();
    backend.put(promptRow(id(9), { templateId: 'tpl', content: 'cloud copy', updatedAt: '2026-03-01T09:00:00.000Z' }, '2026-03-01T09:00:00.000000+00:00'));
    s.prompts.addPrompt('Mine', 'local copy', id(5), { syncOwnerUserId: USER, templateId: 'tpl' });
    await bidirectional(s, backend);
    expect(JSON.parse(backend.table.get(id(9))!.content)).toMatchObject({ id: id(9), content: 'local copy', templateId: 'tpl' });
    expect(backend.table.has(id(5))).toBe(false);
    expect(s.prompts.getPromptById(id(5))).toBeUndefined();
    expect(s.prompts.getPromptById(id(9), USER)).toMatchObject({ content: 'local copy', metadata: { isSynced: true } });
  });

  it('matches a cloud template row to one local prompt only, so one upsert never carries one id twice', async () => {
    const s = await syncStores();
    const backend = memoryBackend();
    backend.put(promptRow(id(9), { templateId: 'tpl', updatedAt: '2026-03-01T09:00:00.000Z' }, '2026-03-01T09:00:00.000000+00:00'));
    s.prompts.addPrompt('First', 'first copy', id(5), { syncOwnerUserId: USER, templateId: 'tpl' });
    s.prompts.addPrompt('Second', 'second copy', id(6), { syncOwnerUserId: USER, templateId: 'tpl' });
    await bidirectional(s, backend);
    const sentIds = (backend.requests.find((request) => request.op === 'upsert')!.rows as SyncedItem[]).map((entry) => entry.id);
    expect(new Set(sentIds).size).toBe(sentIds.length);
    expect(sentIds).toHaveLength(2);
  });

  it('skips a row it cannot read and applies the rest', async () => {
    const s = await syncStores();
    const backend = memoryBackend();
    backend.put({ ...noteRow(id(1), {}), content: 'not json at all' });
    backend.put(noteRow(id(2), { content: '' }));
    backend.put(noteRow(id(3), { content: 'fine' }));
    // Through the manager's step, whose rejection is the kind that is skipped.
    const initial = createInitialSync({
      ...s.deps,
      getClient: () => backend.client,
      assertCurrentSyncLease: () => undefined,
      identityIsCurrent: () => true,
      incoming: s.incoming,
      flushNotes: async () => undefined,
      flushPrompts: async () => undefined,
    });
    await initial.performInitialSync({ userId: USER, deviceId: 'this-device', intentGeneration: 1 }, 1);
    expect(s.notes.getNoteById(id(3))!.content).toBe('fine');
    expect(s.lines.filter((line) => line.startsWith('warn [SYNC] Skipping unreadable cloud item'))).toHaveLength(2);
    expect(s.lines.some((line) => line.includes('not json at all'))).toBe(false);
  });
});

describe('performInitialSync', () => {
  const identity: SyncIdentity = { userId: USER, deviceId: 'this-device', intentGeneration: 3 };

  async function step(options: { leaseFailsAt?: number; current?: boolean; client?: boolean } = {}) {
    const s = await syncStores();
    const backend = memoryBackend();
    let checks = 0;
    const initial = createInitialSync({
      ...s.deps,
      getClient: () => (options.client === false ? null : backend.client),
      assertCurrentSyncLease: (given, generation) => {
        expect([given, generation]).toEqual([identity, 7]);
        checks += 1;
        if (options.leaseFailsAt !== undefined && checks >= options.leaseFailsAt) throw new Error('Sync lease is obsolete');
      },
      identityIsCurrent: () => options.current ?? true,
      incoming: s.incoming,
      flushNotes: async () => undefined,
      flushPrompts: async () => undefined,
    });
    return { s, backend, run: () => initial.performInitialSync(identity, 7) };
  }

  it('an obsolete lease rejects at once without touching the status', async () => {
    const { s, backend, run } = await step({ leaseFailsAt: 1 });
    await expect(run()).rejects.toThrow('Sync lease is obsolete');
    expect(backend.requests).toEqual([]);
    expect(s.status).toMatchObject({ errors: [], saves: 0 });
  });

  it('without a backend client does nothing', async () => {
    const { s, run } = await step({ client: false });
    await run();
    expect(s.lines).toEqual([]);
  });

  it.each([
    [true, 1],
    [false, 0],
  ])('a failure during the run is logged, and recorded only while the identity is current (%s)', async (current, saves) => {
    const { s, run } = await step({ leaseFailsAt: 3, current });
    await expect(run()).rejects.toThrow('Sync lease is obsolete');
    expect(s.lines).toContain('error [SYNC] Initial sync error: Sync lease is obsolete');
    expect(s.status.saves).toBe(saves);
    expect(s.status.errors.length).toBe(saves);
  });
});
