// The prompt store's writes: one queue for the whole store on top of its own
// barrier, each write under a Web Lock shared with every other context of the
// client, and two kinds of write (seeding the built-ins, claiming unowned
// prompts) that merge into what storage holds instead of replacing it. After
// a failed write storage lacks changes made here, so until a write succeeds
// the next one builds on what the failed one would have stored.
import type { PersistenceBarrier } from '../lib/persistence-barrier';
import { isBuiltInPrompt } from './prompt-ownership';
import { isPersistedObject, NO_STATE_OBJECT, validatePromptsPersistedState } from './persistence-validation';
import type { PromptEntry } from './types';

type Operation = () => Promise<void>;
/** The text a write stores, made from what storage holds when it runs. */
type Compose = (latest: () => Promise<string | null>) => Promise<string>;

interface FailedPromptStorageWrite {
  readonly error: unknown;
  readonly token: number;
  readonly operation: Operation;
}

export interface LockManagerLike {
  request(name: string, callback: () => Promise<void>): Promise<void>;
}

export interface PromptPersistenceOptions {
  readonly barrier: PersistenceBarrier;
  readonly storageKey: string;
  /** Absent where the webview offers no Web Locks: writes then run without one. */
  readonly locks?: LockManagerLike;
}

interface Envelope {
  state: Record<string, unknown> & { prompts?: PromptEntry[] };
  [member: string]: unknown;
}

export function parsePromptEnvelope(text: string): Envelope {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error('Prompts persisted state is not valid JSON');
  }
  if (!isPersistedObject(value) || !isPersistedObject(value.state)) throw new Error(NO_STATE_OBJECT);
  validatePromptsPersistedState(value.state);
  return value as Envelope;
}

/** Adds the seed's built-ins that storage lacks, by id and by template; never removes or changes a stored prompt. */
export function mergePromptSeedEnvelopes(latest: string | null, seed: string): string {
  if (latest === null) return seed;
  const stored = parsePromptEnvelope(latest);
  const seeded = parsePromptEnvelope(seed);
  const storedPrompts = stored.state.prompts ?? [];
  const ids = new Set(storedPrompts.map((prompt) => prompt.id));
  const templates = new Set(storedPrompts.filter(isBuiltInPrompt).map((prompt) => prompt.metadata!.templateId));
  const missing = (seeded.state.prompts ?? []).filter(
    (prompt) => isBuiltInPrompt(prompt) && !ids.has(prompt.id) && !templates.has(prompt.metadata!.templateId),
  );
  return JSON.stringify({ ...stored, state: { ...stored.state, prompts: [...missing, ...storedPrompts], defaultsInitialized: true } });
}

export function mergePromptOwnershipEnvelopes(latest: string | null, claimValue: string, userId: string): string {
  if (userId === '') throw new Error('Prompt ownership claims require a user ID');
  if (latest === null) return claimValue;
  const stored = parsePromptEnvelope(latest);
  let claimed = 0;
  const prompts = (stored.state.prompts ?? []).map((prompt) => {
    if (prompt.metadata?.syncOwnerUserId !== undefined || isBuiltInPrompt(prompt)) return prompt;
    claimed += 1;
    return { ...prompt, metadata: { ...prompt.metadata, syncOwnerUserId: userId } };
  });
  if (claimed === 0) return latest;
  return JSON.stringify({ ...stored, state: { ...stored.state, prompts } });
}

function mergeOf(value: string, seed: boolean, claim: string | undefined): Compose | undefined {
  if (seed) return async (latest) => mergePromptSeedEnvelopes(await latest(), value);
  if (claim !== undefined) return async (latest) => mergePromptOwnershipEnvelopes(await latest(), value, claim);
  return undefined;
}

