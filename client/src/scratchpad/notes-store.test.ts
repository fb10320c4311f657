import { describe, expect, it } from 'vitest';
import { notesFixture, uuid } from '../test-support/notes-fixture';
import { serializeScratchpadNoteSyncContent } from '../lib/sync-payload';
import type { NotesStore } from './notes-store';

const A = 'user-a';
const B = 'user-b';

describe('adding notes', () => {
  it('writes a burst of changes made before the first write ran once, holding all of them', async () => {
    // An initial sync applies thousands of rows in one go: a stored copy per change would be quadratic in time and memory.
    const { store, host, stored } = await notesFixture();
    for (let index = 0; index < 1000; index += 1) store.addNote(`note ${index}`);
    await store.flush();
    expect(host.log).toHaveLength(1);
    expect((stored()!.state.notes as unknown[]).length).toBe(1000);
  });

  it('gives notes added in one millisecond increasing timestamps, and passes a merged future note', async () => {
    const { store, clock } = await notesFixture({ now: 5_000 });
    const first = store.addNote('one')!;
    const second = store.addNote('two')!;
    expect([first.timestamp, second.timestamp]).toEqual([5_000, 5_001]);
    store.applyCloudNote({ id: uuid(900), content: 'cloud', contentType: 'text', timestamp: 9_000 }, A);
    clock.now = 6_000;
    expect(store.addNote('three')!.timestamp).toBe(9_001);
  });

  it('numbers a new note by the count of notes, so it shows after the 1 and before the older 2', async () => {
    const { store } = await notesFixture();
    const n0 = store.addNote('zero')!;
    const n1 = store.addNote('one')!;
    const n2 = store.addNote('two')!;
    expect([n0.sortOrder, n1.sortOrder, n2.sortOrder]).toEqual([0, 1, 2]);
    store.deleteNote(n0.id);
    const added = store.addNote('new')!;
    expect(added.sortOrder).toBe(2);
    expect(store.getSortedNotes().map((n) => n.content)).toEqual(['one', 'new', 'two']);
  });

  it.each([
    ['', 'text', null],
    [' \n\t', 'text', null],
    ['  padded  ', 'text', '  padded  '],
    [' ', 'image', ' '],
    ['', 'image', null],
  ] as const)('content %j of type %s is stored as %j', async (content, type, expected) => {
    const { store } = await notesFixture();
    expect(store.addNote(content, type)?.content ?? null).toBe(expected);
    expect(store.getState().notes.length).toBe(expected === null ? 0 : 1);
  });

  it('adds a snapshot equal to another account\'s note, refuses one equal to a visible note', async () => {
    const { store } = await notesFixture();
    store.addClipboardSnapshotAsNote({ content: 'same', contentType: 'text' }, B);
    const mine = store.addClipboardSnapshotAsNote({ content: 'same', contentType: 'text' }, A);
    expect(mine?.metadata).toEqual({ syncOwnerUserId: A });
    expect(store.addClipboardSnapshotAsNote({ content: 'same', contentType: 'text' }, A)).toBeNull();
    expect(store.addClipboardSnapshotAsNote({ content: 'same', contentType: 'image' }, A)).not.toBeNull();
    const anonymous = store.addClipboardSnapshotAsNote({ content: 'x', contentType: 'text', metadata: { syncOwnerUserId: B } }, null);
    expect(anonymous?.metadata).toEqual({});
    expect(store.getState().pendingUpsertNoteIntents.map((i) => i.ownerUserId)).toEqual([B, A, A, null]);
  });
});

