// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import type { HostEvent } from '@snipdock/client-app';
import type { PromptEntry } from '../prompts/types';
import type { ScratchpadNote } from '../scratchpad/types';
import { createUIStateStore, type UIStateStoreApi } from '../views/store';
import { filterNotes } from '../scratchpad/note-item-renderer';
import { DEFAULT_PROMPT_CREATED_AT, isBuiltInPrompt } from '../prompts/prompt-ownership';
import type { DialogAction } from '../entries/dialog';
import { actionsDialog, initializeEntryActionsDialog } from '../entries/dialog';
import { installModalDialogs } from '../test-support/modal-dialogs';
import {
  createEventManager,
  SUPPRESSED_CLICK_WINDOW_MS,
  type EventManager,
  type EventManagerDependencies,
} from './event-manager';
import type { EntryActionHandler } from './registration-seams';

interface Fixture {
  readonly manager: EventManager;
  readonly ui: UIStateStoreApi;
  notes: ScratchpadNote[];
  prompts: PromptEntry[];
  readonly confirm: Mock<(message: string, title: string) => Promise<boolean>>;
  readonly showDialog: Mock<(id: string, actions: readonly DialogAction[], title: string, anchor: HTMLElement) => void>;
  readonly closeDialog: Mock<() => void>;
  readonly noteActions: Array<{ action: string; noteId: string | undefined }>;
  readonly deleted: string[];
  readonly hostListeners: Array<(event: HostEvent) => void>;
  readonly checkSession: Mock<() => Promise<void>>;
  readonly clearOnNextType: boolean[];
  readonly windowActions: string[];
  readonly scrolls: ScrollToOptions[];
  readonly entryScrolls: Array<{ id: string; options: ScrollIntoViewOptions | undefined }>;
  clock: number;
  leaseCurrent: boolean;
  answer: boolean;
}

const note = (id: string, content = `note ${id}`): ScratchpadNote => ({ id, content, contentType: 'text', timestamp: Number(id.replace(/\D/g, '')) || 1 });

function drawRows(scope: 'notes' | 'prompts', ids: readonly string[]): void {
  const content = document.getElementById(`${scope}-content`)!;
  const toolbar = document.createElement('div');
  toolbar.className = 'list-title-actions';
  const input = document.createElement('input');
  input.type = 'search';
  input.dataset.inlineSearchInput = 'true';
  toolbar.append(input);
  const list = document.createElement('div');
  list.className = 'entries-list';
  list.setAttribute('role', 'list');
  for (const id of ids) {
    const row = document.createElement('div');
    const prefix = scope === 'notes' ? 'note' : 'prompt';
    row.id = `${prefix}-${id}`;
    row.className = `entry-base ${prefix}-entry`;
    row.tabIndex = 0;
    row.dataset.key = row.id;
    row.dataset.action = scope === 'notes' ? 'write-to-clipboard' : 'execute-prompt';
    if (scope === 'notes') row.dataset.noteId = id;
    else row.dataset.promptId = id;
    row.dataset.selectionScope = scope;
    row.dataset.selectionId = row.id;
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'row-button';
    button.textContent = 'edit';
    row.append(button);
    list.append(row);
  }
  content.replaceChildren(toolbar, list);
}

