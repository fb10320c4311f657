// Merging a note that arrives from sync into the held list.
import { parseServerRevision } from '../lib/server-revision';
import type { ClipboardMetadata, CloudNote, MergeCloudNoteOptions, ScratchpadNote } from './types';

// Another device's clock may run ahead a little; a value beyond this is damage,
// and kept as it came it would pin every later local timestamp to
// "largest + 1", which stops increasing once the numbers lose precision.
export const MAX_INCOMING_TIMESTAMP_LEAD_MS = 24 * 60 * 60 * 1000;

function clampIncomingTimestamp(incoming: number, now: number): number {
  return Math.min(Math.max(incoming, 1), now + MAX_INCOMING_TIMESTAMP_LEAD_MS);
}

/** What a merge needs to know of the notes it merges into. */
export interface HeldTimestamps {
  has(timestamp: number): boolean;
  readonly largest: number;
}

function timestampForNewNote(held: HeldTimestamps, incoming: number | undefined, now: number): number {
  if (incoming !== undefined && Number.isFinite(incoming) && incoming !== 0) {
    const clamped = clampIncomingTimestamp(incoming, now);
    if (!held.has(clamped)) return clamped;
  }
  return Math.max(now, held.largest + 1);
}

function isNotNewer(local: ScratchpadNote, incoming: CloudNote): boolean {
  const localRevision = parseServerRevision(local.metadata?.cloudUpdatedAt);
  const incomingRevision = parseServerRevision(incoming.cloudUpdatedAt);
  return localRevision !== undefined && incomingRevision !== undefined && incomingRevision <= localRevision;
}

/**
 * The note `cloudNote` makes of the local one (none for a new note), or the
 * local note itself when the incoming version is not newer or changes nothing.
 */
export function mergedCloudNote(
  local: ScratchpadNote | undefined,
  cloudNote: CloudNote,
  options: MergeCloudNoteOptions,
  now: number,
  held: HeldTimestamps,
): ScratchpadNote {
  if (local !== undefined && options.force !== true && isNotNewer(local, cloudNote)) return local;

  const metadata: ClipboardMetadata = { ...local?.metadata, ...cloudNote.metadata, isSynced: true };
  if (cloudNote.cloudUpdatedAt !== undefined) metadata.cloudUpdatedAt = cloudNote.cloudUpdatedAt;
  const merged: ScratchpadNote = {
    id: cloudNote.id,
    timestamp: local?.timestamp ?? timestampForNewNote(held, cloudNote.timestamp, now),
    content: cloudNote.content,
    contentType: cloudNote.contentType,
    metadata,
    ...(cloudNote.sortOrder === undefined ? {} : { sortOrder: cloudNote.sortOrder }),
  };
  if (local !== undefined && JSON.stringify(local) === JSON.stringify(merged)) return local;
  return merged;
}