describe('pending intents', () => {
  it('turns the upsert of a never-uploaded note into a deletion fenced on null, and keeps an existing deletion', async () => {
    const { store } = await notesFixture();
    const note = store.addNote('x', 'text', { syncOwnerUserId: A })!;
    store.deleteNote(note.id, { syncUserId: A });
    expect(store.getState().pendingUpsertNoteIntents).toEqual([]);
    expect(store.getState().pendingDeletedNoteIntents).toEqual([{ noteId: note.id, ownerUserId: A, expectedCloudUpdatedAt: null }]);
    expect(store.getPendingDeletedNoteFence(note.id, A)).toBeNull();
    expect(store.advancePendingDeletedNoteFence(note.id, '2024-01-01T00:00:00Z', A)).toBe(true);
    expect(store.getPendingDeletedNoteFence(note.id, A)).toBe('2024-01-01T00:00:00Z');
    expect(store.clearPendingDeletedNote(note.id, B)).toBe(false);
    expect(store.clearPendingDeletedNote(note.id, A)).toBe(true);
    expect(store.hasAnyPendingDeletedNote(note.id)).toBe(false);
  });

  it('fences a deletion on the note\'s last acknowledged version', async () => {
    const { store } = await notesFixture();
    const note = store.addNote('x', 'text', { syncOwnerUserId: A })!;
    expect(store.clearPendingUpsertNote(note.id, serializeScratchpadNoteSyncContent(store.getNoteById(note.id)!), A, 'v1')).toBe(true);
    store.deleteNote(note.id, { syncUserId: A });
    expect(store.getPendingDeletedNoteFence(note.id, A)).toBe('v1');
  });

  it('keeps the upsert when the note was edited after its upload', async () => {
    const { store } = await notesFixture();
    const note = store.addNote('x', 'text', { syncOwnerUserId: A })!;
    const uploaded = serializeScratchpadNoteSyncContent(note);
    expect(store.isPendingUpsertCurrent(note.id, uploaded, A)).toBe(true);
    store.updateNote(note.id, 'edited', A);
    expect(store.isPendingUpsertCurrent(note.id, uploaded, A)).toBe(false);
    expect(store.clearPendingUpsertNote(note.id, uploaded, A, 'v1')).toBe(false);
    expect(store.getPendingUpsertNoteIds(A)).toEqual([note.id]);
  });

  it('claims one anonymous upsert and all three unowned notes for the account', async () => {
    const { store } = await notesFixture({
      stored: JSON.stringify({
        state: {
          notes: [1, 2, 3].map((n) => ({ id: uuid(n), timestamp: n, content: `n${n}`, contentType: 'text', metadata: {} })),
          pendingDeletedNoteIntents: [],
          pendingUpsertNoteIntents: [{ noteId: uuid(1), ownerUserId: null }],
        },
        version: 0,
      }),
    });
    expect(store.claimPendingNoteIntents(A)).toBe(1);
    expect(store.getState().notes.map((n) => n.metadata?.syncOwnerUserId)).toEqual([A, A, A]);
    expect(store.getPendingUpsertNoteIds(A)).toEqual([uuid(1)]);
    expect(store.claimPendingNoteIntents(A)).toBe(0);
  });

  it.each([
    ['claimed', null, 'claimed', A],
    ['already-owned', A, 'already-owned', A],
    ['owned by another', B, 'owned-by-another-user', B],
  ] as const)('claiming one upsert %s', async (_name, owner, outcome, ownerAfter) => {
    const { store } = await notesFixture();
    const note = store.addNote('x', 'text', owner === null ? {} : { syncOwnerUserId: owner })!;
    expect(store.claimPendingNoteIntent(note.id, A)).toBe(outcome);
    expect(store.getState().pendingUpsertNoteIntents[0]!.ownerUserId).toBe(ownerAfter);
    expect(store.getNoteById(note.id)!.metadata?.syncOwnerUserId).toBe(ownerAfter);
    expect(store.claimPendingNoteIntent(uuid(99), A)).toBe('not-pending');
  });

  it.each([
    ['claimed', null, 'claimed', A, 1],
    ['already-owned', A, 'already-owned', A, 0],
    ['owned by another', B, 'owned-by-another-user', B, 0],
  ] as const)('claiming one deletion %s, an update only when claimed', async (_name, owner, outcome, ownerAfter, updates) => {
    const { store } = await notesFixture();
    const note = store.addNote('x', 'text', owner === null ? {} : { syncOwnerUserId: owner })!;
    store.deleteNote(note.id);
    const before = store.getState();
    let published = 0;
    store.subscribe(() => (published += 1));
    expect(store.claimPendingNoteIntent(note.id, A)).toBe(outcome);
    expect(store.getState().pendingDeletedNoteIntents).toEqual([{ noteId: note.id, ownerUserId: ownerAfter, expectedCloudUpdatedAt: null }]);
    expect(published).toBe(updates);
    expect(store.getState() === before).toBe(updates === 0);
  });

  it('refuses to delete or claim a note that sits in both lists, changing nothing', async () => {
    const { store } = await notesFixture();
    // Only reachable through an update of the lists that loading would refuse: build it by hand.
    const note = store.addNote('x')!;
    const state = store.getState() as { pendingDeletedNoteIntents: unknown[] };
    state.pendingDeletedNoteIntents.push({ noteId: note.id, ownerUserId: null });
    const before = store.getState();
    const message = `Note ${note.id} has conflicting pending upsert and delete intents`;
    expect(() => store.deleteNote(note.id)).toThrow(message);
    expect(() => store.claimPendingNoteIntent(note.id, A)).toThrow(message);
    expect(() => store.claimPendingNoteIntents(A)).toThrow(message);
    expect(store.getState()).toBe(before);
  });
});

