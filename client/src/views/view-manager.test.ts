import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStoreSubscriptions } from '../app-subscriptions';
import { cleanupAppScroll, initializeAppScroll } from '../lib/app-scroll';
import { createScratchpadEphemeralStore } from '../scratchpad/ephemeral-store';
import type { PromptEntry } from '../prompts/types';
import type { ScratchpadNote } from '../scratchpad/types';
import { notesFixture } from '../test-support/notes-fixture';
import { promptsFixture } from '../test-support/prompts-fixture';
import { createUIStateStore } from './store';
import { createViewManager, type ViewManagerDependencies } from './view-manager';

// The shell parts the view manager works on.
function shell() {
  document.body.innerHTML = `
    <div id="app">
      <button data-view="prompts"></button><button data-view="notes"></button><button data-view="settings"></button>
      <div class="app-scroll"><div id="prompts-content"></div><div id="notes-content"></div></div>
      <div class="app-dock"></div>
    </div>`;
}

// Renderers that draw one focusable row per entry, replacing the rows, as a
// non-reusing renderer would: what survives a redraw is only the ids.
function drawRows(container: HTMLElement, ids: readonly string[]) {
  container.replaceChildren(
    ...ids.map((id) => {
      const row = document.createElement('div');
      row.id = id;
      row.tabIndex = 0;
      return row;
    }),
  );
}

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

async function setup() {
  shell();
  const notes = await notesFixture();
  const prompts = await promptsFixture();
  const ephemeral = createScratchpadEphemeralStore();
  const uiState = createUIStateStore();
  const promptDraws: Array<{ query: string; marker?: string; selected: readonly string[]; count: number }> = [];
  const noteDraws: Array<{ query: string; loading: boolean; selected: readonly string[]; count: number }> = [];
  const settingsRefresh = vi.fn();
  const failNext = { notes: false };
  const deps: ViewManagerDependencies = {
    uiState,
    getCachedUserId: () => null,
    getPrompts: (userId) => prompts.store.getPrompts(userId),
    getSortedNotes: (userId) => notes.store.getSortedNotes(userId),
    getCurrentClipboard: () => ephemeral.getCurrentClipboard(),
    getLastPromptResultId: () => ephemeral.getLastPromptResultId(),
    renderPromptsView: (container, list: readonly PromptEntry[], query, marker, selected) => {
      promptDraws.push({ query, marker, selected, count: list.length });
      drawRows(container, list.map((p) => `prompt-${p.id}`));
    },
    renderNotesView: (container, list: readonly ScratchpadNote[], _clip, loading, query, selected) => {
      if (failNext.notes) {
        failNext.notes = false;
        throw new Error('row renderer failed');
      }
      noteDraws.push({ query, loading, selected, count: list.length });
      drawRows(container, list.map((n) => `note-${n.id}`));
    },
    refreshSettingsView: settingsRefresh,
    searchFocus: { isActiveSearchInput: () => false, focusActiveSearchInput: () => undefined, highlightFirstSearchResult: () => false },
    syncDockHeight: () => undefined,
    runRendererSpan: (_name, _context, step) => step(),
  };
  const viewManager = createViewManager(deps);
  viewManager.initialize();
  const removeSubscriptions = createStoreSubscriptions({
    uiState,
    viewManager,
    notesStore: () => notes.store,
    promptsStore: () => prompts.store,
    ephemeralStore: ephemeral,
    getCachedUserId: () => null,
    filterNotes: (items, query) => items.filter((item) => item.content.toLowerCase().includes(query.trim().toLowerCase())),
  })();
  const scroller = document.querySelector('.app-scroll') as HTMLElement;
  const scrollTo = vi.spyOn(scroller, 'scrollTo').mockImplementation((options) => {
    scroller.scrollTop = (options as ScrollToOptions).top ?? 0;
  });
  initializeAppScroll();
  // As in the browser: the user's scroll raises a scroll event on the container.
  const userScroll = (top: number) => {
    scroller.scrollTop = top;
    scroller.dispatchEvent(new Event('scroll'));
  };
  const cleanup = () => {
    removeSubscriptions();
    viewManager.cleanup();
  };
  return { notes: notes.store, prompts: prompts.store, ephemeral, uiState, viewManager, promptDraws, noteDraws, settingsRefresh, failNext, scroller, scrollTo, userScroll, cleanup };
}

let current: Awaited<ReturnType<typeof setup>> | null = null;
const start = async () => (current = await setup());

