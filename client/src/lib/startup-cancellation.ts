/** A start-up check: an aborted start ends with the abort's reason. */
export function throwIfStartupCancelled(signal?: AbortSignal): void {
  if (!signal?.aborted) return;
  throw signal.reason instanceof Error ? signal.reason : new Error('SnipDock startup was cancelled');
}
