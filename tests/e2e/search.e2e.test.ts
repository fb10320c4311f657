// Type-to-search in the real app's prompts view, with real keys: a character
// typed on a focused row opens the search with it and the following ones go
// into the input; Escape empties, then closes and gives the list back; Space
// on a focused button presses the button and opens no search.

import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, waitFor, type App } from './harness/index.js';

const WINDOW_NAME = '^SnipDock$';

interface BuiltInPrompt {
  description: string;
  content: string;
}

// The built-in prompts a fresh home starts with: the view's rows, in order.
const PROMPTS: BuiltInPrompt[] = JSON.parse(readFileSync(new URL('../../client/src/assets/initial-prompts.json', import.meta.url), 'utf8'));

interface SearchState {
  query: string | null;
  open: boolean;
  focused: boolean;
}

/** The prompts view's own rule: matches on the description first, then on the prompt text. */
function expectedResults(query: string): string[] {
  const needle = query.toLowerCase();
  const byDescription = PROMPTS.filter((p) => p.description.toLowerCase().includes(needle));
  const byContent = PROMPTS.filter((p) => !byDescription.includes(p) && p.content.toLowerCase().includes(needle));
  return [...byDescription, ...byContent].map((p) => p.description);
}

describe('inline search in the real prompts view', () => {
  let harness: Harness;
  let app: App;
  let windowId: number;

  beforeAll(async () => {
    harness = await Harness.start();
    app = await harness.launchAppAndWait();
    await app.waitForShell();
    await app.waitForClient();
    expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    windowId = await harness.tools.waitForShownWindow(WINDOW_NAME, 'the main window to be shown', 10_000);
    await waitFor(async () => JSON.stringify(await rows()) === JSON.stringify(PROMPTS.map((p) => p.description)), {
      description: 'the built-in prompts listed',
      timeoutMs: 10_000,
    });
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  const state = () =>
    app.executeScript<SearchState>(
      `const input = document.querySelector('#prompts-content input[data-inline-search-input="true"]');
       return {
         query: input ? input.value : null,
         open: document.querySelector('#prompts-content .list-title-actions.search-active') !== null,
         focused: input !== null && document.activeElement === input,
       };`,
    );
  // Rows by their shown description: a fresh home gives the built-in prompts new ids.
  const rows = () =>
    app.executeScript<string[]>(`return [...document.querySelectorAll('#prompts-content .entries-list > [data-key]')].map((row) => row.querySelector('.prompt-description')?.textContent ?? '');`);
  const rowIds = () => app.executeScript<string[]>(`return [...document.querySelectorAll('#prompts-content .entries-list > [data-key]')].map((row) => row.id);`);
  const focus = (selector: string) => app.executeScript(`document.querySelector(arguments[0]).focus(); return null;`, [selector]);

  async function keys(...names: string[]): Promise<void> {
    await harness.xdotool('windowactivate', '--sync', String(windowId));
    for (const name of names) await harness.xdotool('key', '--clearmodifiers', name);
  }

  function until(expected: Partial<SearchState>, description: string): Promise<SearchState> {
    return waitFor(
      async () => {
        const now = await state();
        return Object.entries(expected).every(([key, value]) => now[key as keyof SearchState] === value) ? now : undefined;
      },
      { description, timeoutMs: 5_000 },
    );
  }

  it('typing on a focused row opens the search with that character; Escape empties it, then closes it and restores the list', async () => {
    const all = await rows();
    await focus(`#${(await rowIds())[2]}`);
    await keys('i');
    await until({ query: 'i', open: true, focused: true }, 'the search open with "i" and the focus in its input');
    await keys('m');
    await until({ query: 'im' }, 'the second character typed into the input');
    const expected = expectedResults('im');
    // A query that keeps some rows and drops others, or the case shows nothing.
    expect(expected.length).toBeGreaterThan(0);
    expect(expected.length).toBeLessThan(PROMPTS.length);
    await waitFor(async () => JSON.stringify(await rows()) === JSON.stringify(expected), { description: `the results for "im": ${expected.join(', ')}`, timeoutMs: 5_000 });
    await keys('Escape');
    // The toolbar's search mark follows the text, so an emptied search that is
    // still open shows as the empty input keeping the focus.
    await until({ query: '', focused: true }, 'the input emptied, the search still open');
    await keys('Escape');
    await until({ query: '', open: false, focused: false }, 'the search closed');
    expect(await rows()).toEqual(all);
  });

  // The toggle refuses a press closer than 200 ms to the last one it took,
  // counted from when the app saw it: some time after xdotool has sent it.
  const debounceMs = 250;
  let lastPress = 0;
  const press = async (...chain: string[]) => {
    await waitFor(() => Date.now() - lastPress > debounceMs, { description: 'the shortcut debounce to pass' });
    await harness.xdotool('key', '--clearmodifiers', 'alt+v', ...chain);
    lastPress = Date.now();
  };
  const shownWindows = async () => (await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true })).length;

  it('every show followed at once by typing gives a search of exactly the typed word, also when the input had the focus as the window hid', async () => {
    const words = ['apricot', 'blueberry', 'cherry', 'damson', 'elder', 'fig', 'grape', 'hazel', 'imbe', 'jujube', 'kiwi', 'lime'];
    await focus('#prompts-content input[data-inline-search-input="true"]');
    await until({ focused: true }, 'the focus in the search input');
    const seen: string[] = [];
    for (const word of words) {
      await press();
      await waitFor(async () => (await shownWindows()) === 0, { description: 'the window hidden by alt+v', timeoutMs: 10_000 });
      await press('type', '--delay', '40', word);
      await waitFor(async () => (await shownWindows()) === 1, { description: 'the window shown by alt+v', timeoutMs: 10_000 });
      // Typed keys are all in once xdotool has returned; the page may still be handling them.
      const settled = await waitFor(
        async () => {
          const now = await state();
          return now.query !== null && now.query.length >= word.length ? now.query : undefined;
        },
        { description: `the search to take "${word}"`, timeoutMs: 5_000 },
      ).catch(async () => (await state()).query ?? '');
      seen.push(settled);
    }
    // Emptied, then closed, for the cases after this one.
    await keys('Escape', 'Escape');
    await until({ query: '', open: false }, 'the search closed');
    expect(seen).toEqual(words);
  });

  it('the first key typed after a show reaches the search when the page was still busy with the Alt of the alt+v that hid it', async () => {
    // A loaded web process answers the Alt press late, after the window has
    // hidden: the page's slow Alt handler here is that web process.
    const cases = [
      { word: 'melon', focused: async () => '#prompts-content input[data-inline-search-input="true"]' },
      { word: 'nectarine', focused: async () => `#${(await rowIds())[0]}` },
    ];
    const seen: string[] = [];
    for (const { word, focused } of cases) {
      await focus(await focused());
      await app.executeScript(
        `const slow = (event) => {
           if (event.key !== 'Alt') return;
           window.removeEventListener('keydown', slow, true);
           const until = performance.now() + 600;
           while (performance.now() < until) {}
         };
         window.addEventListener('keydown', slow, true);
         return null;`,
      );
      await press();
      await waitFor(async () => (await shownWindows()) === 0, { description: 'the window hidden by alt+v', timeoutMs: 10_000 });
      // The page has answered the Alt press by the time it runs a script again.
      await app.executeScript('return null;');
      await press('type', '--delay', '40', word);
      await waitFor(async () => (await shownWindows()) === 1, { description: 'the window shown by alt+v', timeoutMs: 10_000 });
      seen.push(
        await waitFor(
          async () => {
            const now = await state();
            return now.query !== null && now.query.length >= word.length ? now.query : undefined;
          },
          { description: `the search to take "${word}"`, timeoutMs: 5_000 },
        ).catch(async () => (await state()).query ?? ''),
      );
      await keys('Escape', 'Escape');
      await until({ query: '', open: false }, 'the search closed');
    }
    expect(seen).toEqual(cases.map((c) => c.word));
  });

  it('Space on a focused button presses it and opens no search', async () => {
    await focus('#prompts-content .add-prompt-btn');
    await keys('space');
    await waitFor(() => app.executeScript<boolean>(`return document.getElementById('prompt-modal')?.open === true;`), {
      description: 'the prompt dialog opened by the button',
      timeoutMs: 5_000,
    });
    expect(await state()).toMatchObject({ open: false, query: '' });
  });
});
