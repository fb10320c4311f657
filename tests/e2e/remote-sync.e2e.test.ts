// Cloud sync in the real app against the backend stand-in. The notes are
// written through the notes store over the app's own storage in its page
// while signed out; the next start with a seeded session enables sync, and
// the app replays the stored intents: the added note becomes a row of the
// account, the deleted one is removed from the backend.

import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, waitFor, type App } from './harness/index.js';
import { bundleClientModule, clientBuildSettings } from './harness/page-modules.js';
import { start, TEST_BUILD_JWT_SECRET, type StandIns } from '../standins/index.js';

const AUTH_KEY = 'snipdock-auth-token';
const MODULES = '__syncNotesModules';
const STORE = '__syncNotes';

describe('cloud sync in the real app', () => {
  let standIns: StandIns;
  let harness: Harness;
  let bundle: string;
  let storeFile: string;
  let notesKey: string;
  let accountId: string;
  let sessionText: string;

  beforeAll(async () => {
    bundle = await bundleClientModule('tests/e2e/harness/notes-store-page.ts', ['openNotesStore'], MODULES);
    notesKey = clientBuildSettings().developmentBuild ? 'dev-scratchpad-store' : 'scratchpad-store';
    standIns = await start({ services: ['backend'], fixedPorts: true, jwtSecret: TEST_BUILD_JWT_SECRET });
    harness = await Harness.start({ env: { SNIPDOCK_TEST_TLS_CERT: standIns.certFile } });
    storeFile = join(harness.dirs.data, 'dev.snipdock.app', 'app-store.json');
    accountId = standIns.backend!.control.seedAccount({ email: 'e2e-sync@snipdock.test' }).id;
    sessionText = standIns.backend!.control.sessionStoreValue(standIns.backend!.control.createSession(accountId));
  });

  afterAll(async () => {
    await harness?.teardown();
    await standIns?.stop();
  });

  const stored = () => (existsSync(storeFile) ? (JSON.parse(readFileSync(storeFile, 'utf8')) as Record<string, string>) : {});
  const rows = async () => (await standIns.backend!.control.rows('synced_items')).filter((row) => row.user_id === accountId);

  /** Takes the session out of the store file (kept for later), so the next start is signed out. */
  function signOutOnDisk(): void {
    const file = stored();
    if (file[AUTH_KEY] !== undefined) sessionText = file[AUTH_KEY];
    delete file[AUTH_KEY];
    mkdirSync(dirname(storeFile), { recursive: true });
    writeFileSync(storeFile, JSON.stringify(file), { mode: 0o600 });
  }

  function signInOnDisk(): void {
    writeFileSync(storeFile, JSON.stringify({ ...stored(), [AUTH_KEY]: sessionText }), { mode: 0o600 });
  }

  /** Starts the app signed out, runs `script` against the notes store in its page, and closes it once the store is durable. */
  async function editNotesSignedOut(script: string): Promise<unknown> {
    const app = await harness.launchAppAndWait();
    await app.waitForClient();
    await app.executeScript(`${bundle}\nwindow.${STORE} = window.${MODULES}.openNotesStore(arguments[0]); return null;`, [notesKey]);
    const result = await app.evalAsync(`
      const { store, outcome } = window.${STORE};
      const failure = await outcome();
      if (failure !== null) throw new Error(failure);
      const answer = await (async () => { ${script} })();
      await store.flush();
      return answer;
    `);
    await harness.closeApp(app);
    return result;
  }

  async function startSignedIn(): Promise<App> {
    signInOnDisk();
    const app = await harness.launchAppAndWait();
    await app.waitForClient();
    return app;
  }

  let noteId: string;

  it('a note added in the app reaches synced_items with the account as owner and the note payload', async () => {
    signOutOnDisk();
    noteId = (await editNotesSignedOut(`return store.addNote('a note for the cloud').id;`)) as string;

    const app = await startSignedIn();
    const row = await waitFor(async () => (await rows()).find((r) => r.id === noteId), { description: 'the note row', timeoutMs: 20_000 });
    expect(row).toMatchObject({ user_id: accountId, type: 'scratchpad-note' });
    expect(JSON.parse(row.content as string)).toMatchObject({ id: noteId, content: 'a note for the cloud', contentType: 'text' });
    const devices = (await standIns.backend!.control.rows('devices')).filter((d) => d.user_id === accountId);
    expect(devices).toHaveLength(1);
    expect(row.device_id).toBe(devices[0]!.device_id);
    expect(stored()['snipdock.sync.device-id']).toBe(devices[0]!.device_id);
    // The acknowledgement is kept with the note: its intent is cleared and its cloud version recorded.
    await waitFor(
      () => {
        const notes = JSON.parse(stored()[notesKey]!) as { state: { notes: Array<{ id: string; metadata?: { cloudUpdatedAt?: string } }>; pendingUpsertNoteIntents: unknown[] } };
        return notes.state.pendingUpsertNoteIntents.length === 0 && notes.state.notes.find((n) => n.id === noteId)?.metadata?.cloudUpdatedAt === row.updated_at;
      },
      { description: 'the acknowledged note on disk', timeoutMs: 20_000 },
    );
    expect(app.output()).not.toContain('a note for the cloud');
    await harness.closeApp(app);
  });

  it('deleted in the app, the row is gone from the backend', async () => {
    signOutOnDisk();
    await editNotesSignedOut(`store.deleteNote(${JSON.stringify(noteId)}, { syncUserId: ${JSON.stringify(accountId)} });`);
    const app = await startSignedIn();
    await waitFor(async () => (await rows()).every((r) => r.id !== noteId), { description: 'the row removed', timeoutMs: 20_000 });
    await waitFor(
      () => (JSON.parse(stored()[notesKey]!) as { state: { pendingDeletedNoteIntents: unknown[] } }).state.pendingDeletedNoteIntents.length === 0,
      { description: 'the deletion acknowledged on disk', timeoutMs: 20_000 },
    );
    expect(app.output()).not.toContain(sessionText);
    await harness.closeApp(app);
  });
});