function setUp(dialog?: EventManagerDependencies['actionsDialog'], overrides: Partial<EventManagerDependencies> = {}): Fixture {
  document.body.innerHTML = `
    <header id="titlebar">
      <button class="titlebar-tab" data-view="notes">Notes</button><button class="titlebar-tab" data-view="prompts">Prompts</button>
      <button data-window-action="minimize">_</button><button data-window-action="fly">?</button>
    </header>
    <div id="notes-content"></div><div id="prompts-content"></div>
    <dialog id="entry-actions-modal"><h2 id="entry-actions-modal-title"></h2><div id="entry-actions-modal-content"></div></dialog>`;
  const ui = createUIStateStore({ currentView: 'notes', isLoading: false });
  const fixture = {
    ui,
    notes: ['1', '2', '3', '4'].map((id) => note(id)),
    prompts: [] as PromptEntry[],
    confirm: vi.fn(),
    showDialog: vi.fn(),
    closeDialog: vi.fn(),
    noteActions: [] as Array<{ action: string; noteId: string | undefined }>,
    deleted: [] as string[],
    hostListeners: [] as Array<(event: HostEvent) => void>,
    checkSession: vi.fn(async () => undefined),
    clearOnNextType: [] as boolean[],
    windowActions: [] as string[],
    scrolls: [] as ScrollToOptions[],
    entryScrolls: [] as Array<{ id: string; options: ScrollIntoViewOptions | undefined }>,
    clock: 1000,
    leaseCurrent: true,
    answer: false,
  } as Omit<Fixture, 'manager'> as Fixture;
  fixture.confirm.mockImplementation(async () => fixture.answer);
  const noteHandler: EntryActionHandler = {
    handleAction(action, element) {
      fixture.noteActions.push({ action, noteId: element.dataset.noteId });
      return true;
    },
  };
  const manager = createEventManager({
    doc: document,
    uiState: ui,
    captureAccountLease: () => ({ userId: 'u1', isCurrent: () => fixture.leaseCurrent, isStrictlyCurrent: () => fixture.leaseCurrent }),
    getSortedNotes: () => fixture.notes,
    getPrompts: () => fixture.prompts,
    filterNotes,
    reorderNotes: (ids) => {
      fixture.notes = ids.map((id) => fixture.notes.find((entry) => entry.id === id)!);
      drawRows('notes', ids);
    },
    reorderPrompts: () => undefined,
    deleteNotes: (ids) => {
      fixture.deleted.push(...ids);
      fixture.notes = fixture.notes.filter((entry) => !ids.includes(entry.id));
    },
    deletePrompt: (id) => void fixture.deleted.push(id),
    isBuiltInPrompt,
    importDefaultPrompts: () => undefined,
    getCurrentClipboard: () => null,
    confirm: fixture.confirm,
    showError: async () => undefined,
    performWindowAction: async (action) => void fixture.windowActions.push(action),
    subscribeHostEvents: (listener) => {
      fixture.hostListeners.push(listener);
      return () => fixture.hostListeners.splice(fixture.hostListeners.indexOf(listener), 1);
    },
    actionsDialog: dialog ?? { showDialog: fixture.showDialog, closeCurrentDialog: fixture.closeDialog },
    wasRecentDragInteraction: () => false,
    scrollAppTo: (options) => void fixture.scrolls.push(options),
    scrollAppEntryIntoView: (element, options) => void fixture.entryScrolls.push({ id: element.id, options }),
    hasVirtualizer: () => false,
    getVirtualizedItemKeys: () => [],
    scrollVirtualizedItemIntoView: () => null,
    isActiveSearchInput: (element) => element instanceof HTMLInputElement && element.dataset.inlineSearchInput === 'true',
    setShouldClearOnNextType: (flag) => fixture.clearOnNextType.push(flag),
    isRendered: () => true,
    isMac: () => false,
    now: () => fixture.clock,
    nextFrame: (callback) => callback(),
    translate: (key, params) => (params ? `${key}:${JSON.stringify(params)}` : key),
    promptActionHandler: () => null,
    noteActionHandler: () => noteHandler,
    openNoteEditor: () => undefined,
    checkSession: () => fixture.checkSession(),
    ...overrides,
  });
  Object.assign(fixture, { manager });
  drawRows('notes', fixture.notes.map((entry) => entry.id));
  manager.initialize();
  return fixture;
}

const row = (id: string) => document.getElementById(`note-${id}`)!;
const searchInput = () => document.querySelector<HTMLInputElement>('#notes-content input')!;

function press(init: KeyboardEventInit, target: Element = document.activeElement ?? document.body): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

function click(target: Element, init: MouseEventInit = {}): MouseEvent {
  const event = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init });
  target.dispatchEvent(event);
  return event;
}

