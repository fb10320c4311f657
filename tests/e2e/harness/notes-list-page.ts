// A notes list of any length in the real app, driven with real keys and the
// real pointer: the store file seeded before launch, the window shown by the
// shortcut, and page-side recorders that note the first frame showing a
// condition and the longest stretch the page's event loop was held.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Harness } from './index.js';
import type { App } from './app.js';
import { clientBuildSettings } from './page-modules.js';
import { waitFor } from './wait.js';

export const MAIN_WINDOW = '^SnipDock$';
export const noteId = (i: number) => `00000000-0000-4000-8000-${String(i + 1).padStart(12, '0')}`;
export const noteRowId = (i: number) => `note-${noteId(i)}`;
export const noteText = (i: number) => `Note ${i}: a line or two of text kept for later, with a little more to make it typical.`;

export function notesStorageKey(): string {
  return clientBuildSettings().developmentBuild ? 'dev-scratchpad-store' : 'scratchpad-store';
}

/**
 * Writes `count` notes into the store file of the harness's data directory.
 * They are numbered from 1, as notes of an older version were: the first
 * reorder renumbers every one of them.
 */
export function seedNotes(harness: Harness, count: number): string {
  const dir = join(harness.dirs.data, 'dev.snipdock.app');
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const notes = Array.from({ length: count }, (_, i) => ({
    id: noteId(i),
    timestamp: 1_700_000_000_000 + i,
    content: noteText(i),
    contentType: 'text',
    metadata: {},
    sortOrder: i + 1,
  }));
  const key = notesStorageKey();
  const value = { state: { notes, pendingUpsertNoteIntents: [], pendingDeletedNoteIntents: [] }, version: 0 };
  // A click on a row copies its note; with hiding after a copy off the window stays up.
  const settings = { state: { hideOnSelect: false }, version: 0 };
  const file = join(dir, 'app-store.json');
  writeFileSync(file, JSON.stringify({ [key]: JSON.stringify(value), [key.replace('scratchpad-store', 'settings-store')]: JSON.stringify(settings) }), { mode: 0o600 });
  return file;
}

/** Shows the window the way a user does and answers its X window id. */
export async function showByShortcut(harness: Harness, app: App): Promise<number> {
  await app.waitForOutput(/\[SHORTCUT\] === GLOBAL SHORTCUTS REGISTRATION COMPLETED ===/, 15_000);
  await harness.xdotool('key', '--clearmodifiers', 'alt+v');
  return harness.tools.waitForShownWindow(MAIN_WINDOW, 'the main window shown by alt+v', 15_000);
}

export async function pressKeys(harness: Harness, windowId: number, ...names: string[]): Promise<void> {
  await harness.xdotool('windowactivate', '--sync', String(windowId));
  for (const name of names) await harness.xdotool('key', '--clearmodifiers', name);
}

/**
 * Installs, once, the page's recorders: `window.__listPage.watch(name, ...args)`
 * arms a watch that, on the first animation frame where the named condition
 * holds, waits for that frame to be produced and stores the time (epoch ms)
 * in `window.__listPage.seenAt`; `longest` is the longest gap between two
 * turns of the event loop since the last `resetLongest()`; `keysFramed`
 * holds, per Shift pressed, the time of the first frame after its keydown
 * was handled. (The page's policy forbids making functions from text, so the
 * conditions live here.)
 */
export async function installRecorders(app: App): Promise<void> {
  await app.executeScript(`
    if (window.__listPage) return null;
    const page = (window.__listPage = { seenAt: 0, longest: 0, last: performance.now() });
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const now = performance.now();
      page.longest = Math.max(page.longest, now - page.last);
      page.last = now;
      setTimeout(() => channel.port2.postMessage(0), 0);
    };
    channel.port2.postMessage(0);
    page.resetLongest = () => { page.longest = 0; page.last = performance.now(); };
    page.keysFramed = [];
    window.addEventListener('keydown', (event) => {
      if (event.key === 'Shift') requestAnimationFrame(() => page.keysFramed.push(Date.now()));
    }, true);
    const rows = () => document.querySelectorAll('#notes-content .entries-list > .note-entry');
    const view = () => document.getElementById('app')?.dataset.view;
    const conditions = {
      notesShown: () => view() === 'notes' && rows().length > 0,
      view: (name) => view() === name,
      rowHasClass: (id, name) => document.getElementById(id)?.classList.contains(name) === true,
      firstAfterDrop: (id) => document.querySelector('.sortable-fallback, .sortable-chosen') === null && rows()[0]?.id === id,
      rowGone: (id) => document.getElementById(id) === null && rows().length > 0,
      everyShownRowSelected: () => rows().length > 0 && [...rows()].every((row) => row.classList.contains('is-selected')),
      emptyNotes: () => rows().length === 0 && document.querySelector('#notes-content .empty-state') !== null,
    };
    page.watch = (name, args) => {
      page.seenAt = 0;
      const tick = () => {
        if (conditions[name](...args)) requestAnimationFrame(() => { page.seenAt = Date.now(); });
        else requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    };
    return null;`);
}

export type FrameCondition = 'notesShown' | 'view' | 'rowHasClass' | 'firstAfterDrop' | 'rowGone' | 'everyShownRowSelected' | 'emptyNotes';

/** Arms the frame watch with one of the recorder's conditions. */
export async function watchFrame(app: App, condition: FrameCondition, ...args: Array<string | number>): Promise<void> {
  await app.executeScript('window.__listPage.watch(arguments[0], arguments[1]); return null;', [condition, args]);
}

/** The epoch time of the frame the armed watch saw. */
export async function seenFrame(app: App, description: string, timeoutMs = 60_000): Promise<number> {
  return waitFor(() => app.executeScript<number>('return window.__listPage.seenAt;'), { description, timeoutMs, intervalMs: 2 });
}