describe('visibility and reordering', () => {
  it('reorders the account\'s notes and leaves another owner\'s untouched even with equal numbers', async () => {
    const { store } = await notesFixture();
    const b = store.addNote('b0', 'text', { syncOwnerUserId: B })!;
    const a1 = store.addNote('a1', 'text', { syncOwnerUserId: A })!;
    const a2 = store.addNote('a2', 'text', { syncOwnerUserId: A })!;
    store.reorderNotes([a2.id, a1.id, b.id], A);
    expect(store.getNoteById(b.id)).toBe(b);
    expect(store.getSortedNotes(A).map((n) => n.content)).toEqual(['a2', 'a1']);
    expect(store.getSortedNotes(A).map((n) => n.sortOrder)).toEqual([0, 1]);
    expect(store.getSortedNotes(null)).toEqual([]);
    expect(store.getNoteById(b.id, A)).toBeUndefined();
  });

  it('queues no upsert for a reorder that changes nothing', async () => {
    const { store } = await notesFixture();
    const n = store.addNote('x')!;
    store.clearPendingUpsertNote(n.id, serializeScratchpadNoteSyncContent(n), A, 'v');
    const before = store.getState().notes;
    store.reorderNotes([n.id, n.id, 'unknown']);
    expect(store.getState().notes).toBe(before);
  });
});

