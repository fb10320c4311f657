// The notes view: the toolbar, then the loading state, the search results,
// the plain drag-sortable list, or the empty state.
import { captureAccountLease as capturePageAccountLease } from '../auth/page-account';
import { t } from '../i18n';
import type { SharedClientAccountLease } from '../shared-account-lease';
import { renderList, type TitleAction } from '../ui/list-renderer';
import { createIconElement, getIconSvg, Icons } from '../ui/icons';
import { SelectionScopes, uiStateStore, type UIStateStoreApi } from '../views/store';
import { filterNotes, NOTE_ROW_PREFIX, noteToRenderableItem, renderNoteItem, type NoteRenderableItem } from './note-item-renderer';
import { getScratchpadStore } from './store';
import type { ClipboardSnapshot, ScratchpadNote } from './types';

export interface NotesViewDependencies {
  readonly uiState: UIStateStoreApi;
  readonly captureAccountLease: () => SharedClientAccountLease;
  readonly reorderNotes: (orderedIds: readonly string[], userId: string | null) => void;
}

function titleActions(): TitleAction[] {
  return [
    { type: 'search', label: t('notes.search'), ariaLabel: t('notes.search'), icon: createIconElement(Icons.Search) },
    { type: 'button', label: t('notes.addButtonShort'), icon: createIconElement(Icons.Add), onClick: 'add-note', className: 'add-note-btn' },
  ];
}

export function createNotesViewRenderer(deps: NotesViewDependencies) {
  const onReorder = (orderedKeys: string[]) => {
    const lease = deps.captureAccountLease();
    if (!lease.isCurrent()) return;
    const ids = orderedKeys.map((key) => (key.startsWith(NOTE_ROW_PREFIX) ? key.slice(NOTE_ROW_PREFIX.length) : key));
    deps.reorderNotes(ids, lease.userId);
  };
  const getSelectedIdsForDrag = () => {
    const { listSelection } = deps.uiState.getState();
    return listSelection.scope === SelectionScopes.NOTES ? listSelection.selectedIds : [];
  };
  const onUnselectedDrag = () => deps.uiState.clearListSelection();

  return function renderNotesView(
    container: HTMLElement,
    notes: readonly ScratchpadNote[],
    currentClipboard: ClipboardSnapshot | null,
    isLoading = false,
    searchQuery = '',
    selectedIds: readonly string[] = [],
  ): void {
    const items = notes.map((note) => noteToRenderableItem(note, currentClipboard, selectedIds));
    const query = searchQuery.trim();
    const shared = {
      container,
      renderItem: renderNoteItem,
      getItemKey: (item: NoteRenderableItem) => item.id,
      title: t('notes.title'),
      listClassName: 'entries-list',
      titleClassName: 'list-title-heading',
      context: t('notes.searchContext'),
      titleActions: titleActions(),
    };
    if (isLoading) {
      renderList({ ...shared, isLoading: true });
      return;
    }
    if (query !== '') {
      renderList({ ...shared, items: filterNotes(items, query), searchQuery: query, sortable: false });
      return;
    }
    renderList({
      ...shared,
      items,
      emptyMessage: t('notes.empty'),
      emptyIcon: getIconSvg('Clipboard', { size: 36 }),
      sortable: items.length > 0,
      onReorder,
      getSelectedIdsForDrag,
      onUnselectedDrag,
    });
  };
}

export const renderNotesView = createNotesViewRenderer({
  uiState: uiStateStore,
  captureAccountLease: capturePageAccountLease,
  reorderNotes: (orderedIds, userId) => getScratchpadStore().reorderNotes(orderedIds, userId),
});
