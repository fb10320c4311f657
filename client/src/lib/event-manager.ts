// Pointer and keyboard input of the prompts and notes lists. Rows are redrawn
// and virtualised at any time, so nothing is bound to a row: four document
// listeners find the row from the event's target and route from there. The
// row actions themselves belong to the note and prompt handlers, which join
// through the registration seams when they start.
import { Actions, Views, type ViewName } from '../constants';
import type { HostEvent, HostWindowAction } from '@snipdock/client-app';
import { t } from '../i18n';
import logger from '../logger';
import type { ClipboardSnapshot, ScratchpadNote } from '../scratchpad/types';
import { SelectionScopes, type SelectionScope } from './list-selection';
import { actionsDialog, type DialogAction } from '../entries/dialog';
import { captureAccountLease } from '../auth/page-account';
import { getPromptsStore, isBuiltInPrompt } from '../prompts/store';
import { getScratchpadStore, scratchpadEphemeralStore } from '../scratchpad/store';
import { filterNotes } from '../scratchpad/note-item-renderer';
import { uiStateStore } from '../views/store';
import { registeredSearchFocus } from '../views/view-hooks';
import { subscribeSnipDockRuntimeHostEvents } from '../hosts/runtime-host';
import { confirmDialog, performWindowAction } from './host-facade';
import { ErrorDialogService } from './error-dialog-service';
import { wasRecentDragInteraction } from './sortable';
import { scrollAppEntryIntoView, scrollAppTo } from './app-scroll';
import { getVirtualizedItemKeys, hasVirtualizer, scrollVirtualizedItemIntoView } from '../ui/list-virtualizer';
import { setShouldClearOnNextType } from './search-utils';
import { isMacOS } from './platform';
import { isTabKey } from './tab-key';
import { createBulkDelete, type BulkDeleteDependencies } from './bulk-delete';
import { registeredSeam, type EntryActionHandler, type PromptActionHandler } from './registration-seams';

export const SUPPRESSED_CLICK_WINDOW_MS = 750;
export const PRIMARY_VIEW_CYCLE: readonly ViewName[] = [Views.PROMPTS, Views.NOTES];
export const NOTES_SELECTION_DIALOG_ID = 'notes-selection';
export const DELETE_SELECTED_NOTES = 'delete-selected-notes';
export const MOUNT_FAILURE_MESSAGE = 'Keyboard navigation could not mount its list item.';
const MOVE_UP = 'move-entry-up';
const MOVE_DOWN = 'move-entry-down';

export interface EventManagerDependencies extends BulkDeleteDependencies {
  readonly doc: Document;
  readonly filterNotes: (notes: readonly ScratchpadNote[], query: string) => readonly ScratchpadNote[];
  readonly reorderNotes: (ids: readonly string[], userId: string | null) => void;
  readonly reorderPrompts: (ids: readonly string[], userId: string | null) => void;
  readonly importDefaultPrompts: () => void;
  readonly getCurrentClipboard: () => ClipboardSnapshot | null;
  readonly performWindowAction: (action: HostWindowAction) => Promise<void>;
  readonly subscribeHostEvents: (listener: (event: HostEvent) => void) => () => void;
  readonly actionsDialog: {
    showDialog(id: string, actions: readonly DialogAction[], title: string, anchor: HTMLElement): void;
    closeCurrentDialog(): void;
  };
  readonly wasRecentDragInteraction: () => boolean;
  readonly scrollAppTo: (options: ScrollToOptions) => void;
  /** Scrolls within the app's scroll container; a smooth scroll yields to reduced motion there. */
  readonly scrollAppEntryIntoView: (element: Element, options?: ScrollIntoViewOptions) => void;
  readonly hasVirtualizer: (list: HTMLElement) => boolean;
  readonly getVirtualizedItemKeys: (list: HTMLElement) => string[];
  readonly scrollVirtualizedItemIntoView: (list: HTMLElement, key: string, options: { behavior?: ScrollBehavior }) => HTMLElement | null;
  readonly isActiveSearchInput: (element: Element | null) => boolean;
  readonly setShouldClearOnNextType: (flag: boolean) => void;
  /** Whether an element has a layout box; lists that are not drawn take no part in navigation. */
  readonly isRendered: (element: Element) => boolean;
  readonly isMac: () => boolean;
  readonly now: () => number;
  readonly nextFrame: (callback: () => void) => void;
  readonly promptActionHandler: () => PromptActionHandler | null;
  readonly noteActionHandler: () => EntryActionHandler | null;
  readonly openNoteEditor: () => void | Promise<void>;
  readonly checkSession: () => Promise<void> | null;
}

