// The notes view: the toolbar, then the loading state, the search results,
// the plain drag-sortable list, or the empty state.
import { captureAccountLease as capturePageAccountLease } from '../auth/page-account';
import { t } from '../i18n';
import type { SharedClientAccountLease } from '../shared-account-lease';
import { renderList, type TitleAction } from '../ui/list-renderer';
import { createIconElement, getIconSvg, Icons } from '../ui/icons';
import { SelectionScopes, uiStateStore, type UIStateStoreApi } from '../views/store';
import { filterNotes, isCurrentNote, NOTE_ROW_PREFIX, noteToRenderableItem, renderNoteItem, type NoteRenderableItem } from './note-item-renderer';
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

interface KeptModel {
  readonly note: ScratchpadNote;
  readonly model: NoteRenderableItem;
}

// A renumbered note is a new record with the same text, time and metadata
// object: its row looks the same, so its model (and thereby its row) is kept.
function sameNoteLook(was: ScratchpadNote, note: ScratchpadNote): boolean {
  return (
    was === note ||
    (was.content === note.content && was.contentType === note.contentType && was.timestamp === note.timestamp && was.metadata === note.metadata)
  );
}

export function createNotesViewRenderer(deps: NotesViewDependencies) {
  // The models of the last drawing by note id. A row whose model is the same
  // object as last time is known unchanged without building its version.
  let keptModels = new Map<string, KeptModel>();
  const toModels = (
    notes: readonly ScratchpadNote[],
    currentClipboard: ClipboardSnapshot | null,
    selectedIds: readonly string[],
    isSaved: (note: ScratchpadNote) => boolean,
  ) => {
    const selected = new Set(selectedIds);
    const next = new Map<string, KeptModel>();
    const models = notes.map((note) => {
      const kept = keptModels.get(note.id);
      let model: NoteRenderableItem;
      const isUnsaved = !isSaved(note);
      if (kept === undefined || !sameNoteLook(kept.note, note)) {
        model = noteToRenderableItem(note, currentClipboard, selected, isUnsaved);
      } else {
        model = kept.model;
        const isCurrent = isCurrentNote(note, currentClipboard);
        const isSelected = selected.has(model.id);
        // Ctrl+A flips the flag of every model: the rest of each is taken over, not built again.
        if (model.isCurrent !== isCurrent || model.isSelected !== isSelected || (model.isUnsaved === true) !== isUnsaved) {
          model = { ...model, isCurrent, isSelected, isUnsaved };
        }
      }
      next.set(note.id, { note, model });
      return model;
    });
    keptModels = next;
    return models;
  };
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
    isSaved: (note: ScratchpadNote) => boolean = () => true,
  ): void {
    const items = toModels(notes, currentClipboard, selectedIds, isSaved);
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
      virtualizeLongList: true,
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
