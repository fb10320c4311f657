// The first sync of a fresh device against the backend stand-in, at 5000
// notes beside 500 in the same run: enable to done, the ratio (linear would
// be x10), and the longest stretch the event loop was held meanwhile (the
// device's client code and the stand-in's REST layer share this process, so
// the figure is an upper bound for the client's longest task).
// Prints figures only. Run: npx tsx tests/bench/initial-sync-scale.ts

import { createTestCa } from '../standins/tls';
import { startBackend, type Backend } from '../standins/backend/index';
import { newDisk, openDevice } from '../standins/sync-devices';
import type { TestCa } from '../standins/tls';
import { seedNotes } from './seed-notes';
import { median } from '../e2e/harness/stats';

const SIZES = [500, 5000] as const;
const ROUNDS = 3;

/** The longest gap between two turns of the event loop while `run` runs. */
async function withLongestStretch<T>(run: () => Promise<T>): Promise<{ value: T; longest: number }> {
  let longest = 0;
  let last = performance.now();
  let running = true;
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (running) setImmediate(tick);
  };
  setImmediate(tick);
  try {
    return { value: await run(), longest };
  } finally {
    running = false;
  }
}

async function firstSync(backend: Backend, ca: TestCa, count: number): Promise<{ times: number[]; longest: number[] }> {
  const userId = backend.control.seedAccount().id;
  await seedNotes(backend, ca, userId, count);
  const times: number[] = [];
  const longest: number[] = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const device = await openDevice(backend, ca, newDisk(`fresh-${count}-${round}`, backend, userId), userId, { debugLines: false });
    try {
      const started = performance.now();
      const run = await withLongestStretch(() => device.manager.enableSync(userId));
      times.push(performance.now() - started);
      longest.push(run.longest);
      const held = device.notes.getNotesForSync(userId).length;
      if (held !== count) throw new Error(`the fresh device holds ${held} notes after its first sync, not ${count}`);
    } finally {
      await device.close();
    }
  }
  return { times, longest };
}

async function main(): Promise<void> {
  const ca = await createTestCa();
  const backend = await startBackend({ ca });
  try {
    const [small, large] = [await firstSync(backend, ca, SIZES[0]), await firstSync(backend, ca, SIZES[1])];
    const ratio = median(large.times) / median(small.times);
    console.log(
      [
        `first sync of a fresh device (enable to done), median of ${ROUNDS}:`,
        `  ${SIZES[1]} notes ${median(large.times).toFixed(0)} ms, ${SIZES[0]} notes ${median(small.times).toFixed(0)} ms, x${ratio.toFixed(2)} (linear x10)`,
        `  longest event-loop stretch meanwhile, worst of ${ROUNDS}: ${SIZES[1]} notes ${Math.max(...large.longest).toFixed(0)} ms, ${SIZES[0]} notes ${Math.max(...small.longest).toFixed(0)} ms`,
      ].join('\n'),
    );
  } finally {
    await backend.stop();
    await ca.dispose();
  }
}

await main();