let fx: Fixture;
beforeEach(() => {
  fx = setUp();
});
afterEach(() => {
  fx.manager.cleanup();
  document.body.innerHTML = '';
});

// GTK turns Shift+Tab into the ISO_Left_Tab keyval, which WebKitGTK cannot
// name: only the key code and the physical key still say Tab.
const WEBKITGTK_SHIFT_TAB: KeyboardEventInit = { key: 'Unidentified', keyCode: 9, code: 'Tab', shiftKey: true };

describe('key routing', () => {
  type Focus = 'search' | `row:${string}` | 'row-button' | 'body';
  interface Case {
    readonly name: string;
    readonly key: KeyboardEventInit;
    readonly focus: Focus;
    readonly selected?: readonly string[];
    readonly search?: string;
    readonly view?: 'notes' | 'prompts' | 'settings';
    readonly dialogOpen?: boolean;
    readonly expectFocus?: Focus;
    readonly expectSelection?: readonly string[];
    readonly expectView?: string;
    readonly expectOrder?: readonly string[];
    readonly expectConfirm?: boolean;
    readonly expectActionsFor?: string;
    readonly prevented: boolean;
  }
  const cases: Case[] = [
    { name: 'ArrowDown in the search input goes to the first row', key: { key: 'ArrowDown' }, focus: 'search', expectFocus: 'row:1', prevented: true },
    { name: 'ArrowUp in the search input keeps its default', key: { key: 'ArrowUp' }, focus: 'search', expectFocus: 'search', prevented: false },
    { name: 'ArrowDown on a row goes to the next', key: { key: 'ArrowDown' }, focus: 'row:2', expectFocus: 'row:3', prevented: true },
    { name: 'Tab on a row goes to the next', key: { key: 'Tab' }, focus: 'row:2', expectFocus: 'row:3', prevented: true },
    { name: 'Shift+Tab on a row goes to the previous', key: { key: 'Tab', shiftKey: true }, focus: 'row:3', expectFocus: 'row:2', prevented: true },
    { name: 'Shift+Tab as WebKitGTK names it goes to the previous', key: WEBKITGTK_SHIFT_TAB, focus: 'row:3', expectFocus: 'row:2', prevented: true },
    { name: 'ArrowUp on the first row is left alone', key: { key: 'ArrowUp' }, focus: 'row:1', expectFocus: 'row:1', prevented: false },
    { name: 'Tab on the last row moves on as usual', key: { key: 'Tab' }, focus: 'row:4', expectFocus: 'row:4', prevented: false },
    { name: 'arrows do nothing while a dialog is open', key: { key: 'ArrowDown' }, focus: 'row:2', dialogOpen: true, expectFocus: 'row:2', prevented: false },
    { name: 'Ctrl+Tab in notes shows prompts', key: { key: 'Tab', ctrlKey: true }, focus: 'body', expectView: 'prompts', prevented: true },
    { name: 'Ctrl+Shift+Tab in prompts wraps to notes', key: { key: 'Tab', ctrlKey: true, shiftKey: true }, focus: 'body', view: 'prompts', expectView: 'notes', prevented: true },
    { name: 'Ctrl+Shift+Tab as WebKitGTK names it switches too', key: { ...WEBKITGTK_SHIFT_TAB, ctrlKey: true }, focus: 'body', expectView: 'prompts', prevented: true },
    { name: 'Ctrl+Tab in settings does nothing', key: { key: 'Tab', ctrlKey: true }, focus: 'body', view: 'settings', expectView: 'settings', prevented: false },
    { name: 'Ctrl+A on a row selects every note', key: { key: 'a', ctrlKey: true }, focus: 'row:2', expectSelection: ['note-1', 'note-2', 'note-3', 'note-4'], prevented: true },
    { name: 'Ctrl+A selects only the notes the search shows', key: { key: 'A', ctrlKey: true }, focus: 'row:2', search: 'note 3', expectSelection: ['note-3'], prevented: true },
    { name: 'Ctrl+A in the search input selects its text', key: { key: 'a', ctrlKey: true }, focus: 'search', expectSelection: [], prevented: false },
    { name: 'Ctrl+A in prompts selects nothing', key: { key: 'a', ctrlKey: true }, focus: 'body', view: 'prompts', expectSelection: [], prevented: false },
    { name: 'Alt+ArrowUp on the third row swaps it with the second', key: { key: 'ArrowUp', altKey: true }, focus: 'row:3', expectOrder: ['1', '3', '2', '4'], expectFocus: 'row:3', prevented: true },
    { name: 'Alt+ArrowUp on the first row does nothing', key: { key: 'ArrowUp', altKey: true }, focus: 'row:1', expectOrder: ['1', '2', '3', '4'], prevented: true },
    { name: 'Alt+ArrowDown on the last row does nothing', key: { key: 'ArrowDown', altKey: true }, focus: 'row:4', expectOrder: ['1', '2', '3', '4'], prevented: true },
    { name: 'Alt+ArrowUp under a search does nothing', key: { key: 'ArrowUp', altKey: true }, focus: 'row:3', search: 'note', expectOrder: ['1', '2', '3', '4'], prevented: false },
    { name: 'Delete with a selection asks', key: { key: 'Delete' }, focus: 'row:1', selected: ['note-1', 'note-2'], expectConfirm: true, prevented: true },
    { name: 'Backspace with a selection asks', key: { key: 'Backspace' }, focus: 'body', selected: ['note-2'], expectConfirm: true, prevented: true },
    { name: 'Delete without a selection does nothing', key: { key: 'Delete' }, focus: 'row:1', expectConfirm: false, prevented: false },
    { name: 'Delete on a button keeps the selection', key: { key: 'Delete' }, focus: 'row-button', selected: ['note-1', 'note-2'], expectConfirm: false, expectSelection: ['note-1', 'note-2'], prevented: false },
    { name: 'Delete in the search input keeps the selection', key: { key: 'Delete' }, focus: 'search', selected: ['note-1'], expectConfirm: false, expectSelection: ['note-1'], prevented: false },
    { name: 'Delete while a dialog is open is the dialog\'s', key: { key: 'Delete' }, focus: 'row:1', selected: ['note-1'], dialogOpen: true, expectConfirm: false, prevented: false },
    { name: 'Escape empties the selection', key: { key: 'Escape' }, focus: 'row:1', selected: ['note-1', 'note-3'], expectSelection: [], prevented: true },
    { name: 'Escape in the search input leaves the selection', key: { key: 'Escape' }, focus: 'search', selected: ['note-1'], expectSelection: ['note-1'], prevented: false },
    { name: 'Shift+Enter on a row opens its actions', key: { key: 'Enter', shiftKey: true }, focus: 'row:2', expectActionsFor: '2', prevented: true },
    { name: 'plain Enter on a row is left to the keyboard handler', key: { key: 'Enter' }, focus: 'row:2', prevented: false },
  ];

  it.each(cases)('$name', async (testCase) => {
    const { ui } = fx;
    if (testCase.view) ui.setCurrentView(testCase.view);
    if (testCase.search) ui.setSearchQuery(testCase.search);
    if (testCase.selected) for (const id of testCase.selected) ui.toggleListSelection('notes', id);
    if (testCase.dialogOpen) {
      const dialog = document.createElement('dialog');
      dialog.setAttribute('open', '');
      document.body.append(dialog);
    }
    const focusOf = (focus: Focus): HTMLElement =>
      focus === 'search' ? searchInput() : focus === 'body' ? document.body : focus === 'row-button' ? row('1').querySelector('button')! : row(focus.slice(4));
    focusOf(testCase.focus).focus();

    const event = press(testCase.key);
    await fx.manager.settled();

    expect(event.defaultPrevented).toBe(testCase.prevented);
    if (testCase.expectFocus) expect(document.activeElement).toBe(focusOf(testCase.expectFocus));
    if (testCase.expectView) expect(ui.getState().currentView).toBe(testCase.expectView);
    if (testCase.expectSelection) expect(ui.getState().listSelection.selectedIds).toEqual(testCase.expectSelection);
    if (testCase.expectOrder) expect(fx.notes.map((entry) => entry.id)).toEqual(testCase.expectOrder);
    if (testCase.expectConfirm !== undefined) expect(fx.confirm).toHaveBeenCalledTimes(testCase.expectConfirm ? 1 : 0);
    if (testCase.expectActionsFor) expect(fx.noteActions).toEqual([{ action: 'toggle-entry-dialog', noteId: testCase.expectActionsFor }]);
    else expect(fx.noteActions.filter((entry) => entry.action === 'toggle-entry-dialog')).toEqual([]);
  });

  it('stops a handled key before later document listeners see it', () => {
    const later = vi.fn();
    document.addEventListener('keydown', later);
    row('2').focus();
    press({ key: 'Enter', shiftKey: true });
    press({ key: 'Enter' });
    document.removeEventListener('keydown', later);
    expect(later.mock.calls.map(([event]) => (event as KeyboardEvent).shiftKey)).toEqual([false]);
  });
});

