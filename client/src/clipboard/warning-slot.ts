/**
 * A warning shown at most once at a time: a caller while it is up joins it and
 * gets the same answer; once it settled, the next caller shows it again.
 */
export function createWarningSlot(show: () => Promise<void>): () => Promise<void> {
  let inFlight: Promise<void> | null = null;
  return () => {
    if (inFlight !== null) return inFlight;
    const warning = show().finally(() => {
      if (inFlight === warning) inFlight = null;
    });
    inFlight = warning;
    return warning;
  };
}
