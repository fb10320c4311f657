// Lookups over one notes array: by id, and the timestamps in use. Built once
// for an array; an action that knows what it added or replaced carries the
// index over to its new array instead of building it again.
import type { ScratchpadNote } from './types';

export interface NoteIndex {
  notes: readonly ScratchpadNote[];
  readonly byId: Map<string, ScratchpadNote>;
  /** How many notes hold each timestamp. */
  readonly timestamps: Map<number, number>;
  largestTimestamp: number;
}

export function buildNoteIndex(notes: readonly ScratchpadNote[]): NoteIndex {
  const index: NoteIndex = { notes, byId: new Map(), timestamps: new Map(), largestTimestamp: Number.NEGATIVE_INFINITY };
  for (const note of notes) {
    if (!index.byId.has(note.id)) index.byId.set(note.id, note);
    addTimestamp(index, note.timestamp);
  }
  return index;
}

function addTimestamp(index: NoteIndex, timestamp: number): void {
  index.timestamps.set(timestamp, (index.timestamps.get(timestamp) ?? 0) + 1);
  if (timestamp > index.largestTimestamp) index.largestTimestamp = timestamp;
}

/** The index of `notes`, which is the indexed array with `note` added. */
export function carryAdded(index: NoteIndex, notes: readonly ScratchpadNote[], note: ScratchpadNote): NoteIndex {
  index.notes = notes;
  index.byId.set(note.id, note);
  addTimestamp(index, note.timestamp);
  return index;
}

/** The index of `notes`, which is the indexed array with `replaced` put in place of the note of its id, same timestamp. */
export function carryReplaced(index: NoteIndex, notes: readonly ScratchpadNote[], replaced: ScratchpadNote): NoteIndex {
  index.notes = notes;
  index.byId.set(replaced.id, replaced);
  return index;
}
