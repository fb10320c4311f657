// Cloud sync figures on this machine, printed by `make bench`, against the
// backend stand-in (a real PostgreSQL server behind REST and the realtime
// socket): a fresh device enabling sync on an account that already holds
// 5000 notes, until sync counts as enabled (device registration, the channel's
// join and the initial download and merge); and the time from a change made
// in one device's notes store to its arrival in the other device's store.

import { createTestCa } from '../standins/tls';
import { startBackend, type Backend } from '../standins/backend/index';
import { isDeviceSettled, newDisk, openDevice, type SyncDevice } from '../standins/sync-devices';
import type { TestCa } from '../standins/tls';
import { seedNotes } from './seed-notes';
import { median, percentile } from '../e2e/harness/stats';
import { waitFor } from '../e2e/harness/wait';

const SEEDED_NOTES = 5000;
const INITIAL_SYNC_ROUNDS = 3;
const CHANGES = 20;

async function initialSyncFigures(backend: Backend, ca: TestCa): Promise<number[]> {
  const userId = backend.control.seedAccount().id;
  await seedNotes(backend, ca, userId, SEEDED_NOTES);
  const times: number[] = [];
  for (let round = 0; round < INITIAL_SYNC_ROUNDS; round += 1) {
    const device = await openDevice(backend, ca, newDisk(`fresh-${round}`, backend, userId), userId, { debugLines: false });
    try {
      const started = performance.now();
      await device.manager.enableSync(userId);
      times.push(performance.now() - started);
      const held = device.notes.getNotesForSync(userId).length;
      if (held !== SEEDED_NOTES) throw new Error(`the fresh device holds ${held} notes after its initial sync, not ${SEEDED_NOTES}`);
    } finally {
      await device.close();
    }
  }
  return times;
}

/** Resolves with the moment the device's notes store first holds a note with this text. */
function arrivalOf(device: SyncDevice, text: string): Promise<number> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      stop();
      reject(new Error(`"${text}" did not reach ${device.name} within 20 s`));
    }, 20_000);
    const stop = device.notes.subscribe((state) => {
      if (!state.notes.some((note) => note.content === text)) return;
      clearTimeout(timer);
      stop();
      resolve(performance.now());
    });
  });
}

async function propagationFigures(backend: Backend, ca: TestCa): Promise<number[]> {
  const userId = backend.control.seedAccount().id;
  const [a, b] = await Promise.all(['bench-a', 'bench-b'].map((name) => openDevice(backend, ca, newDisk(name, backend, userId), userId, { debugLines: false })));
  try {
    await Promise.all([a!.manager.enableSync(userId), b!.manager.enableSync(userId)]);
    const times: number[] = [];
    let edited: string | undefined;
    for (let round = 0; round < CHANGES; round += 1) {
      // Half of the changes are new notes, half are edits of the last one.
      const text = `change ${round} made on bench-a`;
      const arrived = arrivalOf(b!, text);
      const started = performance.now();
      if (edited === undefined) edited = a!.notes.addNote(text, 'text', { syncOwnerUserId: userId })!.id;
      else {
        a!.notes.updateNote(edited, text, userId);
        edited = undefined;
      }
      times.push((await arrived) - started);
      await waitFor(() => isDeviceSettled(a!) && isDeviceSettled(b!), { description: 'both devices settled between changes', timeoutMs: 20_000 });
    }
    return times;
  } finally {
    await Promise.allSettled([a!.close(), b!.close()]);
  }
}

async function main(): Promise<void> {
  const ca = await createTestCa();
  const backend = await startBackend({ ca });
  try {
    const initial = await initialSyncFigures(backend, ca);
    console.log(
      `sync: a fresh device enabling sync on ${SEEDED_NOTES} notes (registration, join, initial sync), median ${median(initial).toFixed(0)} ms, ` +
        `max ${Math.max(...initial).toFixed(0)} ms over ${initial.length}`,
    );
    const changes = await propagationFigures(backend, ca);
    console.log(
      `sync: a note change on one device until it is in the other's store, median ${median(changes).toFixed(1)} ms, ` +
        `p90 ${percentile(changes, 90).toFixed(1)} ms, max ${Math.max(...changes).toFixed(1)} ms over ${changes.length}`,
    );
  } finally {
    await backend.stop();
    await ca.dispose();
  }
}

await main();
