// Start-up over a very large store file: a valid one of about 200 MB (1000
// notes of 200 KB each) from launch to the client being interactive, and one
// cut off inside a note from launch to the start-up error alert, whose goal
// is 5 s. Each figure is the median of a few launches, with the alert's
// length beside it. Prints figures only. Run: npx tsx tests/e2e/bench-store-size.ts

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { clientInteractive } from './bench.js';
import { waitFor, type Harness } from './harness/index.js';
import { runBench, withHarness } from './harness/bench-program.js';
import { notesStorageKey } from './harness/notes-list-page.js';
import { median } from './harness/stats.js';
import { writeCutOffStore } from './harness/store-files.js';

const LAUNCHES = 3;
const BYTES = 200 * 1024 * 1024;
const NOTES = 1000;
const CORRUPT_ALERT_GOAL_MS = 5_000;

function writeValidStore(file: string): number {
  const padding = 'n'.repeat(Math.floor(BYTES / NOTES) - 200);
  const notes = Array.from({ length: NOTES }, (_, i) => ({
    id: `00000000-0000-4000-8000-${String(i + 1).padStart(12, '0')}`,
    timestamp: 1_700_000_000_000 + i,
    content: `note ${i} ${padding}`,
    contentType: 'text',
    sortOrder: i,
  }));
  const value = JSON.stringify({ state: { notes, pendingDeletedNoteIntents: [], pendingUpsertNoteIntents: [] }, version: 0 });
  const text = JSON.stringify({ [notesStorageKey()]: value });
  writeFileSync(file, text, { mode: 0o600 });
  return Buffer.byteLength(text);
}

const mb = (bytes: number) => `${(bytes / 1024 / 1024).toFixed(0)} MB`;

async function main(harness: Harness): Promise<void> {
  await harness.driver();
  const dir = join(harness.dirs.data, 'dev.snipdock.app');
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const file = join(dir, 'app-store.json');

  // Each figure stands on its own: one that cannot be taken says why, and
  // the other is still printed.
  const figure = async (measure: () => Promise<string>): Promise<string> => {
    try {
      return await measure();
    } catch (error) {
      process.exitCode = 1;
      return `not measured: ${error instanceof Error ? error.message.split('\n')[0] : String(error)}`;
    }
  };

  const valid = await figure(async () => {
    const interactive: number[] = [];
    let validSize = 0;
    for (let i = 0; i < LAUNCHES; i++) {
      validSize = writeValidStore(file);
      const started = Date.now();
      const app = await harness.launchAppAndWait({ scriptTimeoutMs: 120_000 });
      try {
        // No goal here, only a figure: a loaded machine takes tens of seconds.
        interactive.push((await clientInteractive(app, 300_000)) - started);
      } finally {
        await harness.closeApp(app);
      }
    }
    return `${median(interactive).toFixed(0)} ms (${mb(validSize)}, ${NOTES} notes)`;
  });

  const corrupt = await figure(async () => {
    const alert: number[] = [];
    let alertLength = 0;
    let corruptSize = 0;
    for (let i = 0; i < LAUNCHES; i++) {
      corruptSize = writeCutOffStore(file, BYTES, notesStorageKey());
      const started = Date.now();
      const app = await harness.launchAppAndWait();
      try {
        const message = await waitFor(
          () =>
            app.executeScript<string | null>(
              `const alert = document.getElementById('error-modal');
               return alert?.open ? document.getElementById('error-modal-message')?.textContent ?? '' : null;`,
            ),
          { description: 'the start-up error alert', timeoutMs: 300_000 },
        );
        alert.push(Date.now() - started);
        alertLength = message.length;
      } finally {
        await harness.closeApp(app);
      }
    }
    return `${median(alert).toFixed(0)} ms (${mb(corruptSize)}, cut off in a note; the alert ${alertLength} characters)`;
  });

  console.log(
    [
      `a very large store file (launch to the figure, median of ${LAUNCHES}):`,
      `  a 200 MB valid store: start to interactive: ${valid}`,
      `  a 200 MB corrupt store: start to the error alert: ${corrupt}; goal: within ${CORRUPT_ALERT_GOAL_MS} ms`,
    ].join('\n'),
  );
}

runBench(() => withHarness(main));