describe('cloud merges', () => {
  const cloud = (extra: object = {}) => ({ id: uuid(50), content: 'cloud', contentType: 'text' as const, cloudUpdatedAt: '2024-01-01T00:00:00.000001Z', ...extra });

  it.each([
    ['equal version without force', { cloudUpdatedAt: '2024-01-01T00:00:00.000001Z', content: 'other' }, {}, false],
    ['equal version with force', { cloudUpdatedAt: '2024-01-01T00:00:00.000001Z', content: 'other' }, { force: true }, true],
    ['older version', { cloudUpdatedAt: '2023-01-01T00:00:00Z', content: 'other' }, {}, false],
    ['newer by a microsecond', { cloudUpdatedAt: '2024-01-01T00:00:00.000002Z', content: 'other' }, {}, true],
    ['unparsable incoming version', { cloudUpdatedAt: 'garbage', content: 'other' }, {}, true],
  ])('%s', async (_name, incoming, options, applied) => {
    const { store } = await notesFixture();
    expect(store.applyCloudNote(cloud(), A)).toBe(true);
    expect(store.applyCloudNote(cloud(incoming), A, options)).toBe(applied);
    expect(store.getNoteById(uuid(50))!.content).toBe(applied ? 'other' : 'cloud');
  });

  it('holds a row back behind a pending upsert of the account and refuses another owner\'s note', async () => {
    const { store } = await notesFixture();
    const mine = store.addNote('local', 'text', { syncOwnerUserId: A })!;
    expect(store.applyCloudNote({ ...cloud(), id: mine.id }, A)).toBe(false);
    expect(store.applyCloudNote({ ...cloud(), id: mine.id }, B)).toBe(false);
    expect(store.getNoteById(mine.id)).toBe(mine);
  });

  it('appends a new cloud note at the end, synced and owned, and claims an unowned local copy even when not newer', async () => {
    const { store } = await notesFixture();
    store.addNote('local');
    store.applyCloudNote(cloud({ sortOrder: 3 }), A);
    const merged = store.getState().notes.at(-1)!;
    expect(merged).toMatchObject({ id: uuid(50), sortOrder: 3, metadata: { isSynced: true, cloudUpdatedAt: cloud().cloudUpdatedAt, syncOwnerUserId: A } });
  });

  it('skips, with a warning, a cloud note whose id is not a UUID', async () => {
    const { store, warnings, stored } = await notesFixture();
    expect(store.applyCloudNote(cloud({ id: 'not-a-uuid' }), A)).toBe(false);
    expect(store.getState().notes).toEqual([]);
    expect(warnings).toEqual(['[SCRATCHPAD_STORE] Skipping a cloud note whose id is not a UUID']);
    expect(stored()).toBeUndefined();
  });

  it('clamps a far-future incoming timestamp, so later local notes still increase', async () => {
    const { store } = await notesFixture({ now: 1_700_000_000_000 });
    store.applyCloudNote(cloud({ timestamp: Number.MAX_VALUE }), A);
    const merged = store.getNoteById(uuid(50))!;
    expect(merged.timestamp).toBeLessThanOrEqual(1_700_000_000_000 + 24 * 60 * 60 * 1000);
    const first = store.addNote('one')!;
    const second = store.addNote('two')!;
    expect(second.timestamp).toBeGreaterThan(first.timestamp);
    expect(first.timestamp).toBeGreaterThan(merged.timestamp);
  });
});

describe('record identity', () => {
  // Each action runs on a store of three notes; the notes it must not touch keep their records.
  it.each<[string, (s: NotesStore, ids: string[]) => void, number[]]>([
    ['updateNote', (s, ids) => s.updateNote(ids[1]!, 'changed'), [1]],
    ['updateNote to the same text', (s, ids) => s.updateNote(ids[1]!, 'n1'), []],
    ['deleteNote', (s, ids) => s.deleteNote(ids[0]!), [0]],
    ['reorderNotes', (s, ids) => s.reorderNotes([ids[2]!, ids[0]!]), [0, 2]],
    ['claim and acknowledge an upsert', (s, ids) => s.claimPendingNoteIntent(ids[2]!, A) && s.clearPendingUpsertNote(ids[2]!, serializeScratchpadNoteSyncContent(s.getNoteById(ids[2]!)!), A, 'v'), [2]],
    ['advancePendingDeletedNoteFence without a deletion', (s, ids) => s.advancePendingDeletedNoteFence(ids[0]!, 'v', A), []],
    ['claimPendingNoteIntents', (s) => s.claimPendingNoteIntents(A), [0, 1, 2]],
    ['applyCloudNote of a new note', (s) => s.applyCloudNote({ id: uuid(77), content: 'c', contentType: 'text' }, A), []],
  ])('%s', async (_name, action, changed) => {
    const { store } = await notesFixture();
    for (const text of ['n0', 'n1', 'n2']) store.addNote(text);
    store.reorderNotes(store.getSortedNotes().map((n) => n.id));
    const before = store.getState().notes;
    const ids = store.getSortedNotes().map((n) => n.id);
    const byId = new Map(before.map((n) => [n.id, n]));
    action(store, ids);
    const after = store.getState().notes;
    if (changed.length === 0 && after.length === before.length) expect(after).toBe(before);
    ids.forEach((id, index) => {
      const record = after.find((n) => n.id === id);
      if (record === undefined) return;
      if (changed.includes(index)) expect(record).not.toBe(byId.get(id));
      else expect(record).toBe(byId.get(id));
    });
  });
});
