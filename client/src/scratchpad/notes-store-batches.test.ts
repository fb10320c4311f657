// The batch actions against the one-by-one road over the same stored state:
// the same sync calls out of change detection, the same state and the same
// stored value, in one update instead of one per note.
import { describe, expect, it } from 'vitest';
import { getChangedIds, resolveScratchpadNoteTransition } from '../sync/change-detection';
import { notesFixture, uuid } from '../test-support/notes-fixture';
import type { NotesStore } from './notes-store';
import type { CloudNote, ScratchpadNote } from './types';

const A = 'user-a';
const B = 'user-b';

const note = (n: number, metadata: ScratchpadNote['metadata'] = {}): ScratchpadNote => ({
  id: uuid(n),
  timestamp: 1_000 + n,
  content: `note ${n}`,
  contentType: 'text',
  metadata,
  sortOrder: n,
});

// Every road a deletion can take: an anonymous upsert, an acknowledged note,
// another account's, one already pending deletion, an owned upsert, no intent.
const STORED = JSON.stringify({
  state: {
    notes: [
      note(1),
      note(2, { syncOwnerUserId: A, cloudUpdatedAt: '1700000000000000000', isSynced: true }),
      note(3, { syncOwnerUserId: B }),
      note(4, { syncOwnerUserId: A }),
      note(5, { syncOwnerUserId: A }),
      note(6),
      note(7, { syncOwnerUserId: A }),
    ],
    pendingDeletedNoteIntents: [{ noteId: uuid(4), ownerUserId: A, expectedCloudUpdatedAt: null }],
    pendingUpsertNoteIntents: [
      { noteId: uuid(1), ownerUserId: null },
      { noteId: uuid(5), ownerUserId: A },
    ],
  },
  version: 0,
});

/** What change detection makes of every update the store publishes, in order. */
function recordSyncCalls(store: NotesStore) {
  const calls: string[] = [];
  let updates = 0;
  store.subscribe((state, previous) => {
    updates += 1;
    if (state.notes === previous.notes) return;
    const byId = (notes: readonly ScratchpadNote[]) => new Map(notes.map((entry) => [entry.id, entry]));
    const current = byId(state.notes);
    const before = byId(previous.notes);
    for (const id of getChangedIds(current, before)) {
      if (!current.has(id) && !store.hasAnyPendingDeletedNote(id)) {
        calls.push(`remote deletion ${id}`);
        continue;
      }
      const transition = resolveScratchpadNoteTransition(before.get(id), current.get(id));
      if (transition.action !== 'none') calls.push(`${transition.action} ${id}`);
    }
  });
  return { calls, updates: () => updates };
}

async function road(stored: string, run: (store: NotesStore) => void) {
  const fixture = await notesFixture({ stored, now: 50_000 });
  const recorded = recordSyncCalls(fixture.store);
  let failure: string | null = null;
  try {
    run(fixture.store);
  } catch (error) {
    failure = (error as Error).message;
  }
  await fixture.store.flush();
  return { failure, calls: recorded.calls, updates: recorded.updates(), state: fixture.store.getState(), stored: fixture.stored() };
}

describe('deleting many notes at once', () => {
  it.each([
    { name: 'signed in, every kind of note and a missing id and a repeat', ids: [5, 3, 1, 99, 4, 2, 5, 6, 7], user: A as string | null },
    { name: 'signed out', ids: [1, 2, 3, 6], user: null },
    { name: 'whatever the owner', ids: [7, 3, 1], user: undefined },
  ])('$name: the same sync calls, intents and stored value as one deletion after another in held order', async ({ ids, user }) => {
    const noteIds = ids.map(uuid);
    const oneByOne = await road(STORED, (store) => {
      const inHeldOrder = store.getState().notes.filter((entry) => noteIds.includes(entry.id));
      for (const { id } of inHeldOrder) store.deleteNote(id, user === undefined ? {} : { syncUserId: user });
    });
    const batched = await road(STORED, (store) => store.deleteNotes(noteIds, user));
    expect(batched.failure).toBeNull();
    expect(batched.calls).toEqual(oneByOne.calls);
    expect(batched.calls.length).toBeGreaterThan(0);
    expect(batched.state).toEqual(oneByOne.state);
    expect(batched.stored).toEqual(oneByOne.stored);
    expect(batched.updates).toBe(1);
  });
});

