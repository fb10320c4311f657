import { describe, expect, it } from 'vitest';
import { EMPTY_LIST_SELECTION, createUIStateStore, type UIStateStore } from './store';

const selected = { scope: 'notes' as const, selectedIds: ['note-1', 'note-2'], anchorId: 'note-2' };

type Case = [name: string, start: Partial<UIStateStore>, act: (store: ReturnType<typeof createUIStateStore>) => void, expected: Partial<UIStateStore>];

describe('UI state actions', () => {
  it.each<Case>([
    ['a new search text empties the selection', { listSelection: selected, searchQuery: 'a' }, (s) => s.setSearchQuery('ab'), { searchQuery: 'ab', listSelection: EMPTY_LIST_SELECTION }],
    ['the same search text keeps the selection', { listSelection: selected, searchQuery: 'a' }, (s) => s.setSearchQuery('a'), { searchQuery: 'a', listSelection: selected }],
    ['showing the search with a query sets it', {}, (s) => s.setSearchVisible(true, 'x'), { isSearchVisible: true, searchQuery: 'x' }],
    ['showing the search already open still empties the selection', { isSearchVisible: true, listSelection: selected }, (s) => s.setSearchVisible(true), { isSearchVisible: true, listSelection: EMPTY_LIST_SELECTION }],
    ['hiding the search with text empties text and selection', { isSearchVisible: true, searchQuery: 'abc', listSelection: selected }, (s) => s.setSearchVisible(false), { isSearchVisible: false, searchQuery: '', listSelection: EMPTY_LIST_SELECTION }],
    ['hiding an empty search keeps the selection', { isSearchVisible: true, listSelection: selected }, (s) => s.setSearchVisible(false), { isSearchVisible: false, listSelection: selected }],
    ['hiding ignores a query argument', { isSearchVisible: true }, (s) => s.setSearchVisible(false, 'x'), { isSearchVisible: false, searchQuery: '' }],
    ['clearSearch empties text and selection', { searchQuery: 'q', listSelection: selected }, (s) => s.clearSearch(), { searchQuery: '', listSelection: EMPTY_LIST_SELECTION }],
    ['a view change closes the search and empties the selection', { currentView: 'prompts', isSearchVisible: true, searchQuery: 'abc', listSelection: selected }, (s) => s.setCurrentView('notes'), { currentView: 'notes', isSearchVisible: false, searchQuery: '', listSelection: EMPTY_LIST_SELECTION }],
    ['the same view closes the search but keeps the selection', { currentView: 'notes', isSearchVisible: true, searchQuery: 'abc', listSelection: selected }, (s) => s.setCurrentView('notes'), { currentView: 'notes', isSearchVisible: false, searchQuery: '', listSelection: selected }],
    ['loading flag', {}, (s) => s.setIsLoading(false), { isLoading: false }],
    ['toggle through the store', {}, (s) => s.toggleListSelection('prompts', 'prompt-1'), { listSelection: { scope: 'prompts', selectedIds: ['prompt-1'], anchorId: 'prompt-1' } }],
    ['extend through the store', { listSelection: selected }, (s) => s.extendListSelection('notes', ['note-1', 'note-2', 'note-3', 'note-4'], 'note-4'), { listSelection: { scope: 'notes', selectedIds: ['note-2', 'note-3', 'note-4'], anchorId: 'note-2' } }],
    ['prune through the store', { listSelection: selected }, (s) => s.pruneListSelection('notes', ['note-1']), { listSelection: { scope: 'notes', selectedIds: ['note-1'], anchorId: 'note-1' } }],
    ['select all through the store', {}, (s) => s.selectAllListItems('notes', ['note-1', 'note-2']), { listSelection: { scope: 'notes', selectedIds: ['note-1', 'note-2'], anchorId: 'note-1' } }],
  ])('%s', (_name, start, act, expected) => {
    const store = createUIStateStore(start);
    act(store);
    expect(store.getState()).toMatchObject(expected);
  });

  it('starts in the prompts view, loading, with no search and no selection', () => {
    expect(createUIStateStore().getState()).toEqual({ searchQuery: '', isSearchVisible: false, isLoading: true, currentView: 'prompts', listSelection: EMPTY_LIST_SELECTION });
  });

  it('notifies once per action with the new and the previous state', () => {
    const store = createUIStateStore({ listSelection: selected });
    const seen: Array<[UIStateStore, UIStateStore]> = [];
    store.subscribe((state, previous) => seen.push([state, previous]));
    store.setCurrentView('notes');
    expect(seen).toHaveLength(1);
    expect(seen[0]?.[1].currentView).toBe('prompts');
    expect(seen[0]?.[0].currentView).toBe('notes');
  });

  it.each<[string, (s: ReturnType<typeof createUIStateStore>) => void]>([
    ['clearListSelection', (s) => s.clearListSelection()],
    ['clearSearch', (s) => s.clearSearch()],
    ['setSearchVisible(true)', (s) => s.setSearchVisible(true)],
  ])('%s on an empty selection keeps the selection object', (_name, act) => {
    const store = createUIStateStore();
    const before = store.getState().listSelection;
    act(store);
    expect(store.getState().listSelection).toBe(before);
  });
});
