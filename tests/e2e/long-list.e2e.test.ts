// Ten thousand saved prompts from the store file in the real app, in the view
// it opens with: the plain list, and a search that keeps most of them, mount
// only the rows within 640 pixels of the view, between two spacers, also after
// scrolling; clearing the search gives the plain list back on the same list
// element with the same row elements, also those the band had dropped; the
// last prompt is reached by scrolling, a key mounts and focuses a row the band
// had left out, and a drag to the top stores the new order. Ten thousand notes, with real
// keys and pointer: the list mounts only the rows near the view, and the
// switch to them and back draws nothing again; a drag to the top renumbers and
// stores every note once; a drag that scrolls the view far past the rows
// mounted when it began stores the full order with the row where it was
// dropped; a key moves the focus to a row the band had not mounted; Ctrl+A
// selects all, also the rows not mounted, and Delete, confirmed, deletes them
// all with a pending deletion each.

import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, waitFor, type App } from './harness/index.js';
import {
  answerQuestion,
  boxOf,
  dragRowToTop,
  MAIN_WINDOW,
  noteRowCount,
  noteRowId,
  notesListVirtualized,
  notesStorageKey,
  pressKeys,
  seedNotes,
  showByShortcut,
} from './harness/notes-list-page.js';
import { promptId, promptRowId, seedPrompts, storedPromptOrder } from './harness/prompts-list-page.js';

const PROMPTS = 10_000;
/**
 * The first 9000 prompts say "alpha", the rest "beta": a search for alpha keeps
 * 9000, and each of its prefixes keeps the same first rows as it is typed.
 */
const ALPHA = PROMPTS - PROMPTS / 10;
const BAND_PX = 640;
/** The height the prompts list reckons for its one-line rows, and the height they have on screen. */
const TEXT_ROW_PX = 61;
const GAP_PX = 12;

interface ListState {
  rows: number;
  deferred: string | null;
  virtualized: string | null;
  searchResults: string | null;
  /** What the toolbar's search field holds. */
  query: string;
  spacers: string[];
  /** Only for a virtualised list (search results, or the plain list of every prompt): where its rows and spacers are, against the band the scroll element shows. */
  band?: { firstIndex: number; mounted: number; expectedFirst: number; expectedLast: number; bottomSpacer: number; expectedBottomSpacer: number };
}

