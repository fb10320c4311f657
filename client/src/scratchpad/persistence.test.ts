import { describe, expect, it } from 'vitest';
import { NOTES_KEY, notesFixture, uuid } from '../test-support/notes-fixture';
import { settle } from '../test-support/scripted-storage';
import { serializeScratchpadPersistedState } from './persistence-storage';
import type { ScratchpadPersistedState } from './persistence-merge';
import type { ScratchpadNote } from './types';

const note = (extra: object = {}) => ({ id: uuid(1), timestamp: 1, content: 'x', contentType: 'text', ...extra });
const stored = (state: unknown) => JSON.stringify({ state, version: 0 });
const intent = (extra: object = {}) => ({ noteId: uuid(1), ownerUserId: null, ...extra });

describe('loading the stored notes', () => {
  it.each([
    ['a state that is a list', [], 'Scratchpad persisted state must be an object'],
    ['notes that are no list', { notes: {} }, 'Scratchpad notes must be an array'],
    ['a note that is no object', { notes: ['x'] }, 'Scratchpad persisted state must be an object'],
    ['metadata null', { notes: [note({ metadata: null })] }, 'Scratchpad persisted state must be an object'],
    ['sortOrder 1.5', { notes: [note({ sortOrder: 1.5 })] }, 'Scratchpad notes contains an invalid Note'],
    ['a negative sortOrder', { notes: [note({ sortOrder: -1 })] }, 'Scratchpad notes contains an invalid Note'],
    ['a blank text note', { notes: [note({ content: '  ' })] }, 'Scratchpad notes contains an invalid Note'],
    ['an empty id', { notes: [note({ id: '' })] }, 'Scratchpad notes contains an invalid Note'],
    ['a string timestamp', { notes: [note({ timestamp: '1' })] }, 'Scratchpad notes contains an invalid Note'],
    ['a duplicate id', { notes: [note(), note()] }, 'Scratchpad notes contains duplicate Note IDs'],
    ['imageWidth as text', { notes: [note({ metadata: { imageWidth: '3' } })] }, 'Scratchpad Note metadata.imageWidth has an invalid persisted value'],
    ['an empty owner', { notes: [note({ metadata: { syncOwnerUserId: '' } })] }, 'Scratchpad notes contains an invalid Note owner'],
    ['an intent list that is no list', { pendingUpsertNoteIntents: 'x' }, 'Scratchpad pendingUpsertNoteIntents must be an array'],
    ['an intent without ownerUserId', { pendingDeletedNoteIntents: [{ noteId: uuid(1) }] }, 'Scratchpad pendingDeletedNoteIntents contains an invalid Note intent'],
    ['an empty fence', { pendingDeletedNoteIntents: [intent({ expectedCloudUpdatedAt: '' })] }, 'Scratchpad pendingDeletedNoteIntents contains an invalid Note intent'],
    ['an intent twice in one list', { pendingUpsertNoteIntents: [intent(), intent()] }, 'Scratchpad pendingUpsertNoteIntents contains a duplicate Note intent'],
    ['one id in both lists', { pendingDeletedNoteIntents: [intent()], pendingUpsertNoteIntents: [intent()] }, 'Scratchpad persisted state contains conflicting persisted sync intents'],
  ])('fails with %s, leaves the store empty and the stored text as it was', async (_name, state, message) => {
    const text = stored(state);
    const { store, host, errors } = await notesFixture({ stored: text });
    await expect(store.hydrationFailure).rejects.toThrow(message);
    expect(store.hasHydrated()).toBe(false);
    expect(store.getState().notes).toEqual([]);
    expect(errors).toEqual([`[SCRATCHPAD_STORE] Hydration failed: ${message}`]);
    await settle();
    expect(host.values.get(NOTES_KEY)).toBe(text);
    expect(host.log).toEqual([]);
  });

  // The webview's parse error quotes the text near the fault: the note itself.
  it.each([
    ['cut off', '{"state":{"notes":[{"content":"MY-SECRET-NOTE'],
    ['broken inside', '{"state":{"notes":[{"content": MY-SECRET-NOTE}]}}'],
  ])('fails on a text that is no JSON (%s) without quoting it', async (_name, text) => {
    const { store, errors } = await notesFixture({ stored: text });
    const message = `The stored value of ${NOTES_KEY} is not valid JSON`;
    await expect(store.hydrationFailure).rejects.toThrow(new Error(message));
    expect(errors).toEqual([`[SCRATCHPAD_STORE] Hydration failed: ${message}`]);
  });

  it.each([
    ['no stored value', undefined],
    ['a value without state', JSON.stringify({ version: 0 })],
    ['a value that is no object', '42'],
    ['a state with no members', stored({})],
  ])('loads empty from %s, writing nothing', async (_name, text) => {
    const { store, host } = await notesFixture(text === undefined ? {} : { stored: text });
    expect(store.hasHydrated()).toBe(true);
    expect(store.getState()).toEqual({ notes: [], pendingDeletedNoteIntents: [], pendingUpsertNoteIntents: [] });
    await settle();
    expect(host.log).toEqual([]);
  });

  it('takes the stored arrays as stored, image notes and intents included', async () => {
    const state = {
      notes: [note({ contentType: 'image', content: ' ', metadata: { isThumbnail: true } }), note({ id: uuid(2), sortOrder: 0 })],
      pendingUpsertNoteIntents: [intent({ ownerUserId: 'u', expectedCloudUpdatedAt: null })],
    };
    const { store } = await notesFixture({ stored: stored(state) });
    expect(store.getState()).toEqual({ ...state, pendingDeletedNoteIntents: [] });
  });
});

