// Keyboard and pointer input of the notes list in the real app, with real
// keys and a real pointer (xdotool) on the window shown by the shortcut:
// arrows and Tab move the focus between the search input and the rows (also
// Shift+Tab, which WebKitGTK sends as an unnamed key), Ctrl+click
// selects, Delete on two selected rows asks and "no" keeps both; dragging a
// row stores the new order in app-store.json once, a drag back to where it
// began stores nothing, two selected rows move as a block; a character typed
// on a focused row opens the search with it, Enter there runs the first
// result and closes the search, Escape closes it and gives the list back;
// Enter on a row copies its note and Shift+Enter opens its actions dialog,
// whose buttons Home, End and the arrows move over; Tab and Shift+Tab stay
// inside that dialog, the note dialog and the account dialog; Ctrl+Shift+Tab
// switches lists; the help button lists the shortcuts the app binds.

import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, waitFor, type App } from './harness/index.js';
import { clientBuildSettings } from './harness/page-modules.js';
import { clickUncovered, POINTER_PRESS_DEADLINE_MS } from './harness/pointer.js';

const WINDOW_NAME = '^SnipDock$';
const NOTES = ['first', 'second', 'third', 'fourth', 'fifth'];
const noteId = (i: number) => `00000000-0000-4000-8000-${String(i + 1).padStart(12, '0')}`;
const rowId = (i: number) => `note-${noteId(i)}`;

interface Box {
  readonly x: number;
  readonly y: number;
  readonly height: number;
}