/** The note rows mounted in the list: every note, or only those near the view when the list is long. */
export async function noteRowCount(app: App): Promise<number> {
  return app.executeScript<number>(`return document.querySelectorAll('#notes-content .entries-list > .note-entry').length;`);
}

/** Whether the notes list mounts only the rows near the view. */
export async function notesListVirtualized(app: App): Promise<boolean> {
  return app.executeScript<boolean>(`return document.querySelector('#notes-content .entries-list')?.dataset.virtualized === 'true';`);
}

/** Answers the app's yes/no question with this title. */
export async function answerQuestion(harness: Harness, title: string, yes: boolean): Promise<void> {
  const main = new Set(await harness.tools.searchWindows(MAIN_WINDOW));
  const question = await waitFor(
    async () => (await harness.tools.searchWindows(`^${title}$`, { onlyVisible: true })).filter((id) => !main.has(id)).at(-1),
    { description: `the question "${title}"`, timeoutMs: 20_000 },
  );
  await harness.xdotool('windowactivate', '--sync', String(question));
  await harness.xdotool('key', '--clearmodifiers', yes ? 'alt+y' : 'alt+n');
}

export interface Box {
  readonly x: number;
  readonly y: number;
  readonly height: number;
}

export async function boxOf(app: App, selector: string): Promise<Box> {
  return app.executeScript<Box>(
    `const rect = document.querySelector(arguments[0]).getBoundingClientRect();
     return { x: Math.round(rect.left + rect.width / 2), y: Math.round(rect.top + rect.height / 2), height: Math.round(rect.height) };`,
    [selector],
  );
}

export async function clickOn(harness: Harness, app: App, windowId: number, selector: string, modifier?: string): Promise<void> {
  const box = await boxOf(app, selector);
  await harness.xdotool('windowactivate', '--sync', String(windowId));
  await harness.xdotool('mousemove', '--window', String(windowId), String(box.x), String(box.y));
  if (modifier) await harness.xdotool('keydown', modifier);
  await harness.xdotool('click', '1');
  if (modifier) await harness.xdotool('keyup', modifier);
}

/**
 * Drags the row with this selector to the top of the list with the real
 * pointer, pressed in its upper part (clear of the band above the dock where
 * a drag scrolls) and released once it stands first; answers the epoch time
 * just before the release. `rows` names the list's rows (the notes list's by default).
 */
export async function dragRowToTop(
  harness: Harness,
  app: App,
  windowId: number,
  selector: string,
  rows = '#notes-content .entries-list > .note-entry',
): Promise<number> {
  await waitFor(() => app.executeScript<boolean>('return [...document.querySelectorAll(arguments[0])].slice(0, 20).every((row) => !row.animated);', [rows]), {
    description: 'the rows to stand still',
    timeoutMs: 10_000,
  });
  const centre = await boxOf(app, selector);
  const from = { ...centre, y: centre.y - Math.round(centre.height / 3) };
  const first = await boxOf(app, rows);
  const scrollTop = await app.executeScript<number>("return document.querySelector('.app-scroll').getBoundingClientRect().top;");
  const dropY = Math.min(Math.max(first.y, Math.ceil(scrollTop) + 64 + 4), first.y + Math.floor(first.height / 2) - 4);
  const w = String(windowId);
  await harness.xdotool('windowactivate', '--sync', w);
  await harness.xdotool('mousemove', '--window', w, String(from.x), String(from.y));
  await harness.xdotool('mousedown', '1');
  let releasedAt = 0;
  try {
    const steps = 8;
    for (let step = 1; step <= steps; step++) {
      await harness.xdotool('mousemove', '--window', w, String(from.x), String(Math.round(from.y + ((dropY - from.y) * step) / steps)));
    }
    let nudge = 0;
    await waitFor(
      async () => {
        nudge = 1 - nudge;
        await harness.xdotool('mousemove', '--window', w, String(from.x), String(dropY + nudge));
        return app.executeScript<boolean>(
          `const row = document.querySelector(arguments[0]);
           return row !== null && document.querySelector('.sortable-fallback') !== null && document.querySelector(arguments[1]) === row;`,
          [selector, rows],
        );
      },
      { description: `${selector} dragged to the top`, timeoutMs: 120_000 },
    );
  } finally {
    releasedAt = Date.now();
    await harness.xdotool('mouseup', '1');
  }
  return releasedAt;
}

export interface KeyAnswer {
  /** Epoch time of the press. */
  readonly pressedAt: number;
  /** From the press to the first frame after the page handled it. */
  readonly answerMs: number;
}

/**
 * Presses Shift, a key nothing in the page acts on, into the window again and
 * again until `done` answers true, each press once the page has answered the
 * one before, and answers, per press, how long the window took to answer it
 * while the page works.
 */
export async function keyAnswersUntil(harness: Harness, app: App, windowId: number, done: () => Promise<boolean>, timeoutMs = 300_000): Promise<KeyAnswer[]> {
  await harness.xdotool('windowactivate', '--sync', String(windowId));
  const answers: KeyAnswer[] = [];
  const before = await app.executeScript<number>('return window.__listPage.keysFramed.length;');
  do {
    const pressedAt = Date.now();
    await harness.xdotool('key', 'shift');
    const framed = await waitFor(
      () => app.executeScript<number>('return window.__listPage.keysFramed[arguments[0]] ?? 0;', [before + answers.length]),
      { description: 'the frame after a key pressed', timeoutMs, intervalMs: 2 },
    );
    answers.push({ pressedAt, answerMs: framed - pressedAt });
  } while (!(await done()));
  return answers;
}