describe('keys in a list that mounts only the rows near the view', () => {
  // Six notes, of which the band has mounted the first four.
  const keys = ['1', '2', '3', '4', '5', '6'].map((id) => `note-${id}`);
  function setUpBand(searchActive: boolean) {
    const mount = vi.fn((list: HTMLElement, key: string) => {
      drawRows('notes', [key.slice('note-'.length)]);
      return document.getElementById(key);
    });
    fx.manager.cleanup();
    fx = setUp(undefined, {
      hasVirtualizer: () => true,
      getVirtualizedItemKeys: () => keys,
      scrollVirtualizedItemIntoView: mount,
      // The band keeps the first four rows of the new order mounted.
      reorderNotes: (ids) => {
        fx.notes = ids.map((id) => fx.notes.find((entry) => entry.id === id)!);
        drawRows('notes', ids.slice(0, 4));
      },
    });
    drawRows('notes', ['1', '2', '3', '4']);
    if (searchActive) document.querySelector<HTMLElement>('#notes-content .entries-list')!.dataset.searchActive = 'true';
    return mount;
  }

  it.each<[string, boolean, string, string, string[]]>([
    ['a mounted row of the plain list takes the focus where it stands', false, '2', 'note-3', []],
    ['a row the band has not mounted is mounted first', false, '4', 'note-5', ['note-5']],
    ['a mounted search result is brought to the top first', true, '2', 'note-3', ['note-3']],
  ])('%s', async (_case, searchActive, from, expected, mounted) => {
    const mount = setUpBand(searchActive);
    row(from).focus();
    const event = press({ key: 'ArrowDown' });
    await fx.manager.settled();
    expect(event.defaultPrevented).toBe(true);
    expect(document.activeElement?.id).toBe(expected);
    expect(mount.mock.calls.map(([, key]) => key)).toEqual(mounted);
  });

  it('Shift-click in prompts extends from an anchor the band has scrolled away', async () => {
    const promptKeys = ['1', '2', '3', '4', '5', '6'].map((id) => `prompt-${id}`);
    fx.manager.cleanup();
    fx = setUp(undefined, { hasVirtualizer: () => true, getVirtualizedItemKeys: () => promptKeys });
    fx.ui.setCurrentView('prompts');
    drawRows('prompts', ['4', '5', '6']);
    fx.ui.toggleListSelection('prompts', 'prompt-2');
    click(document.getElementById('prompt-5')!, { shiftKey: true });
    await fx.manager.settled();
    expect(fx.ui.getState().listSelection.selectedIds).toEqual(['prompt-2', 'prompt-3', 'prompt-4', 'prompt-5']);
  });

  it('Alt+ArrowDown on the last mounted row mounts the moved row to give it the focus', async () => {
    const mount = setUpBand(false);
    fx.notes = ['1', '2', '3', '4', '5', '6'].map((id) => note(id));
    row('4').focus();
    press({ key: 'ArrowDown', altKey: true });
    await fx.manager.settled();
    expect(fx.notes.map((entry) => entry.id)).toEqual(['1', '2', '3', '5', '4', '6']);
    expect(mount.mock.calls.map(([, key]) => key)).toEqual(['note-4']);
    expect(document.activeElement?.id).toBe('note-4');
  });

  it('Ctrl+A selects the notes the band has not mounted', async () => {
    setUpBand(false);
    fx.notes = ['1', '2', '3', '4', '5', '6'].map((id) => note(id));
    row('1').focus();
    press({ key: 'a', ctrlKey: true });
    expect(fx.ui.getState().listSelection.selectedIds).toEqual(keys);
  });
});

