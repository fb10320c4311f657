import { describe, expect, it } from 'vitest';
import { enqueuePendingPersistenceRetry, findPendingPersistenceRetry, type PendingPersistenceRetry } from './quick-add-retry';
import type { ScratchpadNote } from './types';

const note = (id: string, owner?: string): ScratchpadNote => ({ id, timestamp: 1, content: id, contentType: 'text', metadata: owner ? { syncOwnerUserId: owner } : {} });
// a: no owner; b: owned by ann; c: owned by bob; gone: deleted
const notes = new Map([note('a'), note('b', 'ann'), note('c', 'bob')].map((n) => [n.id, n]));
const lookup = (id: string) => notes.get(id);
const entry = (noteId: string, userId: string | null): PendingPersistenceRetry => ({ noteId, userId });

describe('the save-retry list', () => {
  it.each([
    { name: 'a deleted note is dropped', list: [entry('gone', null)], kept: [] },
    { name: 'an unowned note stays for anyone', list: [entry('a', 'ann')], kept: [entry('a', 'ann')] },
    { name: 'a note claimed by signing in goes to its owner', list: [entry('b', null)], kept: [entry('b', 'ann')] },
    { name: "the owner's entry stays", list: [entry('b', 'ann')], kept: [entry('b', 'ann')] },
    { name: "another account's entry is dropped", list: [entry('c', 'ann')], kept: [] },
  ])('reconciling: $name', ({ list, kept }) => {
    expect(findPendingPersistenceRetry(list, 'nobody', lookup).list).toEqual(kept);
  });

  it.each([
    { name: 'own entry', list: [entry('c', 'bob'), entry('b', 'ann')], user: 'ann', retry: entry('b', 'ann') },
    { name: 'an anonymous retry of an unowned note, also when signed in', list: [entry('a', null)], user: 'ann', retry: entry('a', null) },
    { name: 'none for someone else', list: [entry('c', 'bob')], user: 'ann', retry: undefined },
    { name: 'signed out sees no owned note', list: [entry('b', 'ann')], user: null, retry: undefined },
  ])('finding: $name', ({ list, user, retry }) => {
    expect(findPendingPersistenceRetry(list, user, lookup).retry).toEqual(retry);
  });

  it.each([
    { name: 'a deleted note adds nothing', list: [], id: 'gone', user: null, result: [] },
    { name: "another account's note is not added", list: [], id: 'c', user: 'ann', result: [] },
    { name: 'an owned note is added for its owner', list: [], id: 'b', user: null, result: [entry('b', 'ann')] },
    { name: 'an unowned note is added for the given user', list: [], id: 'a', user: 'ann', result: [entry('a', 'ann')] },
    { name: 'an unowned note is added once whoever asks', list: [entry('a', 'ann')], id: 'a', user: null, result: [entry('a', 'ann')] },
    { name: 'an owned note is added once', list: [entry('b', 'ann')], id: 'b', user: 'ann', result: [entry('b', 'ann')] },
  ])('adding: $name', ({ list, id, user, result }) => {
    expect(enqueuePendingPersistenceRetry(list, id, user, lookup)).toEqual(result);
  });
});
