// The page's sync manager and its change detection, wired to the page's
// stores, host storage and backend client.
import { addStoreChangeHandler } from '../app-subscriptions';
import { authService } from '../auth/auth-service';
import { createHostStorage, flushHostStorage, getAppInfo } from '../lib/host-facade';
import { captureHandledSyncFailure } from '../lib/sentry';
import { getSupabaseClient } from '../lib/supabase';
import logger from '../logger';
import { flushPromptsPersistence, getPromptsStore } from '../prompts/store';
import { flushScratchpadPersistence, getScratchpadStore } from '../scratchpad/store';
import { wireSync } from './sync-wiring';

const wired = wireSync({
  getClient: getSupabaseClient,
  notes: getScratchpadStore,
  prompts: getPromptsStore,
  flushNotes: flushScratchpadPersistence,
  flushPrompts: flushPromptsPersistence,
  flushHostStorage,
  storage: createHostStorage(),
  getAppInfo,
  logger,
  captureHandledSyncFailure,
  signedInUserId: () => authService.getCachedAuthState().userId,
  subscribeNotes: (changed) => addStoreChangeHandler('notes', (state, previous) => changed(state.notes, previous.notes)),
  subscribePrompts: (changed) => addStoreChangeHandler('prompts', (state, previous) => changed(state.prompts, previous.prompts)),
});

export const syncManager = wired.manager;

/** Hooks change detection into the store subscriptions; answers its removal. */
export const registerSyncChangeDetection: () => () => void = wired.registerChangeDetection;
