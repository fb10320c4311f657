// A host storage whose answers a test scripts: each write can be told to fail
// or to wait, and the storage records what reached it and every host flush.
// It serialises per key and fails its flush while a key's last write failed,
// as the host does for the immediately saved keys.

export interface ScriptedStorage {
  readonly raw: {
    getItem(key: string): Promise<string | null>;
    setItem(key: string, value: string): Promise<void>;
    removeItem(key: string): Promise<void>;
  };
  flush(): Promise<void>;
  readonly values: Map<string, string>;
  /** Every write that ran, in order: "set key=value" or "remove key". */
  readonly log: string[];
  flushes: number;
  failNextWrites(count: number, message?: string): void;
  failNextFlushes(count: number, message?: string): void;
  failReads(message: string | null): void;
  /** The next write waits until the returned function is called. */
  holdNextWrite(): () => void;
  /** The next host flush waits until the returned function is called. */
  holdNextFlush(): () => void;
}

export function createScriptedStorage(initial: Record<string, string> = {}): ScriptedStorage {
  const values = new Map(Object.entries(initial));
  const log: string[] = [];
  const writeFailures: string[] = [];
  const flushFailures: string[] = [];
  const holds: Array<Promise<void>> = [];
  const flushHolds: Array<Promise<void>> = [];
  const failedKeys = new Set<string>();
  let readFailure: string | null = null;

  const hold = (queue: Array<Promise<void>>) => {
    let release!: () => void;
    queue.push(new Promise<void>((resolve) => (release = resolve)));
    return () => release();
  };

  const write = async (key: string, entry: string, apply: () => void) => {
    const held = holds.shift();
    if (held) await held;
    const failure = writeFailures.shift();
    if (failure !== undefined) {
      failedKeys.add(key);
      throw new Error(failure);
    }
    failedKeys.delete(key);
    apply();
    log.push(entry);
  };

  const storage: ScriptedStorage = {
    values,
    log,
    flushes: 0,
    raw: {
      getItem: async (key) => {
        if (readFailure !== null) throw new Error(readFailure);
        return values.get(key) ?? null;
      },
      setItem: (key, value) => write(key, `set ${key}=${value}`, () => values.set(key, value)),
      removeItem: (key) => write(key, `remove ${key}`, () => values.delete(key)),
    },
    async flush() {
      const held = flushHolds.shift();
      if (held) await held;
      storage.flushes += 1;
      const failure = flushFailures.shift();
      if (failure !== undefined) throw new Error(failure);
      if (failedKeys.size > 0) throw new Error(`the last write of ${[...failedKeys].join(', ')} failed`);
    },
    failNextWrites(count, message = 'write refused') {
      for (let i = 0; i < count; i += 1) writeFailures.push(message);
    },
    failNextFlushes(count, message = 'flush refused') {
      for (let i = 0; i < count; i += 1) flushFailures.push(message);
    },
    failReads(message) {
      readFailure = message;
    },
    holdNextWrite: () => hold(holds),
    holdNextFlush: () => hold(flushHolds),
  };
  return storage;
}

/** Lets every settled promise's reactions run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
  await new Promise((resolve) => setTimeout(resolve, 0));
}
