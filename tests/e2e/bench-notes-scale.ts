// Cost of a large notes store in the real app, each figure beside the same
// work on a small store in the same run and their ratio: start-up and memory
// (10000 notes against an empty store), the switch to the notes view and a
// second visit, one row changing while the list is shown, a drag to the top
// that renumbers every note, one note deleted and all of them (Ctrl+A,
// Delete, confirmed) with the longest stretch the page's event loop was held
// meanwhile and the longest the window took to answer a key pressed while
// the delete ran (10000 notes against 100). Real keys and pointer throughout.
// Prints figures only. Run: npx tsx tests/e2e/bench-notes-scale.ts [list]
// ("list": only the list figures, for work on the views).

import { memoryOf, type App, type Harness } from './harness/index.js';
import { runBench, withHarness } from './harness/bench-program.js';
import {
  answerQuestion,
  clickOn,
  dragRowToTop,
  installRecorders,
  keyAnswersUntil,
  noteRowCount,
  noteRowId,
  notesListVirtualized,
  noteText,
  pressKeys,
  seedNotes,
  seenFrame,
  showByShortcut,
  watchFrame,
  type FrameCondition,
  type KeyAnswer,
} from './harness/notes-list-page.js';
import { median } from './harness/stats.js';
import { waitFor } from './harness/wait.js';

const LARGE = 10_000;
const SMALL = 100;
const LAUNCHES = 3;
/** The window answers a key within this while a bulk delete runs. */
const KEY_ANSWER_GOAL_MS = 100;

interface StartFigures {
  interactive: number;
  pssKb: number;
}

interface ListFigures {
  switchTo: number;
  secondVisit: number;
  oneRowChanged: number;
  dragToTop: number;
  deleteOne: number;
  selectAll: number;
  deleteAll: number;
  /** The longest event-loop stretch from Ctrl+A to the end of the delete. */
  longestDuringDelete: number;
  /** The slowest answer to a key pressed from the confirmation to the empty view, when it was pressed, and how many keys were. */
  slowestKey: { answerMs: number; afterConfirmMs: number };
  keysDuringDelete: number;
}

async function clientInteractiveAt(app: App): Promise<number> {
  return waitFor(
    () =>
      app.executeScript<number>(`
        const mark = performance.getEntriesByName('snipdock-client-interactive')[0];
        return mark ? performance.timeOrigin + mark.startTime : 0;`),
    { description: 'the client to become interactive', timeoutMs: 60_000 },
  );
}

async function startFigures(harness: Harness, count: number): Promise<StartFigures> {
  const times: number[] = [];
  let pssKb = 0;
  for (let i = 0; i < LAUNCHES; i++) {
    seedNotes(harness, count);
    const started = Date.now();
    const app = await harness.launchAppAndWait();
    try {
      times.push((await clientInteractiveAt(app)) - started);
      if (i === LAUNCHES - 1) {
        const processes = app.processes();
        pssKb = [processes.ui, ...processes.web, ...processes.network].reduce((sum, pid) => sum + memoryOf(pid).pssKb, 0);
      }
    } finally {
      await harness.closeApp(app);
    }
  }
  return { interactive: median(times), pssKb };
}

async function listFigures(harness: Harness, count: number): Promise<ListFigures> {
  seedNotes(harness, count);
  const app = await harness.launchAppAndWait();
  try {
    await app.waitForClient();
    const windowId = await showByShortcut(harness, app);
    await installRecorders(app);
    const keyTo = async (key: string, description: string, condition: FrameCondition, ...args: Array<string | number>) => {
      await watchFrame(app, condition, ...args);
      await harness.xdotool('windowactivate', '--sync', String(windowId));
      const pressed = Date.now();
      await harness.xdotool('key', '--clearmodifiers', key);
      return (await seenFrame(app, description)) - pressed;
    };

    const switchTo = await keyTo('ctrl+Tab', 'the first frame of the notes view', 'notesShown');
    // A long list mounts only the rows near the view; the bulk delete's question names the count.
    const shown = await noteRowCount(app);
    if (!(await notesListVirtualized(app)) && shown !== count) throw new Error(`the notes view shows ${shown} rows, not ${count}`);
    await keyTo('ctrl+Tab', 'the prompts view', 'view', 'prompts');
    const secondVisit = await keyTo('ctrl+Tab', 'the notes view again', 'notesShown');

    // The row of note 5 becomes the current clipboard's.
    const changed = noteRowId(5);
    await app.evalAsync(`
      window.__listPage.clipboardAt = 0;
      await window.__SNIPDOCK_INTERNALS__.listen('clipboard-changed', () => { if (window.__listPage.clipboardAt === 0) window.__listPage.clipboardAt = Date.now(); });`);
    await watchFrame(app, 'rowHasClass', changed, 'selected');
    const owner = await harness.tools.own(noteText(5));
    const shownAt = await seenFrame(app, 'the changed row');
    const oneRowChanged = shownAt - (await app.executeScript<number>('return window.__listPage.clipboardAt;'));
    await owner.stop();

    const dragged = `#${noteRowId(2)}`;
    await watchFrame(app, 'firstAfterDrop', noteRowId(2));
    const releasedAt = await dragRowToTop(harness, app, windowId, dragged);
    const dragToTop = (await seenFrame(app, 'the frame after the drop')) - releasedAt;

    // Clicks right behind a drag are dropped by design.
    await waitFor(() => Date.now() - releasedAt > 400, { description: 'the click guard after the drop' });
    await clickOn(harness, app, windowId, `#${noteRowId(0)}`, 'ctrl');
    await waitFor(() => app.executeScript<boolean>(`return document.querySelectorAll('#notes-content .is-selected').length === 1;`), {
      description: 'one row selected',
      timeoutMs: 120_000,
    });
    await pressKeys(harness, windowId, 'Delete');
    await watchFrame(app, 'rowGone', noteRowId(0));
    await answerQuestion(harness, 'Delete 1 notes', true);
    const answeredOne = Date.now();
    const deleteOne = (await seenFrame(app, 'the list without the deleted row')) - answeredOne;

    await app.executeScript('window.__listPage.resetLongest(); return null;');
    const selectAll = await keyTo('ctrl+a', 'every row shown selected', 'everyShownRowSelected');
    await pressKeys(harness, windowId, 'Delete');
    await watchFrame(app, 'emptyNotes');
    await answerQuestion(harness, `Delete ${count - 1} notes`, true);
    const answeredAll = Date.now();
    const keyAnswers = await keyAnswersUntil(harness, app, windowId, async () => (await app.executeScript<number>('return window.__listPage.seenAt;')) > 0);
    const deleteAll = (await seenFrame(app, 'the empty notes view', 300_000)) - answeredAll;
    const longestDuringDelete = await app.executeScript<number>('return window.__listPage.longest;');
    return {
      switchTo,
      secondVisit,
      oneRowChanged,
      dragToTop,
      deleteOne,
      selectAll,
      deleteAll,
      longestDuringDelete,
      slowestKey: slowest(keyAnswers, answeredAll),
      keysDuringDelete: keyAnswers.length,
    };
  } finally {
    await harness.closeApp(app);
  }
}

