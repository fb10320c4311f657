import Sortable from 'sortablejs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { uiStateStore } from '../views/store';
import { createIconElement, getIconSvg, Icons } from './icons';
import { destroyVirtualizersIn } from './list-virtualizer';
import { renderList, type ListRendererOptions, type TitleAction } from './list-renderer';

interface Row {
  id: string;
  content: string;
  isSelected?: boolean;
}

const rows = (count: number, prefix = 'note-') => Array.from({ length: count }, (_, i): Row => ({ id: `${prefix}${i}`, content: `row ${i}` }));

const titleActions: TitleAction[] = [
  { type: 'search', label: 'Search notes', ariaLabel: 'Search in notes', icon: createIconElement(getIconSvg('Search')) },
  { label: 'Add note', onClick: 'add-note', className: 'add-note-btn', icon: createIconElement(Icons.Add) },
];

let container: HTMLElement;
let announcement: HTMLElement;
const renderItem = vi.fn((row: Row) => {
  const element = document.createElement('div');
  element.className = 'entry';
  element.id = row.id;
  element.tabIndex = 0;
  element.textContent = row.content;
  return element;
});

function draw(options: Partial<ListRendererOptions<Row>>) {
  renderList<Row>({
    container,
    renderItem,
    getItemKey: (row) => row.id,
    title: 'Notes',
    context: 'notes',
    listClassName: 'entries-list',
    titleClassName: 'list-title-heading',
    titleActions,
    ...options,
  });
}

const list = () => container.querySelector<HTMLElement>('.entries-list')!;
const rowElements = () => Array.from(list().children).filter((el) => (el as HTMLElement).dataset.key !== undefined) as HTMLElement[];
const searchInput = () => container.querySelector<HTMLInputElement>('input.title-search-input')!;

beforeEach(() => {
  const scroller = document.createElement('div');
  scroller.className = 'app-scroll';
  Object.defineProperty(scroller, 'clientHeight', { configurable: true, value: 600 });
  container = document.createElement('div');
  container.id = 'notes-content';
  scroller.append(container);
  announcement = document.createElement('div');
  announcement.id = 'search-results-announcement';
  document.body.append(scroller, announcement);
  renderItem.mockClear();
});

afterEach(() => {
  destroyVirtualizersIn(container);
  uiStateStore.getState().searchQuery !== '' && uiStateStore.clearSearch();
  document.body.replaceChildren();
});

