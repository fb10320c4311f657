// Which storage keys are written to disk the moment they change. Notes and
// prompts are the user's own work; everything else may wait for the debounced
// save or the next flush.
export const IMMEDIATE_PERSIST_KEYS: ReadonlySet<string> = new Set([
  'scratchpad-store',
  'dev-scratchpad-store',
  'prompts-store-v4',
  'dev-prompts-store-v4',
]);

export function isImmediatePersistKey(name: string): boolean {
  return IMMEDIATE_PERSIST_KEYS.has(name);
}

/** A store key as the build names it: development builds keep their data apart with a `dev-` prefix. */
export function storageKeyFor(baseKey: string, developmentBuild: boolean): string {
  return developmentBuild ? `dev-${baseKey}` : baseKey;
}

export interface StoreKeys {
  readonly settings: string;
  readonly prompts: string;
  readonly notes: string;
}

/** The keys of the three persisted stores in this build. */
export function storeKeys(developmentBuild: boolean): StoreKeys {
  return Object.freeze({
    settings: storageKeyFor('settings-store', developmentBuild),
    prompts: storageKeyFor('prompts-store-v4', developmentBuild),
    notes: storageKeyFor('scratchpad-store', developmentBuild),
  });
}
