// How sync is put together over a set of stores: the manager, the change
// detection that turns store edits into its calls, and the subscriptions that
// feed detection. The page wires it over its own stores (index.ts); the
// two-device suite and the sync bench wire it over stores of their own, so
// what they drive is this same wiring, not a copy of it.
import type { ScratchpadNote } from '../scratchpad/types';
import type { PromptEntry } from '../prompts/types';
import { canSyncPromptForUser } from '../prompts/prompt-ownership';
import { createChangeDetection, type ChangeDetectionDeps } from './change-detection';
import { createSyncManager, type SyncManagerDeps } from './sync-manager';
import type { SyncNotesStore } from './sync-stores';

type Changed<T> = (items: readonly T[], previous: readonly T[]) => void;

export interface SyncWiringDeps extends Omit<SyncManagerDeps, 'notes' | 'canSyncPromptForUser' | 'startWaitingCalls'> {
  notes(): SyncNotesStore & Pick<ChangeDetectionDeps, 'hasAnyPendingDeletedNote'> & { pendingDeletionCheck(): (id: string) => boolean };
  signedInUserId(): string | null;
  /** Hands every new notes array with its previous one to `changed`; answers the removal. */
  subscribeNotes(changed: Changed<ScratchpadNote>): () => void;
  subscribePrompts(changed: Changed<PromptEntry>): () => void;
}

export function wireSync(deps: SyncWiringDeps) {
  const { signedInUserId, subscribeNotes, subscribePrompts, ...managerDeps } = deps;
  const manager = createSyncManager({
    ...managerDeps,
    canSyncPromptForUser: (prompt, userId) => canSyncPromptForUser(prompt.metadata?.syncOwnerUserId, userId),
    startWaitingCalls: () => changeDetection.startWaitingCalls(),
  });
  const changeDetection = createChangeDetection({
    sync: manager,
    hasAnyPendingDeletedNote: (id) => deps.notes().hasAnyPendingDeletedNote(id),
    pendingDeletionCheck: () => deps.notes().pendingDeletionCheck(),
    signedInUserId,
    logger: deps.logger,
  });

  /** Hooks change detection into the store subscriptions; answers its removal. */
  function registerChangeDetection(): () => void {
    const removeNotes = subscribeNotes((notes, previous) => changeDetection.onNotesChanged(notes, previous));
    const removePrompts = subscribePrompts((prompts, previous) => changeDetection.onPromptsChanged(prompts, previous));
    return () => {
      // What was judged while detection ran is still sent, as one turn would have.
      changeDetection.startWaitingCalls();
      removeNotes();
      removePrompts();
    };
  }

  return { manager, registerChangeDetection };
}
