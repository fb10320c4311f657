import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Views, type ViewName } from '../constants';
import { renderList } from '../ui/list-renderer';
import { registeredSearchFocus } from '../views/view-hooks';
import { uiStateStore } from '../views/store';
import {
  cleanupSearch,
  getActiveSearchInput,
  highlightFirstSearchResult,
  initializeSearch,
  setShouldClearOnNextType,
} from './search-utils';

// The notes view as the list renderer draws it (toolbar with the inline search
// and an add button, rows filtered by the search text), redrawn on every store
// change as the view manager does; a click on a row stands for the event
// manager's routing: it records the row and closes the search.
const NOTES = ['apple pie', 'banana bread', 'cherry tart', 'apricot jam'];
let triggered: string[] = [];
let unsubscribe: () => void = () => undefined;

function draw(): void {
  const { currentView, searchQuery } = uiStateStore.getState();
  if (currentView === Views.SETTINGS) return;
  const container = document.getElementById(`${currentView}-content`)!;
  const query = searchQuery.trim();
  renderList({
    container,
    items: NOTES.filter((note) => note.includes(query)),
    searchQuery,
    getItemKey: (note) => `note-${note.replaceAll(' ', '-')}`,
    renderItem: (note) => {
      const row = document.createElement('div');
      row.className = currentView === Views.NOTES ? 'entry-base note-entry' : 'entry-base prompt-entry';
      row.id = `note-${note.replaceAll(' ', '-')}`;
      row.tabIndex = 0;
      row.textContent = note;
      return row;
    },
    titleActions: [
      { type: 'search', label: 'Search', ariaLabel: 'Search notes' },
      { label: 'Add', onClick: 'add-note', className: 'add-note-btn' },
    ],
  });
}

function onRowClick(event: MouseEvent): void {
  const row = (event.target as Element).closest('.entry-base');
  if (!row) return;
  triggered.push(row.id);
  if (uiStateStore.getState().searchQuery !== '') uiStateStore.setSearchVisible(false);
}

function showView(view: ViewName): void {
  uiStateStore.setCurrentView(view);
  document.getElementById('app')!.dataset.view = view;
}

beforeEach(() => {
  document.body.innerHTML = `
    <div id="app" data-view="notes">
      <a id="link" href="#">Support</a>
      <select id="picker"><option>a</option><option>b</option></select>
      <input id="other-field">
      <textarea id="notes-field"></textarea>
      <div id="editable" contenteditable="true"></div>
      <div id="notes-content"></div>
      <div id="prompts-content"></div>
    </div>`;
  triggered = [];
  uiStateStore.setCurrentView(Views.NOTES);
  uiStateStore.clearListSelection();
  unsubscribe = uiStateStore.subscribe(draw);
  draw();
  document.addEventListener('click', onRowClick);
  initializeSearch();
});

afterEach(() => {
  vi.useRealTimers();
  cleanupSearch();
  unsubscribe();
  document.removeEventListener('click', onRowClick);
  for (const dialog of document.querySelectorAll('dialog')) dialog.removeAttribute('open');
  uiStateStore.setCurrentView(Views.NOTES);
  (document.activeElement as HTMLElement | null)?.blur();
});

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
const row = (note: string) => document.getElementById(`note-${note.replaceAll(' ', '-')}`)!;
const input = () => getActiveSearchInput()!;
const query = () => uiStateStore.getState().searchQuery;
const actions = () => document.querySelector('#notes-content .list-title-actions')!;
const autoFocused = () => [...document.querySelectorAll('[data-search-auto-focused="true"]')].map((element) => element.id);