describe('bulk delete', () => {
  it.each([
    { answer: false, left: ['1', '2', '3', '4'], selection: ['note-2', 'note-3'] },
    { answer: true, left: ['1', '4'], selection: [] },
  ])('answered $answer: notes left $left', async ({ answer, left, selection }) => {
    fx.answer = answer;
    fx.ui.toggleListSelection('notes', 'note-2');
    fx.ui.toggleListSelection('notes', 'note-3');
    row('2').focus();
    press({ key: 'Delete' });
    await fx.manager.settled();
    expect(fx.confirm).toHaveBeenCalledWith('dialogs.bulkDeleteNotesMessage:{"count":2}', 'dialogs.bulkDeleteNotesTitle:{"count":2}');
    expect(fx.notes.map((entry) => entry.id)).toEqual(left);
    expect(fx.ui.getState().listSelection.selectedIds).toEqual(selection);
  });

  it('asks once while a question is pending', async () => {
    let answer!: (value: boolean) => void;
    fx.confirm.mockImplementation(() => new Promise<boolean>((resolve) => (answer = resolve)));
    fx.ui.toggleListSelection('notes', 'note-1');
    row('1').focus();
    press({ key: 'Delete' });
    press({ key: 'Delete' });
    answer(true);
    await fx.manager.settled();
    expect(fx.confirm).toHaveBeenCalledTimes(1);
    expect(fx.deleted).toEqual(['1']);
  });

  it('deletes nothing once the account changed during the question', async () => {
    fx.confirm.mockImplementation(async () => {
      fx.leaseCurrent = false;
      return true;
    });
    fx.ui.toggleListSelection('notes', 'note-1');
    row('1').focus();
    press({ key: 'Delete' });
    await fx.manager.settled();
    expect(fx.deleted).toEqual([]);
  });

  it.each([
    { selected: ['prompt-b'], question: null, deleted: [] },
    { selected: ['prompt-b', 'prompt-u'], question: 'dialogs.bulkDeletePromptsMessage:{"count":1}', deleted: ['u'] },
  ])('prompts $selected: built-in ones are left out', async ({ selected, question, deleted }) => {
    fx.answer = true;
    fx.ui.setCurrentView('prompts');
    const builtIn = { templateId: 'fix', createdAt: DEFAULT_PROMPT_CREATED_AT, updatedAt: DEFAULT_PROMPT_CREATED_AT };
    fx.prompts = [
      { id: 'b', description: 'built in', content: 'x', timestamp: 1, metadata: builtIn } as PromptEntry,
      { id: 'u', description: 'mine', content: 'y', timestamp: 2 } as PromptEntry,
    ];
    drawRows('prompts', ['b', 'u']);
    for (const id of selected) fx.ui.toggleListSelection('prompts', id);
    document.getElementById('prompt-b')!.focus();
    press({ key: 'Delete' });
    await fx.manager.settled();
    expect(fx.confirm.mock.calls.map(([message]) => message)).toEqual(question === null ? [] : [question]);
    expect(fx.deleted).toEqual(deleted);
  });
});

