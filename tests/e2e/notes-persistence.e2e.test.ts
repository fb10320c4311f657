// The notes store against the real store facility: a note reported saved is
// in app-store.json with its order and pending intent and without its
// full-size image, survives a kill -9 right behind that answer and loads in
// the next start-up; a stored notes value that fails its check stops start-up
// with the fatal dialog and its exact message, and stays byte for byte.

import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, type App } from './harness/index.js';
import { bundleClientModule, clientBuildSettings } from './harness/page-modules.js';
import { dismissErrorAlert, waitForErrorAlert } from './harness/error-alert.js';

const MODULES = '__snipdockE2ENotes';
const STORE = '__snipdockE2ENotesStore';

describe('notes persistence in the real app', () => {
  let harness: Harness;
  let bundle: string;
  let storeFile: string;
  let notesKey: string;

  beforeAll(async () => {
    bundle = await bundleClientModule('tests/e2e/harness/notes-store-page.ts', ['openNotesStore'], MODULES);
    notesKey = clientBuildSettings().developmentBuild ? 'dev-scratchpad-store' : 'scratchpad-store';
    harness = await Harness.start();
    storeFile = join(harness.dirs.data, 'dev.snipdock.app', 'app-store.json');
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  /** Launches the app and opens the notes store in its page; answers whether it loaded and the load failure, if any. */
  async function launchWithNotes(): Promise<{ app: App; loaded: boolean; failure: string | null; errors: string[] }> {
    const app = await harness.launchAppAndWait();
    await app.executeScript(`${bundle}\nwindow.${STORE} = window.${MODULES}.openNotesStore(arguments[0]); return null;`, [notesKey]);
    const state = await app.evalAsync<{ loaded: boolean; failure: string | null; errors: string[] }>(`
      const { store, errors, outcome } = window.${STORE};
      const failure = await outcome();
      return { loaded: store.hasHydrated(), failure, errors };
    `);
    return { app, ...state };
  }

  const notesOnDisk = () => JSON.parse((JSON.parse(readFileSync(storeFile, 'utf8')) as Record<string, string>)[notesKey]!) as {
    state: { notes: Array<Record<string, unknown>>; pendingUpsertNoteIntents: unknown[]; pendingDeletedNoteIntents: unknown[] };
    version: number;
  };

  it('has a saved note on disk with its order and intent and no full-size image, also after kill -9 right behind the answer', async () => {
    const { app, loaded } = await launchWithNotes();
    expect(loaded).toBe(true);
    const added = await app.evalAsync<{ id: string; sortOrder: number }>(`
      const { store } = window.${STORE};
      store.addNote('first note');
      const note = store.addNote('data:image/png;base64,THUMB', 'image', { isThumbnail: true, originalImageData: 'data:image/png;base64,FULLSIZE' });
      await store.flush();
      return { id: note.id, sortOrder: note.sortOrder };
    `);
    // The flush answered: kill before any shutdown path could write anything.
    expect(app.signal('SIGKILL')).toBe(true);
    await app.waitForExit();
    await harness.closeApp(app);

    const onDisk = notesOnDisk();
    expect(onDisk.version).toBe(0);
    expect(onDisk.state.notes.map((note) => note.id)).toContain(added.id);
    const image = onDisk.state.notes.find((note) => note.id === added.id)!;
    expect(image).toMatchObject({ contentType: 'image', content: 'data:image/png;base64,THUMB', sortOrder: added.sortOrder, metadata: { isThumbnail: true } });
    expect(readFileSync(storeFile, 'utf8')).not.toContain('FULLSIZE');
    expect(onDisk.state.pendingUpsertNoteIntents).toContainEqual({ noteId: added.id, ownerUserId: null });
    expect(added.sortOrder).toBe(1);

    const again = await launchWithNotes();
    expect(again.loaded).toBe(true);
    // The client's own start-up loaded the same stored notes without a failure.
    await again.app.waitForClient();
    const restored = await again.app.evalAsync<Array<{ content: string; metadata?: Record<string, unknown> }>>(
      `return window.${STORE}.store.getSortedNotes();`,
    );
    expect(restored.map((note) => note.content)).toEqual(['first note', 'data:image/png;base64,THUMB']);
    expect(restored[1]!.metadata).toEqual({ isThumbnail: true });
    await harness.closeApp(again.app);
  });

  it.each([
    ['a note with a fractional sortOrder', { state: { notes: [{ id: 'n1', timestamp: 1, content: 'x', contentType: 'text', sortOrder: 1.5 }] }, version: 0 }, 'Scratchpad notes contains an invalid Note'],
    ['one note id in both intent lists', { state: { pendingDeletedNoteIntents: [{ noteId: 'n1', ownerUserId: null }], pendingUpsertNoteIntents: [{ noteId: 'n1', ownerUserId: null }] }, version: 0 }, 'Scratchpad persisted state contains conflicting persisted sync intents'],
  ])('stops start-up on %s with the fatal dialog and its message, and leaves the file byte for byte', async (_name, value, message) => {
    mkdirSync(join(harness.dirs.data, 'dev.snipdock.app'), { recursive: true, mode: 0o700 });
    const file = JSON.stringify({ [notesKey]: JSON.stringify(value), 'settings-store': JSON.stringify({ state: {}, version: 0 }) });
    writeFileSync(storeFile, file, { mode: 0o600 });

    const app = await harness.launchAppAndWait();
    expect(await waitForErrorAlert(app, 'Application Error')).toContain(message);
    // The same store over the same stored value, opened in the failed page,
    // fails with the very message the alert shows.
    await app.executeScript(`${bundle}\nwindow.${STORE} = window.${MODULES}.openNotesStore(arguments[0]); return null;`, [notesKey]);
    expect(await app.evalAsync<string | null>(`return await window.${STORE}.outcome();`)).toBe(message);
    expect(readFileSync(storeFile, 'utf8')).toBe(file);
    await dismissErrorAlert(harness);
    // Dismissed, the fatal error asks for the durable exit, which must not write over the file either.
    expect(await app.exitStatus(30_000)).toBe(0);
    await harness.closeApp(app);
    expect(existsSync(storeFile)).toBe(true);
    expect(readFileSync(storeFile, 'utf8')).toBe(file);
  });
});