describe('renderList states', () => {
  it('shows the loading state over everything else', () => {
    draw({ isLoading: true, items: rows(3), searchQuery: 'x' });
    const status = list();
    expect(status.getAttribute('role')).toBe('status');
    expect(status.getAttribute('aria-live')).toBe('polite');
    expect(status.getAttribute('aria-label')).toBe('Loading Notes');
    expect(status.querySelector('.empty-state.loading-pulse')?.textContent).toBe('Loading...');
    expect(container.firstElementChild?.classList.contains('list-title-row')).toBe(true);
    expect(renderItem).not.toHaveBeenCalled();
  });

  it('shows the empty state with its icon, message as text and action', () => {
    draw({ items: [], emptyMessage: 'No <b>notes</b> yet', emptyIcon: Icons.Clipboard, emptyAction: { label: 'Add one', onClick: 'add-note' } });
    const status = list();
    expect(status.getAttribute('role')).toBe('status');
    expect(status.getAttribute('aria-label')).toBe('No <b>notes</b> yet');
    const state = status.querySelector('.empty-state')!;
    expect(state.querySelector('b')).toBeNull();
    expect(state.textContent).toContain('No <b>notes</b> yet');
    expect(state.querySelector('.empty-state-icon > svg')).not.toBeNull();
    const action = state.querySelector<HTMLButtonElement>('button.empty-action-btn')!;
    expect([action.type, action.dataset.action, action.textContent]).toEqual(['button', 'add-note', 'Add one']);
  });

  it('uses the default empty message and heading without title actions', () => {
    renderList<Row>({ container, renderItem, getItemKey: (row) => row.id });
    expect(list().textContent).toBe('No items');
    const heading = container.querySelector('.list-title-row > h2.category-title');
    expect(heading?.textContent).toBe('List');
  });

  it('builds the toolbar from the title actions, in order', () => {
    uiStateStore.setSearchQuery('  ');
    draw({ items: rows(2), searchQuery: '  ' });
    const actions = container.querySelector('.list-title-row > .list-title-actions')!;
    expect(actions.classList.contains('search-active')).toBe(false);
    const [search, add] = Array.from(actions.children) as HTMLElement[];
    const form = search!.querySelector('form')!;
    expect(search!.className).toBe('title-search-control');
    expect(form.className).toBe('title-action-btn title-search-form');
    expect([form.dataset.inlineSearch, form.dataset.inlineSearchForm, form.noValidate, form.getAttribute('role'), form.getAttribute('aria-label')]).toEqual([
      'true',
      'true',
      true,
      'search',
      'Search in notes',
    ]);
    const input = form.querySelector('label.title-search-label > input')!;
    expect(input.previousElementSibling?.matches('span.title-search-icon')).toBe(true);
    expect(Object.fromEntries(['type', 'name', 'placeholder', 'autocomplete', 'spellcheck', 'autocorrect', 'autocapitalize', 'aria-label', 'data-inline-search-input'].map((name) => [name, input.getAttribute(name)]))).toEqual({
      type: 'search',
      name: 'q',
      placeholder: 'Search notes',
      autocomplete: 'off',
      spellcheck: 'false',
      autocorrect: 'off',
      autocapitalize: 'off',
      'aria-label': 'Search in notes',
      'data-inline-search-input': 'true',
    });
    expect(add!.tagName).toBe('BUTTON');
    expect([add!.className, add!.getAttribute('type'), add!.dataset.action, add!.getAttribute('aria-label')]).toEqual(['title-action-btn add-note-btn', 'button', 'add-note', 'Add note']);
    expect(add!.querySelector('svg')).not.toBe(titleActions[1]!.icon);
    expect(add!.querySelector('span.title-action-label')?.textContent).toBe('Add note');
  });

  it('draws the plain list keyed, and marks it for search results only while searching', () => {
    draw({ items: rows(3) });
    expect(list().getAttribute('role')).toBe('list');
    expect(rowElements().map((el) => el.dataset.key)).toEqual(['note-0', 'note-1', 'note-2']);
    expect(list().dataset.searchActive).toBeUndefined();
    uiStateStore.setSearchQuery('row');
    draw({ items: rows(2), searchQuery: ' row ' });
    expect(list().dataset.searchActive).toBe('true');
    expect(list().dataset.searchResults).toBe('2');
    expect(list().getAttribute('aria-label')).toBe('Search results for row');
    expect(container.querySelector('.list-title-actions')!.classList.contains('search-active')).toBe(true);
    expect(announcement.textContent).toBe('2 results found');
  });

  it('passes on the failure of a row renderer', () => {
    renderItem.mockImplementationOnce(() => {
      throw new Error('cannot draw');
    });
    expect(() => draw({ items: rows(2) })).toThrow('cannot draw');
  });
});

