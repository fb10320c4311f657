import { describe, expect, it } from 'vitest';
import { applyNoteOrder, sortNotesForDisplay } from './note-order';
import type { ScratchpadNote } from './types';

const note = (id: string, sortOrder: number | undefined, timestamp = 1): ScratchpadNote => ({
  id,
  timestamp,
  content: id,
  contentType: 'text',
  ...(sortOrder === undefined ? {} : { sortOrder }),
});

const ABCD = [note('A', 0), note('B', 1), note('C', 2), note('D', 3)];

describe('applyNoteOrder', () => {
  it.each([
    ['the worked example: repeats and unknown ids', ABCD, ['C', 'A', 'C', 'X'], ['C', 'B', 'A', 'D'], ['A', 'C']],
    ['an order that changes nothing', ABCD, ['A', 'B'], ['A', 'B', 'C', 'D'], []],
    ['only unknown ids', ABCD, ['X', 'Y'], ['A', 'B', 'C', 'D'], []],
    ['gaps are closed densely', [note('A', 0), note('B', 5), note('C', 9)], [], ['A', 'B', 'C'], ['B', 'C']],
    ['unnumbered notes count as changed', [note('A', undefined, 2), note('B', undefined, 1)], ['B', 'A'], ['B', 'A'], ['A', 'B']],
  ])('%s', (_name, notes, ordered, displayed, changed) => {
    const result = applyNoteOrder(notes, ordered);
    expect(sortNotesForDisplay(result.notes).map((n) => n.id)).toEqual(displayed);
    expect(result.notes.map((n) => n.sortOrder)).toEqual(result.notes.map((n) => displayed.indexOf(n.id)));
    expect(result.changedIds).toEqual(changed);
    if (changed.length === 0) expect(result.notes).toBe(notes);
  });

  it('keeps the record of every unchanged note', () => {
    const result = applyNoteOrder(ABCD, ['C', 'A']);
    expect(result.notes[1]).toBe(ABCD[1]);
    expect(result.notes[3]).toBe(ABCD[3]);
    expect(result.notes[0]).not.toBe(ABCD[0]);
  });
});

describe('display order', () => {
  it.each([
    ['numbered before unnumbered, smaller first', [note('u', undefined, 9), note('b', 1), note('a', 0)], ['a', 'b', 'u']],
    ['unnumbered: newer first', [note('old', undefined, 1), note('new', undefined, 2)], ['new', 'old']],
    ['equal keys keep held order', [note('front', 2), note('back', 2)], ['front', 'back']],
  ])('%s', (_name, notes, ids) => {
    expect(sortNotesForDisplay(notes).map((n) => n.id)).toEqual(ids);
  });
});