function press(target: Element, key: string, init: KeyboardEventInit = {}): KeyboardEvent {
  if (target instanceof HTMLElement) target.focus();
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

/** Types into the search input as the user would: the value changes, then the input event. */
function typeIntoInput(text: string): void {
  input().value = text;
  input().dispatchEvent(new Event('input', { bubbles: true }));
}

async function openWith(text: string): Promise<void> {
  press(row('apple pie'), text[0]!);
  await nextFrame();
  if (text.length > 1) typeIntoInput(text);
}

describe('type-to-search targets', () => {
  it.each<{ name: string; target: () => Element; key?: string; init?: KeyboardEventInit; opens: string | null }>([
    { name: 'a focused row', target: () => row('banana bread'), opens: 'a' },
    { name: 'the page itself (nothing focused)', target: () => document.body, opens: 'a' },
    { name: 'Shift with a letter (upper case is one character)', target: () => row('banana bread'), key: 'A', init: { shiftKey: true }, opens: 'A' },
    { name: 'a character outside the basic plane', target: () => row('banana bread'), key: '😀', opens: '😀' },
    { name: 'Space on a row', target: () => row('banana bread'), key: ' ', opens: ' ' },
    { name: 'Space on a focused button (it presses the button)', target: () => document.querySelector('.add-note-btn')!, key: ' ', opens: null },
    { name: 'a letter on a focused button', target: () => document.querySelector('.add-note-btn')!, opens: null },
    { name: 'a focused link', target: () => document.getElementById('link')!, opens: null },
    { name: 'a focused select (the letter picks an option)', target: () => document.getElementById('picker')!, opens: null },
    { name: 'a text field', target: () => document.getElementById('other-field')!, opens: null },
    { name: 'a text area', target: () => document.getElementById('notes-field')!, opens: null },
    { name: 'a content-editable element', target: () => document.getElementById('editable')!, opens: null },
    { name: 'Ctrl held', target: () => row('banana bread'), init: { ctrlKey: true }, opens: null },
    { name: 'Alt held', target: () => row('banana bread'), init: { altKey: true }, opens: null },
    { name: 'Meta held', target: () => row('banana bread'), init: { metaKey: true }, opens: null },
    { name: 'an IME composition', target: () => row('banana bread'), init: { isComposing: true }, opens: null },
    { name: 'a named key', target: () => row('banana bread'), key: 'ArrowDown', opens: null },
    { name: 'a dead key', target: () => row('banana bread'), key: 'Dead', opens: null },
  ])('$name', ({ target, key = 'a', init, opens }) => {
    const event = press(target(), key, init);
    expect(event.defaultPrevented).toBe(opens !== null);
    expect(uiStateStore.getState().isSearchVisible).toBe(opens !== null);
    expect(query()).toBe(opens ?? '');
  });

  it.each([
    { name: 'a row inside an open dialog', setup: () => '<dialog open><div class="entry-base note-entry" id="in-dialog" tabindex="0"></div></dialog>', target: 'in-dialog', opens: false },
    { name: 'a row while a dialog is open elsewhere', setup: () => '<dialog open><button>OK</button></dialog>', target: 'note-banana-bread', opens: false },
    { name: 'a row while only the prompts overlay is open', setup: () => '<dialog class="prompts-overlay" open></dialog>', target: 'note-banana-bread', opens: true },
  ])('$name', ({ setup, target, opens }) => {
    document.body.insertAdjacentHTML('beforeend', setup());
    press(document.getElementById(target)!, 'a');
    expect(uiStateStore.getState().isSearchVisible).toBe(opens);
  });

  it('typing in the settings view does nothing', () => {
    showView(Views.SETTINGS);
    const event = press(document.body, 'a');
    expect(event.defaultPrevented).toBe(false);
    expect(uiStateStore.getState().isSearchVisible).toBe(false);
  });
});

describe('inline search', () => {
  it('a character typed on a row opens the search with it, focuses the input with the caret at the end and highlights the first result', async () => {
    uiStateStore.toggleListSelection('notes', 'note-apple-pie');
    press(row('banana bread'), 'a');
    expect(actions().classList.contains('search-active')).toBe(true);
    // Opening empties the selection.
    expect(uiStateStore.getState().listSelection.selectedIds).toEqual([]);
    await nextFrame();
    expect(document.activeElement).toBe(input());
    expect(input().value).toBe('a');
    expect([input().selectionStart, input().selectionEnd]).toEqual([1, 1]);
    expect(autoFocused()).toEqual(['note-apple-pie']);
    // The next key lands in the input, which the key rule leaves alone.
    const next = press(input(), 'p');
    expect(next.defaultPrevented).toBe(false);
    typeIntoInput('ap');
    expect(query()).toBe('ap');
  });

  it('a row gets the highlight only while nothing else has the focus', async () => {
    await openWith('a');
    expect(autoFocused()).toEqual(['note-apple-pie']);
    row('banana bread').focus();
    expect(autoFocused()).toEqual([]);
    expect(highlightFirstSearchResult()).toBe(true);
    expect(autoFocused()).toEqual(['note-apple-pie']);
    typeIntoInput('zzz');
    expect(highlightFirstSearchResult()).toBe(false);
    expect(autoFocused()).toEqual([]);
  });

  it('keeps the text while typing on a result row, and starts anew after the window lost the focus', async () => {
    await openWith('ap');
    press(row('apple pie'), 'p');
    expect(query()).toBe('app');
    expect(input().value).toBe('app');
    setShouldClearOnNextType(true);
    press(row('apple pie'), 'c');
    expect(query()).toBe('c');
    // Applied once: the next character continues the new text.
    press(row('cherry tart'), 'h');
    expect(query()).toBe('ch');
  });

  it.each([
    { name: 'the engine hands the focus back silently', refocusEvents: [] as string[] },
    { name: 'the engine reports the focus coming back into the input', refocusEvents: ['focus', 'focusin'] },
  ])('the window lost the focus while the input had it ($name): the next character typed into the input starts a new search', async ({ refocusEvents }) => {
    await openWith('apricot');
    expect(document.activeElement).toBe(input());
    // Hidden: the page loses the focus, the input keeps being the focused element.
    window.dispatchEvent(new FocusEvent('blur'));
    setShouldClearOnNextType(true);
    window.dispatchEvent(new FocusEvent('focus'));
    for (const type of refocusEvents) input().dispatchEvent(new FocusEvent(type, { bubbles: type === 'focusin' }));
    const first = press(input(), 'b');
    expect(first.defaultPrevented).toBe(true);
    expect(input().value).toBe('b');
    expect(query()).toBe('b');
    // The rest is typed into the input as usual.
    const second = press(input(), 'l');
    expect(second.defaultPrevented).toBe(false);
    typeIntoInput('bl');
    expect(query()).toBe('bl');
  });

  it('a character typed into the input with no focus loss since is the browser\'s to insert', async () => {
    await openWith('ap');
    expect(press(input(), 'p').defaultPrevented).toBe(false);
    expect(query()).toBe('ap');
  });

  it('focusing the input clears a pending fresh start', async () => {
    await openWith('ap');
    row('apple pie').focus();
    setShouldClearOnNextType(true);
    input().focus();
    press(row('apple pie'), 'p');
    expect(query()).toBe('app');
  });

  it('focusing the input opens the search without text and empties the selection', () => {
    uiStateStore.toggleListSelection('notes', 'note-apple-pie');
    input().focus();
    expect(uiStateStore.getState()).toMatchObject({ isSearchVisible: true, searchQuery: '' });
    expect(uiStateStore.getState().listSelection.selectedIds).toEqual([]);
    expect(actions().classList.contains('search-active')).toBe(true);
  });

  it.each([
    { name: 'leaving the empty input closes the search', text: '', open: false },
    { name: 'leaving the input with text keeps the search open', text: 'ch', open: true },
  ])('$name', ({ text, open }) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    input().focus();
    if (text) typeIntoInput(text);
    document.querySelector<HTMLElement>('#notes-content .entry-base')!.focus();
    expect(uiStateStore.getState().isSearchVisible).toBe(true);
    vi.runOnlyPendingTimers();
    expect(uiStateStore.getState().isSearchVisible).toBe(open);
    expect(actions().classList.contains('search-active')).toBe(open);
  });

  it('coming back into the input before the close timer fires keeps the search open', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    input().focus();
    row('apple pie').focus();
    input().focus();
    vi.runOnlyPendingTimers();
    expect(uiStateStore.getState().isSearchVisible).toBe(true);
  });

  it('Escape in the input first empties it and keeps the search open, then closes it and leaves the input', async () => {
    await openWith('abc');
    const first = press(input(), 'Escape');
    expect(first.defaultPrevented).toBe(true);
    expect(input().value).toBe('');
    expect(uiStateStore.getState()).toMatchObject({ isSearchVisible: true, searchQuery: '' });
    expect(document.activeElement).toBe(input());
    press(input(), 'Escape');
    expect(uiStateStore.getState().isSearchVisible).toBe(false);
    expect(document.activeElement).not.toBe(input());
  });

  it('Escape on a row with search text clears it and puts the focus into the input', async () => {
    await openWith('ap');
    press(row('apple pie'), 'Escape');
    expect(query()).toBe('');
    expect(input().value).toBe('');
    await nextFrame();
    expect(document.activeElement).toBe(input());
  });

  it.each([
    {
      name: 'with two notes selected, Escape on a row is left to the selection',
      setup: () => uiStateStore.selectAllListItems('notes', ['note-apple-pie', 'note-apricot-jam']),
    },
    { name: 'with a dialog open, Escape is the dialog’s', setup: () => document.body.insertAdjacentHTML('beforeend', '<dialog open></dialog>') },
  ])('$name', async ({ setup }) => {
    await openWith('ap');
    setup();
    const event = press(row('apple pie'), 'Escape');
    expect(event.defaultPrevented).toBe(false);
    expect(query()).toBe('ap');
  });

  it.each<{ name: string; text: string; act: () => Event; triggered: string[]; prevented: boolean }>([
    { name: 'Enter in the input runs the first result and closes the search', text: 'ap', act: () => press(input(), 'Enter'), triggered: ['note-apple-pie'], prevented: true },
    { name: 'Enter in the input with no results does nothing', text: 'zzz', act: () => press(input(), 'Enter'), triggered: [], prevented: true },
    { name: 'Enter on the page with results runs the first result', text: 'ch', act: () => press(document.body, 'Enter'), triggered: ['note-cherry-tart'], prevented: true },
    { name: 'Enter on a focused row is the row’s own', text: 'ap', act: () => press(row('apricot jam'), 'Enter'), triggered: [], prevented: false },
    { name: 'Enter on a button is the button’s own', text: 'ap', act: () => press(document.querySelector('.add-note-btn')!, 'Enter'), triggered: [], prevented: false },
    {
      name: 'submitting the search form runs the first result',
      text: 'ba',
      act: () => {
        const event = new SubmitEvent('submit', { bubbles: true, cancelable: true });
        document.querySelector('#notes-content form[data-inline-search-form="true"]')!.dispatchEvent(event);
        return event;
      },
      triggered: ['note-banana-bread'],
      prevented: true,
    },
  ])('$name', async ({ text, act, triggered: expected, prevented }) => {
    await openWith(text);
    const event = act();
    expect(event.defaultPrevented).toBe(prevented);
    expect(triggered).toEqual(expected);
    expect(uiStateStore.getState().isSearchVisible).toBe(expected.length === 0);
  });

  it('Enter inside a dialog is left to the dialog', async () => {
    await openWith('ap');
    document.body.insertAdjacentHTML('beforeend', '<dialog open><div id="in-dialog" tabindex="0"></div></dialog>');
    const event = press(document.getElementById('in-dialog')!, 'Enter');
    expect(event.defaultPrevented).toBe(false);
    expect(triggered).toEqual([]);
  });

  it('works in the prompts view against its own container', async () => {
    showView(Views.PROMPTS);
    press(document.querySelector('#prompts-content .entry-base')!, 'c');
    await nextFrame();
    expect(document.activeElement).toBe(document.querySelector('#prompts-content input[data-inline-search-input="true"]'));
    expect(autoFocused()).toEqual(['note-cherry-tart']);
  });

  it('serves the view manager’s focus restore once installed, and stops with the clean-up', async () => {
    await openWith('ap');
    input().setSelectionRange(0, 0);
    row('apple pie').focus();
    registeredSearchFocus.focusActiveSearchInput();
    expect(document.activeElement).toBe(input());
    expect([input().selectionStart, input().selectionEnd]).toEqual([2, 2]);
    expect(registeredSearchFocus.highlightFirstSearchResult()).toBe(true);
    cleanupSearch();
    expect(autoFocused()).toEqual([]);
    expect(registeredSearchFocus.highlightFirstSearchResult()).toBe(false);
  });

  it('installs its listeners once, and none after the clean-up', () => {
    initializeSearch();
    press(row('banana bread'), 'a');
    expect(query()).toBe('a');
    cleanupSearch();
    uiStateStore.setSearchVisible(false);
    press(row('banana bread'), 'b');
    expect(uiStateStore.getState().isSearchVisible).toBe(false);
  });
});
