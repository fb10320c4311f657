// Cost of a search over a large prompts list in the real app, beside the same
// on a small list in the same run and their ratio: the first letter typed into
// the toolbar's search, the rest of the word, and the clearing of the search, each
// from the key to the first frame that shows its list. Real keys throughout.
// Prints figures only. Run: npx tsx tests/e2e/bench-prompts-search.ts

import { Harness } from './harness/index.js';
import { MAIN_WINDOW } from './harness/notes-list-page.js';
import { seedPrompts } from './harness/prompts-list-page.js';
import { median } from './harness/stats.js';
import { waitFor } from './harness/wait.js';

const LARGE = 10_000;
const SMALL = 100;
const ROUNDS = 3;
const WORD = 'alpha';

interface Round {
  firstLetter: number;
  /** The rest of the word, from its first key to the frame with the word's results. */
  rest: number;
  clearing: number;
}

/**
 * Arms a watch that stores, in `window.__promptsSearch.seenAt`, the time of
 * the first frame produced once the prompts list shows the search results for
 * `query` (`results` of them), or the plain list again when `query` is empty.
 * (The page's policy forbids making functions from text, so the condition
 * lives here.)
 */
const ARM_WATCH = `
  const [query, results] = arguments;
  const page = (window.__promptsSearch ??= { seenAt: 0 });
  page.seenAt = 0;
  const shows = () => {
    const list = document.querySelector('#prompts-content .entries-list');
    const input = document.querySelector('#prompts-content input[data-inline-search-input="true"]');
    if (!list || !input || input.value !== query || list.querySelector('.prompt-entry') === null) return false;
    if (query === '') return list.dataset.searchActive === undefined;
    return list.dataset.searchActive === 'true' && (results < 0 || list.dataset.searchResults === String(results));
  };
  const tick = () => {
    if (shows()) requestAnimationFrame(() => { page.seenAt = Date.now(); });
    else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return null;`;

async function rounds(harness: Harness, count: number): Promise<Round[]> {
  const alpha = count - count / 10;
  seedPrompts(harness, count, alpha);
  const app = await harness.launchAppAndWait();
  try {
    await app.waitForClient();
    await app.invoke('show_app', {});
    const windowId = await harness.tools.waitForShownWindow(MAIN_WINDOW, 'the main window', 30_000);
    const seen = (description: string) =>
      waitFor(() => app.executeScript<number>('return window.__promptsSearch.seenAt;'), { description, timeoutMs: 300_000, intervalMs: 2 });
    const keysTo = async (query: string, results: number, description: string, ...xdotool: string[]) => {
      await app.executeScript(ARM_WATCH, [query, results]);
      const pressed = Date.now();
      await harness.xdotool(...xdotool);
      return (await seen(description)) - pressed;
    };
    await app.executeScript(ARM_WATCH, ['', -1]);
    await seen('the plain prompts list');
    const done: Round[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      await harness.xdotool('windowactivate', '--sync', String(windowId));
      await app.executeScript(`document.querySelector('#prompts-content input[data-inline-search-input="true"]').focus(); return null;`);
      // Every prompt says "Prompt", so the first letter keeps them all.
      const firstLetter = await keysTo(WORD[0]!, count, 'the results for the first letter', 'key', '--clearmodifiers', WORD[0]!);
      const rest = await keysTo(WORD, alpha, 'the results for the word', 'type', '--delay', '20', WORD.slice(1));
      const clearing = await keysTo('', -1, 'the plain list after the clearing', 'key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
      done.push({ firstLetter, rest, clearing });
    }
    return done;
  } finally {
    await harness.closeApp(app);
  }
}

const ms = (value: number) => `${value.toFixed(0)} ms`;
const ratio = (large: number, small: number) => `x${(large / Math.max(small, 1)).toFixed(2)}`;

async function main(): Promise<void> {
  const harness = await Harness.start();
  try {
    await harness.driver();
    const small = await rounds(harness, SMALL);
    const large = await rounds(harness, LARGE);
    const row = (label: string, pick: (r: Round) => number) => {
      const [l, s] = [large.map(pick), small.map(pick)];
      return `  ${label}: ${LARGE} prompts median ${ms(median(l))} (slowest ${ms(Math.max(...l))}), ${SMALL} prompts ${ms(median(s))}, ${ratio(median(l), median(s))}`;
    };
    console.log(
      [
        `prompts search at scale (${ROUNDS} rounds each, real keys):`,
        row(`the first letter typed to the frame with its results`, (r) => r.firstLetter),
        row(`"${WORD.slice(1)}" typed after it, its first key to the frame with the results for "${WORD}"`, (r) => r.rest),
        row('the search cleared (Ctrl+A, BackSpace) to the frame with the plain list', (r) => r.clearing),
      ].join('\n'),
    );
  } finally {
    await harness.teardown();
  }
}

main().catch((error: unknown) => {
  console.error(error);
  process.exitCode = 1;
});
