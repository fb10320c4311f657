// The page's prompt store. It is made, and starts loading, at its first use;
// start-up makes that use only after the runtime host is bound.
import { config } from '../config';
import { createHostStorage, flushHostStorage } from '../lib/host-facade';
import { createPersistenceBarrier } from '../lib/persistence-barrier';
import { storeKeys } from '../lib/persist-policy';
import logger from '../logger';
import { getSettingsStore } from '../settings/settings-store';
import { createPromptsStore, type PromptsStore } from './prompts-store';
import { createPromptPersistence, type LockManagerLike, type PromptPersistence } from './store-persistence';

export const PROMPTS_STORAGE_KEY = storeKeys(config.developmentBuild).prompts;

let persistence: PromptPersistence | null = null;
let promptsStore: PromptsStore | null = null;

export function getPromptPersistence(): PromptPersistence {
  if (persistence === null) {
    const barrier = createPersistenceBarrier({ rawStorage: createHostStorage(), flushStorage: flushHostStorage });
    const offered = typeof navigator === 'undefined' ? undefined : (navigator as { locks?: LockManagerLike | null }).locks;
    const locks = typeof offered?.request === 'function' ? offered : undefined;
    persistence = createPromptPersistence({ barrier, storageKey: PROMPTS_STORAGE_KEY, locks });
  }
  return persistence;
}

export function getPromptsStore(): PromptsStore {
  promptsStore ??= createPromptsStore({ persistence: getPromptPersistence(), storageKey: PROMPTS_STORAGE_KEY, logger, getLanguage: () => getSettingsStore().getLanguage() });
  return promptsStore;
}

export const flushPromptsPersistence = (): Promise<void> => getPromptPersistence().flushPromptsPersistence();
export const retryPromptsPersistence = (): Promise<void> => getPromptPersistence().retryPromptsPersistence();
export const promptsHydrationFailure = (): Promise<never> => getPromptPersistence().promptsHydrationFailure;

export { isBuiltInPrompt, canAccessPromptForUser, canSyncPromptForUser } from './prompt-ownership';
export function generatePromptId(): string {
  return crypto.randomUUID();
}