describe('search results', () => {
  it('shows no results as the only child and announces the same text', () => {
    draw({ items: rows(3) });
    draw({ items: [], searchQuery: 'zz' });
    const only = Array.from(list().children);
    expect(only).toHaveLength(1);
    expect(only[0]!.className).toBe('empty-state');
    expect(only[0]!.textContent).toBe('No notes found for "zz"');
    expect(list().dataset.searchResults).toBe('0');
    expect(announcement.textContent).toBe('No notes found for "zz"');
  });

  it('reconciles 80 results in place, virtualises 81, and goes back to rows at 80', () => {
    draw({ items: rows(100) });
    const element = list();
    draw({ items: rows(80), searchQuery: 'row' });
    expect(list()).toBe(element);
    expect(element.dataset.virtualized).toBeUndefined();
    expect(rowElements()).toHaveLength(80);

    draw({ items: rows(81), searchQuery: 'row' });
    expect(list()).toBe(element);
    expect(element.dataset.virtualized).toBe('true');
    expect(element.dataset.deferredRendering).toBeUndefined();
    expect(element.querySelectorAll('.list-virtual-spacer')).toHaveLength(2);
    expect(rowElements().length).toBeLessThan(81);

    draw({ items: rows(80), searchQuery: 'row' });
    expect(element.dataset.virtualized).toBeUndefined();
    expect(element.querySelectorAll('.list-virtual-spacer')).toHaveLength(0);
    expect(rowElements().map((el) => el.dataset.key)).toEqual(rows(80).map((row) => row.id));
    // The plain list spaces its rows by its gap: no margin of the virtualiser stays behind.
    expect(rowElements().filter((el) => el.style.marginBottom !== '').map((el) => el.dataset.key)).toEqual([]);
  });

  it('gives back the same row elements on the same list when the search is cleared', () => {
    const all = rows(6);
    draw({ items: all });
    const element = list();
    draw({ items: [], searchQuery: 'xyz' });
    draw({ items: [all[4]!], searchQuery: 'x' });
    const found = rowElements()[0]!;
    renderItem.mockClear();
    draw({ items: all, searchQuery: '' });
    expect(list()).toBe(element);
    expect(rowElements()[4]).toBe(found);
    // The no-results drawing dropped the other rows: only they are drawn again.
    expect(renderItem.mock.calls.map(([row]) => row.id)).toEqual(['note-0', 'note-1', 'note-2', 'note-3', 'note-5']);
  });

  it('keeps the plain rows that virtualised results mount, and gives them back when the search is cleared', () => {
    const all = rows(100);
    draw({ items: all });
    const before = rowElements();
    draw({ items: all.slice(0, 90), searchQuery: 'row' });
    expect(list().dataset.virtualized).toBe('true');
    const mounted = rowElements();
    expect(mounted.length).toBeGreaterThan(0);
    const sameAsBefore = (elements: HTMLElement[]) => elements.filter((element, index) => element === before[index]).length;
    expect(sameAsBefore(mounted)).toBe(mounted.length);
    draw({ items: all, searchQuery: '' });
    expect(sameAsBefore(rowElements().slice(0, mounted.length))).toBe(mounted.length);
    expect(rowElements().filter((el) => el.style.marginBottom !== '').map((el) => el.dataset.key)).toEqual([]);
  });

  it('lays a long plain list out for the band while its rows are still deferred, and leaves only the band undeferred', () => {
    const all = rows(300);
    draw({ items: all });
    const element = list();
    const layouts: Array<{ rows: number; deferred: string | undefined }> = [];
    element.getBoundingClientRect = () => {
      layouts.push({ rows: rowElements().length, deferred: element.dataset.deferredRendering });
      return new DOMRect(0, 0, 400, 10_000);
    };
    draw({ items: all.slice(0, 290), searchQuery: 'row' });
    const withEveryRow = layouts.filter((layout) => layout.rows === all.length);
    expect(withEveryRow.length).toBeGreaterThan(0);
    expect(withEveryRow.map((layout) => layout.deferred)).toEqual(withEveryRow.map(() => 'true'));
    expect(rowElements().length).toBeLessThan(30);
    expect(element.dataset.deferredRendering).toBeUndefined();
  });

  it('keeps every row element through a search that removes none of them', () => {
    const all = rows(6);
    draw({ items: all });
    const before = rowElements();
    draw({ items: [all[1]!, all[4]!], searchQuery: 'x' });
    draw({ items: all, searchQuery: '' });
    expect(rowElements()).toEqual(before);
  });

  it('keeps focus, text and caret in the search input across redraws', () => {
    draw({ items: rows(3) });
    const input = searchInput();
    input.focus();
    input.value = 'ro';
    input.setSelectionRange(1, 1);
    uiStateStore.setSearchQuery('ro');
    draw({ items: rows(2), searchQuery: 'ro', titleActions: [titleActions[0]!, { label: 'New note', onClick: 'add-note', className: 'add-note-btn' }] });
    expect(searchInput()).toBe(input);
    expect(document.activeElement).toBe(input);
    expect([input.value, input.selectionStart, input.selectionEnd]).toEqual(['ro', 1, 1]);
    const actions = container.querySelector('.list-title-actions')!;
    expect(actions.classList.contains('search-active')).toBe(true);
    expect(Array.from(actions.children).map((el) => el.className)).toEqual(['title-search-control', 'title-action-btn add-note-btn']);
    expect(actions.querySelector('.title-action-label')?.textContent).toBe('New note');
    expect(container.querySelectorAll('.list-title-row')).toHaveLength(1);
  });

  it('renews the whole toolbar when the search input does not have the focus', () => {
    draw({ items: rows(3) });
    const input = searchInput();
    uiStateStore.setSearchQuery('ro');
    draw({ items: rows(2), searchQuery: 'ro' });
    expect(searchInput()).not.toBe(input);
    expect(searchInput().value).toBe('ro');
  });
});