describe('cloud rows applied in one batch', () => {
  const rows: CloudNote[] = [
    // New, with a timestamp a local note holds already, and one that is free.
    { id: uuid(20), content: 'new one', contentType: 'text', timestamp: 1_001, cloudUpdatedAt: '1700000000000000001' },
    { id: uuid(21), content: 'new two', contentType: 'text', timestamp: 7_777, cloudUpdatedAt: '1700000000000000002', sortOrder: 3 },
    // A newer version of an acknowledged note, and an older one.
    { id: uuid(2), content: 'edited elsewhere', contentType: 'text', cloudUpdatedAt: '1700000000000000005' },
    { id: uuid(2), content: 'stale', contentType: 'text', cloudUpdatedAt: '1700000000000000003' },
    // Behind a pending upsert of the account; another account's note; an unowned note claimed.
    { id: uuid(5), content: 'held back', contentType: 'text', cloudUpdatedAt: '1700000000000000006' },
    { id: uuid(3), content: 'not ours', contentType: 'text', cloudUpdatedAt: '1700000000000000007' },
    { id: uuid(6), content: 'note 6', contentType: 'text', cloudUpdatedAt: '1700000000000000008' },
    // The second new note again, then a fresh one that takes the timestamp the first fallback gave.
    { id: uuid(21), content: 'new two, again', contentType: 'text', cloudUpdatedAt: '1700000000000000009' },
    { id: uuid(22), content: 'new three', contentType: 'text', cloudUpdatedAt: '1700000000000000010' },
  ];

  it('gives the same answers, notes and stored value as one update per row', async () => {
    const answers: boolean[][] = [[], []];
    const oneByOne = await road(STORED, (store) => {
      for (const row of rows) answers[0]!.push(store.applyCloudNote(row, A, { force: true }));
    });
    const batched = await road(STORED, (store) =>
      store.batch(() => {
        for (const row of rows) answers[1]!.push(store.applyCloudNote(row, A, { force: true }));
      }),
    );
    expect(answers[1]).toEqual(answers[0]);
    expect(answers[1]).toContain(false);
    expect(batched.state).toEqual(oneByOne.state);
    expect(batched.stored).toEqual(oneByOne.stored);
    // Rows from the cloud are never sent back, in either road.
    expect(batched.calls).toEqual([]);
    expect(oneByOne.calls).toEqual([]);
    expect(batched.updates).toBe(1);
  });

  it('publishes the rows applied before a failing one', async () => {
    const batched = await road(STORED, (store) =>
      store.batch(() => {
        store.applyCloudNote(rows[0]!, A);
        throw new Error('row failed');
      }),
    );
    expect(batched.failure).toBe('row failed');
    expect(batched.updates).toBe(1);
    expect(batched.state.notes.map((entry) => entry.id)).toContain(uuid(20));
    expect((batched.stored!.state.notes as ScratchpadNote[]).map((entry) => entry.id)).toContain(uuid(20));
  });
});

describe('snapshot deletions applied in one batch', () => {
  it("give the same remote-deletion verdicts, intents and stored value as one deletion and one clearing after another", async () => {
    // The account's acknowledged note, one pending deletion, one with an upsert,
    // one without intents; another account's note and an unowned one, which
    // stay. In held order, as the initial sync collects them.
    const ids = [2, 3, 4, 5, 6, 7].map(uuid);
    const deleteFromSnapshot = (store: NotesStore, id: string) => {
      store.deleteNote(id, { suppressSyncDeletion: true, syncUserId: A });
      store.clearPendingDeletedNote(id, A);
    };
    const oneByOne = await road(STORED, (store) => ids.forEach((id) => deleteFromSnapshot(store, id)));
    const batched = await road(STORED, (store) => store.batch(() => ids.forEach((id) => deleteFromSnapshot(store, id))));
    expect(batched.calls).toEqual(oneByOne.calls);
    expect(batched.calls).toEqual([2, 4, 5, 7].map((n) => `remote deletion ${uuid(n)}`));
    expect(batched.state).toEqual(oneByOne.state);
    expect(batched.stored).toEqual(oneByOne.stored);
    expect(batched.updates).toBe(1);
  });
});

