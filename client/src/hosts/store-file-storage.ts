// The key-value storage over the store file, apart from the command wrappers it
// writes through: how immediate keys are ordered and retried, how the other
// keys' saves are deferred, and why a flush never answers success while a
// write is still failed. The wrappers are handed in, so this module calls
// nothing native itself and the wrappers' module stays the only one that does.
import { err, ok, type Result } from '../lib/result';
import { isImmediatePersistKey } from '../lib/persist-policy';
import { nativeErrorText } from './native-bridge';

/** A write of one key: rejects with the native failure text. */
type Write = () => Promise<void>;

export interface PersistWriteCoordinator {
  seed(name: string, value: string | null): void;
  /** True when it wrote, false when the value was already committed. */
  persist(name: string, value: string | null, write: Write): Promise<boolean>;
  /** Settles current writes, retries every failed one once, then fails with the earliest failure still standing. */
  flush(): Promise<void>;
}

export function createPersistWriteCoordinator(): PersistWriteCoordinator {
  const committed = new Map<string, string | null>();
  const chains = new Map<string, Promise<boolean>>();
  // Every write takes the next token; a key's latest one says which of its
  // writes is the newest issued, so a retry can tell it has been superseded.
  let nextToken = 0;
  const latestToken = new Map<string, number>();
  type Attempt = { token: number; value: string | null; write: Write };
  // In the order recorded; a key's newest failed write, kept for the retry.
  const failures = new Map<string, Attempt & { error: unknown }>();

  // `next` names the write when its turn comes, or null when there is none left to run.
  const enqueue = (name: string, next: () => Attempt | null): Promise<boolean> => {
    const previous = chains.get(name) ?? Promise.resolve(true);
    const turn = previous
      .catch(() => false)
      .then(async () => {
        const attempt = next();
        if (attempt === null) return false;
        const { token, value, write } = attempt;
        if (committed.has(name) && committed.get(name) === value) return false;
        try {
          await write();
        } catch (error) {
          // What is on disk is no longer known: a later write of the old text
          // must really write, not be skipped as unchanged.
          committed.delete(name);
          if (latestToken.get(name) === token) {
            failures.delete(name);
            failures.set(name, { error, token, value, write });
          }
          throw error;
        }
        committed.set(name, value);
        const failed = failures.get(name);
        if (failed !== undefined && failed.token <= token) failures.delete(name);
        return true;
      });
    chains.set(name, turn);
    const forget = () => {
      if (chains.get(name) === turn) chains.delete(name);
    };
    turn.then(forget, forget);
    return turn;
  };

  const persist = (name: string, value: string | null, write: Write): Promise<boolean> => {
    if (!isImmediatePersistKey(name)) {
      return Promise.reject(new Error(`Persist coordinator received non-immediate key: ${name}`));
    }
    nextToken += 1;
    const token = nextToken;
    latestToken.set(name, token);
    return enqueue(name, () => ({ token, value, write }));
  };

  // The failed write to run again is looked up when the retry's turn comes,
  // after every write of the key issued before it has settled: a newer write
  // that succeeded leaves nothing to retry, one that failed is the one retried,
  // and an older text never goes back over a newer one.
  const retry = (name: string): Promise<boolean> =>
    enqueue(name, () => {
      const failed = failures.get(name);
      if (failed === undefined || latestToken.get(name) !== failed.token) return null;
      return failed;
    });

  const settle = async () => {
    while (chains.size > 0) await Promise.allSettled([...chains.values()]);
  };

  return {
    seed(name, value) {
      // A read after a failed write sees the facility's memory, not the file:
      // it must not turn the failed text into a committed one.
      if (isImmediatePersistKey(name) && !failures.has(name)) committed.set(name, value);
    },
    persist,
    async flush() {
      await settle();
      for (const name of [...failures.keys()]) await retry(name).catch(() => undefined);
      await settle();
      const first = failures.values().next();
      if (!first.done) throw first.value.error;
    },
  };
}

