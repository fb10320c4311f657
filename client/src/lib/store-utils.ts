// Waiting for a persisted store to finish loading its stored value.
import logger from '../logger';

export interface HydratingStore {
  hasHydrated(): boolean;
  onFinishHydration(callback: () => void): () => void;
}

/**
 * Resolves once the store has loaded, rejects when `failure` rejects first.
 * The store is checked again after the callback is registered, so a load that
 * finished in between is not missed.
 */
export function waitForStoreHydrated(store: HydratingStore, name: string, failure?: Promise<unknown>): Promise<void> {
  if (store.hasHydrated()) {
    logger.debug(`[STORE_UTILS] ${name} store already hydrated`);
    return Promise.resolve();
  }
  return new Promise<void>((resolve, reject) => {
    let settled = false;
    let unsubscribe: () => void = () => {};
    const finish = () => {
      if (settled) return;
      settled = true;
      unsubscribe();
      logger.debug(`[STORE_UTILS] ${name} store hydrated`);
      resolve();
    };
    unsubscribe = store.onFinishHydration(finish);
    if (store.hasHydrated()) finish();
    failure?.then(undefined, (error: unknown) => {
      if (settled) return;
      settled = true;
      unsubscribe();
      reject(error);
    });
  });
}