export function createPromptPersistence({ barrier, storageKey, locks }: PromptPersistenceOptions) {
  const lockName = `snipdock:${storageKey}:write`;
  let promptStorageWriteQueue: Promise<void> = Promise.resolve();
  let nextPromptStorageWriteToken = 0;
  const latestTokens = new Map<string, number>();
  const failedWrites = new Map<string, FailedPromptStorageWrite>();
  let promptPersistenceRetryRequired = false;
  let mergeNextPromptSeed = false;
  let claimNextPromptForUser: string | undefined;
  // What the writes that failed since the last one that succeeded would have stored.
  let notStored: Compose | undefined;

  const underLock = (operation: Operation): Promise<void> => (locks === undefined ? operation() : locks.request(lockName, operation));

  const enqueuePromptStorageWrite = (key: string, token: number, operation: Operation, isRetry: boolean): Promise<void> => {
    const step = promptStorageWriteQueue.then(async () => {
      if (isRetry && latestTokens.get(key) !== token) return;
      try {
        await operation();
      } catch (error) {
        if (latestTokens.get(key) === token) failedWrites.set(key, { error, token, operation });
        throw error;
      }
      const failed = failedWrites.get(key);
      if (failed !== undefined && failed.token <= token) failedWrites.delete(key);
    });
    promptStorageWriteQueue = step.catch(() => undefined);
    return step;
  };

  const waitForPromptStorageWrites = async () => {
    for (;;) {
      const tail = promptStorageWriteQueue;
      await tail;
      if (tail === promptStorageWriteQueue) return;
    }
  };

  const promptStorage = {
    getItem: (key: string) => barrier.storage.getItem(key),
    /**
     * `stored` hears the text that reached storage each time this write runs
     * and succeeds, a retry included; a merging write stores what storage
     * held (with the changes of the writes that failed before it) merged with
     * `value`, not `value` itself.
     */
    setItem(key: string, value: string, stored?: (written: string) => void): Promise<void> {
      const token = nextPromptStorageWriteToken++;
      latestTokens.set(key, token);
      const seed = mergeNextPromptSeed;
      const claim = claimNextPromptForUser;
      mergeNextPromptSeed = false;
      claimNextPromptForUser = undefined;
      const merging = key === storageKey ? mergeOf(value, seed, claim) : undefined;
      // A plain write stores the whole state and needs nothing earlier; a merge
      // builds on what failed before it first ran, and so does its retry.
      const firstCompose = (): Compose => {
        if (merging === undefined) return async () => value;
        const before = notStored;
        return before === undefined ? merging : (latest) => merging(() => before(latest));
      };
      let compose: Compose | undefined;
      const operation: Operation = () =>
        underLock(async () => {
          compose ??= firstCompose();
          let written: string;
          try {
            written = await compose(() => barrier.storage.getItem(key));
            await barrier.storage.setItem(key, written);
          } catch (error) {
            if (key === storageKey) notStored = compose;
            throw error;
          }
          if (key === storageKey) notStored = undefined;
          stored?.(written);
        });
      return enqueuePromptStorageWrite(key, token, operation, false);
    },
    removeItem(key: string): Promise<void> {
      const token = nextPromptStorageWriteToken++;
      latestTokens.set(key, token);
      return enqueuePromptStorageWrite(key, token, () => underLock(() => barrier.storage.removeItem(key)), false);
    },
  };

  const retryPromptsPersistence = async (): Promise<void> => {
    try {
      await waitForPromptStorageWrites();
      const remembered = [...failedWrites.entries()];
      let barrierFailed = false;
      await barrier.flush().catch(() => (barrierFailed = true));
      if (remembered.length === 0 && barrierFailed) await barrier.retryFailedWrites();
      await Promise.allSettled(remembered.map(([key, write]) => enqueuePromptStorageWrite(key, write.token, write.operation, true)));
      await waitForPromptStorageWrites();
      const still = failedWrites.values().next();
      if (!still.done) throw still.value.error;
      await barrier.flush();
      promptPersistenceRetryRequired = false;
    } catch (error) {
      promptPersistenceRetryRequired = true;
      throw error;
    }
  };

  const flushPromptsPersistence = async (): Promise<void> => {
    if (promptPersistenceRetryRequired) await retryPromptsPersistence();
    await waitForPromptStorageWrites();
    const remembered = failedWrites.values().next();
    let barrierFailure: { error: unknown } | undefined;
    await barrier.flush().catch((error: unknown) => (barrierFailure = { error }));
    if (!remembered.done) {
      promptPersistenceRetryRequired = true;
      throw remembered.value.error;
    }
    if (barrierFailure !== undefined) {
      promptPersistenceRetryRequired = true;
      throw barrierFailure.error;
    }
    promptPersistenceRetryRequired = false;
  };

  return {
    promptStorage,
    seedPromptStorage(update: () => void): void {
      mergeNextPromptSeed = true;
      try {
        update();
      } finally {
        // An update that changed nothing wrote nothing: the marker must not reach a later write.
        mergeNextPromptSeed = false;
      }
    },
    claimPromptStorageOwnership<T>(userId: string, update: () => T): T {
      claimNextPromptForUser = userId;
      try {
        return update();
      } finally {
        claimNextPromptForUser = undefined;
      }
    },
    flushPromptsPersistence,
    retryPromptsPersistence,
    promptsHydrationFailure: barrier.hydrationFailure,
    failPromptsHydration: (error: unknown) => barrier.failHydration(error),
    /** Whether the latest save of the prompts failed and no later one has succeeded yet. */
    saveFailing: () => barrier.saveFailing(),
    onSaveStatus: (listener: (failing: boolean) => void) => barrier.onSaveStatus(listener),
    validatePromptsPersistedState,
  };
}

export type PromptPersistence = ReturnType<typeof createPromptPersistence>;
