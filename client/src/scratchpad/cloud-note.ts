// Merging a note that arrives from sync into the held list.
import { parseServerRevision } from '../lib/server-revision';
import type { ClipboardMetadata, CloudNote, MergeCloudNoteOptions, ScratchpadNote } from './types';

function largestTimestamp(notes: readonly ScratchpadNote[]): number {
  return notes.reduce((largest, note) => Math.max(largest, note.timestamp), Number.NEGATIVE_INFINITY);
}

// Another device's clock may run ahead a little; a value beyond this is damage,
// and kept as it came it would pin every later local timestamp to
// "largest + 1", which stops increasing once the numbers lose precision.
export const MAX_INCOMING_TIMESTAMP_LEAD_MS = 24 * 60 * 60 * 1000;

function clampIncomingTimestamp(incoming: number, now: number): number {
  return Math.min(Math.max(incoming, 1), now + MAX_INCOMING_TIMESTAMP_LEAD_MS);
}

function timestampForNewNote(notes: readonly ScratchpadNote[], incoming: number | undefined, now: number): number {
  const taken = new Set(notes.map((note) => note.timestamp));
  if (incoming !== undefined && Number.isFinite(incoming) && incoming !== 0) {
    const clamped = clampIncomingTimestamp(incoming, now);
    if (!taken.has(clamped)) return clamped;
  }
  return Math.max(now, largestTimestamp(notes) + 1);
}

function isNotNewer(local: ScratchpadNote, incoming: CloudNote): boolean {
  const localRevision = parseServerRevision(local.metadata?.cloudUpdatedAt);
  const incomingRevision = parseServerRevision(incoming.cloudUpdatedAt);
  return localRevision !== undefined && incomingRevision !== undefined && incomingRevision <= localRevision;
}

export function mergeCloudNote(
  notes: ScratchpadNote[],
  cloudNote: CloudNote,
  options: MergeCloudNoteOptions = {},
  now: number = Date.now(),
): ScratchpadNote[] {
  const index = notes.findIndex((note) => note.id === cloudNote.id);
  const local = index === -1 ? undefined : notes[index]!;
  if (local !== undefined && options.force !== true && isNotNewer(local, cloudNote)) return notes;

  const metadata: ClipboardMetadata = { ...local?.metadata, ...cloudNote.metadata, isSynced: true };
  if (cloudNote.cloudUpdatedAt !== undefined) metadata.cloudUpdatedAt = cloudNote.cloudUpdatedAt;
  const merged: ScratchpadNote = {
    id: cloudNote.id,
    timestamp: local?.timestamp ?? timestampForNewNote(notes, cloudNote.timestamp, now),
    content: cloudNote.content,
    contentType: cloudNote.contentType,
    metadata,
    ...(cloudNote.sortOrder === undefined ? {} : { sortOrder: cloudNote.sortOrder }),
  };
  if (local === undefined) return [...notes, merged];
  if (JSON.stringify(local) === JSON.stringify(merged)) return notes;
  return notes.map((note, at) => (at === index ? merged : note));
}
