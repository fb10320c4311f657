// The small pieces the sync manager is built from: the intent chain, the
// mutation queue, the bounded retry, the transient-failure test and the way a
// backend error reaches the log.

export type SyncDesired = 'enabled' | 'disabled';

export interface SyncIntent {
  readonly generation: number;
  readonly desired: SyncDesired;
  readonly expectedUserId: string | null;
}

export interface SyncIdentity {
  readonly userId: string;
  readonly deviceId: string;
  readonly intentGeneration: number;
}

export const SYNC_IDENTITY_OBSOLETE = 'Sync operation belongs to an obsolete user or device intent';
export const SYNC_ENABLE_OBSOLETE = 'Sync enable belongs to an obsolete auth intent';

export function isSyncIdentityCurrent(expected: SyncIdentity | undefined, current: SyncIdentity | undefined): boolean {
  return (
    expected !== undefined &&
    current !== undefined &&
    expected.userId === current.userId &&
    expected.deviceId === current.deviceId &&
    expected.intentGeneration === current.intentGeneration
  );
}

export interface SyncIntentCoordinator {
  claimEnable(userId: string): SyncIntent;
  claimDisable(): SyncIntent;
  current(): SyncIntent;
  isCurrent(intent: SyncIntent): boolean;
  /** Runs after every earlier transition has settled, and only while its intent is current. */
  serialize<T>(intent: SyncIntent, transition: () => Promise<T>): Promise<T | undefined>;
}

export function createSyncIntentCoordinator(): SyncIntentCoordinator {
  let latest: SyncIntent = { generation: 0, desired: 'disabled', expectedUserId: null };
  let chain: Promise<unknown> = Promise.resolve();
  const isCurrent = (intent: SyncIntent) =>
    intent.generation === latest.generation && intent.desired === latest.desired && intent.expectedUserId === latest.expectedUserId;
  return {
    claimEnable(userId) {
      latest = { generation: latest.generation + 1, desired: 'enabled', expectedUserId: userId };
      return latest;
    },
    claimDisable() {
      latest = { generation: latest.generation + 1, desired: 'disabled', expectedUserId: null };
      return latest;
    },
    current: () => latest,
    isCurrent,
    serialize<T>(intent: SyncIntent, transition: () => Promise<T>): Promise<T | undefined> {
      const run = chain.then(
        () => (isCurrent(intent) ? transition() : undefined),
        () => (isCurrent(intent) ? transition() : undefined),
      );
      chain = run.catch(() => undefined);
      return run;
    },
  };
}

export interface SyncMutationQueue {
  enqueue(mutation: () => Promise<void>): Promise<void>;
  enqueueWhenReady(ready: () => Promise<boolean>, mutation: () => Promise<void>): Promise<void>;
  /** Settles once the queue stayed unchanged across a wait. */
  flush(): Promise<void>;
}

export function createSyncMutationQueue(): SyncMutationQueue {
  let tail: Promise<void> = Promise.resolve();
  const enqueue = (mutation: () => Promise<void>) => {
    const run = tail.then(mutation, mutation);
    tail = run.catch(() => undefined);
    return run;
  };
  return {
    enqueue,
    async enqueueWhenReady(ready, mutation) {
      if (!(await ready())) return;
      await enqueue(mutation);
    },
    async flush() {
      for (;;) {
        const seen = tail;
        await seen;
        if (seen === tail) return;
      }
    },
  };
}

export const SYNC_MUTATION_RETRY_DELAYS_MS: readonly number[] = Object.freeze([1000, 3000, 10000]);
export const INITIAL_ENABLE_RETRY_DELAYS_MS: readonly number[] = Object.freeze([1000, 3000, 5000]);

export function getInitialEnableRetryDelay(attempt: number): number {
  const index = Math.min(Math.max(attempt, 1), INITIAL_ENABLE_RETRY_DELAYS_MS.length) - 1;
  return INITIAL_ENABLE_RETRY_DELAYS_MS[index]!;
}

const TRANSIENT_CODE_PREFIXES = ['ECONN', 'ENET', 'ETIMEDOUT', 'EAI_AGAIN'];
const TRANSIENT_MESSAGE_PARTS = [
  'failed to fetch',
  'fetch failed',
  'network failed',
  'network request failed',
  'load failed',
  'connection refused',
  'connection reset',
  'timed out',
  'timedout',
  'time out',
  'timeout',
  'realtime subscription failed',
  'realtime postgres changes',
];

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'object' && failure !== null && typeof (failure as { message?: unknown }).message === 'string') {
    return (failure as { message: string }).message;
  }
  return String(failure);
}