describe('clicks', () => {
  it.each([
    { name: 'shift extends from the anchor', first: {}, second: { shiftKey: true }, selection: ['note-1', 'note-2', 'note-3'], actions: 0 },
    { name: 'ctrl toggles one row', first: { ctrlKey: true }, second: { ctrlKey: true }, selection: ['note-1', 'note-3'], actions: 0 },
    { name: 'a plain click with a selection only empties it', first: { ctrlKey: true }, second: {}, selection: [], actions: 0 },
    { name: 'plain clicks run the row', first: {}, second: {}, selection: [], actions: 2 },
  ])('$name', async ({ first, second, selection, actions }) => {
    // Shift extends from the first selected row; ctrl marks it first.
    if (second.shiftKey) fx.ui.toggleListSelection('notes', 'note-1');
    else click(row('1'), first);
    click(row('3'), second);
    await fx.manager.settled();
    expect(fx.ui.getState().listSelection.selectedIds).toEqual(selection);
    expect(fx.noteActions.filter((entry) => entry.action === 'write-to-clipboard')).toHaveLength(actions);
  });

  it('ctrl-click in prompts under a search runs the prompt instead of selecting', async () => {
    const promptActions: string[] = [];
    fx.manager.cleanup();
    fx.ui.setCurrentView('prompts');
    drawRows('prompts', ['p1']);
    fx.ui.setSearchQuery('p');
    fx.manager.initialize();
    fx.noteActions.length = 0;
    click(document.getElementById('prompt-p1')!, { ctrlKey: true });
    await fx.manager.settled();
    promptActions.push(...fx.noteActions.map((entry) => entry.action));
    expect(fx.ui.getState().listSelection.selectedIds).toEqual([]);
    expect(promptActions).toEqual(['execute-prompt']);
  });

  it('a row clicked in the search results runs and closes the search', async () => {
    fx.ui.setSearchVisible(true, 'note');
    click(row('2'));
    await fx.manager.settled();
    expect(fx.noteActions).toEqual([{ action: 'write-to-clipboard', noteId: '2' }]);
    expect(fx.ui.getState()).toMatchObject({ isSearchVisible: false, searchQuery: '' });
  });

  it.each([
    { name: 'the click right after a right-click is dropped', after: SUPPRESSED_CLICK_WINDOW_MS - 1, other: false, copies: 0 },
    { name: 'a click after the window copies', after: SUPPRESSED_CLICK_WINDOW_MS, other: false, copies: 1 },
    { name: 'a click on another row is not suppressed', after: 10, other: true, copies: 1 },
  ])('$name', async ({ after, other, copies }) => {
    row('2').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 }));
    fx.clock += after;
    click(other ? row('3') : row('2'));
    await fx.manager.settled();
    expect(fx.noteActions.filter((entry) => entry.action === 'toggle-entry-dialog')).toEqual([{ action: 'toggle-entry-dialog', noteId: '2' }]);
    expect(fx.noteActions.filter((entry) => entry.action === 'write-to-clipboard')).toHaveLength(copies);
  });

  it('a right-click on one of two selected notes offers only the bulk delete, which asks', async () => {
    fx.answer = true;
    fx.ui.toggleListSelection('notes', 'note-1');
    fx.ui.toggleListSelection('notes', 'note-2');
    row('2').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 }));
    expect(fx.showDialog).toHaveBeenCalledTimes(1);
    const [id, actions, title] = fx.showDialog.mock.calls[0]!;
    expect({ id, title, labels: actions.map((action) => action.label) }).toEqual({
      id: 'notes-selection',
      title: 'dialogs.entryActions',
      labels: ['dialogs.bulkDeleteNotesTitle:{"count":2}'],
    });
    await actions[0]!.onSelect!();
    expect(fx.closeDialog).toHaveBeenCalled();
    expect(fx.deleted).toEqual(['1', '2']);
  });

  it('a right-click on an unselected note empties the selection and opens its own actions', () => {
    fx.ui.toggleListSelection('notes', 'note-1');
    fx.ui.toggleListSelection('notes', 'note-2');
    row('4').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 }));
    expect(fx.ui.getState().listSelection.selectedIds).toEqual([]);
    expect(fx.showDialog).not.toHaveBeenCalled();
    expect(fx.noteActions).toEqual([{ action: 'toggle-entry-dialog', noteId: '4' }]);
  });
});

