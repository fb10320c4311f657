// Type-to-search in the real webview with real keys: a character typed on a
// focused row opens the search with it and the following ones go into the
// input; Escape empties, then closes and restores the list; Enter runs the
// first result; Space on a focused button presses the button and opens nothing.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, waitFor, type App } from './harness/index.js';
import { bundleClientModule, clientBuildDefines } from './harness/page-modules.js';

const WINDOW_NAME = '^SnipDock$';
const MODULES = '__snipdockE2ESearch';
const ROWS = ['apple', 'apricot', 'banana', 'cherry'];

interface SearchState {
  query: string;
  open: boolean;
  active: string;
}

describe('inline search in the real webview', () => {
  let harness: Harness;
  let app: App;
  let windowId: number;

  beforeAll(async () => {
    const bundle = await bundleClientModule('tests/e2e/harness/search-entry.ts', ['startSearchList', 'state', 'shownRows', 'clicked'], MODULES, clientBuildDefines());
    harness = await Harness.start();
    app = await harness.launchAppAndWait();
    await app.waitForShell();
    await app.waitForClient();
    await app.executeScript(`${bundle}\nwindow.${MODULES}.startSearchList(arguments[0]); return null;`, [ROWS]);
    expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    windowId = await waitFor(
      async () => {
        const ids = await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true });
        return ids.length === 1 ? ids[0] : undefined;
      },
      { description: 'the main window to be shown', timeoutMs: 10_000 },
    );
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  const state = () => app.executeScript<SearchState>(`return window.${MODULES}.state();`);
  const rows = () => app.executeScript<string[]>(`return window.${MODULES}.shownRows();`);
  const clicked = () => app.executeScript<string[]>(`return window.${MODULES}.clicked.slice();`);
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
    await focus('#prompt-banana');
    await keys('a');
    await until({ query: 'a', open: true, active: 'search-input' }, 'the search open with "a" and the focus in its input');
    await keys('p');
    await until({ query: 'ap' }, 'the second character typed into the input');
    expect(await rows()).toEqual(['prompt-apple', 'prompt-apricot']);
    await keys('Escape');
    await until({ query: '', open: true, active: 'search-input' }, 'the input emptied, the search still open');
    await keys('Escape');
    await until({ open: false }, 'the search closed');
    expect((await state()).active).not.toBe('search-input');
    expect(await rows()).toEqual(ROWS.map((row) => `prompt-${row}`));
  });

  it('Enter in the input runs the first result and closes the search', async () => {
    await focus('#prompt-cherry');
    await keys('b');
    await until({ query: 'b', active: 'search-input' }, 'the search open with "b"');
    await keys('Return');
    await waitFor(async () => (await clicked()).includes('prompt-banana'), { description: 'the first result run', timeoutMs: 5_000 });
    await until({ open: false, query: '' }, 'the search closed after the run');
  });

  it('Space on a focused button presses it and opens no search', async () => {
    await focus('#prompts-content .add-prompt-btn');
    await keys('space');
    await waitFor(async () => (await clicked()).includes('title-action-btn add-prompt-btn'), { description: 'the button pressed by Space', timeoutMs: 5_000 });
    expect(await state()).toMatchObject({ open: false, query: '' });
  });
});