describe('saving the notes', () => {
  it('writes the whole subset after each update, without the full-size image, and a restart reads it back', async () => {
    const { store, host, stored: read, barrier } = await notesFixture({ now: 7 });
    const seenBySubscriber: number[] = [];
    store.subscribe((state) => seenBySubscriber.push(state.notes.length));
    const added = store.addNote('thumb', 'image', { isThumbnail: true, originalImageData: 'data:image/png;base64,FULL' })!;
    expect(added.metadata?.originalImageData).toBe('data:image/png;base64,FULL');
    await barrier.flush();
    expect(seenBySubscriber).toEqual([1]);
    expect(Object.keys(read()!)).toEqual(['state', 'version']);
    expect(Object.keys(read()!.state)).toEqual(['notes', 'pendingDeletedNoteIntents', 'pendingUpsertNoteIntents']);
    expect(read()!.state).toEqual({
      notes: [{ id: added.id, timestamp: 7, content: 'thumb', contentType: 'image', metadata: { isThumbnail: true }, sortOrder: 0 }],
      pendingDeletedNoteIntents: [],
      pendingUpsertNoteIntents: [{ noteId: added.id, ownerUserId: null }],
    });
    expect(host.values.get(NOTES_KEY)).not.toContain('FULL');

    const restarted = await notesFixture({ stored: host.values.get(NOTES_KEY)! });
    expect(restarted.store.getNoteById(added.id)!.metadata).toEqual({ isThumbnail: true });
  });

  it('writes every update in order, also the ones that change nothing', async () => {
    const { store, host, barrier } = await notesFixture();
    const n = store.addNote('a')!;
    // Each update has its turn before the next: updates still queued together are written once, as the newest.
    await barrier.flush();
    store.updateNote(n.id, 'b');
    await barrier.flush();
    store.updateNote(n.id, 'b');
    await barrier.flush();
    store.deleteNote('missing');
    store.addNote('');
    await barrier.flush();
    expect(host.log.map((entry) => JSON.parse(entry.slice(`set ${NOTES_KEY}=`.length)).state.notes.map((x: { content: string }) => x.content))).toEqual([['a'], ['b'], ['b'], ['b']]);
  });

  it('keeps a failed write pending: the flush fails, a retry writes the latest value, then the flush succeeds', async () => {
    const { store, host } = await notesFixture();
    host.failNextWrites(1, 'disk full');
    store.addNote('keep me');
    await expect(store.flush()).rejects.toThrow('disk full');
    expect(host.values.has(NOTES_KEY)).toBe(false);
    await expect(store.flush()).rejects.toThrow('the last write of scratchpad-store failed');
    await store.retryFailedWrites();
    expect(JSON.parse(host.values.get(NOTES_KEY)!).state.notes[0].content).toBe('keep me');
    await expect(store.flush()).resolves.toBeUndefined();
  });
});

