// What sync needs of the notes and prompts stores: the pending intents and
// fences it claims and clears, and the cloud rows it applies. Kept apart from
// the manager so that the incoming and initial sync can name them without
// importing the manager that builds them.
import type { CloudNote, MergeCloudNoteOptions, ScratchpadNote } from '../scratchpad/types';
import type { CloudPrompt, PromptEntry } from '../prompts/types';

export interface SyncNotesStore {
  claimPendingNoteIntent(id: string, syncUserId: string): 'claimed' | 'already-owned' | 'not-pending' | 'owned-by-another-user';
  claimPendingNoteIntents(syncUserId: string): number;
  isPendingUpsertCurrent(id: string, syncedContent: string, syncUserId: string): boolean;
  hasPendingDeletedNote(id: string, syncUserId: string): boolean;
  getPendingDeletedNoteFence(id: string, syncUserId: string): string | null | undefined;
  clearPendingDeletedNote(id: string, syncUserId: string): boolean;
  clearPendingUpsertNote(id: string, syncedContent: string, syncUserId: string, cloudUpdatedAt: string): boolean;
  advancePendingDeletedNoteFence(id: string, cloudUpdatedAt: string, syncUserId: string): boolean;
  getPendingDeletedNoteIds(syncUserId: string): string[];
  getPendingUpsertNoteIds(syncUserId: string): string[];
  hasPendingUpsertNote(id: string, syncUserId: string): boolean;
  getNoteById(id: string, userId?: string | null): ScratchpadNote | undefined;
  applyCloudNote(cloudNote: CloudNote, syncUserId: string, options?: MergeCloudNoteOptions): boolean;
  getNotesForSync(syncUserId: string): ScratchpadNote[];
  deleteNote(id: string, options: { suppressSyncDeletion: true; syncUserId: string }): void;
  /** Runs the actions of `apply` as one store update. */
  batch<T>(apply: () => T): T;
}

export interface SyncPromptsStore {
  getPromptById(id: string, userId?: string | null): PromptEntry | undefined;
  getPrompts(userId?: string | null): PromptEntry[];
  hasPendingDeletedPrompt(id: string, syncUserId: string): boolean;
  getPendingDeletedPromptFence(id: string, syncUserId: string): string | null | undefined;
  clearPendingDeletedPrompt(id: string, syncUserId: string): boolean;
  advancePendingDeletedPromptFence(id: string, cloudUpdatedAt: string, syncUserId: string): boolean;
  getPendingDeletedPromptIds(syncUserId: string): string[];
  applyCloudPrompt(cloudPrompt: CloudPrompt, syncUserId: string): boolean;
  deletePrompt(id: string, options: { suppressSyncDeletion: true; syncUserId: string }): boolean;
}