describe('title bar', () => {
  it.each([
    { name: 'the other view\'s tab switches to it', tab: 'prompts', search: '', view: 'prompts', query: '', scrolled: 0 },
    { name: 'the active tab with a search clears it and scrolls to the top', tab: 'notes', search: 'abc', view: 'notes', query: '', scrolled: 1 },
    { name: 'the active tab without a search scrolls to the top', tab: 'notes', search: '', view: 'notes', query: '', scrolled: 1 },
    // Through the app's scroll, which turns the smooth scroll instant when less motion is asked for.
    { name: 'the active tab brings the clipboard\'s row into view', tab: 'notes', search: '', view: 'notes', query: '', scrolled: 0, current: '3' },
  ])('$name', async ({ tab, search, view, query, scrolled, current }: { tab: string; search: string; view: string; query: string; scrolled: number; current?: string }) => {
    if (search) fx.ui.setSearchVisible(true, search);
    if (current) row(current).classList.add('selected');
    const button = document.querySelector<HTMLElement>(`#titlebar [data-view="${tab}"]`)!;
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 });
    button.dispatchEvent(press);
    click(button);
    await fx.manager.settled();
    expect(press.defaultPrevented).toBe(true);
    expect(fx.ui.getState()).toMatchObject({ currentView: view, searchQuery: query });
    expect(fx.scrolls).toHaveLength(scrolled);
    expect(fx.entryScrolls).toEqual(current ? [{ id: `note-${current}`, options: { block: 'start', behavior: 'smooth' } }] : []);
  });

  it.each([
    { action: 'minimize', performed: ['minimize'] },
    { action: 'fly', performed: [] },
  ])('window button $action performs $performed', async ({ action, performed }) => {
    click(document.querySelector(`[data-window-action="${action}"]`)!);
    await fx.manager.settled();
    expect(fx.windowActions).toEqual(performed);
  });
});

