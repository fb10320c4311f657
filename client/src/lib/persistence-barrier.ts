// The write barrier between a persisted store and the host storage: one queue
// per store, so writes reach the host in the order the store made them; a
// memory of what failed, so nothing is ever reported saved that is not on
// disk; and a flush that answers only when everything written before it has
// settled and the host has flushed after the last of it.

export interface DurablePersistenceStorage {
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
  removeItem(key: string): Promise<void>;
}

export interface PersistenceBarrier {
  readonly storage: DurablePersistenceStorage;
  /**
   * Writes a store's whole state, made by `value` when the write's turn comes.
   * A store that writes everything it holds on every change needs only the
   * newest copy, so a snapshot still queued when a newer write of its key is
   * issued is skipped: a burst of changes (thousands of rows from a sync) is
   * one write, not a copy of the store per change. Durability is what `flush`
   * answers.
   */
  writeSnapshot(key: string, value: () => string): Promise<void>;
  flush(): Promise<void>;
  retryFailedWrites(): Promise<void>;
  readonly hydrationFailure: Promise<never>;
  failHydration(error: unknown): void;
  /**
   * Whether the latest settled write of some key failed. It stays so while a
   * newer write is under way and changes only when one settles, so a save in
   * progress never makes a standing failure blink out and back.
   */
  saveFailing(): boolean;
  /** Called with the new answer of `saveFailing` each time it changes. */
  onSaveStatus(listener: (failing: boolean) => void): () => void;
}

export interface PersistenceBarrierOptions {
  readonly rawStorage: DurablePersistenceStorage;
  readonly flushStorage: () => Promise<void>;
}

type WriteOperation = () => Promise<void>;

interface FailedWrite {
  readonly version: number;
  readonly write: WriteOperation;
}

export function createPersistenceBarrier({ rawStorage, flushStorage }: PersistenceBarrierOptions): PersistenceBarrier {
  let tail: Promise<void> = Promise.resolve();
  let writeFailure: { error: unknown } | null = null;
  let nextWriteVersion = 0;
  const latestWriteVersions = new Map<string, number>();
  const failedWrites = new Map<string, FailedWrite>();
  const failingKeys = new Set<string>();
  const statusListeners = new Set<(failing: boolean) => void>();
  const markSettled = (key: string, failed: boolean) => {
    const before = failingKeys.size > 0;
    if (failed) failingKeys.add(key);
    else failingKeys.delete(key);
    const after = failingKeys.size > 0;
    if (before !== after) for (const listener of [...statusListeners]) listener(after);
  };

  let rejectHydration!: (error: unknown) => void;
  let hydrationFailed = false;
  const hydrationFailure = new Promise<never>((_resolve, reject) => {
    rejectHydration = reject;
  });
  // Nobody may be waiting yet when it fails; the failure is still delivered to later waiters.
  hydrationFailure.catch(() => undefined);

  const failHydration = (error: unknown) => {
    if (hydrationFailed) return;
    hydrationFailed = true;
    rejectHydration(error);
  };

  const issue = (key: string, write: WriteOperation, retryOf?: number, supersedable = false): Promise<void> => {
    if (retryOf !== undefined && failedWrites.get(key)?.version !== retryOf) return Promise.resolve();
    const version = nextWriteVersion++;
    latestWriteVersions.set(key, version);
    // A newer plain value supersedes the one that failed.
    if (retryOf === undefined) failedWrites.delete(key);
    const isLatest = () => latestWriteVersions.get(key) === version;

    const run = async () => {
      if ((retryOf !== undefined || supersedable) && !isLatest()) return;
      try {
        await write();
      } catch (error) {
        writeFailure ??= { error };
        if (isLatest()) failedWrites.set(key, { version, write });
        markSettled(key, true);
        throw error;
      }
      if (isLatest()) {
        failedWrites.delete(key);
        markSettled(key, false);
      }
    };
    const outcome = tail.then(run);
    tail = outcome.catch(() => undefined);
    return outcome;
  };

  const flush = async (): Promise<void> => {
    for (;;) {
      const noted = tail;
      await noted;
      if (writeFailure !== null) {
        const { error } = writeFailure;
        writeFailure = null;
        throw error;
      }
      await flushStorage();
      if (tail === noted) return;
    }
  };

  const retryFailedWrites = async (): Promise<void> => {
    const snapshot = [...failedWrites.entries()];
    const results = await Promise.allSettled(snapshot.map(([key, entry]) => issue(key, entry.write, entry.version)));
    const failed = results.find((result): result is PromiseRejectedResult => result.status === 'rejected');
    if (failed !== undefined) throw failed.reason;
    await flush();
  };

  const storage: DurablePersistenceStorage = {
    getItem: async (key) => {
      try {
        return await rawStorage.getItem(key);
      } catch (error) {
        failHydration(error);
        throw error;
      }
    },
    setItem: (key, value) => issue(key, () => rawStorage.setItem(key, value)),
    removeItem: (key) => issue(key, () => rawStorage.removeItem(key)),
  };

  const writeSnapshot = (key: string, value: () => string) => issue(key, () => rawStorage.setItem(key, value()), undefined, true);

  return {
    storage,
    writeSnapshot,
    flush,
    retryFailedWrites,
    hydrationFailure,
    failHydration,
    saveFailing: () => failingKeys.size > 0,
    onSaveStatus(listener) {
      statusListeners.add(listener);
      return () => void statusListeners.delete(listener);
    },
  };
}