const ms = (value: number) => `${value.toFixed(0)} ms`;
const slowest = (answers: readonly KeyAnswer[], confirmedAt: number) => {
  const worst = answers.reduce((a, b) => (b.answerMs > a.answerMs ? b : a));
  return { answerMs: worst.answerMs, afterConfirmMs: worst.pressedAt - confirmedAt };
};
const keyText = (f: ListFigures) => `${ms(f.slowestKey.answerMs)} (pressed ${ms(f.slowestKey.afterConfirmMs)} after the confirmation; ${f.keysDuringDelete} keys)`;
const ratio = (large: number, small: number) => `x${(large / Math.max(small, 1)).toFixed(2)}`;

async function main(harness: Harness): Promise<void> {
  await harness.driver();
  const onlyList = process.argv[2] === 'list';
  const empty = onlyList ? null : await startFigures(harness, 0);
  const full = onlyList ? null : await startFigures(harness, LARGE);
  const small = await listFigures(harness, SMALL);
  const large = await listFigures(harness, LARGE);
  const row = (label: string, pick: (f: ListFigures) => number) =>
    `  ${label}: ${LARGE} notes ${ms(pick(large))}, ${SMALL} notes ${ms(pick(small))}, ${ratio(pick(large), pick(small))}`;
  console.log(
    [
      `notes list at scale (one run each, real keys and pointer):`,
      ...(full === null || empty === null
        ? []
        : [
            `  launch to client interactive, median of ${LAUNCHES}: ${LARGE} notes ${ms(full.interactive)}, empty store ${ms(empty.interactive)}, ${ratio(full.interactive, empty.interactive)}`,
            `  PSS of all the app's processes after start-up: ${LARGE} notes ${(full.pssKb / 1024).toFixed(1)} MB, empty store ${(empty.pssKb / 1024).toFixed(1)} MB, ${ratio(full.pssKb, empty.pssKb)}`,
          ]),
      row('Ctrl+Tab to the first frame of the notes view', (f) => f.switchTo),
      row('the same, second visit with nothing changed', (f) => f.secondVisit),
      row("one row changed (its note became the clipboard's), clipboard-changed to the next frame", (f) => f.oneRowChanged),
      row('a drag to the top that renumbers every note, release to the next frame', (f) => f.dragToTop),
      row('one selected note deleted, confirmed to the next frame', (f) => f.deleteOne),
      row('Ctrl+A to the frame with every row selected', (f) => f.selectAll),
      row('Delete of all of them, confirmed to the empty view', (f) => f.deleteAll),
      `  all of them against one note's delete: ${LARGE} notes ${ratio(large.deleteAll, large.deleteOne)}, ${SMALL} notes ${ratio(small.deleteAll, small.deleteOne)}`,
      row('longest event-loop stretch from Ctrl+A to the empty view', (f) => f.longestDuringDelete),
      `  slowest answer to a key pressed from the confirmation to the empty view, press to the frame after it: ${LARGE} notes ${keyText(large)}, ${SMALL} notes ${keyText(small)}; goal: within ${KEY_ANSWER_GOAL_MS} ms`,
    ].join('\n'),
  );
}

runBench(() => withHarness(main));
