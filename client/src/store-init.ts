// Start-up waits here until every persisted store has loaded, so nothing reads
// a default that is about to be replaced. Stores of features built later join
// the list below.
import { waitForStoreHydrated, type HydratingStore } from './lib/store-utils';
import { toErrorMessage } from './lib/error-utils';
import { getSettingsStore } from './settings/settings-store';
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
  ];
}

export async function waitForAllStoresHydrated(): Promise<void> {
  const stores = persistedStores();
  await Promise.all(stores.map((entry) => waitForStoreHydrated(entry.store, entry.name, entry.failure)));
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
