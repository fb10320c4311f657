// The page's sync manager and its change detection, wired to the page's
// stores, host storage and backend client.
import { addStoreChangeHandler } from '../app-subscriptions';
import { authService } from '../auth/auth-service';
import { createHostStorage, flushHostStorage, getAppInfo } from '../lib/host-facade';
import { captureHandledSyncFailure } from '../lib/sentry';
import { getSupabaseClient } from '../lib/supabase';
import logger from '../logger';
import { canSyncPromptForUser, flushPromptsPersistence, getPromptsStore } from '../prompts/store';
import { flushScratchpadPersistence, getScratchpadStore } from '../scratchpad/store';
import { createChangeDetection } from './change-detection';
import { createSyncManager } from './sync-manager';

export const syncManager = createSyncManager({
  getClient: getSupabaseClient,
  notes: getScratchpadStore,
  prompts: getPromptsStore,
  canSyncPromptForUser: (prompt, userId) => canSyncPromptForUser(prompt.metadata?.syncOwnerUserId, userId),
  flushNotes: flushScratchpadPersistence,
  flushPrompts: flushPromptsPersistence,
  flushHostStorage,
  storage: createHostStorage(),
  getAppInfo,
  logger,
  captureHandledSyncFailure,
  startWaitingCalls: () => changeDetection.startWaitingCalls(),
});

const changeDetection = createChangeDetection({
  sync: syncManager,
  hasAnyPendingDeletedNote: (id) => getScratchpadStore().hasAnyPendingDeletedNote(id),
  pendingDeletionCheck: () => getScratchpadStore().pendingDeletionCheck(),
  signedInUserId: () => authService.getCachedAuthState().userId,
  logger,
});

/** Hooks change detection into the store subscriptions; answers its removal. */
export function registerSyncChangeDetection(): () => void {
  const removeNotes = addStoreChangeHandler('notes', (state, previous) => changeDetection.onNotesChanged(state.notes, previous.notes));
  const removePrompts = addStoreChangeHandler('prompts', (state, previous) => changeDetection.onPromptsChanged(state.prompts, previous.prompts));
  return () => {
    // What was judged while detection ran is still sent, as one turn would have.
    changeDetection.startWaitingCalls();
    removeNotes();
    removePrompts();
  };
}
