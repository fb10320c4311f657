// Start-up waits here until every persisted store has loaded, so nothing reads
// a default that is about to be replaced. Stores of features built later join
// the list below.
import { waitForStoreHydrated, type HydratingStore } from './lib/store-utils';
import { toErrorMessage } from './lib/error-utils';
import { getSettingsStore } from './settings/settings-store';
import { getScratchpadStore, scratchpadHydrationFailure } from './scratchpad/store';
import { getPromptsStore, promptsHydrationFailure } from './prompts/store';
import logger from './logger';

interface PersistedStoreEntry {
  readonly name: string;
  readonly store: HydratingStore;
  readonly failure?: Promise<unknown>;
  /** What the check after loading reads of this store. */
  readonly probe: () => Record<string, unknown>;
}

function persistedStores(): PersistedStoreEntry[] {
  const settings = getSettingsStore();
  return [
    {
      name: 'settings',
      store: settings,
      failure: settings.hydrationFailure,
      probe: () => ({ settingsPollingInterval: settings.getPollingInterval() }),
    },
    { name: 'scratchpad', store: getScratchpadStore(), failure: scratchpadHydrationFailure(), probe: () => ({}) },
    { name: 'prompts', store: getPromptsStore(), failure: promptsHydrationFailure(), probe: () => ({ promptsCount: getPromptsStore().getPrompts().length }) },
  ];
}

export async function waitForAllStoresHydrated(): Promise<void> {
  const stores = persistedStores();
  // Every store ends loaded or failed; when several fail (one unreadable store
  // file fails them all) the first in the list names the failure.
  const outcomes = await Promise.allSettled(stores.map((entry) => waitForStoreHydrated(entry.store, entry.name, entry.failure)));
  const failed = outcomes.find((outcome): outcome is PromiseRejectedResult => outcome.status === 'rejected');
  if (failed !== undefined) throw failed.reason;
  logger.debug('[STORE_INIT] All stores hydrated successfully');
  let access: Record<string, unknown>;
  try {
    access = Object.assign({}, ...stores.map((entry) => entry.probe()));
  } catch (error) {
    const message = toErrorMessage(error);
    logger.error(`[STORE_INIT] Store accessibility test failed after hydration: ${message}`);
    throw error instanceof Error ? error : new Error(message);
  }
  logger.debug(`[STORE_INIT] Store access test successful: ${JSON.stringify(access)}`);
}