describe('drag reordering of the list', () => {
  it.each<[string, Partial<ListRendererOptions<Row>>, boolean]>([
    ['sortable with a reorder function', { sortable: true, onReorder: () => {} }, true],
    ['sortable without a reorder function', { sortable: true }, false],
    ['not sortable', { onReorder: () => {} }, false],
  ])('is on for a plain list only when %s', (_case, options, on) => {
    draw({ items: rows(3), ...options });
    expect(list().classList.contains('sortable-list')).toBe(on);
    expect(Boolean(Sortable.get(list()))).toBe(on);
  });

  it('keeps one instance across plain redraws and drops it for search results', () => {
    const options = { sortable: true, onReorder: () => {} };
    draw({ items: rows(3), ...options });
    const instance = Sortable.get(list());
    draw({ items: rows(4), ...options });
    expect(Sortable.get(list())).toBe(instance);
    draw({ items: rows(2), searchQuery: 'r', ...options });
    expect(list().classList.contains('sortable-list')).toBe(false);
    expect(Sortable.get(list())).toBeFalsy();
  });
});

describe('a long plain list', () => {
  // Rows stand every 92 px (80 px and a 12 px gap) from the list's top; the
  // window shows 600 px of it. The list and its rows are placed by the scroll
  // offset, as on screen.
  const ROW_STEP = 92;
  const LONG = 300;
  let scroller: HTMLElement;

  beforeEach(() => {
    scroller = container.parentElement!;
    scroller.getBoundingClientRect = () => new DOMRect(0, 0, 400, 600);
    container.getBoundingClientRect = () => new DOMRect(0, -scroller.scrollTop, 400, LONG * ROW_STEP);
    renderItem.mockImplementation((row: Row) => {
      const element = document.createElement('div');
      element.className = 'entry-base';
      element.id = row.id;
      element.textContent = row.content;
      const index = Number(row.id.replace(/\D/g, ''));
      element.getBoundingClientRect = () => new DOMRect(0, index * ROW_STEP - scroller.scrollTop, 400, 80);
      return element;
    });
  });

  const drawLong = (options: Partial<ListRendererOptions<Row>> = {}, items = rows(LONG)) => {
    draw({ items, virtualizeLongList: true, sortable: true, onReorder: () => {}, ...options });
    list().getBoundingClientRect = () => new DOMRect(0, -scroller.scrollTop, 400, items.length * ROW_STEP);
  };
  const mountedKeys = () => rowElements().map((row) => row.dataset.key!);
  const spacers = () => Array.from(list().children).filter((el) => el.classList.contains('list-virtual-spacer'));
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  async function scrollTo(top: number) {
    scroller.scrollTop = top;
    scroller.dispatchEvent(new Event('scroll'));
    await frame();
    await frame();
  }

  function pointer(target: EventTarget, type: string, y: number) {
    target.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX: 10, clientY: y, button: 0, pointerType: 'mouse', isPrimary: true }));
  }
  async function pickUp(key: string) {
    const row = document.getElementById(key)!;
    const y = row.getBoundingClientRect().top + 20;
    pointer(row, 'pointerdown', y);
    pointer(document, 'pointermove', y + 2);
    pointer(document, 'pointermove', y + 20);
    // The component reports the start on a later tick.
    await vi.waitFor(
      () => {
        expect(Sortable.dragged).toBe(row);
        expect(list().classList.contains('is-sorting')).toBe(true);
      },
      { timeout: 2000 },
    );
    return row;
  }
  const release = () => pointer(document, 'pointerup', 0);
  /** Where the component would put the dragged row under the pointer: right after `key`. */
  const dropAfter = (row: HTMLElement, key: string) => document.getElementById(key)!.after(row);
  const movedAfter = (keys: string[], moved: string[], after: string) => {
    const rest = keys.filter((key) => !moved.includes(key));
    rest.splice(rest.indexOf(after) + 1, 0, ...moved);
    return rest;
  };

  it.each<[string, number, boolean, boolean]>([
    ['200 rows are all mounted', 200, true, false],
    ['201 rows mount only the band', 201, true, true],
    ['a list that does not allow it mounts all of 201', 201, false, false],
  ])('%s', (_case, count, allowed, virtualized) => {
    draw({ items: rows(count), virtualizeLongList: allowed });
    expect(list().dataset.virtualized).toBe(virtualized ? 'true' : undefined);
    expect(list().dataset.deferredRendering).toBe(virtualized ? undefined : 'true');
    expect(spacers()).toHaveLength(virtualized ? 2 : 0);
    expect(rowElements()).toHaveLength(virtualized ? 14 : count);
  });

  it('gives every row back, the mounted ones as the same elements, when it shrinks under the threshold', () => {
    drawLong({}, rows(201));
    const mounted = rowElements();
    drawLong({}, rows(200));
    expect(list().dataset.virtualized).toBeUndefined();
    expect(spacers()).toEqual([]);
    expect(mountedKeys()).toEqual(rows(200).map((row) => row.id));
    expect(rowElements().slice(0, mounted.length)).toEqual(mounted);
  });

  it('starts no drag from a spacer', async () => {
    drawLong();
    await scrollTo(5000);
    const onReorder = vi.fn();
    drawLong({ onReorder });
    // The component starts a drag on a later tick: every timer it set runs
    // before the look, and the same gesture on a row shows that it would.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const gesture = (target: HTMLElement, y: number) => {
        pointer(target, 'pointerdown', y);
        pointer(document, 'pointermove', y + 20);
        pointer(document, 'pointermove', y + 60);
        vi.runOnlyPendingTimers();
      };
      gesture(spacers()[0] as HTMLElement, 20);
      expect(Sortable.dragged).toBeFalsy();
      release();
      vi.runOnlyPendingTimers();
      expect(onReorder).not.toHaveBeenCalled();
      const row = rowElements()[0]!;
      gesture(row, row.getBoundingClientRect().top + 20);
      expect(Sortable.dragged).toBe(row);
      release();
      vi.runOnlyPendingTimers();
    } finally {
      vi.useRealTimers();
    }
  });

  it('hands the view the order of every row, mounted or not, after a drop', async () => {
    const onReorder = vi.fn();
    drawLong({ onReorder });
    const row = await pickUp('note-2');
    dropAfter(row, 'note-10');
    release();
    expect(onReorder.mock.calls).toEqual([[movedAfter(rows(LONG).map((r) => r.id), ['note-2'], 'note-10')]]);
  });

  it('keeps the dragged row mounted while the view scrolls away, mounts the rows coming into view, and counts the drop among all rows', async () => {
    const onReorder = vi.fn();
    drawLong({ onReorder });
    const row = await pickUp('note-2');
    await scrollTo(120 * ROW_STEP);
    expect(row.parentElement).toBe(list());
    expect(mountedKeys()).toContain('note-125');
    // The placeholder follows the pointer to a row on screen; the rows it left behind go.
    dropAfter(row, 'note-125');
    await scrollTo(120 * ROW_STEP + 1);
    expect(mountedKeys()).not.toContain('note-10');
    expect(mountedKeys()).toContain('note-2');
    release();
    expect(onReorder.mock.calls).toEqual([[movedAfter(rows(LONG).map((r) => r.id), ['note-2'], 'note-125')]]);
  });

  it('moves a selection as a block, with its rows the band has not mounted', async () => {
    const onReorder = vi.fn();
    drawLong({ onReorder, getSelectedIdsForDrag: () => ['note-250', 'note-2'] });
    expect(mountedKeys()).not.toContain('note-250');
    const row = await pickUp('note-2');
    dropAfter(row, 'note-10');
    release();
    expect(onReorder.mock.calls).toEqual([[movedAfter(rows(LONG).map((r) => r.id), ['note-2', 'note-250'], 'note-10')]]);
  });

  it('ends a drag without a reorder when a redraw drops the dragged row', async () => {
    const onReorder = vi.fn();
    drawLong({ onReorder });
    await pickUp('note-2');
    drawLong({ onReorder }, rows(LONG).filter((row) => row.id !== 'note-2'));
    expect(Sortable.dragged).toBeFalsy();
    release();
    expect(onReorder).not.toHaveBeenCalled();
  });

  it('keeps its rows while its view is hidden, and follows the band again once shown', async () => {
    drawLong();
    const before = mountedKeys();
    list().getBoundingClientRect = () => new DOMRect(0, 0, 0, 0);
    await scrollTo(100 * ROW_STEP);
    expect(mountedKeys()).toEqual(before);
    list().getBoundingClientRect = () => new DOMRect(0, -scroller.scrollTop, 400, LONG * ROW_STEP);
    await scrollTo(100 * ROW_STEP);
    expect(mountedKeys()).toContain('note-100');
  });
});