const ENTRY_HOST = '.note-entry, .prompt-entry';
const CLICKABLE = 'button[data-view], [data-action], [data-window-action]';
const WINDOW_ACTIONS = new Set<string>(['minimize', 'maximize', 'close']);
const SWITCHABLE_VIEWS = new Set<string>([Views.NOTES, Views.PROMPTS, Views.SETTINGS]);

export function entryHostOf(target: EventTarget | null): HTMLElement | null {
  return target instanceof Element ? target.closest<HTMLElement>(ENTRY_HOST) : null;
}

export function entryHostKey(host: HTMLElement): string {
  if (host.dataset.noteId) return `note:${host.dataset.noteId}`;
  if (host.dataset.promptId) return `prompt:${host.dataset.promptId}`;
  return `element:${host.id}`;
}

function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return target.closest('input, textarea, select') !== null;
}

const contentIdOf = (view: ViewName) => (view === Views.NOTES ? 'notes-content' : view === Views.PROMPTS ? 'prompts-content' : null);

export function createEventManager(deps: EventManagerDependencies) {
  const { doc, uiState } = deps;
  const { runBulkDelete, selectedItemIds, bulkDeleteNotes } = createBulkDelete(deps);
  let initialized = false;
  let suppressedClickHostKey: string | null = null;
  let suppressedClickUntil = 0;
  let unsubscribeFocus: (() => void) | null = null;
  let pending: Promise<void> = Promise.resolve();

  // Each asynchronous tail is chained so tests and shutdown can wait for it;
  // its failures are its own to report.
  const track = (work: Promise<void>) => {
    pending = pending.then(() => work).catch(() => undefined);
  };

  const isSelectionEnabled = () => {
    const { currentView, searchQuery } = uiState.getState();
    return currentView === Views.NOTES || (currentView === Views.PROMPTS && searchQuery.trim() === '');
  };

  function suppressClick(host: HTMLElement): void {
    suppressedClickHostKey = entryHostKey(host);
    suppressedClickUntil = deps.now() + SUPPRESSED_CLICK_WINDOW_MS;
  }

  function clearSuppression(): void {
    suppressedClickHostKey = null;
    suppressedClickUntil = 0;
  }

  /** The note row ids a Shift-click or Ctrl+A ranges over: the account's notes on screen, in order. */
  function orderedNoteSelectionIds(): string[] {
    const lease = deps.captureAccountLease();
    if (!lease.isCurrent()) return [];
    const notes = deps.filterNotes(deps.getSortedNotes(lease.userId), uiState.getState().searchQuery);
    return notes.map((note) => `note-${note.id}`);
  }

  /** The prompt row ids a Shift-click ranges over: the list's rows in order, mounted or not (a row's key is its selection id). */
  function orderedPromptSelectionIds(host: HTMLElement): string[] {
    const list = host.closest<HTMLElement>('.entries-list[role="list"]');
    if (list === null) return [];
    if (deps.hasVirtualizer(list)) return deps.getVirtualizedItemKeys(list);
    return [...list.querySelectorAll<HTMLElement>('[data-selection-scope="prompts"][data-selection-id]')].map(
      (element) => element.dataset.selectionId!,
    );
  }

  function selectionScopeOf(host: HTMLElement): SelectionScope | null {
    const scope = host.dataset.selectionScope;
    return scope === SelectionScopes.NOTES || scope === SelectionScopes.PROMPTS ? scope : null;
  }

  function handleSelectionGesture(event: MouseEvent, host: HTMLElement): boolean {
    if (!isSelectionEnabled()) return false;
    const scope = selectionScopeOf(host);
    const id = host.dataset.selectionId;
    if (event.shiftKey && scope !== null && id) {
      event.preventDefault();
      const ordered = scope === SelectionScopes.NOTES ? orderedNoteSelectionIds() : orderedPromptSelectionIds(host);
      uiState.extendListSelection(scope, ordered, id);
      return true;
    }
    const toggle = deps.isMac() ? event.metaKey : event.ctrlKey;
    if (toggle && scope !== null && id) {
      event.preventDefault();
      uiState.toggleListSelection(scope, id);
      return true;
    }
    if (uiState.getState().listSelection.selectedIds.length > 0) {
      event.preventDefault();
      uiState.clearListSelection();
      return true;
    }
    return false;
  }

  // -- entry moves ------------------------------------------------------------

  function moveEntry(element: HTMLElement, direction: -1 | 1): void {
    if (!isSelectionEnabled() || uiState.getState().searchQuery !== '') return;
    const lease = deps.captureAccountLease();
    if (!lease.isCurrent()) return;
    const noteEntry = element.closest<HTMLElement>('[data-note-id]');
    const promptEntry = noteEntry === null ? element.closest<HTMLElement>('[data-prompt-id]') : null;
    const isNote = noteEntry !== null;
    const id = noteEntry?.dataset.noteId ?? promptEntry?.dataset.promptId;
    if (!id) return;
    const ids = isNote ? deps.getSortedNotes(lease.userId).map((note) => note.id) : deps.getPrompts(lease.userId).map((prompt) => prompt.id);
    const index = ids.indexOf(id);
    const target = index + direction;
    if (index < 0 || target < 0 || target >= ids.length || !lease.isCurrent()) return;
    [ids[index], ids[target]] = [ids[target]!, ids[index]!];
    if (isNote) deps.reorderNotes(ids, lease.userId);
    else deps.reorderPrompts(ids, lease.userId);
    deps.actionsDialog.closeCurrentDialog();
    deps.nextFrame(() => {
      if (lease.isCurrent()) focusRow(`${isNote ? 'note' : 'prompt'}-${id}`);
    });
  }

  /** Focuses a row, mounting it first when a list showing only the rows near the view has left it out. */
  function focusRow(rowId: string): void {
    const row = doc.getElementById(rowId);
    if (row !== null) {
      row.focus();
      return;
    }
    for (const list of doc.querySelectorAll<HTMLElement>('.entries-list')) {
      if (!deps.hasVirtualizer(list)) continue;
      const mounted = deps.scrollVirtualizedItemIntoView(list, rowId, { behavior: 'instant' });
      if (mounted !== null) {
        mounted.focus({ preventScroll: true });
        return;
      }
    }
  }

  // -- actions ----------------------------------------------------------------

  async function handleActionButtonClick(action: string, element: HTMLElement): Promise<void> {
    if (action === MOVE_UP || action === MOVE_DOWN) {
      moveEntry(element, action === MOVE_UP ? -1 : 1);
      return;
    }
    for (const handler of [deps.promptActionHandler(), deps.noteActionHandler()]) {
      if (handler !== null && (await handler.handleAction(action, element))) return;
    }
    if (action === Actions.ADD_NOTE) {
      await deps.openNoteEditor();
    } else if (action === Actions.IMPORT_DEFAULT_PROMPTS) {
      if (deps.captureAccountLease().isCurrent()) deps.importDefaultPrompts();
    } else {
      logger.debug(`[EVENTS] No handler took the action: ${action}`);
    }
  }

  // -- view buttons -----------------------------------------------------------

  function bringCurrentNoteIntoView(): boolean {
    const content = doc.getElementById('notes-content');
    if (content === null) return false;
    const selected = content.querySelector<HTMLElement>('.entry-base.selected');
    if (selected !== null) {
      deps.scrollAppEntryIntoView(selected, { block: 'start', behavior: 'smooth' });
      return true;
    }
    const list = content.querySelector<HTMLElement>('.entries-list');
    const clipboard = deps.getCurrentClipboard();
    if (list === null || clipboard === null || !deps.hasVirtualizer(list)) return false;
    const lease = deps.captureAccountLease();
    if (!lease.isCurrent()) return false;
    const note = deps
      .getSortedNotes(lease.userId)
      .find((entry) => entry.content === clipboard.content && entry.contentType === clipboard.contentType);
    if (note === undefined) return false;
    const row = deps.scrollVirtualizedItemIntoView(list, `note-${note.id}`, { behavior: 'instant' });
    if (row === null) return false;
    deps.scrollAppEntryIntoView(row, { block: 'start', behavior: 'smooth' });
    return true;
  }

  function handleViewButtonClick(view: ViewName): void {
    const state = uiState.getState();
    if (view !== state.currentView) {
      uiState.setCurrentView(view);
      return;
    }
    if (state.searchQuery !== '') {
      const input = doc.querySelector<HTMLInputElement>(`#${contentIdOf(view) ?? 'none'} input[data-inline-search-input="true"]`);
      if (input) input.value = '';
      uiState.clearSearch();
    }
    if (view === Views.NOTES && bringCurrentNoteIntoView()) return;
    deps.scrollAppTo({ top: 0, behavior: 'smooth' });
  }

  // -- clicks -----------------------------------------------------------------

  function handleDocumentClick(event: MouseEvent): void {
    const target = event.target;
    if (!(target instanceof Element)) return;
    const host = entryHostOf(target);

    if (suppressedClickHostKey !== null) {
      if (deps.now() >= suppressedClickUntil) clearSuppression();
      else if (host !== null && entryHostKey(host) === suppressedClickHostKey) {
        event.preventDefault();
        clearSuppression();
        return;
      }
    }
    if (deps.wasRecentDragInteraction()) return;
    if (host !== null && handleSelectionGesture(event, host)) return;

    const clickable = target.closest<HTMLElement>(CLICKABLE);
    if (clickable === null) return;
    const view = clickable instanceof HTMLButtonElement ? (clickable.dataset.view ?? '') : '';
    const action = clickable.dataset.action ?? '';
    const windowAction = clickable.dataset.windowAction ?? '';
    if (view === '' && action === '' && windowAction === '') return;
    event.preventDefault();

    if (view !== '') {
      if (SWITCHABLE_VIEWS.has(view)) handleViewButtonClick(view as ViewName);
      return;
    }
    if (action !== '') {
      const searchWasActive = uiState.getState().searchQuery !== '';
      const closesSearch =
        (action === Actions.WRITE_TO_CLIPBOARD || action === Actions.EXECUTE_PROMPT) && searchWasActive && clickable === host;
      track(
        (async () => {
          await handleActionButtonClick(action, clickable);
          if (closesSearch) uiState.setSearchVisible(false);
        })().catch((error: unknown) => logger.error(`[EVENTS] Action ${action} failed:`, error)),
      );
      return;
    }
    if (WINDOW_ACTIONS.has(windowAction)) {
      track(deps.performWindowAction(windowAction as HostWindowAction).catch((error: unknown) => logger.error('[EVENTS] Window action failed:', error)));
    }
  }

  function handleDocumentMouseDown(event: MouseEvent): void {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    // The focus stays where it is, in the search input for example.
    if (event.target.closest('#titlebar button.titlebar-tab') !== null) event.preventDefault();
  }

  // -- entry actions ----------------------------------------------------------

  function openEntryActions(host: HTMLElement): void {
    const { listSelection } = uiState.getState();
    const scope = selectionScopeOf(host);
    const selectionId = host.dataset.selectionId;
    const isSelected = scope !== null && scope === listSelection.scope && selectionId !== undefined && listSelection.selectedIds.includes(selectionId);

    if (isSelected && scope === SelectionScopes.NOTES && listSelection.selectedIds.length > 1) {
      const lease = deps.captureAccountLease();
      if (!lease.isCurrent()) return;
      const selectedIds = [...listSelection.selectedIds];
      const count = selectedIds.length;
      deps.actionsDialog.showDialog(
        NOTES_SELECTION_DIALOG_ID,
        [
          {
            label: deps.translate('dialogs.bulkDeleteNotesTitle', { count }),
            action: DELETE_SELECTED_NOTES,
            onSelect: async () => {
              deps.actionsDialog.closeCurrentDialog();
              if (lease.isCurrent()) await bulkDeleteNotes(selectedIds);
            },
          },
        ],
        deps.translate('dialogs.entryActions'),
        host,
      );
      return;
    }
    if (!isSelected && listSelection.selectedIds.length > 0) uiState.clearListSelection();
    const current = host.id ? (doc.getElementById(host.id) ?? host) : host;
    track(handleActionButtonClick(Actions.TOGGLE_ENTRY_DIALOG, current).catch((error: unknown) => logger.error('[EVENTS] Entry actions failed:', error)));
  }

  function handleDocumentContextMenu(event: MouseEvent): void {
    if (event.button !== 2) return;
    const host = entryHostOf(event.target);
    if (host === null) return;
    event.preventDefault();
    if (deps.wasRecentDragInteraction()) return;
    suppressClick(host);
    openEntryActions(host);
  }

  // -- bulk delete ------------------------------------------------------------

  function canBulkDelete(target: EventTarget | null): boolean {
    if (!isSelectionEnabled() || !(target instanceof Element)) return false;
    if (target.closest('dialog') !== null || isEditableTarget(target)) return false;
    if (target.closest('button, a') !== null) return false;
    const { listSelection } = uiState.getState();
    return listSelection.scope !== null && listSelection.selectedIds.length > 0;
  }

  // -- list navigation --------------------------------------------------------

  interface NavigationEntry {
    readonly list: HTMLElement;
    readonly key: string;
    readonly element: HTMLElement | null;
  }

  function collectEntries(content: HTMLElement): NavigationEntry[] {
    const entries: NavigationEntry[] = [];
    for (const list of content.querySelectorAll<HTMLElement>('.entries-list')) {
      if (!deps.isRendered(list)) continue;
      if (deps.hasVirtualizer(list)) {
        const mounted = new Map<string, HTMLElement>();
        for (const child of list.children) {
          if (child instanceof HTMLElement && child.dataset.key !== undefined) mounted.set(child.dataset.key, child);
        }
        for (const key of deps.getVirtualizedItemKeys(list)) entries.push({ list, key, element: mounted.get(key) ?? null });
        continue;
      }
      for (const child of list.children) {
        if (child instanceof HTMLElement && child.classList.contains('entry-base') && deps.isRendered(child)) {
          entries.push({ list, key: child.dataset.key ?? child.id, element: child });
        }
      }
    }
    return entries;
  }

  /** Answers whether the key was taken; the move itself may still be under way. */
  function handleListNavigation(event: KeyboardEvent): boolean {
    const view = uiState.getState().currentView;
    const contentId = contentIdOf(view);
    if (contentId === null) return false;
    const content = doc.getElementById(contentId);
    const searchInput = content?.querySelector('input[data-inline-search-input="true"]') ?? null;
    if (!content || !searchInput) return false;
    const entries = collectEntries(content);
    const active = doc.activeElement;
    let targetIndex: number;
    if (active !== null && deps.isActiveSearchInput(active)) {
      if (event.key !== 'ArrowDown') return false;
      targetIndex = 0;
    } else {
      const host = entryHostOf(active);
      const index =
        host === null
          ? -1
          : entries.findIndex((entry) => entry.element === host || (host.parentElement === entry.list && host.dataset.key === entry.key));
      if (index < 0) return false;
      const backwards = event.key === 'ArrowUp' || (isTabKey(event) && event.shiftKey);
      targetIndex = index + (backwards ? -1 : 1);
    }
    const target = entries[targetIndex];
    if (target === undefined) return false;
    event.preventDefault();
    event.stopImmediatePropagation();
    // A long plain list moves the focus to a mounted row as a list of every
    // row would; search results, and a row the band has not mounted, are
    // scrolled to the top first.
    const plainMounted = target.element !== null && target.list.dataset.searchActive !== 'true';
    if (deps.hasVirtualizer(target.list) && !plainMounted) {
      const row = deps.scrollVirtualizedItemIntoView(target.list, target.key, { behavior: 'instant' });
      if (row === null) throw new Error(MOUNT_FAILURE_MESSAGE);
      row.focus({ preventScroll: true });
    } else {
      target.element?.focus();
    }
    return true;
  }

  // -- keys -------------------------------------------------------------------

  function handled(event: KeyboardEvent): void {
    event.preventDefault();
    event.stopImmediatePropagation();
  }

  function handleDocumentKeydown(event: KeyboardEvent): void {
    if (event.isComposing) return;
    if (doc.querySelector('dialog[open]') !== null) return;
    const { key, ctrlKey, altKey, metaKey, shiftKey, target } = event;
    const state = uiState.getState();
    const focusedHost = entryHostOf(doc.activeElement);

    const tab = isTabKey(event);
    if (tab && ctrlKey && !altKey && !metaKey) {
      const index = PRIMARY_VIEW_CYCLE.indexOf(state.currentView);
      if (index < 0) return;
      handled(event);
      const step = shiftKey ? -1 : 1;
      uiState.setCurrentView(PRIMARY_VIEW_CYCLE[(index + step + PRIMARY_VIEW_CYCLE.length) % PRIMARY_VIEW_CYCLE.length]!);
      return;
    }
    if (key.toLowerCase() === 'a' && (ctrlKey || metaKey) && !altKey && !shiftKey) {
      if (state.currentView === Views.NOTES && !state.isLoading && !event.defaultPrevented && !isEditableTarget(target)) {
        handled(event);
        doc.getSelection()?.removeAllRanges();
        uiState.selectAllListItems(SelectionScopes.NOTES, orderedNoteSelectionIds());
      }
      return;
    }
    if ((key === 'ArrowUp' || key === 'ArrowDown') && altKey && !ctrlKey && !metaKey && !shiftKey) {
      if (focusedHost !== null && isSelectionEnabled() && state.searchQuery === '') {
        handled(event);
        moveEntry(focusedHost, key === 'ArrowUp' ? -1 : 1);
      }
      return;
    }
    if ((tab || key === 'ArrowUp' || key === 'ArrowDown') && !ctrlKey && !altKey && !metaKey) {
      if (!tab && shiftKey) return;
      try {
        handleListNavigation(event);
      } catch (error) {
        logger.error('[EVENTS] Keyboard navigation failed:', error);
      }
      return;
    }
    if (key === 'Delete' || key === 'Backspace') {
      if (!canBulkDelete(target)) return;
      handled(event);
      const { scope, selectedIds } = state.listSelection;
      const lease = deps.captureAccountLease();
      const ids = selectedItemIds(scope!, selectedIds, lease);
      track(runBulkDelete(scope!, ids, lease));
      return;
    }
    if (key === 'Escape') {
      if (state.listSelection.selectedIds.length > 0 && !isEditableTarget(target)) {
        handled(event);
        uiState.clearListSelection();
      }
      return;
    }
    if (key === 'Enter' && shiftKey && focusedHost !== null) {
      handled(event);
      suppressClick(focusedHost);
      openEntryActions(focusedHost);
    }
  }

  // -- window focus -----------------------------------------------------------

  function onHostEvent(event: HostEvent): void {
    if (event.type !== 'window.focus-changed') return;
    logger.debug(`[EVENTS] Window focus changed: ${event.focused}`);
    if (!event.focused) {
      deps.setShouldClearOnNextType(true);
      return;
    }
    const check = deps.checkSession();
    if (check !== null) track(check.catch((error: unknown) => logger.error('[AUTH] Session check failed:', error)));
  }

  const listeners = [
    ['mousedown', handleDocumentMouseDown],
    ['click', handleDocumentClick],
    ['contextmenu', handleDocumentContextMenu],
    ['keydown', handleDocumentKeydown],
  ] as const;

  function removeListeners(): void {
    for (const [type, listener] of listeners) doc.removeEventListener(type, listener as EventListener);
  }

  return {
    initialize(): void {
      if (initialized) {
        logger.warn('[EVENTS] Already initialized, skipping');
        return;
      }
      removeListeners();
      for (const [type, listener] of listeners) doc.addEventListener(type, listener as EventListener);
      deps.promptActionHandler()?.initialize();
      unsubscribeFocus = deps.subscribeHostEvents(onHostEvent);
      initialized = true;
      logger.info('[EVENTS] Initialized');
    },
    cleanup(): void {
      if (!initialized) {
        logger.debug('[EVENTS] Not initialized, nothing to clean up');
        return;
      }
      removeListeners();
      clearSuppression();
      unsubscribeFocus?.();
      unsubscribeFocus = null;
      logger.debug('[EVENTS] Cleaned up window-focus listener');
      initialized = false;
      logger.info('[EVENTS] Cleaned up');
    },
    moveEntry,
    /** Waits for the actions, deletes and checks started by earlier events. */
    settled: (): Promise<void> => pending,
  };
}

