// The state the three views share: which view is shown, the inline search,
// the loading flag and the multi-selection of list rows. Memory only: every
// start begins in the prompts view with no search and no selection.
import { Views, type ViewName } from '../constants';
import {
  EMPTY_LIST_SELECTION,
  SelectionScopes,
  extendSelection,
  pruneSelection,
  selectAll,
  toggleSelection,
  type ListSelection,
  type SelectionScope,
} from '../lib/list-selection';
import logger from '../logger';

export { SelectionScopes, EMPTY_LIST_SELECTION };
export type { ListSelection, SelectionScope };
export type ViewType = ViewName;

export interface UIStateStore {
  readonly searchQuery: string;
  readonly isSearchVisible: boolean;
  readonly isLoading: boolean;
  readonly currentView: ViewType;
  readonly listSelection: ListSelection;
}

type Listener = (state: UIStateStore, previous: UIStateStore) => void;

const INITIAL_STATE: UIStateStore = Object.freeze({
  searchQuery: '',
  isSearchVisible: false,
  isLoading: true,
  currentView: Views.PROMPTS,
  listSelection: EMPTY_LIST_SELECTION,
});

export function createUIStateStore(initial: Partial<UIStateStore> = {}) {
  let state: UIStateStore = { ...INITIAL_STATE, ...initial };
  const listeners = new Set<Listener>();

  // Every action notifies once, also when nothing changed: subscribers compare
  // the fields they care about.
  const set = (next: Partial<UIStateStore>) => {
    const previous = state;
    state = { ...state, ...next };
    for (const listener of [...listeners]) listener(state, previous);
  };

  const emptied = (): ListSelection => EMPTY_LIST_SELECTION;
  // Keeps the very empty object so a no-op clear causes no redraw.
  const cleared = (): ListSelection =>
    state.listSelection.scope === null && state.listSelection.selectedIds.length === 0 ? state.listSelection : emptied();

  return {
    getState: () => state,
    subscribe(listener: Listener): () => void {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    setSearchQuery(query: string) {
      set({ searchQuery: query, listSelection: query !== state.searchQuery ? cleared() : state.listSelection });
    },
    setSearchVisible(visible: boolean, query?: string) {
      let searchQuery = state.searchQuery;
      let textSet = false;
      if (visible && query !== undefined) {
        searchQuery = query;
        textSet = true;
      } else if (!visible && state.searchQuery !== '') {
        searchQuery = '';
        textSet = true;
      }
      const clear = visible || textSet;
      set({ isSearchVisible: visible, searchQuery, listSelection: clear ? cleared() : state.listSelection });
    },
    clearSearch() {
      set({ searchQuery: '', listSelection: cleared() });
    },
    setCurrentView(view: ViewType) {
      const next: { -readonly [K in keyof UIStateStore]?: UIStateStore[K] } = { currentView: view };
      if (state.isSearchVisible || state.searchQuery !== '') {
        next.isSearchVisible = false;
        next.searchQuery = '';
      }
      if (view !== state.currentView) next.listSelection = cleared();
      set(next);
      logger.debug(`[UI_STATE] View switched to ${view}`);
    },
    setIsLoading(isLoading: boolean) {
      set({ isLoading });
    },
    clearListSelection() {
      set({ listSelection: cleared() });
    },
    selectAllListItems(scope: SelectionScope, orderedIds: readonly string[]) {
      set({ listSelection: selectAll(state.listSelection, scope, orderedIds) });
    },
    toggleListSelection(scope: SelectionScope, id: string) {
      set({ listSelection: toggleSelection(state.listSelection, scope, id) });
    },
    extendListSelection(scope: SelectionScope, orderedIds: readonly string[], id: string) {
      set({ listSelection: extendSelection(state.listSelection, scope, orderedIds, id) });
    },
    pruneListSelection(scope: SelectionScope, validIds: Iterable<string>) {
      set({ listSelection: pruneSelection(state.listSelection, scope, validIds) });
    },
  };
}

export type UIStateStoreApi = ReturnType<typeof createUIStateStore>;

export const uiStateStore: UIStateStoreApi = createUIStateStore();