/** One loaded store file; each operation rejects with the native failure text. */
export interface NativeStore {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
  delete(key: string): Promise<void>;
  save(): Promise<void>;
}

export interface DesktopStorage {
  getItem(name: string): Promise<Result<string | null, string>>;
  setItem(name: string, value: string): Promise<Result<void, string>>;
  removeItem(name: string): Promise<Result<void, string>>;
  /** After it answers success, every value written before the call is in the file. */
  flush(): Promise<Result<void, string>>;
}

export interface StoreFileStorageOptions {
  readonly file: string;
  readonly debounceMs: number;
  /** Loads the file; rejects with the native failure text. */
  load(file: string): Promise<NativeStore>;
  log(level: 'debug' | 'warn', message: string): void;
}

export function createStoreFileStorage(options: StoreFileStorageOptions): DesktopStorage {
  const { file, debounceMs, log } = options;
  const coordinator = createPersistWriteCoordinator();
  let loaded: Promise<NativeStore> | null = null;
  let pending: NativeStore | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const store = (): Promise<NativeStore> => {
    loaded ??= options.load(file);
    const attempt = loaded;
    // A load that failed is forgotten, so the next operation loads again.
    attempt.catch(() => {
      if (loaded === attempt) loaded = null;
    });
    return attempt;
  };

  // A failed save leaves the store pending: the next save, timed or flushed,
  // writes it, and a flush never answers success while it is not written.
  // A save already on its way may still fail, so a caller waits for it
  // before it looks at what is pending, and saves again what it left.
  let saving: Promise<void> | null = null;
  const savePending = async () => {
    while (saving !== null) await saving.catch(() => undefined);
    const target = pending;
    if (target === null) return;
    pending = null;
    const save = target.save().catch((error: unknown) => {
      pending ??= target;
      throw error;
    });
    saving = save;
    try {
      await save;
    } finally {
      if (saving === save) saving = null;
    }
  };

  const scheduleSave = (target: NativeStore) => {
    pending = target;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      savePending().catch((error) => log('warn', `[STORAGE] Deferred save failed: ${nativeErrorText(error)}`));
    }, debounceMs);
  };

  const attempt = async <T>(run: () => Promise<T>): Promise<Result<T, string>> => {
    try {
      return ok(await run());
    } catch (error) {
      return err(nativeErrorText(error));
    }
  };

  return {
    getItem: (name) =>
      attempt(async () => {
        const value = await (await store()).get(name);
        coordinator.seed(name, value);
        log('debug', `[STORAGE] getItem(${name}): ${typeof value === 'string' && value !== '' ? 'found' : 'null'}`);
        return value;
      }),
    setItem: (name, value) =>
      attempt(async () => {
        const target = await store();
        if (isImmediatePersistKey(name)) {
          const wrote = await coordinator.persist(name, value, async () => {
            await target.set(name, value);
            await target.save();
          });
          log('debug', `[STORAGE] setItem(${name}): ${wrote ? 'persisted' : 'unchanged'}`);
          return;
        }
        await target.set(name, value);
        scheduleSave(target);
        log('debug', `[STORAGE] setItem(${name}): persisted`);
      }),
    removeItem: (name) =>
      attempt(async () => {
        const target = await store();
        if (isImmediatePersistKey(name)) {
          await coordinator.persist(name, null, async () => {
            await target.delete(name);
            await target.save();
          });
        } else {
          await target.delete(name);
          // The removal rides on a save of everything: cancel the timer it replaces.
          if (timer !== null) clearTimeout(timer);
          timer = null;
          pending = target;
          await savePending();
        }
        log('debug', `[STORAGE] removeItem(${name}): deleted`);
      }),
    flush: () =>
      attempt(async () => {
        await coordinator.flush();
        if (timer !== null) clearTimeout(timer);
        timer = null;
        await savePending();
      }),
  };
}
