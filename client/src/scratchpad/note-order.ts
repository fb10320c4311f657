// Display order and the dense renumbering of a reorder. The held order of the
// notes array is not the display order; it only breaks ties.
import type { ScratchpadNote } from './types';

export interface NoteOrderResult {
  readonly notes: ScratchpadNote[];
  readonly changedIds: string[];
}

export function compareNotesForDisplay(a: ScratchpadNote, b: ScratchpadNote): number {
  const aHas = a.sortOrder !== undefined;
  const bHas = b.sortOrder !== undefined;
  if (aHas && bHas) return a.sortOrder! - b.sortOrder!;
  if (aHas !== bHas) return aHas ? -1 : 1;
  return b.timestamp - a.timestamp;
}

/** Stable: equal notes keep their held order. */
export function sortNotesForDisplay(notes: readonly ScratchpadNote[]): ScratchpadNote[] {
  return [...notes].sort(compareNotesForDisplay);
}

/**
 * The requested notes exchange the display positions they already hold; the
 * others stay put; then every target note is numbered 0..n-1 by position.
 */
export function applyNoteOrder(notes: ScratchpadNote[], orderedIds: readonly string[]): NoteOrderResult {
  const sorted = sortNotesForDisplay(notes);
  const targetIds = new Set(notes.map((note) => note.id));
  const requested = [...new Set(orderedIds)].filter((id) => targetIds.has(id));
  const requestedSet = new Set(requested);
  let next = 0;
  const walk = sorted.map((note) => (requestedSet.has(note.id) ? requested[next++]! : note.id));
  const position = new Map(walk.map((id, index) => [id, index]));
  const changedIds: string[] = [];
  const renumbered = notes.map((note) => {
    const sortOrder = position.get(note.id)!;
    if (note.sortOrder === sortOrder) return note;
    changedIds.push(note.id);
    return { ...note, sortOrder };
  });
  return changedIds.length === 0 ? { notes, changedIds } : { notes: renumbered, changedIds };
}
