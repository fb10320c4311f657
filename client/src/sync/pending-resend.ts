// Resending what is still pending: every pending deletion and upsert of an
// account at once (after an enable, a recovered realtime link or a write
// that got through), and a bounded number of timed runs after a transient
// failure. One refused row never holds back the others.
import { SYNCED_ITEM_TYPES } from '@snipdock/supabase';
import { toErrorMessage } from '../lib/error-utils';
import type { Logger } from '../logger';
import type { PromptEntry } from '../prompts/types';
import { SyncBackendError, createSyncMutationRetryScheduler, shouldRetryInitialEnable, type SyncIdentity } from './sync-support';
import type { SyncNotesStore, SyncPromptsStore } from './sync-stores';
import { hasPendingPromptSync, type OutgoingMutations } from './outgoing-mutations';

const NOTE = SYNCED_ITEM_TYPES.SCRATCHPAD_NOTE;
const PROMPT = SYNCED_ITEM_TYPES.AI_PROMPT;

export interface PendingResendDeps {
  notes(): SyncNotesStore;
  prompts(): SyncPromptsStore;
  canSyncPromptForUser(prompt: PromptEntry, userId: string): boolean;
  logger: Pick<Logger, 'debug' | 'info' | 'warn' | 'error'>;
  send: Pick<OutgoingMutations, 'deleteSyncedItem' | 'syncScratchpadNote' | 'syncPrompt'>;
  /** Sync still runs for this identity and shutdown has not begun. */
  isRetryAllowed(identity: SyncIdentity): boolean;
  startWaitingCalls(): void;
  setTimer?(callback: () => void, ms: number): unknown;
  clearTimer?(handle: unknown): void;
}

export function createPendingResend(deps: PendingResendDeps) {
  const log = deps.logger;
  const isCurrentMutationRetryIdentity = deps.isRetryAllowed;
  const retryScheduler = createSyncMutationRetryScheduler({
    isAllowed: isCurrentMutationRetryIdentity,
    async run(identity) {
      await retryPendingSyncedMutations(identity.userId);
      return isCurrentMutationRetryIdentity(identity) && hasPendingSyncedMutations(identity.userId);
    },
    onRunFailure: (error) => log.error('[SYNC] Pending mutation retry failed:', error),
    setTimer: deps.setTimer,
    clearTimer: deps.clearTimer,
  });
  function schedulePendingMutationRetry(failure: unknown, identity: SyncIdentity | undefined): void {
    if (identity === undefined || !shouldRetryInitialEnable(failure)) return;
    if (!isCurrentMutationRetryIdentity(identity)) return;
    log.info(`[SYNC] Scheduling bounded pending mutation retry for ${identity.userId}`);
    retryScheduler.schedule(identity);
  }

  /**
   * A trigger's resend runs can end with writes still pending (the network
   * came back after the last one); a write that gets through is the sign to
   * send them, not the next enable.
   */
  function scheduleRemainingMutations(identity: SyncIdentity): void {
    if (isCurrentMutationRetryIdentity(identity) && hasPendingSyncedMutations(identity.userId)) retryScheduler.schedule(identity);
  }

  function hasPendingSyncedMutations(userId: string): boolean {
    const notes = deps.notes();
    return (
      notes.getPendingDeletedNoteIds(userId).length > 0 ||
      notes.getPendingUpsertNoteIds(userId).length > 0 ||
      deps.prompts().getPendingDeletedPromptIds(userId).length > 0 ||
      deps.prompts().getPrompts(userId).some((prompt) => hasPendingPromptSync(prompt, userId, deps.canSyncPromptForUser))
    );
  }

  async function resendEach(ids: readonly string[], send: (id: string) => Promise<void>, failureLine: string): Promise<void> {
    for (const id of ids) {
      try {
        await send(id);
      } catch (error) {
        // One refused row must not hold back the rest; its content stays out of the log.
        log.error(`${failureLine}${id}`, error instanceof SyncBackendError ? error.toString() : toErrorMessage(error));
      }
    }
  }

  async function retryPendingSyncedMutations(userId: string): Promise<void> {
    deps.startWaitingCalls();
    const notes = deps.notes();
    const prompts = deps.prompts();
    const noteDeletions = notes.getPendingDeletedNoteIds(userId);
    const promptDeletions = prompts.getPendingDeletedPromptIds(userId);
    if (noteDeletions.length > 0 || promptDeletions.length > 0) {
      log.info(`[SYNC] Retrying ${noteDeletions.length} pending Note deletion(s) and ${promptDeletions.length} pending prompt deletion(s)`);
      await resendEach(noteDeletions, (id) => deps.send.deleteSyncedItem(id, NOTE), '[SYNC] Failed to retry Note deletion: ');
      await resendEach(promptDeletions, (id) => deps.send.deleteSyncedItem(id, PROMPT), '[SYNC] Failed to retry prompt deletion: ');
    }
    const noteUpserts = notes.getPendingUpsertNoteIds(userId);
    if (noteUpserts.length > 0) {
      log.info(`[SYNC] Retrying ${noteUpserts.length} pending scratchpad Note upsert(s)`);
      await resendEach(
        noteUpserts,
        async (id) => {
          const note = notes.getNoteById(id, userId);
          if (note === undefined) {
            log.error(`[SYNC] Pending scratchpad Note upsert has no local Note: ${id}`);
            return;
          }
          await deps.send.syncScratchpadNote(note);
        },
        '[SYNC] Failed to retry scratchpad Note upsert: ',
      );
    }
    const promptUpserts = prompts.getPrompts(userId).filter((prompt) => hasPendingPromptSync(prompt, userId, deps.canSyncPromptForUser));
    if (promptUpserts.length > 0) {
      log.info(`[SYNC] Retrying ${promptUpserts.length} pending prompt upsert(s)`);
      const byId = new Map(promptUpserts.map((prompt) => [prompt.id, prompt]));
      await resendEach([...byId.keys()], (id) => deps.send.syncPrompt(byId.get(id)!), '[SYNC] Failed to retry prompt upsert: ');
    }
  }

  return {
    retryPendingSyncedMutations,
    hasPendingSyncedMutations,
    schedulePendingMutationRetry,
    scheduleRemainingMutations,
    cancelScheduledRetry: () => retryScheduler.cancel(),
  };
}
