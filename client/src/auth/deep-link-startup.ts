// The links the native side queued before the page's handler was ready. A
// reload between the generation read and the take makes one attempt fail,
// which a later attempt overcomes.

export const DEEP_LINK_STARTUP_DRAIN_MAX_ATTEMPTS = 3;
const DRAIN_RETRY_DELAY_MS = 25;

export interface DrainOptions {
  takePendingDeepLinks(): Promise<string[]>;
  isActive?: () => boolean;
  maxAttempts?: number;
  /** The pause between attempts; tests replace it. */
  delay?: (ms: number) => Promise<void>;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function drainPendingDeepLinksWithRetry(options: DrainOptions): Promise<string[] | null> {
  const maxAttempts = options.maxAttempts ?? DEEP_LINK_STARTUP_DRAIN_MAX_ATTEMPTS;
  if (!Number.isInteger(maxAttempts) || maxAttempts < 1) throw new Error('Deep-link startup drain maxAttempts must be a positive integer.');
  const isActive = options.isActive ?? (() => true);
  const delay = options.delay ?? sleep;
  let lastError: unknown;
  for (let attempt = 1; attempt <= maxAttempts; attempt += 1) {
    if (!isActive()) return null;
    try {
      const links = await options.takePendingDeepLinks();
      return isActive() ? links : null;
    } catch (error) {
      lastError = error;
    }
    if (attempt === maxAttempts) break;
    if (!isActive()) return null;
    await delay(DRAIN_RETRY_DELAY_MS);
  }
  throw lastError instanceof Error ? lastError : new Error(`Deep-link startup drain failed: ${String(lastError)}`);
}