export type EventManager = ReturnType<typeof createEventManager>;

export const eventManager: EventManager = createEventManager({
  doc: document,
  uiState: uiStateStore,
  captureAccountLease,
  getSortedNotes: (userId) => getScratchpadStore().getSortedNotes(userId),
  getPrompts: (userId) => getPromptsStore().getPrompts(userId),
  filterNotes,
  reorderNotes: (ids, userId) => getScratchpadStore().reorderNotes(ids, userId),
  reorderPrompts: (ids, userId) => getPromptsStore().reorderPrompts(ids, userId),
  deleteNotes: (ids, userId) => getScratchpadStore().deleteNotes(ids, userId),
  deletePrompt: (id, userId) => void getPromptsStore().deletePrompt(id, { syncUserId: userId }),
  isBuiltInPrompt,
  importDefaultPrompts: () => getPromptsStore().importDefaultPrompts(),
  getCurrentClipboard: () => scratchpadEphemeralStore.getState().currentClipboard,
  confirm: (message, title) => confirmDialog(message, title),
  showError: (title, message) => ErrorDialogService.showError(title, message),
  performWindowAction,
  subscribeHostEvents: subscribeSnipDockRuntimeHostEvents,
  actionsDialog,
  wasRecentDragInteraction,
  scrollAppTo,
  scrollAppEntryIntoView,
  hasVirtualizer,
  getVirtualizedItemKeys,
  scrollVirtualizedItemIntoView,
  isActiveSearchInput: (element) => registeredSearchFocus.isActiveSearchInput(element),
  setShouldClearOnNextType,
  isRendered: (element) => element.getClientRects().length > 0,
  isMac: isMacOS,
  now: () => performance.now(),
  nextFrame: (callback) => void requestAnimationFrame(callback),
  translate: (key, params) => t(key, params),
  promptActionHandler: () => registeredSeam('promptActionHandler'),
  noteActionHandler: () => registeredSeam('noteActionHandler'),
  openNoteEditor: () => {
    const open = registeredSeam('noteEditorOpener');
    if (open === null) logger.debug('[EVENTS] No note editor registered');
    return open?.();
  },
  checkSession: () => registeredSeam('sessionCheck')?.() ?? null,
});
