// Giving unowned notes to the account that enables sync or edits them.
import type { ScratchpadNote } from './types';

export function claimUnownedNoteSyncOwners(notes: ScratchpadNote[], userId: string): ScratchpadNote[] {
  if (userId === '') throw new Error('Note sync owner user ID must not be empty');
  let changed = false;
  const next = notes.map((note) => {
    if (note.metadata?.syncOwnerUserId !== undefined) return note;
    changed = true;
    return { ...note, metadata: { ...note.metadata, syncOwnerUserId: userId } };
  });
  return changed ? next : notes;
}

export function belongsToAnotherSyncUserMessage(noteId: string): string {
  return `Note ${noteId} belongs to another sync user`;
}
