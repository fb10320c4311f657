// Notes store figures on this machine, printed by `make bench`: adding one
// note to a store of 10000 notes until its flush answered, and loading 10000
// stored notes as start-up does. The storage stands in for the store facility
// the way it writes: the whole store file to a temporary file, fsync, rename.

import { closeSync, fsyncSync, mkdtempSync, openSync, readFileSync, renameSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createPersistenceBarrier } from '../../client/src/lib/persistence-barrier';
import { createNotesStore } from '../../client/src/scratchpad/notes-store';
import { serializeScratchpadPersistedState } from '../../client/src/scratchpad/persistence-storage';
import type { ScratchpadNote } from '../../client/src/scratchpad/types';

const NOTES = 10_000;
const ROUNDS = 25;
const KEY = 'scratchpad-store';

function fileStorage(dir: string) {
  const file = join(dir, 'app-store.json');
  const values: Record<string, string> = {};
  const save = () => {
    const temporary = `${file}.tmp`;
    const fd = openSync(temporary, 'w', 0o600);
    writeSync(fd, JSON.stringify(values));
    fsyncSync(fd);
    closeSync(fd);
    renameSync(temporary, file);
  };
  return {
    file,
    raw: {
      getItem: async (key: string) => (JSON.parse(readFileSync(file, 'utf8')) as Record<string, string>)[key] ?? null,
      setItem: async (key: string, value: string) => {
        values[key] = value;
        save();
      },
      removeItem: async (key: string) => {
        delete values[key];
        save();
      },
    },
    flush: async () => undefined,
  };
}

function storedNotes(count: number): string {
  const notes: ScratchpadNote[] = Array.from({ length: count }, (_, index) => ({
    id: crypto.randomUUID(),
    timestamp: 1_700_000_000_000 + index,
    content: `Note ${index}: a line or two of text that someone kept for later, with a little more to make it typical.`,
    contentType: 'text',
    metadata: { syncOwnerUserId: 'bench-user', isSynced: true, cloudUpdatedAt: '2026-01-01T00:00:00.123456+00:00' },
    sortOrder: index,
  }));
  return serializeScratchpadPersistedState({ notes, pendingDeletedNoteIntents: [], pendingUpsertNoteIntents: [] });
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
};

async function openStore(dir: string, stored: string) {
  const storage = fileStorage(dir);
  await storage.raw.setItem(KEY, stored);
  const barrier = createPersistenceBarrier({ rawStorage: storage.raw, flushStorage: storage.flush });
  const started = performance.now();
  const store = createNotesStore({ barrier, storageKey: KEY, logger: { warn: () => undefined, error: (m) => console.error(m) } });
  await store.loaded;
  if (!store.hasHydrated()) throw new Error('the bench store did not load');
  return { store, loadMs: performance.now() - started };
}

async function main(): Promise<void> {
  const dir = mkdtempSync(join(tmpdir(), 'snipdock-stores-bench-'));
  try {
    const stored = storedNotes(NOTES);
    const loads: number[] = [];
    for (let round = 0; round < 5; round += 1) loads.push((await openStore(dir, stored)).loadMs);

    const { store } = await openStore(dir, stored);
    const adds: number[] = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      const started = performance.now();
      store.addNote(`bench note ${round}`, 'text', { syncOwnerUserId: 'bench-user' });
      await store.flush();
      adds.push(performance.now() - started);
    }
    const bytes = readFileSync(join(dir, 'app-store.json')).length;
    console.log(`notes store: add one note to ${NOTES} notes and save it, median ${median(adds).toFixed(2)} ms over ${ROUNDS} (store file ${(bytes / 1024 / 1024).toFixed(1)} MiB)`);
    console.log(`notes store: load ${NOTES} stored notes at start-up, median ${median(loads).toFixed(2)} ms over ${loads.length}`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

await main();
