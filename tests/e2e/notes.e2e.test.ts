// The notes view of the real app, driven with real keys and a real pointer:
// a note typed in the note dialog, the clipboard saved from the quick add
// dock (and refused a second time), edit and delete through their dialogs, a
// store write that fails and the dock's retry once writes work again, a
// selection captured with "alt+s" in another application (with the tray's
// capture mark), a note's copy and paste into that application, and a
// copied image saved from the dock at its full size, not as its thumbnail.

import { existsSync, mkdirSync, readFileSync, renameSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, PasteTarget, TrayHost, waitFor, type App, type TrayItemAddress } from './harness/index.js';
import { clientBuildSettings } from './harness/page-modules.js';
import { clickUncovered } from './harness/pointer.js';
import { drawPng, pngSize } from './harness/png.js';

const WINDOW_NAME = '^SnipDock$';
const CAPTURE_MARK = '\u2713';
const RETRY_LABEL = 'Retry saving this note';
const SAVE_FAILED = "Couldn't save this note. Try again before closing SnipDock.";

interface Dock {
  readonly hidden: boolean;
  readonly preview: string;
  readonly label: string;
  readonly status: string;
  readonly statusHidden: boolean;
  readonly busy: boolean;
}

describe('notes in the real app', () => {
  let harness: Harness;
  let app: App;
  let tray: TrayHost;
  let trayItem: TrayItemAddress;
  let target: PasteTarget;
  let windowId: number;
  let storeDir: string;
  let storeFile: string;
  let notesKey: string;

  beforeAll(async () => {
    notesKey = clientBuildSettings().developmentBuild ? 'dev-scratchpad-store' : 'scratchpad-store';
    harness = await Harness.start();
    storeDir = join(harness.dirs.data, 'dev.snipdock.app');
    storeFile = join(storeDir, 'app-store.json');
    tray = await TrayHost.start(harness.env, harness.dirs.logs);
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    trayItem = await tray.waitForItem();
    target = await PasteTarget.start(harness.env, harness.dirs.logs, 'Notes Target');
    await app.waitForOutput(/\[SHORTCUT\] === GLOBAL SHORTCUTS REGISTRATION COMPLETED ===/, 15_000);
    await showMain();
    // The app opens in the prompts view; Ctrl+Tab goes to the notes.
    await keys('ctrl+Tab');
    await waitFor(() => app.executeScript<boolean>(`return document.getElementById('app')?.dataset.view === 'notes';`), {
      description: 'the notes view',
      timeoutMs: 10_000,
    });
  });

  afterAll(async () => {
    restoreStoreFile();
    await target?.stop();
    await tray?.stop();
    await harness?.teardown();
  });

  // -- what the user sees, and what is stored ----------------------------------

  /** The note texts as the store file holds them. */
  function storedNotes(): string[] {
    if (!existsSync(storeFile) || !readFileSync(storeFile, 'utf8').trim()) return [];
    const value = (JSON.parse(readFileSync(storeFile, 'utf8')) as Record<string, unknown>)[notesKey];
    if (typeof value !== 'string') return [];
    return (JSON.parse(value) as { state: { notes: Array<{ content: string }> } }).state.notes.map((note) => note.content);
  }

  const rows = () =>
    app.executeScript<Array<{ id: string; text: string }>>(
      `return [...document.querySelectorAll('#notes-content .entries-list > .note-entry')]
         .map((row) => ({ id: row.id, text: row.querySelector('.entry-body')?.textContent ?? '' }));`,
    );
  const rowTexts = async () => (await rows()).map((row) => row.text);
  const rowOf = async (text: string) => {
    const row = (await rows()).find((entry) => entry.text === text);
    if (row === undefined) throw new Error(`no row reads ${JSON.stringify(text)}`);
    return `#${row.id}`;
  };

  const dock = () =>
    app.executeScript<Dock>(
      `const el = (id) => document.getElementById(id);
       return {
         hidden: el('quick-add-container').hidden,
         preview: el('quick-add-preview-content').textContent.trim(),
         label: el('quick-add-submit-label').textContent,
         status: el('quick-add-status').textContent,
         statusHidden: el('quick-add-status').hidden,
         busy: el('quick-add-submit').classList.contains('loading'),
       };`,
    );

  const dialogOpen = (id: string) => app.executeScript<boolean>('return document.getElementById(arguments[0])?.open === true;', [id]);

  // -- real input ---------------------------------------------------------------

  /** Shown as a user shows it: the global shortcut (it toggles, so only while hidden). */
  async function showMain(): Promise<void> {
    await harness.xdotool('key', '--clearmodifiers', 'alt+v');
    await findMain();
  }

  async function findMain(): Promise<void> {
    windowId = await waitFor(
      async () => {
        const ids = await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true });
        return ids.length === 1 ? ids[0] : undefined;
      },
      { description: 'the main window shown', timeoutMs: 15_000 },
    );
  }

  async function keys(...names: string[]): Promise<void> {
    await harness.xdotool('windowactivate', '--sync', String(windowId));
    for (const name of names) await harness.xdotool('key', '--clearmodifiers', name);
  }

  /**
   * Types into the note dialog's field and waits until it reads `text`, as a
   * user sees the text before clicking: the engine hands typed keys to the
   * page one at a time and a click can overtake the last of them.
   */
  async function typeNote(text: string): Promise<void> {
    await harness.xdotool('windowactivate', '--sync', String(windowId));
    await harness.xdotool('type', '--delay', '5', text);
    await waitFor(() => app.executeScript<boolean>(`return document.getElementById('note-content').value === arguments[0];`, [text]), {
      description: `the note field to read "${text}"`,
      timeoutMs: 10_000,
    });
  }

  const clickOn = (selector: string, button = '1') => clickUncovered(harness, app, windowId, selector, button);

  /** Answers the app's yes/no question with this title. */
  async function answerQuestion(title: string, yes: boolean): Promise<void> {
    const main = new Set(await harness.tools.searchWindows(WINDOW_NAME));
    const question = await waitFor(
      async () => (await harness.tools.searchWindows(`^${title}$`, { onlyVisible: true })).filter((id) => !main.has(id)).at(-1),
      { description: `the question "${title}"`, timeoutMs: 10_000 },
    );
    await harness.xdotool('windowactivate', '--sync', String(question));
    await harness.xdotool('key', '--clearmodifiers', yes ? 'alt+y' : 'alt+n');
    await waitFor(async () => (await harness.tools.searchWindows(`^${title}$`, { onlyVisible: true })).length === 0, {
      description: `the question "${title}" to be answered`,
      timeoutMs: 10_000,
    });
  }

  async function openActionsOf(text: string): Promise<void> {
    await clickOn(await rowOf(text), '3');
    await waitFor(() => dialogOpen('entry-actions-modal'), { description: `the actions dialog of "${text}"`, timeoutMs: 10_000 });
  }

  async function ownClipboard(text: string): Promise<void> {
    await harness.tools.own(text);
    // The dock draws its preview in every face, hidden included.
    await waitFor(async () => (await dock()).preview === text, {
      description: `the clipboard "${text}" to reach the page`,
      timeoutMs: 10_000,
    });
  }

  // -- a store write that fails -------------------------------------------------

  const parkedFile = () => join(storeDir, 'app-store.parked');

  /**
   * A directory takes the store file's name: the save's final rename onto it
   * fails even for root, which read-only permissions would not stop.
   */
  function breakStoreFile(): void {
    renameSync(storeFile, parkedFile());
    mkdirSync(join(storeFile, 'blocker'), { recursive: true });
  }

  function restoreStoreFile(): void {
    if (!existsSync(parkedFile())) return;
    rmSync(storeFile, { recursive: true, force: true });
    renameSync(parkedFile(), storeFile);
  }

  // -- the cases ------------------------------------------------------------------

  it('a note typed in the note dialog is listed and stored', async () => {
    await clickOn('#notes-content .add-note-btn');
    await waitFor(() => dialogOpen('note-modal'), { description: 'the note dialog', timeoutMs: 10_000 });
    expect(await app.executeScript<string>(`return document.getElementById('note-modal-title').textContent;`)).toBe('Add note');
    await typeNote('  typed in the dialog  ');
    await clickOn('#note-submit-btn');
    await waitFor(async () => !(await dialogOpen('note-modal')), { description: 'the note dialog to close', timeoutMs: 10_000 });
    // The first note of an empty list; the surrounding blanks are not kept.
    await waitFor(
      async () => {
        const texts = await rowTexts();
        if (texts[0] !== 'typed in the dialog') throw new Error(`the rows read ${JSON.stringify(texts)}`);
        return true;
      },
      { description: 'the typed note listed first', timeoutMs: 10_000 },
    );
    await waitFor(() => storedNotes().includes('typed in the dialog'), { description: 'the typed note in app-store.json', timeoutMs: 10_000 });
  });

  it('the dock saves the clipboard as a note, and hides for a clipboard already kept', async () => {
    await ownClipboard('kept from the clipboard');
    expect(await dock()).toMatchObject({ hidden: false, preview: 'kept from the clipboard', label: 'Save the current clipboard to Quick Notes', statusHidden: true });
    await clickOn('#quick-add-submit');
    await waitFor(() => storedNotes().includes('kept from the clipboard'), { description: 'the clipboard note in app-store.json', timeoutMs: 10_000 });
    expect(await rowTexts()).toContain('kept from the clipboard');
    await waitFor(async () => (await dock()).hidden, { description: 'the dock to hide once the clipboard is kept', timeoutMs: 10_000 });

    // The same text copied again by another application is still a kept note: nothing to add.
    await harness.tools.own('something else');
    await waitFor(async () => !(await dock()).hidden, { description: 'the dock for a new clipboard', timeoutMs: 10_000 });
    await ownClipboard('kept from the clipboard');
    await waitFor(async () => (await dock()).hidden, { description: 'the dock to hide for the kept text', timeoutMs: 10_000 });
    const submitted = await app.executeScript<boolean>(`return document.getElementById('quick-add-submit').disabled;`);
    expect(submitted).toBe(true);
    expect(storedNotes().filter((text) => text === 'kept from the clipboard')).toHaveLength(1);
    expect((await rowTexts()).filter((text) => text === 'kept from the clipboard')).toHaveLength(1);
  });

  it('edits a note in the note dialog', async () => {
    await openActionsOf('typed in the dialog');
    await clickOn('#entry-actions-modal-content [data-action="edit-note"]');
    await waitFor(() => dialogOpen('note-modal'), { description: 'the note dialog in edit mode', timeoutMs: 10_000 });
    expect(
      await app.executeScript<{ mode: string; value: string }>(
        `return { mode: document.getElementById('note-modal').dataset.mode, value: document.getElementById('note-content').value };`,
      ),
    ).toEqual({ mode: 'edit', value: 'typed in the dialog' });
    await keys('ctrl+a');
    await typeNote('edited in the dialog');
    await clickOn('#note-submit-btn');
    await waitFor(async () => (await rowTexts()).includes('edited in the dialog'), { description: 'the edited row', timeoutMs: 10_000 });
    await waitFor(() => storedNotes().includes('edited in the dialog') && !storedNotes().includes('typed in the dialog'), {
      description: 'the edited note in app-store.json',
      timeoutMs: 10_000,
    });
    expect(await app.executeScript<string>(`return document.getElementById('note-modal').dataset.mode;`)).toBe('add');
  });

  it('deletes a note after its question is answered yes, and keeps it on no', async () => {
    for (const yes of [false, true]) {
      await openActionsOf('kept from the clipboard');
      await clickOn('#entry-actions-modal-content [data-action="delete-note"]');
      await answerQuestion('Delete note', yes);
      if (yes) {
        await waitFor(async () => !(await rowTexts()).includes('kept from the clipboard'), { description: 'the deleted row to go', timeoutMs: 10_000 });
        await waitFor(() => !storedNotes().includes('kept from the clipboard'), { description: 'the note to leave app-store.json', timeoutMs: 10_000 });
      } else {
        expect(await rowTexts()).toContain('kept from the clipboard');
        expect(storedNotes()).toContain('kept from the clipboard');
        await keys('Escape');
        await waitFor(async () => !(await dialogOpen('entry-actions-modal')), { description: 'the actions dialog to close', timeoutMs: 10_000 });
      }
    }
  });

  it('a failed store write turns the dock into a retry, which saves once writes work again', async () => {
    await ownClipboard('saved on the second try');
    await waitFor(async () => !(await dock()).hidden, { description: 'the dock offering the clipboard', timeoutMs: 10_000 });
    breakStoreFile();
    try {
      await clickOn('#quick-add-submit');
      const failed = await waitFor(async () => ((await dock()).statusHidden ? undefined : dock()), {
        description: 'the dock in its retry face',
        timeoutMs: 15_000,
      });
      expect(failed).toMatchObject({ hidden: false, preview: 'saved on the second try', label: RETRY_LABEL, status: SAVE_FAILED });
      expect(app.output()).toMatch(/\[STORE\] plugin:store\|save failed: .*Is a directory/);
    } finally {
      restoreStoreFile();
    }
    expect(storedNotes()).not.toContain('saved on the second try');
    await clickOn('#quick-add-submit');
    await waitFor(() => storedNotes().includes('saved on the second try'), { description: 'the retried note in app-store.json', timeoutMs: 15_000 });
    await waitFor(async () => (await dock()).hidden && (await dock()).statusHidden && !(await dock()).busy, {
      description: 'the dock to leave its retry face',
      timeoutMs: 10_000,
    });
  });

  it('a selection captured with alt+s in another application becomes a note with exactly its text, and the tray shows the mark', async () => {
    const text = ' Captured  from "the target":\tünïcödé ';
    await harness.tools.own(text);
    await harness.xdotool('windowactivate', '--sync', String(target.window));
    await waitFor(async () => (await harness.tools.activeWindow()) === target.window, { description: 'the target to be active', timeoutMs: 10_000 });
    await harness.xdotool('key', '--clearmodifiers', 'ctrl+a', 'ctrl+v');
    await target.waitForText(text);
    await harness.tools.own('what the clipboard held before');
    await harness.xdotool('key', '--clearmodifiers', 'ctrl+a');
    const marked = watchTrayTitle();
    marked.catch(() => undefined);
    await harness.xdotool('key', 'alt+s');
    await waitFor(() => storedNotes().includes(text), { description: 'the captured note in app-store.json', timeoutMs: 15_000 });
    expect(await rowTexts()).toContain(text.slice(0, 200));
    expect(await marked).toContain(CAPTURE_MARK);
  });

  /** Polls the tray title until it carries the mark; the mark is taken away again after a moment. */
  function watchTrayTitle(): Promise<string> {
    return waitFor(async () => {
      const title = (await tray.item(trayItem)).title;
      return title.includes(CAPTURE_MARK) ? title : undefined;
    }, { description: 'the capture mark in the tray title', timeoutMs: 15_000, intervalMs: 20 });
  }

  it("a note's copy and paste puts its text into the application that had the focus", async () => {
    await harness.xdotool('windowactivate', '--sync', String(target.window));
    await waitFor(async () => (await harness.tools.activeWindow()) === target.window, { description: 'the target to be active', timeoutMs: 10_000 });
    await harness.xdotool('key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
    await target.waitForText('');
    expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    await findMain();
    await waitFor(async () => (await harness.tools.activeWindow()) === windowId, { description: 'the main window focused', timeoutMs: 10_000 });
    await clickOn(await rowOf('edited in the dialog'));
    await target.waitForText('edited in the dialog');
    expect(await harness.tools.readText()).toBe('edited in the dialog');
    await waitFor(async () => (await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true })).length === 0, {
      description: 'the main window to hide for the paste',
      timeoutMs: 10_000,
    });
  });

  it('the dock saves a copied image as a note that keeps the image at full size, copied back as it was', async () => {
    // The page holds only the thumbnail (240x150 here); the note must read the image itself.
    const png = drawPng(560, 350, ['gradient:#2040c0-#f0a020']);
    await harness.tools.own(png, { target: 'image/png' });
    expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    await findMain();
    await waitFor(() => app.executeScript<boolean>("return document.getElementById('quick-add-preview').classList.contains('is-image') && !document.getElementById('quick-add-container').hidden;"), {
      description: 'the copied image in the dock',
      timeoutMs: 15_000,
    });
    const imageRows = () => app.executeScript<number>("return document.querySelectorAll('#notes-content .note-entry.image-entry').length;");
    expect(await imageRows()).toBe(0);
    await clickOn('#quick-add-submit');
    await waitFor(async () => (await imageRows()) === 1, { description: 'the image note in the list', timeoutMs: 15_000 });
    // Something else on the clipboard, so that what comes back can only be the note's.
    await ownClipboard('copied over the image');
    await clickOn('#notes-content .note-entry.image-entry', '3');
    await waitFor(() => dialogOpen('entry-actions-modal'), { description: 'the actions dialog of the image note', timeoutMs: 10_000 });
    await clickOn('#entry-actions-modal-content [data-action="copy-to-clipboard-only"]');
    await waitFor(async () => (await harness.tools.targets('clipboard', 2_000).catch((): string[] => [])).includes('image/png'), {
      description: 'the image note on the clipboard',
      timeoutMs: 15_000,
    });
    const copied = await harness.tools.readSelection('clipboard', 'image/png');
    expect(pngSize(`data:image/png;base64,${copied.toString('base64')}`)).toEqual({ width: 560, height: 350 });
  });
});