beforeEach(() => vi.spyOn(console, 'debug').mockImplementation(() => undefined));
afterEach(() => {
  current?.cleanup();
  current = null;
  cleanupAppScroll();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

describe('view manager and store subscriptions', () => {
  it('marks the view buttons and #app for the current view and follows a switch', async () => {
    const f = await start();
    const state = () =>
      [...document.querySelectorAll<HTMLElement>('button[data-view]')].map((b) => [b.dataset.view, b.classList.contains('active'), b.getAttribute('aria-current'), b.tabIndex]);
    expect(document.getElementById('app')?.dataset.view).toBe('prompts');
    expect(state()).toEqual([
      ['prompts', true, 'page', 0],
      ['notes', false, null, 0],
      ['settings', false, null, 0],
    ]);
    f.viewManager.switchToView('notes');
    await flush();
    expect(document.getElementById('app')?.dataset.view).toBe('notes');
    expect(state()).toEqual([
      ['prompts', false, null, 0],
      ['notes', true, 'page', 0],
      ['settings', false, null, 0],
    ]);
  });

  it('a note added while the prompts view is shown marks notes dirty and draws nothing', async () => {
    const f = await start();
    f.notes.addNote('first');
    await flush();
    expect(f.noteDraws).toHaveLength(0);
    expect(f.promptDraws).toHaveLength(0);
    expect(f.viewManager.isViewDirty('notes')).toBe(true);
    f.viewManager.switchToView('notes');
    await flush();
    expect(f.noteDraws).toEqual([{ query: '', loading: true, selected: [], count: 1 }]);
    expect(f.viewManager.isViewDirty('notes')).toBe(false);
  });

  it('leaving prompts with an open search marks it dirty; coming back draws it unsearched at its remembered offset', async () => {
    const f = await start();
    f.prompts.addPrompt('Fix grammar', 'fix it');
    f.uiState.setIsLoading(false);
    await flush();
    f.uiState.setSearchVisible(true, 'abc');
    await flush();
    expect(f.promptDraws.at(-1)?.query).toBe('abc');
    f.userScroll(300);
    f.viewManager.switchToView('notes');
    await flush();
    expect(f.uiState.getState()).toMatchObject({ searchQuery: '', isSearchVisible: false });
    expect(f.viewManager.isViewDirty('prompts')).toBe(true);
    f.userScroll(40);
    const promptDrawsBefore = f.promptDraws.length;
    f.viewManager.switchToView('prompts');
    await flush();
    expect(f.promptDraws.slice(promptDrawsBefore)).toEqual([{ query: '', marker: undefined, selected: [], count: 1 }]);
    expect(f.scrollTo).toHaveBeenLastCalledWith({ top: 300, behavior: 'instant' });
  });

  it('switching to a clean view with content draws nothing and restores only its offset', async () => {
    const f = await start();
    f.notes.addNote('n');
    f.viewManager.switchToView('notes');
    await flush();
    f.userScroll(120);
    f.viewManager.switchToView('prompts');
    await flush();
    const draws = f.noteDraws.length;
    f.viewManager.switchToView('notes');
    await flush();
    expect(f.noteDraws).toHaveLength(draws);
    expect(f.scrollTo).toHaveBeenLastCalledWith({ top: 120, behavior: 'instant' });
  });

  it('switching to a view never shown draws it even when not dirty', async () => {
    const f = await start();
    expect(f.viewManager.isViewDirty('notes')).toBe(false);
    f.viewManager.switchToView('notes');
    await flush();
    expect(f.noteDraws).toHaveLength(1);
  });

  it('settings is refreshed on every visit and never marked dirty', async () => {
    const f = await start();
    f.viewManager.markViewDirty('settings');
    expect(f.viewManager.isViewDirty('settings')).toBe(false);
    for (const view of ['settings', 'prompts', 'settings'] as const) {
      f.viewManager.switchToView(view);
      await flush();
    }
    expect(f.settingsRefresh).toHaveBeenCalledTimes(2);
  });

  it('a language change while settings is shown marks both lists dirty and draws nothing; while a list is shown it draws it', async () => {
    const f = await start();
    f.viewManager.switchToView('settings');
    await flush();
    const drawn = f.promptDraws.length + f.noteDraws.length;
    window.dispatchEvent(new CustomEvent('language-changed', { detail: { language: 'es' } }));
    await flush();
    expect(f.promptDraws.length + f.noteDraws.length).toBe(drawn);
    expect([f.viewManager.isViewDirty('notes'), f.viewManager.isViewDirty('prompts')]).toEqual([true, true]);
    f.viewManager.switchToView('notes');
    await flush();
    window.dispatchEvent(new CustomEvent('language-changed', { detail: { language: 'pt' } }));
    await flush();
    expect(f.noteDraws).toHaveLength(2);
    expect(f.viewManager.isViewDirty('prompts')).toBe(true);
  });

  it('a new clipboard while notes is shown draws notes once; a result marker change marks prompts dirty', async () => {
    const f = await start();
    f.viewManager.switchToView('notes');
    await flush();
    const draws = f.noteDraws.length;
    f.ephemeral.setCurrentClipboard({ contentType: 'text', content: 'copied' });
    await flush();
    expect(f.noteDraws).toHaveLength(draws + 1);
    f.ephemeral.setLastPromptResultId('prompt-x', 'copied');
    await flush();
    expect(f.noteDraws).toHaveLength(draws + 1);
    expect(f.promptDraws).toHaveLength(0);
    expect(f.viewManager.isViewDirty('prompts')).toBe(true);
  });

  it('clearing an empty selection draws nothing; a changed selection draws the shown list', async () => {
    const f = await start();
    f.prompts.addPrompt('a', 'b');
    await flush();
    const draws = f.promptDraws.length;
    f.uiState.clearListSelection();
    await flush();
    expect(f.promptDraws).toHaveLength(draws);
    const id = `prompt-${f.prompts.getPrompts(null)[0]?.id}`;
    f.uiState.toggleListSelection('prompts', id);
    await flush();
    expect(f.promptDraws.at(-1)?.selected).toEqual([id]);
  });

  it('a new search text draws the view, then scrolls it to the top instantly', async () => {
    const f = await start();
    f.userScroll(500);
    f.uiState.setSearchQuery('fix');
    await flush();
    expect(f.promptDraws.at(-1)?.query).toBe('fix');
    expect(f.scrollTo).toHaveBeenLastCalledWith({ top: 0, behavior: 'instant' });
  });

  it('the end of loading draws the notes view without its loading state', async () => {
    const f = await start();
    f.viewManager.switchToView('notes');
    await flush();
    f.uiState.setIsLoading(false);
    await flush();
    expect(f.noteDraws.map((d) => d.loading)).toEqual([true, false]);
  });

  it('a failed drawing fails the update and leaves the view dirty until a drawing succeeds', async () => {
    const f = await start();
    f.viewManager.switchToView('notes');
    await flush();
    expect(f.viewManager.isViewDirty('notes')).toBe(false);
    f.failNext.notes = true;
    await expect(f.viewManager.updateCurrentView()).rejects.toThrow('row renderer failed');
    expect(f.viewManager.isViewDirty('notes')).toBe(true);
    await f.viewManager.updateCurrentView();
    expect(f.viewManager.isViewDirty('notes')).toBe(false);
  });

  it('a missing view container makes its drawing a no-op that still clears the dirty mark', async () => {
    const f = await start();
    document.getElementById('notes-content')?.remove();
    f.viewManager.markViewDirty('notes');
    f.uiState.setCurrentView('notes');
    await flush();
    await f.viewManager.updateCurrentView();
    expect(f.noteDraws).toHaveLength(0);
    expect(f.viewManager.isViewDirty('notes')).toBe(false);
  });

  it('a focused row keeps the focus across a redraw that replaces its element', async () => {
    const f = await start();
    f.prompts.addPrompt('one', 'x');
    f.prompts.addPrompt('two', 'y');
    await flush();
    const second = document.querySelectorAll<HTMLElement>('#prompts-content > div')[1] as HTMLElement;
    second.focus();
    const id = second.id;
    f.uiState.toggleListSelection('prompts', id);
    await flush();
    expect(document.activeElement).not.toBe(second);
    expect((document.activeElement as HTMLElement).id).toBe(id);
  });

  it.each<[string, string[], (ids: string[]) => string[], string[]]>([
    ['deleting one of two selected notes drops it from the selection', ['a', 'b', 'c'], (ids) => [ids[0]!, ids[1]!], ['b']],
    ['deleting the only selected note empties the selection', ['a', 'b'], (ids) => [ids[0]!], []],
  ])('%s', async (_name, texts, pick, remaining) => {
    const f = await start();
    const added = texts.map((text) => f.notes.addNote(text)!);
    const ids = added.map((note) => note.id);
    const selected = pick(ids);
    for (const id of selected) f.uiState.toggleListSelection('notes', `note-${id}`);
    f.notes.deleteNote(selected[0]!);
    const byText = new Map(added.map((note) => [note.id, note.content]));
    expect(f.uiState.getState().listSelection.selectedIds.map((id) => byText.get(id.slice('note-'.length)))).toEqual(remaining);
  });

  it('a change of signed-in account clears the selection; removing the subscriptions stops all of it', async () => {
    const f = await start();
    f.uiState.toggleListSelection('prompts', 'prompt-1');
    window.dispatchEvent(new Event('auth-state-changed'));
    expect(f.uiState.getState().listSelection.selectedIds).toEqual([]);
    f.cleanup();
    f.uiState.toggleListSelection('prompts', 'prompt-1');
    window.dispatchEvent(new Event('auth-state-changed'));
    f.notes.addNote('after');
    await flush();
    expect(f.uiState.getState().listSelection.selectedIds).toEqual(['prompt-1']);
    expect(f.viewManager.isViewDirty('notes')).toBe(false);
  });

  it('a search in the notes view prunes the selection to the rows the search keeps', async () => {
    const f = await start();
    f.viewManager.switchToView('notes');
    await flush();
    const apple = f.notes.addNote('apple')!;
    const pear = f.notes.addNote('pear')!;
    f.uiState.setSearchQuery('ap');
    f.uiState.selectAllListItems('notes', [`note-${apple.id}`, `note-${pear.id}`]);
    f.notes.addNote('plum');
    expect(f.uiState.getState().listSelection.selectedIds).toEqual([`note-${apple.id}`]);
  });
});
