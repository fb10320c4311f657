// Counted clipboard polls. What a poll did not send can only be shown over
// polls that really ran, and a loaded machine may run fewer of them in a
// stretch of the clock than the interval promises.
import type { App } from './app.js';
import { waitFor } from './wait.js';

/** Waits until `count` more polls have finished than had when it was called. */
export async function pollsPass(app: App, count: number, description: string): Promise<void> {
  const finished = async () => {
    const polls = await app.invoke<number>('plugin:e2e|clipboard_polls');
    if (!polls.ok) throw new Error(`the poll count: ${String(polls.error)}`);
    return polls.value;
  };
  const from = await finished();
  await waitFor(async () => (await finished()) >= from + count, { description, timeoutMs: 20_000 });
}
