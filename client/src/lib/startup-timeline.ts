// The entry's and the start-up steps' durations on the page's own timeline,
// where the start-up bench reads them. Each runs once per page, so the
// timeline never grows.
export const ENTRY_STEP_PREFIX = 'snipdock.entry.';
export const STARTUP_STEP_PREFIX = 'snipdock.startup-step.';

/** Runs `step` and records its duration as a measure named `prefix + name`, also when it fails. */
export async function onTimeline<T>(prefix: string, name: string, step: () => Promise<T> | T): Promise<T> {
  const start = performance.now();
  try {
    return await step();
  } finally {
    performance.measure(prefix + name, { start });
  }
}