describe('list input in the real app', () => {
  let harness: Harness;
  let app: App;
  let windowId: number;
  let storeFile: string;
  let notesKey: string;

  /** The notes as the store file holds them, in display order, by content. */
  function storedOrder(): string[] {
    const file = JSON.parse(readFileSync(storeFile, 'utf8')) as Record<string, string>;
    const notes = (JSON.parse(file[notesKey]!) as { state: { notes: Array<{ content: string; sortOrder: number }> } }).state.notes;
    return [...notes].sort((a, b) => a.sortOrder - b.sortOrder).map((note) => note.content);
  }

  function seed(order: readonly string[]): void {
    const notes = order.map((content) => {
      const i = NOTES.indexOf(content);
      return { id: noteId(i), timestamp: 1_700_000_000_000 + i, content, contentType: 'text', sortOrder: order.indexOf(content) + 1 };
    });
    const value = { state: { notes, pendingUpsertNoteIntents: [], pendingDeletedNoteIntents: [] }, version: 0 };
    // A click or Enter on a row copies its note; with hiding after a copy off
    // the window stays up and nothing is pasted, so the focus cases keep it.
    const settings = { state: { hideOnSelect: false }, version: 0 };
    const settingsKey = notesKey.replace('scratchpad-store', 'settings-store');
    writeFileSync(storeFile, JSON.stringify({ [notesKey]: JSON.stringify(value), [settingsKey]: JSON.stringify(settings) }), { mode: 0o600 });
  }

  beforeAll(async () => {
    notesKey = clientBuildSettings().developmentBuild ? 'dev-scratchpad-store' : 'scratchpad-store';
    harness = await Harness.start();
    const dir = join(harness.dirs.data, 'dev.snipdock.app');
    mkdirSync(dir, { recursive: true, mode: 0o700 });
    storeFile = join(dir, 'app-store.json');
    seed(NOTES);
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    // Shown as a user shows it: the global shortcut.
    await app.waitForOutput(/\[SHORTCUT\] === GLOBAL SHORTCUTS REGISTRATION COMPLETED ===/, 15_000);
    await harness.xdotool('key', '--clearmodifiers', 'alt+v');
    windowId = await harness.tools.waitForShownWindow(WINDOW_NAME, 'the main window shown by alt+v', 15_000);
    // The app opens in the prompts view; Ctrl+Tab goes to the notes.
    await keys('ctrl+Tab');
    await waitFor(async () => (await rowIds()).length === NOTES.length, { description: 'the notes view with its five rows', timeoutMs: 10_000 });
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  async function keys(...names: string[]): Promise<void> {
    await harness.xdotool('windowactivate', '--sync', String(windowId));
    for (const name of names) await harness.xdotool('key', '--clearmodifiers', name);
  }

  const rowIds = () =>
    app.executeScript<string[]>(
      `if (document.getElementById('app')?.dataset.view !== 'notes') return [];
       return [...document.querySelectorAll('#notes-content .entries-list > .note-entry')].map((row) => row.id);`,
    );
  const rowTexts = () =>
    app.executeScript<string[]>(`return [...document.querySelectorAll('#notes-content .entries-list > .note-entry')].map((row) => row.textContent.trim());`);
  const active = () => app.executeScript<string>('return document.activeElement?.id || document.activeElement?.tagName || "none";');
  const selected = () => app.executeScript<string[]>(`return [...document.querySelectorAll('#notes-content .note-entry.is-selected')].map((row) => row.id);`);
  const searchState = () =>
    app.executeScript<{ value: string | null; focused: boolean }>(
      `const input = document.querySelector('#notes-content input[data-inline-search-input="true"]');
       return { value: input ? input.value : null, focused: input !== null && document.activeElement === input };`,
    );

  /** The dock covers the bottom of the list: a point there would reach the dock, not the row. */
  async function expectOnTop(selector: string, box: Box): Promise<void> {
    const hit = await app.executeScript<boolean>(
      'return document.elementFromPoint(arguments[1], arguments[2])?.closest(arguments[0]) != null;',
      [selector, box.x, box.y],
    );
    if (!hit) throw new Error(`${selector} is covered at (${box.x}, ${box.y}): pick a row on screen`);
  }

  async function boxOf(selector: string): Promise<Box> {
    return app.executeScript<Box>(
      `const rect = document.querySelector(arguments[0]).getBoundingClientRect();
       return { x: Math.round(rect.left + rect.width / 2), y: Math.round(rect.top + rect.height / 2), height: Math.round(rect.height) };`,
      [selector],
    );
  }

  async function clickOn(selector: string, modifier?: string): Promise<void> {
    const box = await boxOf(selector);
    await expectOnTop(selector, box);
    await harness.xdotool('windowactivate', '--sync', String(windowId));
    await harness.xdotool('mousemove', '--window', String(windowId), String(box.x), String(box.y));
    if (modifier) await harness.xdotool('keydown', modifier);
    await harness.xdotool('click', '1');
    if (modifier) await harness.xdotool('keyup', modifier);
  }

  /**
   * Presses on one row, moves in steps through the given heights, releases;
   * answers once the drag has ended in the page. A stop with `index` waits
   * there until the dragged row stands at that place in its list.
   */
  async function drag(fromSelector: string, path: (box: Box) => Array<{ y: number; index?: number }>): Promise<void> {
    // A press on a row that is still sliding into place is not taken as a drag start.
    await waitFor(() => app.executeScript<boolean>("return [...document.querySelectorAll('#notes-content .note-entry')].every((row) => !row.animated);"), {
      description: 'the rows to stand still',
      timeoutMs: 5_000,
    });
    const centre = await boxOf(fromSelector);
    // Pressed in its upper part: the pointer stays clear of the band above the
    // dock where a drag scrolls the list.
    const from = { ...centre, y: centre.y - Math.round(centre.height / 3) };
    await expectOnTop(fromSelector, from);
    const w = String(windowId);
    await harness.xdotool('windowactivate', '--sync', w);
    await harness.xdotool('mousemove', '--window', w, String(from.x), String(from.y));
    await harness.xdotool('mousedown', '1');
    try {
      await dragAlong(fromSelector, from, path(from), w);
    } finally {
      await harness.xdotool('mouseup', '1');
    }
    await waitFor(() => app.executeScript<boolean>('return document.querySelector(".sortable-fallback, .sortable-chosen") === null;'), {
      description: 'the drag to end in the page',
      timeoutMs: 5_000,
    });
    await app.executeScript('window.__dragEndedAt = performance.now(); return null;');
  }

  async function dragAlong(fromSelector: string, from: Box, stops: Array<{ y: number; index?: number }>, w: string): Promise<void> {
    const steps = 8;
    let y0 = from.y;
    for (const stop of stops) {
      for (let step = 1; step <= steps; step++) {
        const y = Math.round(y0 + ((stop.y - y0) * step) / steps);
        await harness.xdotool('mousemove', '--window', w, String(from.x), String(y));
      }
      y0 = stop.y;
      if (stop.index === undefined) continue;
      // Rows that are still animating take no drop position; the pointer keeps
      // moving by a pixel, as a hand does, until the row stands there.
      let nudge = 0;
      await waitFor(
        async () => {
          nudge = 1 - nudge;
          await harness.xdotool('mousemove', '--window', w, String(from.x), String(stop.y + nudge));
          return app.executeScript<boolean>(
            `const row = document.querySelector(arguments[0]);
             return row !== null && [...row.parentElement.children].filter((c) => c.classList.contains('note-entry')).indexOf(row) === arguments[1];`,
            [fromSelector, stop.index],
          );
        },
        { description: `the dragged row at place ${stop.index}`, timeoutMs: 5_000 },
      ).catch(async (error: Error) => {
        // Where every row stood, to tell a missed swap from a scrolled list.
        const rows = await app.executeScript<string[]>(
          `const row = document.querySelector(arguments[0]);
           return [...row.parentElement.children].map((c) => c.id + ' ' + Math.round(c.getBoundingClientRect().top) + '..' + Math.round(c.getBoundingClientRect().bottom));`,
          [fromSelector],
        );
        throw new Error(`${error.message}; pointer at y ${stop.y}; rows: ${rows.join(', ')}`);
      });
    }
    await waitFor(() => app.executeScript<boolean>('return document.querySelector(".sortable-fallback") !== null;'), {
      description: 'the drag to start in the page',
      timeoutMs: 5_000,
    });
  }

  /** Clicks right behind a drag are dropped by design (the drop's own click); the next ones count. */
  async function pastDragClickGuard(): Promise<void> {
    await waitFor(() => app.executeScript<boolean>('return window.__dragEndedAt === undefined || performance.now() - window.__dragEndedAt > 300;'), {
      description: 'the click guard after the last drag to pass',
      timeoutMs: 5_000,
    });
  }

  /**
   * A height inside the first row on screen but below the band at the top of
   * the scroll area where a drag scrolls the list (64 px).
   */
  async function firstRowDropY(selector: string): Promise<number> {
    const top = await boxOf(selector);
    const scrollTop = await app.executeScript<number>("return document.querySelector('.app-scroll').getBoundingClientRect().top;");
    return Math.min(Math.max(top.y, Math.ceil(scrollTop) + 64 + 4), top.y + Math.floor(top.height / 2) - 4);
  }

  const setItemLines = () => app.output().split('\n').filter((line) => line.includes(`[STORAGE] setItem(${notesKey})`)).length;

  it('arrows and Tab move between the search input and the rows, and stop at the first row', async () => {
    // Each Tab press once it has been handled: whether the list routing took it.
    await app.executeScript(`
      window.__tabPresses = [];
      window.addEventListener('keydown', (event) => {
        if (event.keyCode === 9) setTimeout(() => window.__tabPresses.push({ shift: event.shiftKey, taken: event.defaultPrevented }), 0);
      }, true);
      return null;`);
    await clickOn('#notes-content input[data-inline-search-input="true"]');
    await waitFor(async () => (await searchState()).focused, { description: 'the search input focused by the click', timeoutMs: POINTER_PRESS_DEADLINE_MS });
    const ids = await rowIds();
    const steps: Array<[string, string]> = [
      ['Down', ids[0]!],
      ['Down', ids[1]!],
      ['Tab', ids[2]!],
      ['shift+Tab', ids[1]!],
      ['Up', ids[0]!],
      // At the first row ArrowUp is left alone: the focus stays.
      ['Up', ids[0]!],
    ];
    for (const [key, expected] of steps) {
      await keys(key);
      await waitFor(async () => (await active()) === expected, { description: `${key} to focus ${expected}`, timeoutMs: 5_000 });
    }
    // Here the engine's own Shift+Tab would reach the same row; the routing
    // must take it all the same, as it must where the rows are not all mounted.
    expect(await app.executeScript('return window.__tabPresses;')).toEqual([
      { shift: false, taken: true },
      { shift: true, taken: true },
    ]);
  });

  it('Delete on two selected rows asks, and "no" keeps both', async () => {
    const ids = await rowIds();
    await clickOn(`#${ids[0]}`, 'ctrl');
    await waitFor(async () => (await selected()).length === 1, { description: 'one row selected', timeoutMs: 5_000 });
    await clickOn(`#${ids[2]}`, 'ctrl');
    await waitFor(async () => (await selected()).length === 2, { description: 'two rows selected', timeoutMs: 5_000 });
    expect(await selected()).toEqual([ids[0], ids[2]]);
    const main = new Set(await harness.tools.searchWindows(WINDOW_NAME));
    await keys('Delete');
    const question = await waitFor(
      async () => {
        const all = await harness.tools.searchWindows('Delete 2 notes', { onlyVisible: true });
        return all.filter((id) => !main.has(id)).at(-1);
      },
      { description: 'the question "Delete 2 notes"', timeoutMs: 10_000 },
    );
    await harness.xdotool('windowactivate', '--sync', String(question));
    await harness.xdotool('key', '--clearmodifiers', 'alt+n');
    await waitFor(async () => (await harness.tools.searchWindows('Delete 2 notes', { onlyVisible: true })).length === 0, {
      description: 'the question to be answered',
      timeoutMs: 10_000,
    });
    expect(await rowIds()).toEqual(ids);
    expect(await selected()).toEqual([ids[0], ids[2]]);
    expect(storedOrder()).toEqual(NOTES);
    // Escape with the focus on a row empties the selection.
    await keys('Escape');
    await waitFor(async () => (await selected()).length === 0, { description: 'Escape to empty the selection', timeoutMs: 5_000 });
  });

  it('a drag that ends where it began stores nothing; the third row dragged to the top stores 3,1,2,4,5 once', async () => {
    const before = setItemLines();
    // Up over the second row and back where it began, in one drag.
    await drag(`#${rowId(2)}`, (box) => [
      { y: box.y - box.height - 8, index: 1 },
      { y: box.y, index: 2 },
    ]);
    expect(await rowIds()).toEqual(NOTES.map((_, i) => rowId(i)));

    const dropY = await firstRowDropY(`#${rowId(0)}`);
    await drag(`#${rowId(2)}`, () => [{ y: dropY, index: 0 }]);
    const expected = ['third', 'first', 'second', 'fourth', 'fifth'];
    await waitFor(() => JSON.stringify(storedOrder()) === JSON.stringify(expected), { description: 'the order 3,1,2,4,5 in app-store.json', timeoutMs: 10_000 });
    await waitFor(async () => (await rowTexts()).join('|') === expected.join('|'), { description: 'the rows drawn in the new order', timeoutMs: 5_000 });
    // The drag that changed nothing wrote nothing; the one that did, once.
    await waitFor(() => setItemLines() > before, { description: 'the write of the reorder in the log', timeoutMs: 5_000 });
    expect(setItemLines() - before).toBe(1);
  });

  it('two selected rows dragged together move as a block', async () => {
    // The second and third rows on screen are selected; the third is dragged above the first.
    const onScreen = await rowIds();
    await pastDragClickGuard();
    await clickOn(`#${onScreen[1]}`, 'ctrl');
    await waitFor(async () => (await selected()).length === 1, { description: 'one row selected', timeoutMs: 5_000 });
    await clickOn(`#${onScreen[2]}`, 'ctrl');
    await waitFor(async () => (await selected()).length === 2, { description: 'two rows selected', timeoutMs: 5_000 });
    const dropY = await firstRowDropY(`#${onScreen[0]}`);
    await drag(`#${onScreen[2]}`, () => [{ y: dropY, index: 0 }]);
    const contentOf = (id: string) => NOTES[NOTES.findIndex((_, i) => rowId(i) === id)]!;
    const expected = [onScreen[1]!, onScreen[2]!, onScreen[0]!, ...onScreen.slice(3)].map(contentOf);
    await waitFor(() => JSON.stringify(storedOrder()) === JSON.stringify(expected), { description: `the block at the top in app-store.json: ${expected.join(',')}`, timeoutMs: 10_000 });
    await pastDragClickGuard();
    await keys('Escape');
    await waitFor(async () => (await selected()).length === 0, { description: 'the selection emptied', timeoutMs: 5_000 });
  });

  it('a character typed on a focused row opens the search with it; Escape closes it and gives the list back', async () => {
    const ids = await rowIds();
    await pastDragClickGuard();
    await clickOn(`#${ids[2]}`);
    await waitFor(async () => (await active()) === ids[2], { description: 'the row focused by the click', timeoutMs: 5_000 });
    await keys('f');
    await waitFor(async () => JSON.stringify(await searchState()) === JSON.stringify({ value: 'f', focused: true }), {
      description: 'the search opened with "f" and focused',
      timeoutMs: 5_000,
    });
    await waitFor(async () => (await rowTexts()).every((text) => text.includes('f')) && (await rowTexts()).length === 3, {
      description: 'the results for "f": first, fourth, fifth',
      timeoutMs: 5_000,
    });
    await keys('Escape');
    await waitFor(async () => (await searchState()).value === '', { description: 'Escape to empty the search', timeoutMs: 5_000 });
    await waitFor(async () => JSON.stringify(await rowIds()) === JSON.stringify(ids), { description: 'the whole list back in its order', timeoutMs: 5_000 });
  });

  it('Enter in the search input runs the first result and closes the search', async () => {
    await clickOn(`#${(await rowIds())[0]}`);
    await keys('s', 'e', 'c');
    await waitFor(async () => (await searchState()).value === 'sec', { description: 'the search for "sec"', timeoutMs: 5_000 });
    await waitFor(async () => JSON.stringify(await rowIds()) === JSON.stringify([rowId(1)]), { description: 'one result: second', timeoutMs: 5_000 });
    await keys('Return');
    await waitFor(async () => (await rowIds()).length === NOTES.length && (await searchState()).value === '', {
      description: 'the search closed and the list back',
      timeoutMs: 5_000,
    });
  });

  it('Enter on a focused row copies its note; Shift+Enter opens its actions dialog, where Home, End and the arrows move over the buttons', async () => {
    const ids = await rowIds();
    const contentOf = (id: string) => NOTES[NOTES.findIndex((_, i) => rowId(i) === id)]!;
    await pastDragClickGuard();
    await clickOn('#notes-content input[data-inline-search-input="true"]');
    await waitFor(async () => (await searchState()).focused, { description: 'the search input focused by the click', timeoutMs: 5_000 });
    await keys('Down', 'Down');
    await waitFor(async () => (await active()) === ids[1], { description: 'the second row focused', timeoutMs: 5_000 });
    await keys('Return');
    await waitFor(async () => (await harness.tools.readText()) === contentOf(ids[1]!), { description: `"${contentOf(ids[1]!)}" on the clipboard`, timeoutMs: 10_000 });

    await keys('shift+Return');
    const dialogState = () =>
      app.executeScript<{ open: boolean; buttons: string[]; focused: string | null; noteId: string | null }>(
        `const dialog = document.getElementById('entry-actions-modal');
         const buttons = [...dialog.querySelectorAll('button')].filter((b) => !b.disabled);
         return {
           open: dialog.open,
           buttons: buttons.map((b) => b.dataset.action ?? b.id),
           focused: buttons.includes(document.activeElement) ? (document.activeElement.dataset.action ?? document.activeElement.id) : null,
           noteId: buttons[0]?.dataset.noteId ?? null,
         };`,
      );
    const opened = await waitFor(async () => ((await dialogState()).open ? dialogState() : undefined), { description: 'the actions dialog of the row', timeoutMs: 5_000 });
    expect(`note-${opened.noteId}`).toBe(ids[1]);
    expect(opened.buttons.length).toBeGreaterThan(2);
    const first = opened.buttons[0]!;
    const last = opened.buttons.at(-1)!;
    const steps: Array<[string, string]> = [
      ['End', last],
      ['Home', first],
      ['Up', last],
      ['Down', first],
      ['Down', opened.buttons[1]!],
      // Tab past the last button would leave the page; it wraps instead, both ways.
      ['End', last],
      ['Tab', first],
      ['shift+Tab', last],
    ];
    for (const [key, expected] of steps) {
      await keys(key);
      await waitFor(async () => (await dialogState()).focused === expected, { description: `${key} to focus ${expected}`, timeoutMs: 5_000 });
    }
    await keys('Escape');
    await waitFor(async () => !(await dialogState()).open, { description: 'the dialog closed by Escape', timeoutMs: 5_000 });
  });

  it('the note dialog keeps Tab and Shift+Tab inside, so what is typed after a round still reaches its text', async () => {
    await pastDragClickGuard();
    await clickOn('#notes-content .add-note-btn');
    await waitFor(async () => (await active()) === 'note-content', { description: 'the note dialog open with its text focused', timeoutMs: POINTER_PRESS_DEADLINE_MS });
    await app.executeScript(`
      window.__noteTrail = [];
      document.addEventListener('focusin', (event) => window.__noteTrail?.push(event.target.id || event.target.tagName));
      return null;`);
    const trail = () => app.executeScript<string[]>('return window.__noteTrail.splice(0);');
    await keys('Tab', 'Tab', 'Tab');
    await waitFor(async () => (await active()) === 'note-content', { description: 'the focus round the dialog back on its text', timeoutMs: 5_000 });
    expect(await trail()).toEqual(['note-submit-btn', 'note-modal-close-btn', 'note-content']);
    await keys('shift+Tab', 'shift+Tab');
    await waitFor(async () => (await active()) === 'note-submit-btn', { description: 'Shift+Tab wrapped to the last control', timeoutMs: 5_000 });
    expect(await trail()).toEqual(['note-modal-close-btn', 'note-submit-btn']);
    await keys('shift+Tab', 'k');
    const field = () => app.executeScript<string>(`return document.getElementById('note-content').value;`);
    await waitFor(async () => (await field()) === 'k', { description: 'the typed "k" in the note text', timeoutMs: 5_000 });
    // Unchanged again, Escape closes without a question.
    await keys('BackSpace', 'Escape');
    await waitFor(() => app.executeScript<boolean>(`return !document.getElementById('note-modal').open;`), { description: 'the note dialog closed', timeoutMs: 5_000 });
    expect(await rowIds()).toHaveLength(NOTES.length);
  });

  it('the account dialog, opened from the settings, keeps Tab and Shift+Tab inside', async () => {
    await clickOn('#titlebar [data-view="settings"]');
    // The settings view is drawn on its visit: the button is there once it is.
    await clickUncovered(harness, app, windowId, '#cloud-sync-login-btn', '1', ' in the settings view');
    await waitFor(() => app.executeScript<boolean>(`return document.getElementById('account-modal').open && document.getElementById('account-modal').contains(document.activeElement);`), {
      description: 'the account dialog open with the focus inside',
      timeoutMs: 10_000,
    });
    const controls = await app.executeScript<string[]>(
      `return [...document.querySelectorAll('#account-modal button')].filter((b) => !b.disabled && b.getClientRects().length > 0).map((b) => b.id || b.dataset.authElement);`,
    );
    const focused = () => app.executeScript<string>(`return document.activeElement?.id || document.activeElement?.dataset.authElement || document.activeElement?.tagName;`);
    expect(controls.length).toBeGreaterThan(1);
    await waitFor(async () => (await focused()) === controls[0], { description: `the first control ${controls[0]} focused`, timeoutMs: 5_000 });
    // Once round and on past the last control, then back past the first.
    for (const expected of [...controls.slice(1), controls[0]!]) {
      await keys('Tab');
      await waitFor(async () => (await focused()) === expected, { description: `Tab to focus ${expected}`, timeoutMs: 5_000 });
    }
    await keys('shift+Tab');
    await waitFor(async () => (await focused()) === controls.at(-1), { description: `Shift+Tab to wrap to ${controls.at(-1)}`, timeoutMs: 5_000 });
    await keys('Escape');
    await waitFor(() => app.executeScript<boolean>(`return !document.getElementById('account-modal').open;`), { description: 'the account dialog closed', timeoutMs: 5_000 });
    await clickOn('#titlebar [data-view="notes"]');
    await waitFor(async () => (await rowIds()).length === NOTES.length, { description: 'the notes view back', timeoutMs: 5_000 });
  });

  it('Ctrl+Shift+Tab switches between the two lists, as Ctrl+Tab does', async () => {
    const view = () => app.executeScript<string | undefined>(`return document.getElementById('app')?.dataset.view;`);
    for (const expected of ['prompts', 'notes']) {
      await keys('ctrl+shift+Tab');
      await waitFor(async () => (await view()) === expected, { description: `Ctrl+Shift+Tab to show the ${expected} view`, timeoutMs: 5_000 });
    }
  });

  it('the help button, hovered, lists the shortcuts the app really binds', async () => {
    const box = await boxOf('#titlebar-help');
    await harness.xdotool('windowactivate', '--sync', String(windowId));
    await harness.xdotool('mousemove', '--window', String(windowId), String(box.x), String(box.y));
    const rows = await waitFor(
      () =>
        app.executeScript<string[] | undefined>(
          `const list = document.querySelector('.quick-help-shortcuts');
           if (!list) return undefined;
           return [...list.querySelectorAll('dt')].map((dt) => dt.textContent + ' = ' + dt.nextElementSibling.textContent);`,
        ),
      { description: 'the quick help on hover', timeoutMs: 5_000 },
    );
    expect(rows.slice(0, 2)).toEqual(['Open SnipDock = Alt+V', 'Save selected text = Alt+S']);
    expect(rows).toContain('Item actions = Shift+Enter');
  });
});
