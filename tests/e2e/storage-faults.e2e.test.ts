// The store file under faults, on the real executable: a data directory on a
// small filesystem that fills up (the window says a note is not saved, and
// stops saying so once a later save has stored everything); a kill at a
// random moment of a burst of saves (the file stays valid, every answered
// note is there once and in order, and the next start removes what the
// killed save left behind); a very large store cut off before its end (the
// start-up alert comes quickly, short, naming the file and key and quoting
// none of the notes, which the log never holds either, and the file stays).

import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, rmSync, statfsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { GiveUp, Harness, waitFor, type App } from './harness/index.js';
import { waitForErrorAlert } from './harness/error-alert.js';
import { clientBuildSettings } from './harness/page-modules.js';
import { clickUncovered } from './harness/pointer.js';
import { PLANTED_SECRET as SECRET, writeCutOffStore } from './harness/store-files.js';

const WINDOW_NAME = '^SnipDock$';
const STORE_NAME = 'app-store.json';
const OWN_TEMPORARY = /^app-store\.json\.tmp-\d+-\d+$/;

describe('the store file under faults', () => {
  let harness: Harness;
  let storeDir: string;
  let storeFile: string;
  let notesKey: string;
  let promptsKey: string;
  let app: App | undefined;
  let mounted = false;

  beforeAll(async () => {
    const dev = clientBuildSettings().developmentBuild;
    notesKey = dev ? 'dev-scratchpad-store' : 'scratchpad-store';
    promptsKey = dev ? 'dev-prompts-store-v4' : 'prompts-store-v4';
    harness = await Harness.start();
    storeDir = join(harness.dirs.data, 'dev.snipdock.app');
    storeFile = join(storeDir, STORE_NAME);
  });

  afterEach(async () => {
    if (app) await harness.closeApp(app);
    app = undefined;
    if (mounted) {
      // The app's processes are gone, but the kernel may still count them
      // on the mount for a moment: busy is worth waiting out, nothing else.
      try {
        await waitFor(
          () => {
            const done = spawnSync('umount', [storeDir], { encoding: 'utf8' });
            if (done.status !== 0 && !/busy/i.test(done.stderr)) throw new GiveUp(`umount ${storeDir} failed: ${done.stderr}`);
            return done.status === 0;
          },
          { description: `${storeDir} unmounted`, timeoutMs: 20_000 },
        );
      } catch (error) {
        // Detached at least, so that the next case does not run on it.
        spawnSync('umount', ['-l', storeDir]);
        throw error;
      } finally {
        mounted = false;
      }
    }
    rmSync(storeDir, { recursive: true, force: true });
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  // -- what the user sees, and what is stored ---------------------------------

  const storedValue = <T>(key: string): T | undefined => {
    const value = (JSON.parse(readFileSync(storeFile, 'utf8')) as Record<string, unknown>)[key];
    return typeof value === 'string' ? (JSON.parse(value) as T) : undefined;
  };
  const storedNotes = (): string[] =>
    storedValue<{ state: { notes: Array<{ content: string }> } }>(notesKey)?.state.notes.map((note) => note.content) ?? [];
  const storedPrompts = (): Array<{ description: string; content: string }> =>
    storedValue<{ state: { prompts: Array<{ description: string; content: string }> } }>(promptsKey)?.state.prompts ?? [];

  /** The notice, and the rows of a list: all of them, and those marked as not saved, by the text they show. */
  const windowState = (current: App, list: 'notes' | 'prompts' = 'notes') =>
    current.executeScript<{ notice: string | null; unsaved: string[]; rows: string[]; view: string }>(
      `
      const notice = document.getElementById('save-failure-notice');
      const rows = [...document.querySelectorAll('#' + arguments[0] + '-content .entry-base')];
      const text = (row) => row.querySelector('.clamp-2-lines')?.textContent ?? '';
      return {
        notice: notice.hidden ? null : document.getElementById('save-failure-notice-text').textContent,
        unsaved: rows.filter((row) => row.querySelector('.entry-unsaved-label') !== null).map(text),
        rows: rows.map(text),
        view: document.getElementById('app').dataset.view,
      };`,
      [list],
    );

  /** Shown as a user shows it, on the prompts view it opens with or the notes view one ctrl+Tab away. */
  async function showView(current: App, view: 'notes' | 'prompts'): Promise<number> {
    await current.waitForOutput(/\[SHORTCUT\] === GLOBAL SHORTCUTS REGISTRATION COMPLETED ===/, 15_000);
    await harness.xdotool('key', '--clearmodifiers', 'alt+v');
    const windowId = await waitFor(
      async () => {
        const ids = await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true });
        return ids.length === 1 ? ids[0] : undefined;
      },
      { description: 'the main window shown', timeoutMs: 15_000 },
    );
    await harness.xdotool('windowactivate', '--sync', String(windowId));
    if (view === 'notes') await harness.xdotool('key', '--clearmodifiers', 'ctrl+Tab');
    await waitFor(() => current.executeScript<boolean>(`return document.getElementById('app')?.dataset.view === arguments[0];`, [view]), {
      description: `the ${view} view`,
      timeoutMs: 10_000,
    });
    return windowId;
  }

  const dialogOpen = (current: App, id: string) => current.executeScript<boolean>(`return document.getElementById(arguments[0])?.open === true;`, [id]);

  /** Types into a field once it has the focus, and answers once the page holds the whole text. */
  async function typeInto(current: App, id: string, text: string, replacing = false): Promise<void> {
    // Typed before the field has the focus, the keys would search the list instead.
    await waitFor(() => current.executeScript<boolean>(`return document.activeElement?.id === arguments[0];`, [id]), {
      description: `${id} focused`,
      timeoutMs: 10_000,
    });
    if (replacing) await harness.xdotool('key', '--clearmodifiers', 'ctrl+a');
    await harness.xdotool('type', '--delay', '5', text);
    // The keys reach the page after xdotool returns: what comes next waits for the last of them.
    await waitFor(() => current.executeScript<boolean>(`return document.getElementById(arguments[0]).value === arguments[1];`, [id, text]), {
      description: `"${text}" in ${id}`,
      timeoutMs: 10_000,
    });
  }

  /** "+ Add", the text typed, the dialog confirmed: the user's road to a note. */
  async function addNoteThroughDialog(current: App, windowId: number, text: string): Promise<void> {
    await clickUncovered(harness, current, windowId, '#notes-content .add-note-btn');
    await waitFor(() => dialogOpen(current, 'note-modal'), { description: 'the note dialog', timeoutMs: 10_000 });
    await typeInto(current, 'note-content', text);
    await clickUncovered(harness, current, windowId, '#note-submit-btn');
    await waitFor(async () => !(await dialogOpen(current, 'note-modal')), { description: 'the note dialog to close', timeoutMs: 10_000 });
  }

  /** "+ Add" on the prompts view, a name and an instruction typed, "Add" pressed. */
  async function addPromptThroughEditor(current: App, windowId: number, description: string, content: string): Promise<void> {
    await clickUncovered(harness, current, windowId, '#prompts-content .add-prompt-btn');
    await savePromptEditor(current, windowId, description, content);
  }

  /** A right click on the prompt's row, "Edit" in its actions, a new name typed over the old one, saved. */
  async function editPromptThroughEditor(current: App, windowId: number, oldDescription: string, description: string): Promise<void> {
    const rowId = await waitFor(
      () =>
        current.executeScript<string | null>(
          `return [...document.querySelectorAll('#prompts-content .prompt-entry')].find((row) => row.textContent.includes(arguments[0]))?.id ?? null;`,
          [oldDescription],
        ),
      { description: `the prompt "${oldDescription}" listed`, timeoutMs: 10_000 },
    );
    await clickUncovered(harness, current, windowId, `#${rowId}`, '3');
    await waitFor(() => dialogOpen(current, 'entry-actions-modal'), { description: "the prompt's actions", timeoutMs: 10_000 });
    await clickUncovered(harness, current, windowId, '#entry-actions-modal [data-action="edit-prompt"]');
    await savePromptEditor(current, windowId, description);
  }

  async function savePromptEditor(current: App, windowId: number, description: string, content?: string): Promise<void> {
    await waitFor(() => dialogOpen(current, 'prompt-modal'), { description: 'the prompt editor', timeoutMs: 10_000 });
    await typeInto(current, 'prompt-description', description, true);
    if (content !== undefined) {
      await clickUncovered(harness, current, windowId, '#prompt-content');
      await typeInto(current, 'prompt-content', content);
    }
    await clickUncovered(harness, current, windowId, '#prompt-save-btn');
    await waitFor(async () => !(await dialogOpen(current, 'prompt-modal')), { description: 'the prompt editor to close', timeoutMs: 10_000 });
  }

  /** The store's directory on a 2 MiB filesystem of its own, skipped where none can be mounted. */
  function mountSmallFilesystem(ctx: { skip: (note: string) => never }): void {
    mkdirSync(storeDir, { recursive: true, mode: 0o700 });
    const mount = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=2m,mode=0700', 'tmpfs', storeDir], { encoding: 'utf8' });
    if (mount.status !== 0) ctx.skip(`a small filesystem cannot be mounted here: ${mount.stderr.trim() || mount.error?.message}`);
    mounted = true;
  }

  /** Fills the filesystem: no page is left for the next copy of the store, however small the store is. Answers how to free it. */
  function fillFilesystem(): () => void {
    const filler = join(storeDir, 'filler');
    const { bavail, bsize } = statfsSync(storeDir);
    writeFileSync(filler, Buffer.alloc(bavail * bsize));
    expect(statfsSync(storeDir).bavail).toBe(0);
    return () => rmSync(filler);
  }

  /** Waits for the window to say a change is not saved, with what it showed if it never does. */
  async function waitForFailureShown(current: App, list: 'notes' | 'prompts') {
    let seen: unknown;
    return waitFor(
      async () => {
        const state = await windowState(current, list);
        seen = state;
        return state.notice !== null && state.unsaved.length > 0 ? state : undefined;
      },
      { description: 'the window to say the change is not saved', timeoutMs: 10_000 },
    ).catch((error: unknown) => {
      throw new Error(`${String(error)}; the window showed ${JSON.stringify(seen)}; the app wrote:\n${current.output().slice(-3000)}`);
    });
  }

  const waitForNoticeGone = (current: App, list: 'notes' | 'prompts') =>
    waitFor(
      async () => {
        const state = await windowState(current, list);
        return state.notice === null ? state : undefined;
      },
      { description: 'the notice to go once a save succeeded', timeoutMs: 10_000 },
    );

  // -- the cases ----------------------------------------------------------------

  const FAILED_NOTICE = "Couldn't save your latest changes. They stay in this window only until a save succeeds, so don't close SnipDock yet.";

  it('a full disk: a note from the dialog is said not saved in the window until space is freed and the next save stores everything', async (ctx) => {
    mountSmallFilesystem(ctx);
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    const windowId = await showView(app, 'notes');
    await addNoteThroughDialog(app, windowId, 'written while there was space');
    await waitFor(() => storedNotes().includes('written while there was space'), { description: 'the first note on disk', timeoutMs: 10_000 });

    const freeSpace = fillFilesystem();
    await addNoteThroughDialog(app, windowId, 'typed on a full disk');
    const failed = await waitForFailureShown(app, 'notes');
    expect(failed.notice).toBe(FAILED_NOTICE);
    expect(failed.unsaved).toEqual(['typed on a full disk']);
    expect(failed.rows).toContain('written while there was space');
    expect(storedNotes()).toEqual(['written while there was space']);

    freeSpace();
    await addNoteThroughDialog(app, windowId, 'written after space was freed');
    const saved = await waitForNoticeGone(app, 'notes');
    expect(saved.unsaved).toEqual([]);
    expect([...storedNotes()].sort()).toEqual(['typed on a full disk', 'written after space was freed', 'written while there was space']);
    expect(readdirSync(storeDir).filter((name) => OWN_TEMPORARY.test(name))).toEqual([]);
  });

  it('a full disk: a prompt changed in its editor is said not saved in the window until space is freed and the next save stores it', async (ctx) => {
    mountSmallFilesystem(ctx);
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    const windowId = await showView(app, 'prompts');
    await addPromptThroughEditor(app, windowId, 'Written with space', 'Make this formal.');
    await waitFor(() => storedPrompts().some((prompt) => prompt.description === 'Written with space'), {
      description: 'the prompt on disk',
      timeoutMs: 10_000,
    });

    const freeSpace = fillFilesystem();
    await editPromptThroughEditor(app, windowId, 'Written with space', 'Renamed on a full disk');
    const failed = await waitForFailureShown(app, 'prompts');
    expect(failed.notice).toBe(FAILED_NOTICE);
    // Only the prompt whose change did not reach the file: the built-ins were saved before.
    expect(failed.unsaved).toEqual(['Renamed on a full disk']);
    expect(failed.rows.length).toBeGreaterThan(1);
    expect(storedPrompts().map((prompt) => prompt.description)).toContain('Written with space');
    // The new prompt is listed after the built-ins: brought into view for the picture.
    await app.executeScript(`document.querySelector('#prompts-content .is-unsaved').scrollIntoView({ block: 'center' }); return null;`);
    await waitFor(
      () =>
        app!.executeScript<boolean>(
          `const box = document.querySelector('#prompts-content .is-unsaved').getBoundingClientRect(); return box.top >= 0 && box.bottom <= window.innerHeight;`,
        ),
      { description: 'the unsaved prompt in view', timeoutMs: 10_000 },
    );
    writeScreenshot('prompt-not-saved', await app.session.screenshot());

    freeSpace();
    await addPromptThroughEditor(app, windowId, 'Added after space was freed', 'Shorten this.');
    const saved = await waitForNoticeGone(app, 'prompts');
    expect(saved.unsaved).toEqual([]);
    const descriptions = storedPrompts().map((prompt) => prompt.description);
    expect(descriptions).toEqual(expect.arrayContaining(['Renamed on a full disk', 'Added after space was freed']));
    expect(descriptions).not.toContain('Written with space');
    expect(readdirSync(storeDir).filter((name) => OWN_TEMPORARY.test(name))).toEqual([]);
  });

  it('killed at a random moment of a burst of 30 saves: the file valid, every answered note there once and in order, no leftover after the next start', async () => {
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    await app.waitForStartupComplete();
    // Large notes, so that a save takes long enough for the kill to land inside one.
    const padding = 'x'.repeat(200_000);
    const notes = Array.from({ length: 30 }, (_, i) => ({
      id: `00000000-0000-4000-8000-${String(i + 1).padStart(12, '0')}`,
      timestamp: 1_700_000_000_000 + i,
      content: `burst note ${i} ${padding}`,
      contentType: 'text',
      sortOrder: i,
    }));
    const killAfter = 1 + Math.floor(Math.random() * 28);
    // The burst runs in the page, as the client saves notes: the whole value, then the file.
    await app.executeScript(
      `const [notes, key] = arguments;
       const invoke = window.__SNIPDOCK_INTERNALS__.invoke;
       window.__burstAnswered = 0;
       (async () => {
         for (let n = 1; n <= notes.length; n++) {
           const value = JSON.stringify({ state: { notes: notes.slice(0, n), pendingDeletedNoteIntents: [], pendingUpsertNoteIntents: [] }, version: 0 });
           await invoke('plugin:store|set', { path: '${STORE_NAME}', key, value });
           await invoke('plugin:store|save', { path: '${STORE_NAME}' });
           window.__burstAnswered = n;
         }
       })();
       return null;`,
      [notes, notesKey],
    );
    const answered = await waitFor(
      async () => {
        const n = await app!.executeScript<number>('return window.__burstAnswered;');
        return n >= killAfter ? n : undefined;
      },
      { description: `${killAfter} saves answered`, timeoutMs: 60_000 },
    );
    expect(app.signal('SIGKILL')).toBe(true);
    await app.waitForExit();
    await harness.closeApp(app);
    app = undefined;

    const burst = (contents: string[]) => contents.filter((content) => content.startsWith('burst note '));
    const onDisk = burst(storedNotes());
    // Every answered save is there, and what was saved after the last look: a prefix of the burst, in order.
    expect(onDisk.length).toBeGreaterThanOrEqual(answered);
    expect(onDisk).toEqual(notes.slice(0, onDisk.length).map((note) => note.content));

    // What a save killed half way leaves, whether or not this kill did, and a file that is not the store's own.
    writeFileSync(join(storeDir, `${STORE_NAME}.tmp-999999-0`), readFileSync(storeFile));
    writeFileSync(join(storeDir, `${STORE_NAME}.tmp-notes-backup`), 'mine');

    app = await harness.launchAppAndWait();
    await app.waitForClient();
    const leftovers = readdirSync(storeDir).filter((name) => name.startsWith(`${STORE_NAME}.tmp-`));
    expect(leftovers).toEqual([`${STORE_NAME}.tmp-notes-backup`]);
    expect(burst(storedNotes())).toEqual(onDisk);
  });

  it('a 200 MB store cut off in a note: the start-up alert, short and naming the file and key, no note text anywhere, the file untouched', async () => {
    mkdirSync(storeDir, { recursive: true, mode: 0o700 });
    const size = writeCutOffStore(storeFile, 200 * 1024 * 1024, notesKey);
    const digest = sha256(storeFile);

    app = await harness.launchAppAndWait();
    const message = await waitForErrorAlert(app, 'Application Error', 60_000);
    expect(message.length).toBeLessThan(400);
    expect(message).toContain(storeFile);
    expect(message).toContain(`key "${notesKey}"`);
    expect(message).toContain(`at byte ${size} of ${size}`);
    expect(message).not.toContain(SECRET);

    const logs = app.readLogs() + app.output();
    expect(logs).not.toContain(SECRET);
    const longest = Math.max(...logs.split('\n').map((line) => line.length));
    expect(longest).toBeLessThan(2_000);
    expect(sha256(storeFile)).toBe(digest);
  });
});

/** Left for a person to look at, beside the gallery's screens. */
function writeScreenshot(name: string, png: Buffer): void {
  const dir = join(process.env.SNIPDOCK_E2E_ARTIFACTS ?? join(new URL('../..', import.meta.url).pathname, 'test-artifacts'), 'storage-faults');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${name}.png`), png);
}

function sha256(file: string): string {
  return createHash('sha256').update(readFileSync(file)).digest('hex');
}