describe('window focus', () => {
  it.each([
    { focused: true, checks: 1, clears: [] },
    { focused: false, checks: 0, clears: [true] },
  ])('focused $focused', async ({ focused, checks, clears }) => {
    for (const listener of fx.hostListeners) listener({ type: 'window.focus-changed', focused, sequence: 1 });
    await fx.manager.settled();
    expect(fx.checkSession).toHaveBeenCalledTimes(checks);
    expect(fx.clearOnNextType).toEqual(clears);
  });

  it('stops listening on clean-up, and a second start installs nothing twice', async () => {
    fx.manager.initialize();
    expect(fx.hostListeners).toHaveLength(1);
    fx.manager.cleanup();
    expect(fx.hostListeners).toHaveLength(0);
    row('2').focus();
    expect(press({ key: 'ArrowDown' }).defaultPrevented).toBe(false);
    fx.manager.initialize();
  });
});

describe('the entry-actions dialog with the routing', () => {
  it.each([
    { action: 'move-entry-up', order: ['1', '3', '2', '4'] },
    { action: 'move-entry-down', order: ['1', '2', '4', '3'] },
  ])('$action on the dialog of the third row moves that row and closes the dialog', async ({ action, order }) => {
    fx.manager.cleanup();
    const modals = installModalDialogs();
    fx = setUp(actionsDialog);
    const cleanupDialog = initializeEntryActionsDialog();
    try {
      actionsDialog.showDialog('note-3', [{ label: 'Move', action }], 'Note actions', row('3'));
      const button = document.querySelector<HTMLButtonElement>('#entry-actions-modal button')!;
      click(button);
      await fx.manager.settled();
      expect(fx.notes.map((entry) => entry.id)).toEqual(order);
      expect(actionsDialog.currentId()).toBeNull();
      expect(document.activeElement).toBe(row('3'));
    } finally {
      cleanupDialog();
      modals.uninstall();
    }
  });
});