describe('the stored text', () => {
  const plainText = (state: ScratchpadPersistedState) =>
    JSON.stringify({
      state: {
        notes: state.notes.map(({ metadata, ...rest }) => {
          if (metadata === undefined) return rest;
          const { originalImageData: _full, ...kept } = metadata;
          return { ...rest, metadata: kept };
        }),
        pendingDeletedNoteIntents: state.pendingDeletedNoteIntents,
        pendingUpsertNoteIntents: state.pendingUpsertNoteIntents,
      },
      version: 0,
    });
  const text = (id: number, content: string, extra: Partial<ScratchpadNote> = {}): ScratchpadNote => ({ id: uuid(id), timestamp: id, content, contentType: 'text', ...extra });

  it.each<[string, ScratchpadPersistedState]>([
    ['an empty store', { notes: [], pendingDeletedNoteIntents: [], pendingUpsertNoteIntents: [] }],
    [
      'notes of every shape and both intent lists',
      {
        notes: [
          text(1, 'quotes " and \\ backslashes, line\nends, \u2028 and emoji 🎉', { sortOrder: 0, metadata: {} }),
          text(2, 'no metadata, no order'),
          { ...text(3, 'data:image/png;base64,THUMB'), contentType: 'image', metadata: { isThumbnail: true, originalImageData: 'data:image/png;base64,FULL', imageWidth: 4 } },
          text(4, 'an absent member stays out', { sortOrder: undefined, metadata: { isSynced: true, cloudUpdatedAt: '2026-03-01T10:00:00.000000+00:00', syncOwnerUserId: 'u' } }),
        ],
        pendingDeletedNoteIntents: [{ noteId: uuid(9), ownerUserId: 'u', expectedCloudUpdatedAt: null }],
        pendingUpsertNoteIntents: [{ noteId: uuid(1), ownerUserId: null }, { noteId: uuid(2), ownerUserId: 'u' }],
      },
    ],
  ])('of %s is the one JSON text of the whole state, without full-size images', (_name, state) => {
    const written = serializeScratchpadPersistedState(state);
    expect(written).toBe(plainText(state));
    expect(written).not.toContain('FULL');
  });

  it('follows the records that replaced others, and keeps the text of those that stayed', () => {
    const kept = text(1, 'kept');
    const before: ScratchpadPersistedState = {
      notes: [kept, text(2, 'old')],
      pendingDeletedNoteIntents: [{ noteId: uuid(2), ownerUserId: null, expectedCloudUpdatedAt: null }],
      pendingUpsertNoteIntents: [{ noteId: uuid(1), ownerUserId: null }],
    };
    serializeScratchpadPersistedState(before);
    const after: ScratchpadPersistedState = {
      notes: [text(3, 'added'), kept, { ...before.notes[1]!, content: 'new' }],
      pendingDeletedNoteIntents: [{ noteId: uuid(4), ownerUserId: null, expectedCloudUpdatedAt: null }],
      pendingUpsertNoteIntents: [{ noteId: uuid(3), ownerUserId: null }],
    };
    expect(serializeScratchpadPersistedState(after)).toBe(plainText(after));
  });
});