/** Whether waiting and asking again may succeed: network trouble and server-side failures. */
export function shouldRetryInitialEnable(failure: unknown): boolean {
  if (typeof failure === 'object' && failure !== null) {
    const { status, code } = failure as { status?: unknown; code?: unknown };
    if (typeof status === 'number' && (status === 0 || status >= 500)) return true;
    if (typeof code === 'string' && TRANSIENT_CODE_PREFIXES.some((prefix) => code.toUpperCase().startsWith(prefix))) return true;
  }
  const message = messageOf(failure).toLowerCase();
  return TRANSIENT_MESSAGE_PARTS.some((part) => message.includes(part));
}

/**
 * A backend answer's error as it may be logged. The database's details can
 * quote the refused row ("Failing row contains ..."), so only the code, the
 * status and the message pass.
 */
export class SyncBackendError extends Error {
  readonly code: string | undefined;
  readonly status: number | undefined;
  constructor(error: { message?: unknown; code?: unknown }, status: number | undefined) {
    super(typeof error.message === 'string' && error.message !== '' ? error.message : 'Backend request failed');
    this.name = 'SyncBackendError';
    this.code = typeof error.code === 'string' && error.code !== '' ? error.code : undefined;
    this.status = status;
  }
  override toString(): string {
    const parts = [this.status === undefined ? undefined : `status ${this.status}`, this.code === undefined ? undefined : `code ${this.code}`];
    const tail = parts.filter((part) => part !== undefined).join(', ');
    return tail === '' ? this.message : `${this.message} (${tail})`;
  }
}

export interface SyncMutationRetryScheduler {
  schedule(identity: SyncIdentity): void;
  cancel(): void;
}

export interface RetrySchedulerOptions {
  isAllowed(identity: SyncIdentity): boolean;
  /** Resends; answers whether another attempt is wanted. */
  run(identity: SyncIdentity): Promise<boolean>;
  onRunFailure(error: unknown): void;
  setTimer?(callback: () => void, ms: number): unknown;
  clearTimer?(handle: unknown): void;
}

export function createSyncMutationRetryScheduler(options: RetrySchedulerOptions): SyncMutationRetryScheduler {
  const setTimer = options.setTimer ?? ((callback: () => void, ms: number) => setTimeout(callback, ms));
  const clearTimer = options.clearTimer ?? ((handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>));
  let scheduled: { identity: SyncIdentity; attempt: number; handle: unknown } | null = null;
  let running: SyncIdentity | null = null;

  const same = (a: SyncIdentity | null | undefined, b: SyncIdentity) =>
    a !== null && a !== undefined && a.userId === b.userId && a.deviceId === b.deviceId && a.intentGeneration === b.intentGeneration;

  function scheduleAttempt(identity: SyncIdentity, attempt: number): void {
    if (!options.isAllowed(identity) || attempt >= SYNC_MUTATION_RETRY_DELAYS_MS.length) return;
    const entry = { identity, attempt, handle: undefined as unknown };
    entry.handle = setTimer(() => void fire(entry), SYNC_MUTATION_RETRY_DELAYS_MS[attempt]!);
    scheduled = entry;
  }

  async function fire(entry: { identity: SyncIdentity; attempt: number; handle: unknown }): Promise<void> {
    if (scheduled !== entry) return;
    scheduled = null;
    if (!options.isAllowed(entry.identity)) return;
    running = entry.identity;
    try {
      const again = await options.run(entry.identity);
      if (again && scheduled === null) scheduleAttempt(entry.identity, entry.attempt + 1);
    } catch (error) {
      options.onRunFailure(error);
    } finally {
      running = null;
    }
  }

  return {
    schedule(identity) {
      if (!options.isAllowed(identity) || same(running, identity) || same(scheduled?.identity, identity)) return;
      if (scheduled !== null) clearTimer(scheduled.handle);
      scheduled = null;
      scheduleAttempt(identity, 0);
    },
    cancel() {
      if (scheduled !== null) clearTimer(scheduled.handle);
      scheduled = null;
    },
  };
}
