// The page's prompt store, created and loading from the first import on; the
// start-up imports it only after the runtime host is bound.
import { config } from '../config';
import { getCurrentLanguage } from '../i18n';
import { createHostStorage, flushHostStorage } from '../lib/host-facade';
import { createPersistenceBarrier } from '../lib/persistence-barrier';
import { storeKeys } from '../lib/persist-policy';
import logger from '../logger';
import { createPromptsStore } from './prompts-store';
import { createPromptPersistence, type LockManagerLike } from './store-persistence';

export const PROMPTS_STORAGE_KEY = storeKeys(config.developmentBuild).prompts;

export const promptPersistence = createPersistenceBarrier({ rawStorage: createHostStorage(), flushStorage: flushHostStorage });

const locks: LockManagerLike | undefined =
  typeof navigator !== 'undefined' && 'locks' in navigator ? (navigator.locks as unknown as LockManagerLike) : undefined;

const persistence = createPromptPersistence({ barrier: promptPersistence, storageKey: PROMPTS_STORAGE_KEY, locks });

export const promptStorage = persistence.promptStorage;
export const seedPromptStorage = persistence.seedPromptStorage;
export const claimPromptStorageOwnership = persistence.claimPromptStorageOwnership;
export const flushPromptsPersistence = persistence.flushPromptsPersistence;
export const retryPromptsPersistence = persistence.retryPromptsPersistence;
export const promptsHydrationFailure: Promise<never> = persistence.promptsHydrationFailure;
export const failPromptsHydration = persistence.failPromptsHydration;

export const promptsStore = createPromptsStore({ persistence, storageKey: PROMPTS_STORAGE_KEY, logger, getLanguage: getCurrentLanguage });

export { isBuiltInPrompt, canAccessPromptForUser, canSyncPromptForUser } from './prompt-ownership';
export function generatePromptId(): string {
  return crypto.randomUUID();
}
