// The first sync of a fresh device against the backend stand-in, at 5000
// notes beside 500 in the same run: enable to done, the ratio (linear would
// be x10), and the longest stretch the event loop was held meanwhile (the
// device's client code and the stand-in's REST layer share this process, so
// the figure is an upper bound for the client's longest task). Besides change
// detection, every store update also runs what the page's view half reads of
// the store (the notes in display order and their row ids), as in the page;
// the drawing itself is the end-to-end bench's.
// Prints figures only. Run: npx tsx tests/bench/initial-sync-scale.ts

import { createTestCa } from '../standins/tls';
import { startBackend, type Backend } from '../standins/backend/index';
import { newDisk, openDevice } from '../standins/sync-devices';
import type { TestCa } from '../standins/tls';
import { seedNotes } from './seed-notes';
import { median } from '../e2e/harness/stats';

const SIZES = [500, 5000] as const;
const ROUNDS = 3;
/** No task on the page may hold it longer while the first sync runs. */
const TASK_GOAL_MS = 100;

interface Stretch {
  /** Wall time of the longest gap between two turns of the event loop. */
  readonly wall: number;
  /** The process's CPU time within that gap: on a shared machine the rest is time the process waited for a core. */
  readonly cpu: number;
}

/** The longest gap between two turns of the event loop while `run` runs. */
async function withLongestStretch<T>(run: () => Promise<T>): Promise<{ value: T; longest: Stretch }> {
  let longest: Stretch = { wall: 0, cpu: 0 };
  let last = performance.now();
  let lastCpu = process.cpuUsage();
  let running = true;
  const tick = () => {
    const now = performance.now();
    const cpu = process.cpuUsage(lastCpu);
    if (now - last > longest.wall) longest = { wall: now - last, cpu: (cpu.user + cpu.system) / 1000 };
    last = now;
    lastCpu = process.cpuUsage();
    if (running) setImmediate(tick);
  };
  setImmediate(tick);
  try {
    return { value: await run(), longest };
  } finally {
    running = false;
  }
}

async function firstSync(backend: Backend, ca: TestCa, count: number): Promise<{ times: number[]; longest: Stretch[] }> {
  const userId = backend.control.seedAccount().id;
  await seedNotes(backend, ca, userId, count);
  const times: number[] = [];
  const longest: Stretch[] = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const device = await openDevice(backend, ca, newDisk(`fresh-${count}-${round}`, backend, userId), userId, { debugLines: false });
    let rowIds: readonly string[] = [];
    const removeViewReads = device.notes.subscribe((state, previous) => {
      if (state.notes !== previous.notes) rowIds = device.notes.getSortedNotes(userId).map((note) => `note-${note.id}`);
    });
    try {
      const started = performance.now();
      const run = await withLongestStretch(() => device.manager.enableSync(userId));
      times.push(performance.now() - started);
      longest.push(run.longest);
      const held = device.notes.getNotesForSync(userId).length;
      if (held !== count) throw new Error(`the fresh device holds ${held} notes after its first sync, not ${count}`);
      if (rowIds.length !== count) throw new Error(`the view's reads saw ${rowIds.length} notes at the end, not ${count}`);
    } finally {
      removeViewReads();
      await device.close();
    }
  }
  return { times, longest };
}

function stretchText(stretches: readonly Stretch[]): string {
  const worst = stretches.reduce((a, b) => (b.wall > a.wall ? b : a));
  return `${worst.wall.toFixed(0)} ms (CPU ${worst.cpu.toFixed(0)} ms)`;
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
        `  longest event-loop stretch meanwhile, worst of ${ROUNDS} (the process's CPU time within it): ${SIZES[1]} notes ${stretchText(large.longest)}, ${SIZES[0]} notes ${stretchText(small.longest)}; goal: under ${TASK_GOAL_MS} ms`,
      ].join('\n'),
    );
  } finally {
    await backend.stop();
    await ca.dispose();
  }
}

await main();
