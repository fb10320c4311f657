// Waiting on conditions. Every wait has a deadline and names what it waited
// for, so a hung step fails with a sentence instead of a test timeout.

export class WaitTimeoutError extends Error {
  constructor(
    readonly description: string,
    readonly timeoutMs: number,
    readonly lastValue: unknown,
    readonly lastError: unknown,
  ) {
    super(
      `timed out after ${timeoutMs} ms waiting for ${description}` +
        (lastError !== undefined ? `; last error: ${describe(lastError)}` : '') +
        (lastError === undefined && lastValue !== undefined ? `; last value: ${describe(lastValue)}` : ''),
    );
    this.name = 'WaitTimeoutError';
  }
}

function describe(value: unknown): string {
  if (value instanceof Error) return value.message;
  try {
    const text = JSON.stringify(value);
    return text === undefined ? String(value) : text.length > 300 ? `${text.slice(0, 300)}...` : text;
  } catch {
    return String(value);
  }
}

/** Thrown by a probe when waiting longer cannot help (the awaited process died); ends the wait at once. */
export class GiveUp extends Error {
  override name = 'GiveUp';
}

export interface WaitOptions {
  /** What is awaited, for the failure message. */
  description: string;
  timeoutMs?: number;
  /** Pause between polls; the first poll runs at once. */
  intervalMs?: number;
}

/**
 * Polls `probe` until it answers a truthy value, and resolves with that value.
 * A probe that throws counts as "not yet" (the last error is reported at the
 * deadline), except GiveUp, which ends the wait at once.
 */
export async function waitFor<T>(
  probe: () => T | Promise<T>,
  { description, timeoutMs = 10_000, intervalMs = 50 }: WaitOptions,
): Promise<NonNullable<T>> {
  const deadline = Date.now() + timeoutMs;
  let lastValue: unknown;
  let lastError: unknown;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value as NonNullable<T>;
      lastValue = value;
      lastError = undefined;
    } catch (error) {
      if (error instanceof GiveUp) throw new Error(`gave up waiting for ${description}: ${error.message}`);
      lastError = error;
    }
    const left = deadline - Date.now();
    if (left <= 0) throw new WaitTimeoutError(description, timeoutMs, lastValue, lastError);
    await pause(Math.min(intervalMs, left));
  }
}

/** Races a promise against a deadline. */
export async function withDeadline<T>(promise: Promise<T>, timeoutMs: number, description: string): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new WaitTimeoutError(description, timeoutMs, undefined, undefined)), timeoutMs);
  });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

/** The poll interval of waitFor; not for use as a test's own wait. */
function pause(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
