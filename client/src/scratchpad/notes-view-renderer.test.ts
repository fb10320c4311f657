import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ListRendererOptions } from '../ui/list-renderer';
import { createUIStateStore } from '../views/store';
import type { ScratchpadNote } from './types';
import { createNotesViewRenderer } from './notes-view-renderer';

// The real list renderer, watched so a test can play the drag's report.
const renderListCalls = vi.hoisted(() => [] as Array<ListRendererOptions<unknown>>);
vi.mock('../ui/list-renderer', async (importOriginal) => {
  const original = await importOriginal<typeof import('../ui/list-renderer')>();
  return {
    ...original,
    renderList: <T,>(options: ListRendererOptions<T>) => {
      renderListCalls.push(options as ListRendererOptions<unknown>);
      original.renderList(options);
    },
  };
});

const PIXEL = 'data:image/png;base64,iVBORw0KGgo=';
const notes: ScratchpadNote[] = [
  { id: 'a', timestamp: 1, content: 'apple pie', contentType: 'text' },
  { id: 'b', timestamp: 2, content: PIXEL, contentType: 'image', metadata: { originalImageData: 'data:image/png;base64,FULLSIZEIMAGEBYTES', imageWidth: 1920 } },
  { id: 'c', timestamp: 3, content: 'banana', contentType: 'text' },
];

function setup(leaseCurrent = true) {
  document.body.innerHTML = '<div id="app"><div class="app-scroll"><div id="notes-content"></div></div></div>';
  const uiState = createUIStateStore();
  const reorderNotes = vi.fn();
  const render = createNotesViewRenderer({
    uiState,
    captureAccountLease: () => ({ userId: 'alice', isCurrent: () => leaseCurrent, isStrictlyCurrent: () => leaseCurrent }),
    reorderNotes,
  });
  const container = document.getElementById('notes-content') as HTMLElement;
  const rowIds = () => [...container.querySelectorAll('.note-entry')].map((row) => row.id);
  const list = () => container.querySelector('.entries-list') as HTMLElement;
  return { uiState, reorderNotes, render, container, rowIds, list };
}

beforeEach(() => {
  renderListCalls.length = 0;
});
afterEach(() => {
  document.body.innerHTML = '';
});

describe('notes view', () => {
  it('while loading shows the loading state and no rows', () => {
    const f = setup();
    f.render(f.container, notes, null, true);
    expect(f.rowIds()).toEqual([]);
    expect(f.container.textContent).toContain('Loading...');
    expect(f.list().getAttribute('aria-label')).toBe('Loading Quick Notes');
  });

  it('without notes shows the empty message, not sortable', () => {
    const f = setup();
    f.render(f.container, [], null);
    expect(f.container.querySelector('.empty-state')?.textContent).toBe('No notes yet. Add one or save your current clipboard.');
    expect(f.container.querySelector('.empty-state-icon svg')?.getAttribute('width')).toBe('36');
    expect(f.list().classList.contains('sortable-list')).toBe(false);
  });

  it('shows every note in order with the toolbar, drag-sortable', () => {
    const f = setup();
    f.render(f.container, notes, { contentType: 'text', content: 'banana' }, false, '', ['note-a']);
    expect(f.rowIds()).toEqual(['note-a', 'note-b', 'note-c']);
    expect(f.list().classList.contains('sortable-list')).toBe(true);
    expect(f.container.querySelector('.add-note-btn')?.getAttribute('data-action')).toBe('add-note');
    expect(f.container.querySelector<HTMLInputElement>('input.title-search-input')?.placeholder).toBe('Search notes');
    expect(f.container.querySelector('#note-a')?.classList.contains('is-selected')).toBe(true);
    expect(f.container.querySelector('#note-c')?.classList.contains('selected')).toBe(true);
  });

  it('a search shows only what the filter keeps and is not sortable', () => {
    const f = setup();
    f.render(f.container, notes, null, false, '  image ');
    expect(f.rowIds()).toEqual(['note-b']);
    expect(f.list().classList.contains('sortable-list')).toBe(false);
    expect(f.list().dataset.searchResults).toBe('1');
  });

  it("an image row's version does not carry the full-size image", () => {
    const f = setup();
    f.render(f.container, notes, null);
    const version = (f.container.querySelector('#note-b') as HTMLElement).dataset.version ?? '';
    expect(version).toContain('hasOriginalImageData');
    expect(version).not.toContain('FULLSIZEIMAGEBYTES');
  });

  it.each<[string, boolean, unknown[][]]>([
    ['a drop with a current lease reorders by note id for that account', true, [[['c', 'a', 'b'], 'alice']]],
    ['a drop after the account changed is ignored', false, []],
  ])('%s', (_name, leaseCurrent, expected) => {
    const f = setup(leaseCurrent);
    f.render(f.container, notes, null);
    renderListCalls.at(-1)?.onReorder?.(['note-c', 'note-a', 'note-b']);
    expect(f.reorderNotes.mock.calls).toEqual(expected);
  });

  it('drags the notes selection together and clears it when an unselected row is dragged', () => {
    const f = setup();
    f.render(f.container, notes, null);
    const options = renderListCalls.at(-1);
    f.uiState.toggleListSelection('prompts', 'prompt-x');
    expect(options?.getSelectedIdsForDrag?.('note-a')).toEqual([]);
    f.uiState.selectAllListItems('notes', ['note-a', 'note-c']);
    expect(options?.getSelectedIdsForDrag?.('note-a')).toEqual(['note-a', 'note-c']);
    options?.onUnselectedDrag?.('note-b');
    expect(f.uiState.getState().listSelection.selectedIds).toEqual([]);
  });
});

describe('a long notes list', () => {
  const many: ScratchpadNote[] = Array.from({ length: 1000 }, (_, i) => ({ id: `n${i}`, timestamp: i, content: `note ${i}`, contentType: 'text' }));

  it('mounts only the rows near the view, and shows the selection on rows mounted later', async () => {
    const f = setup();
    const scroller = document.querySelector<HTMLElement>('.app-scroll')!;
    Object.defineProperty(scroller, 'clientHeight', { configurable: true, value: 600 });
    scroller.getBoundingClientRect = () => new DOMRect(0, 0, 400, 600);
    f.container.getBoundingClientRect = () => new DOMRect(0, -scroller.scrollTop, 400, 92_000);
    const allIds = many.map((note) => `note-${note.id}`);
    f.render(f.container, many, null, false, '', allIds);
    f.list().getBoundingClientRect = () => new DOMRect(0, -scroller.scrollTop, 400, 92_000);
    expect(f.list().dataset.virtualized).toBe('true');
    expect(f.rowIds()).toEqual(allIds.slice(0, 14));

    scroller.scrollTop = 900 * 92;
    scroller.dispatchEvent(new Event('scroll'));
    await vi.waitFor(() => expect(f.rowIds()).toContain('note-n905'));
    const later = f.container.querySelector<HTMLElement>('#note-n905')!;
    expect(later.classList.contains('is-selected')).toBe(true);
    expect(later.getAttribute('aria-description')).toBe('Selected');
    expect(renderListCalls.at(-1)?.sortable).toBe(true);
  });
});