describe('a long list in the real app', () => {
  let harness: Harness;
  let app: App;
  let storeFile: string;

  beforeAll(async () => {
    harness = await Harness.start();
    storeFile = seedPrompts(harness, PROMPTS, ALPHA);
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    expect(await app.executeScript<string>(`return document.getElementById('app').getAttribute('data-view');`)).toBe('prompts');
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  /** The prompts list as the page shows it, with the band arithmetic of a virtualised one. */
  const listState = () =>
    app.executeScript<ListState | null>(
      `const [bandPx, rowPx, gapPx, prompts] = arguments;
       const list = document.querySelector('#prompts-content .entries-list');
       if (!list) return null;
       const children = [...list.children];
       const spacers = children.filter((c) => c.classList.contains('list-virtual-spacer'));
       const rows = children.filter((c) => c.id.startsWith('prompt-'));
       const state = {
         rows: rows.length,
         deferred: list.getAttribute('data-deferred-rendering'),
         virtualized: list.getAttribute('data-virtualized'),
         searchResults: list.getAttribute('data-search-results'),
         query: document.querySelector('#prompts-content input[data-inline-search-input="true"]')?.value ?? '',
         spacers: spacers.map((s) => s.className),
       };
       if (state.virtualized !== 'true') return state;
       const total = state.searchResults === null ? prompts : Number(state.searchResults);
       const step = rowPx + gapPx;
       const scroller = document.querySelector('.app-scroll');
       const top = Math.max(0, scroller.getBoundingClientRect().top - list.getBoundingClientRect().top);
       const bottom = top + scroller.clientHeight;
       let expectedFirst = 0;
       while (expectedFirst * step + rowPx <= Math.max(0, top - bandPx)) expectedFirst++;
       let expectedLast = expectedFirst;
       while (expectedLast + 1 < total && (expectedLast + 1) * step < bottom + bandPx) expectedLast++;
       const topSpacer = parseFloat(spacers[0].style.height);
       const lastEnd = expectedLast * step + rowPx;
       state.band = {
         firstIndex: topSpacer / step,
         mounted: rows.length,
         expectedFirst,
         expectedLast,
         bottomSpacer: parseFloat(spacers[1].style.height),
         expectedBottomSpacer: Math.max(0, (total * step - gapPx) - lastEnd - (expectedLast === total - 1 ? 0 : gapPx)),
       };
       return state;`,
      [BAND_PX, TEXT_ROW_PX, GAP_PX, PROMPTS],
    );

  /** Waits until the list settles into the wanted shape, then answers it. */
  const listWhen = (description: string, holds: (state: ListState) => boolean) =>
    waitFor(async () => {
      const state = await listState();
      return state !== null && holds(state) ? state : undefined;
    }, { description, timeoutMs: 30_000 });

  const expectBandMounted = (state: ListState) => {
    const band = state.band!;
    expect(state.spacers).toEqual(['list-virtual-spacer list-virtual-spacer-top', 'list-virtual-spacer list-virtual-spacer-bottom']);
    expect(state.deferred).toBeNull();
    expect(band.firstIndex).toBe(band.expectedFirst);
    expect(band.mounted).toBe(band.expectedLast - band.expectedFirst + 1);
    expect(band.bottomSpacer).toBe(band.expectedBottomSpacer);
    expect(band.mounted).toBeLessThan(ALPHA / 20);
  };

  const mainWindow = async () => (await harness.tools.searchWindows(MAIN_WINDOW, { onlyVisible: true }))[0]!;

  /** The window active and the toolbar's search field focused, as a click on it would leave them. */
  async function focusSearch(): Promise<void> {
    await harness.xdotool('windowactivate', '--sync', String(await mainWindow()));
    await app.executeScript(`document.querySelector('#prompts-content input[data-inline-search-input="true"]').focus(); return null;`);
  }

  async function typeSearch(text: string): Promise<void> {
    await focusSearch();
    await harness.xdotool('key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
    if (text !== '') await harness.xdotool('type', '--delay', '20', text);
  }

  /** The plain list of every prompt, its band mounted where the view stands. */
  const plainBand = () =>
    listWhen('the plain list mounting its band', (s) => s.query === '' && s.virtualized === 'true' && s.searchResults === null && s.band!.firstIndex === s.band!.expectedFirst);

  it('the plain list mounts only the band around the view, its rows as high as it reckons them', async () => {
    const state = await plainBand();
    expectBandMounted(state);
    expect(state.band!.expectedFirst).toBe(0);
    const heights = await app.executeScript<number[]>(
      `return [...document.querySelectorAll('#prompts-content .entries-list > .prompt-entry')].map((row) => Math.round(row.getBoundingClientRect().height));`,
    );
    expect(new Set(heights)).toEqual(new Set([TEXT_ROW_PX]));
  });

  it('a search that keeps most prompts mounts only the band around the view, and scrolling keeps it so', async () => {
    await typeSearch('alpha');
    const first = await listWhen('the search results to be virtualised', (s) => s.query === 'alpha' && s.virtualized === 'true' && s.searchResults === String(ALPHA));
    expectBandMounted(first);
    expect(first.band!.expectedFirst).toBe(0);

    await app.executeScript(`document.querySelector('.app-scroll').scrollTop = 300000; return null;`);
    const scrolled = await listWhen('the band to follow the scroll', (s) => (s.band?.firstIndex ?? 0) > 0 && s.band!.firstIndex === s.band!.expectedFirst);
    expectBandMounted(scrolled);
    expect(scrolled.band!.expectedFirst).toBeGreaterThan(2000);
  });

  /** The rows mounted now, by id, kept in the page for a later comparison. */
  const rememberRows = (name: string) =>
    app.executeScript(
      `window[arguments[0]] = new Map([...document.querySelectorAll('#prompts-content .entries-list > [id^="prompt-"]')].map((row) => [row.id, row])); return null;`,
      [name],
    );

  /** Of the rows remembered under `name`, how many the page shows now as the very same elements. */
  const sameRows = (name: string) =>
    app.executeScript<{ remembered: number; same: number }>(
      `const rows = [...window[arguments[0]]];
       return { remembered: rows.length, same: rows.filter(([id, row]) => document.getElementById(id) === row).length };`,
      [name],
    );

  const plainAgain = async () => expectBandMounted(await plainBand());

  it('clearing the search gives the plain list back on the same element, keeping the rows the search showed', async () => {
    await app.executeScript(`window.__searchList = document.querySelector('#prompts-content .entries-list'); return null;`);
    await rememberRows('__mountedInSearch');
    const searchScroll = await app.executeScript<number>(`return document.querySelector('.app-scroll').scrollTop;`);
    await harness.xdotool('key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
    await plainAgain();
    expect(await app.executeScript<boolean>(`return document.querySelector('#prompts-content .entries-list') === window.__searchList;`)).toBe(true);
    // The results stand in the plain list's order, so the same offset shows the same rows.
    await app.executeScript(`document.querySelector('.app-scroll').scrollTop = arguments[0]; return null;`, [searchScroll]);
    await listWhen('the plain list where the search stood', (s) => s.searchResults === null && s.band!.firstIndex === s.band!.expectedFirst && s.band!.expectedFirst > 2000);
    const kept = await sameRows('__mountedInSearch');
    expect(kept.remembered).toBeGreaterThan(0);
    expect(kept.same).toBe(kept.remembered);
  });

  it('clearing a search that scrolled far from the rows of before gives back those very row elements', async () => {
    await app.executeScript(`document.querySelector('.app-scroll').scrollTop = 0; return null;`);
    const before = await plainBand();
    expect(before.band!.expectedFirst).toBe(0);
    await rememberRows('__rowsAtTop');
    await typeSearch('alpha');
    await listWhen('the search results', (s) => s.query === 'alpha' && s.virtualized === 'true' && s.searchResults === String(ALPHA));
    await app.executeScript(`document.querySelector('.app-scroll').scrollTop = 300000; return null;`);
    await listWhen('the band far down the results', (s) => (s.band?.expectedFirst ?? 0) > 2000 && s.band!.firstIndex === s.band!.expectedFirst);
    await harness.xdotool('key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
    await plainAgain();
    await app.executeScript(`document.querySelector('.app-scroll').scrollTop = 0; return null;`);
    await listWhen('the plain list back at its top', (s) => s.searchResults === null && s.band?.expectedFirst === 0 && s.band.firstIndex === 0);
    expect(await sameRows('__rowsAtTop')).toEqual({ remembered: before.rows, same: before.rows });
  });

  it('a search and its clearing, with no scroll between, leave the rows on screen the very elements of before', async () => {
    await app.executeScript(`document.querySelector('.app-scroll').scrollTop = 0; return null;`);
    await rememberRows('__rowsBefore');
    await typeSearch('alpha');
    const searched = await listWhen('the search results', (s) => s.query === 'alpha' && s.virtualized === 'true' && s.searchResults === String(ALPHA));
    expectBandMounted(searched);
    await rememberRows('__mountedInSearch');
    await harness.xdotool('key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
    await plainAgain();
    // The rows the search kept mounted from the plain list are still the elements drawn before it.
    const throughSearch = await app.executeScript<{ mounted: number; sameAsBefore: number }>(`
      const mounted = [...window.__mountedInSearch.keys()];
      return { mounted: mounted.length, sameAsBefore: mounted.filter((id) => document.getElementById(id) === window.__rowsBefore.get(id)).length };`);
    expect(throughSearch.mounted).toBeGreaterThan(0);
    expect(throughSearch.sameAsBefore).toBe(throughSearch.mounted);
  });

  it('scrolling to the end of the plain list mounts the last prompt, the band following', async () => {
    await app.executeScript(`const scroller = document.querySelector('.app-scroll'); scroller.scrollTop = scroller.scrollHeight; return null;`);
    const end = await listWhen('the band at the end of the list', (s) => s.band?.expectedLast === PROMPTS - 1 && s.band.firstIndex === s.band.expectedFirst);
    expectBandMounted(end);
    expect(await app.executeScript<boolean>(`return document.getElementById(arguments[0]) !== null;`, [promptRowId(PROMPTS - 1)])).toBe(true);
    expect(await app.executeScript<boolean>(`return document.getElementById(arguments[0]) === null;`, [promptRowId(0)])).toBe(true);
  });

  it('ArrowDown on the last mounted prompt mounts the next one, scrolls to it and focuses it', async () => {
    await app.executeScript(`document.querySelector('.app-scroll').scrollTop = 0; return null;`);
    await listWhen('the plain list at its top', (s) => s.searchResults === null && s.band?.expectedFirst === 0 && s.band.firstIndex === 0);
    const mounted = await app.executeScript<string[]>(`return [...document.querySelectorAll('#prompts-content .entries-list > .prompt-entry')].map((row) => row.id);`);
    const last = mounted.at(-1)!;
    const next = promptRowId(mounted.length);
    expect(last).toBe(promptRowId(mounted.length - 1));
    await app.executeScript(`document.getElementById(arguments[0]).focus({ preventScroll: true }); return null;`, [last]);
    await pressKeys(harness, await mainWindow(), 'Down');
    await waitFor(() => app.executeScript<boolean>(`return document.activeElement?.id === arguments[0];`, [next]), {
      description: `${next} focused`,
      timeoutMs: 30_000,
    });
    const placed = await app.executeScript<{ top: number; bottom: number; scrollerTop: number; scrollerBottom: number }>(
      `const row = document.getElementById(arguments[0]).getBoundingClientRect();
       const scroller = document.querySelector('.app-scroll').getBoundingClientRect();
       return { top: row.top, bottom: row.bottom, scrollerTop: scroller.top, scrollerBottom: scroller.bottom };`,
      [next],
    );
    expect(placed.top).toBeGreaterThanOrEqual(placed.scrollerTop - 1);
    expect(placed.bottom).toBeLessThanOrEqual(placed.scrollerBottom + 1);
  });

  it('a drag of the third prompt to the top stores it first and every other prompt in its order', async () => {
    await app.executeScript(`document.querySelector('.app-scroll').scrollTop = 0; return null;`);
    await listWhen('the plain list at its top', (s) => s.searchResults === null && s.band?.expectedFirst === 0 && s.band.firstIndex === 0);
    const dragged = promptId(2);
    await dragRowToTop(harness, app, await mainWindow(), `#prompt-${dragged}`, '#prompts-content .entries-list > .prompt-entry');
    const stored = await waitFor(() => {
      const order = storedPromptOrder(storeFile);
      return order[0] === dragged ? order : undefined;
    }, { description: 'the new order in the store file', timeoutMs: 60_000 });
    const seeded = Array.from({ length: PROMPTS }, (_, i) => promptId(i));
    expect(stored).toEqual([dragged, ...seeded.filter((id) => id !== dragged)]);
  });
});

const NOTES = 10_000;
/** More rows than the band around the view ever mounts in this window. */
const BAND_ROWS_AT_MOST = 60;

describe('ten thousand notes in the real app', () => {
  let harness: Harness;
  let app: App;
  let windowId: number;
  let storeFile: string;

  beforeAll(async () => {
    harness = await Harness.start();
    storeFile = seedNotes(harness, NOTES);
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    windowId = await showByShortcut(harness, app);
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  const storedNotes = () => {
    const file = JSON.parse(readFileSync(storeFile, 'utf8')) as Record<string, string>;
    return (JSON.parse(file[notesStorageKey()]!) as { state: { notes: Array<{ id: string; sortOrder: number }>; pendingDeletedNoteIntents: unknown[] } }).state;
  };
  /** The stored note ids, as row ids, in their stored order. */
  const storedOrder = () => [...storedNotes().notes].sort((a, b) => a.sortOrder - b.sortOrder).map((note) => `note-${note.id}`);
  const view = () => app.executeScript<string | undefined>(`return document.getElementById('app')?.dataset.view;`);
  const mountedIds = () => app.executeScript<string[]>(`return [...document.querySelectorAll('#notes-content .entries-list > .note-entry')].map((row) => row.id);`);
  const scrollTop = () => app.executeScript<number>(`return document.querySelector('.app-scroll').scrollTop;`);
  /** The note row under the middle of the view, as the screen shows it. */
  // The row standing a third of the way down the view, or null when only a
  // spacer shows there. A scroll can leave that line in the 12 px gap between
  // two rows, so a second line a row's half height below is asked as well:
  // both cannot fall in gaps, both do fall in a spacer.
  const rowAtMiddle = () =>
    app.executeScript<string | null>(`
      const rect = document.querySelector('.app-scroll').getBoundingClientRect();
      for (const below of [0, 40]) {
        const row = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 3 + below)?.closest('.note-entry');
        if (row) return row.id;
      }
      return null;`);
  /** Marks every row element now in the notes list, to tell a kept element from a new one later. */
  const markRows = (mark: string) =>
    app.executeScript(`for (const row of document.querySelectorAll('#notes-content .entries-list > .note-entry')) row[arguments[0]] = true; return null;`, [mark]);
  const markedRows = (mark: string) =>
    app.executeScript<number>(`return [...document.querySelectorAll('#notes-content .entries-list > .note-entry')].filter((row) => row[arguments[0]] === true).length;`, [mark]);

  async function switchTo(target: string): Promise<void> {
    await pressKeys(harness, windowId, 'ctrl+Tab');
    await waitFor(async () => (await view()) === target, { description: `the ${target} view shown`, timeoutMs: 30_000 });
  }

  it('Ctrl+Tab shows the notes, mounting only the rows near the view; back and forth again with nothing changed keeps every row element', async () => {
    await switchTo('notes');
    await waitFor(async () => (await noteRowCount(app)) > 0, { description: 'the notes drawn', timeoutMs: 60_000 });
    expect(await notesListVirtualized(app)).toBe(true);
    const mounted = await mountedIds();
    expect(mounted[0]).toBe(noteRowId(0));
    expect(mounted.length).toBeLessThan(BAND_ROWS_AT_MOST);
    expect(await rowAtMiddle()).not.toBeNull();
    await markRows('__beforeVisit');
    await switchTo('prompts');
    await switchTo('notes');
    await waitFor(async () => (await noteRowCount(app)) > 0, { description: 'the notes shown again', timeoutMs: 60_000 });
    expect(await mountedIds()).toEqual(mounted);
    expect(await markedRows('__beforeVisit')).toBe(mounted.length);
  });

  it('a drag of the third row to the top stores it first and every note renumbered, once', async () => {
    await markRows('__beforeDrag');
    const mounted = (await mountedIds()).length;
    await dragRowToTop(harness, app, windowId, `#${noteRowId(2)}`);
    await waitFor(() => storedNotes().notes.find((note) => note.id === noteRowId(2).slice('note-'.length))?.sortOrder === 0, {
      description: 'the new order in the store file',
      timeoutMs: 60_000,
    });
    const stored = [...storedNotes().notes].sort((a, b) => a.sortOrder - b.sortOrder);
    expect(stored.map((note) => note.sortOrder)).toEqual(Array.from({ length: NOTES }, (_, i) => i));
    expect(stored.slice(0, 3).map((note) => `note-${note.id}`)).toEqual([noteRowId(2), noteRowId(0), noteRowId(1)]);
    // A renumbering changes no row's look: the rows are moved, not drawn again.
    expect(await markedRows('__beforeDrag')).toBe(mounted);
  });

  it('a drag that scrolls the view far past the rows mounted at its start stores the full order with the row where it was dropped', async () => {
    await waitFor(() => app.executeScript<boolean>(`return document.querySelector('.sortable-fallback, .sortable-chosen') === null;`), {
      description: 'the last drag over',
      timeoutMs: 10_000,
    });
    const before = storedOrder();
    const mountedAtStart = await mountedIds();
    const dragged = mountedAtStart[1]!;
    const scroller = await app.executeScript<{ top: number; bottom: number }>(`
      const rect = document.querySelector('.app-scroll').getBoundingClientRect();
      const dock = document.querySelector('.app-dock')?.getBoundingClientRect().height ?? 0;
      return { top: Math.round(rect.top), bottom: Math.round(rect.bottom - dock) };`);
    const from = await boxOf(app, `#${dragged}`);
    const w = String(windowId);
    await harness.xdotool('windowactivate', '--sync', w);
    await harness.xdotool('mousemove', '--window', w, String(from.x), String(from.y));
    await harness.xdotool('mousedown', '1');
    let droppedAfter: string | null = null;
    try {
      // Into the band above the dock, where the drag scrolls the view down.
      const steps = 6;
      const into = scroller.bottom - 16;
      for (let step = 1; step <= steps; step++) {
        await harness.xdotool('mousemove', '--window', w, String(from.x), String(Math.round(from.y + ((into - from.y) * step) / steps)));
      }
      const far = (mountedAtStart.length + 20) * 92;
      await waitFor(async () => (await scrollTop()) > far, { description: `the drag to scroll the view past ${far} px`, timeoutMs: 120_000 });
      // Back to the middle: the scrolling stops and the placeholder comes to a row on screen.
      const middle = Math.round((scroller.top + scroller.bottom) / 2);
      let nudge = 0;
      droppedAfter = await waitFor(
        async () => {
          nudge = 1 - nudge;
          await harness.xdotool('mousemove', '--window', w, String(from.x), String(middle + nudge));
          return app.executeScript<string | undefined>(
            `const row = document.getElementById(arguments[0]);
             const rect = document.querySelector('.app-scroll').getBoundingClientRect();
             if (row === null || document.querySelector('.sortable-fallback') === null) return undefined;
             const box = row.getBoundingClientRect();
             const previous = row.previousElementSibling;
             return box.top >= rect.top && box.bottom <= rect.bottom && previous?.classList.contains('note-entry') ? previous.id : undefined;`,
            [dragged],
          );
        },
        { description: `${dragged} standing on screen after the scroll`, timeoutMs: 60_000 },
      );
      // Rows that came into view while dragging were mounted, the ones left behind went.
      const mountedNow = await mountedIds();
      expect(mountedNow).toContain(dragged);
      expect(mountedNow).not.toContain(mountedAtStart[5]);
      expect(mountedNow.length).toBeLessThan(BAND_ROWS_AT_MOST);
      expect(await rowAtMiddle()).not.toBeNull();
    } finally {
      await harness.xdotool('mouseup', '1');
    }
    // Every other note keeps its order; the dragged one stands far below
    // the rows mounted when the drag began, near where it was last seen.
    const stored = await waitFor(
      () => {
        const order = storedOrder();
        return order.indexOf(dragged) > mountedAtStart.length ? order : undefined;
      },
      { description: 'the drop in the store file', timeoutMs: 60_000 },
    );
    expect(stored.filter((id) => id !== dragged)).toEqual(before.filter((id) => id !== dragged));
    expect(Math.abs(stored.indexOf(dragged) - stored.indexOf(droppedAfter!))).toBeLessThanOrEqual(3);
  });

  it('ArrowDown on the last mounted row mounts the next note, scrolls to it and focuses it', async () => {
    const order = storedOrder();
    const last = (await mountedIds()).at(-1)!;
    const next = order[order.indexOf(last) + 1]!;
    expect(await mountedIds()).not.toContain(next);
    await app.executeScript(`document.getElementById(arguments[0]).focus({ preventScroll: true }); return null;`, [last]);
    await pressKeys(harness, windowId, 'Down');
    await waitFor(() => app.executeScript<boolean>(`return document.activeElement?.id === arguments[0];`, [next]), {
      description: `${next} focused`,
      timeoutMs: 10_000,
    });
    const placed = await app.executeScript<{ top: number; scrollerTop: number }>(
      `return { top: document.getElementById(arguments[0]).getBoundingClientRect().top, scrollerTop: document.querySelector('.app-scroll').getBoundingClientRect().top };`,
      [next],
    );
    expect(Math.abs(placed.top - placed.scrollerTop)).toBeLessThan(100);
  });

  it('Ctrl+A selects every note, also those not mounted, and Delete confirmed deletes them all with a pending deletion each', async () => {
    const everyMountedSelected = () =>
      app.executeScript<boolean>(`const rows = [...document.querySelectorAll('#notes-content .entries-list > .note-entry')];
        return rows.length > 0 && rows.every((row) => row.classList.contains('is-selected') && row.getAttribute('aria-description') === 'Selected');`);
    await pressKeys(harness, windowId, 'ctrl+a');
    await waitFor(everyMountedSelected, { description: 'every row shown selected', timeoutMs: 60_000 });
    // Rows the band mounts later come selected.
    const before = await mountedIds();
    await app.executeScript(`document.querySelector('.app-scroll').scrollTop = 0; return null;`);
    await waitFor(async () => (await mountedIds())[0] !== before[0], { description: 'other rows mounted', timeoutMs: 30_000 });
    expect(await everyMountedSelected()).toBe(true);
    await pressKeys(harness, windowId, 'Delete');
    await answerQuestion(harness, `Delete ${NOTES} notes`, true);
    await waitFor(() => app.executeScript<boolean>(`return document.querySelector('#notes-content .note-entry') === null && document.querySelector('#notes-content .empty-state') !== null;`), {
      description: 'the empty notes view',
      timeoutMs: 120_000,
    });
    await waitFor(() => storedNotes().notes.length === 0, { description: 'no note left in the store file', timeoutMs: 60_000 });
    expect(storedNotes().pendingDeletedNoteIntents).toHaveLength(NOTES);
    expect(await app.executeScript<number>(`return document.querySelectorAll('#notes-content .is-selected').length;`)).toBe(0);
    expect(await notesListVirtualized(app)).toBe(false);
  });
});
