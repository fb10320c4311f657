// Fills an account's backend rows with typical text notes for the sync
// benches, through a device of its own, in upserts of a few hundred rows.

import type { Backend } from '../standins/backend/index';
import { newDisk, openDevice } from '../standins/sync-devices';
import type { TestCa } from '../standins/tls';
import { serializeScratchpadNoteSyncContent } from '../../client/src/lib/sync-payload';

const UPSERT_BATCH = 500;

export async function seedNotes(backend: Backend, ca: TestCa, userId: string, count: number): Promise<void> {
  const seeder = await openDevice(backend, ca, newDisk(`seeder-${count}`, backend, userId), userId, { debugLines: false });
  try {
    for (let start = 0; start < count; start += UPSERT_BATCH) {
      const rows = Array.from({ length: Math.min(UPSERT_BATCH, count - start) }, (_, offset) => {
        const index = start + offset;
        const note = {
          id: crypto.randomUUID(),
          timestamp: 1_700_000_000_000 + index,
          content: `Note ${index}: a line or two of text that someone kept for later, with a little more to make it typical.`,
          contentType: 'text' as const,
          metadata: {},
          sortOrder: index,
        };
        return { id: note.id, user_id: userId, device_id: 'seeding-device', type: 'scratchpad-note', content: serializeScratchpadNoteSyncContent(note) };
      });
      const answer = await seeder.client.from('synced_items').upsert(rows, { onConflict: 'id' });
      if (answer.error) throw new Error(`seeding failed: ${answer.error.message}`);
    }
  } finally {
    await seeder.close();
  }
}
