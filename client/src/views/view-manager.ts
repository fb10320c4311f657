// Which view is drawn and when. Only the shown view is drawn on a change; the
// others are marked dirty and drawn once when next shown. Settings is never
// marked: it is drawn every time it is shown.
import { Views, type ViewName } from '../constants';
import { pageAccountIdentity } from '../auth/page-account';
import { syncAppDockHeight } from '../lib/app-scroll';
import { runRendererSpan, type RendererSpanContext } from '../lib/observability';
import { renderPromptsView } from '../prompts/prompts-view-renderer';
import { getPromptsStore } from '../prompts/store';
import { renderNotesView } from '../scratchpad/notes-view-renderer';
import { getScratchpadStore, scratchpadEphemeralStore } from '../scratchpad/store';
import type { ClipboardSnapshot, ScratchpadNote } from '../scratchpad/types';
import type { PromptEntry } from '../prompts/types';
import logger from '../logger';
import { LANGUAGE_CHANGED_EVENT } from '../settings/settings-side-effects';
import { SelectionScopes, uiStateStore, type UIStateStoreApi } from './store';
import { refreshRegisteredSettingsView, registeredSearchFocus, type SearchFocusHooks } from './view-hooks';

export interface ViewManagerDependencies {
  readonly uiState: UIStateStoreApi;
  readonly getCachedUserId: () => string | null;
  readonly getPrompts: (userId: string | null) => readonly PromptEntry[];
  readonly getSortedNotes: (userId: string | null) => readonly ScratchpadNote[];
  /** False for a note whose latest change did not reach the file. */
  readonly isNoteSaved?: (note: ScratchpadNote) => boolean;
  /** False for a prompt whose latest change did not reach the file. */
  readonly isPromptSaved?: (prompt: PromptEntry) => boolean;
  readonly getCurrentClipboard: () => ClipboardSnapshot | null;
  readonly getLastPromptResultId: () => string | undefined;
  readonly renderPromptsView: (
    container: HTMLElement,
    prompts: readonly PromptEntry[],
    searchQuery: string,
    lastPromptResultId: string | undefined,
    selectedIds: readonly string[],
    isSaved?: (prompt: PromptEntry) => boolean,
  ) => void;
  readonly renderNotesView: (
    container: HTMLElement,
    notes: readonly ScratchpadNote[],
    currentClipboard: ClipboardSnapshot | null,
    isLoading: boolean,
    searchQuery: string,
    selectedIds: readonly string[],
    isSaved?: (note: ScratchpadNote) => boolean,
  ) => void;
  readonly refreshSettingsView: () => void | Promise<void>;
  readonly searchFocus: SearchFocusHooks;
  readonly syncDockHeight: () => void;
  readonly runRendererSpan: <T>(name: string, context: RendererSpanContext, step: () => Promise<T>) => Promise<T>;
}

const CONTENT_IDS: Partial<Record<ViewName, string>> = {
  [Views.PROMPTS]: 'prompts-content',
  [Views.NOTES]: 'notes-content',
};

/** The signed-in account as the page last published it. */
export const getCachedAccountUserId = (): string | null => pageAccountIdentity.publishedAccount()?.id ?? null;

function describeElement(element: Element | null): string {
  if (element === null) return 'none';
  const className = typeof element.className === 'string' ? element.className : '';
  return `${element.tagName.toLowerCase()}#${element.id || '(no id)'}.${className || '(no class)'}`;
}

export function createViewManager(deps: ViewManagerDependencies) {
  const dirtyViews = new Set<ViewName>();
  let unsubscribe: (() => void) | null = null;
  let removeLanguageListener: (() => void) | null = null;

  function applyViewToDom(view: ViewName): void {
    for (const button of document.querySelectorAll<HTMLElement>('button[data-view]')) {
      const active = button.dataset.view === view;
      button.classList.toggle('active', active);
      if (active) button.setAttribute('aria-current', 'page');
      else button.removeAttribute('aria-current');
      button.tabIndex = 0;
    }
    document.getElementById('app')?.setAttribute('data-view', view);
    deps.syncDockHeight();
  }

  function markViewDirty(view: ViewName): void {
    if (view === Views.SETTINGS) return;
    dirtyViews.add(view);
  }

  function needsViewRender(view: ViewName): boolean {
    if (view === Views.SETTINGS || dirtyViews.has(view)) return true;
    const contentId = CONTENT_IDS[view];
    const container = contentId === undefined ? null : document.getElementById(contentId);
    return container === null || container.firstElementChild === null;
  }

  async function drawView(view: ViewName, searchQuery: string): Promise<void> {
    const { listSelection, isLoading } = deps.uiState.getState();
    switch (view) {
      case Views.PROMPTS: {
        const container = document.getElementById('prompts-content');
        if (container === null) return;
        const selected = listSelection.scope === SelectionScopes.PROMPTS ? listSelection.selectedIds : [];
        deps.renderPromptsView(container, deps.getPrompts(deps.getCachedUserId()), searchQuery, deps.getLastPromptResultId(), selected, deps.isPromptSaved);
        return;
      }
      case Views.SETTINGS:
        await deps.refreshSettingsView();
        logger.debug('[VIEW] Settings view active');
        return;
      case Views.NOTES: {
        const container = document.getElementById('notes-content');
        if (container === null) return;
        const notes = deps.getSortedNotes(deps.getCachedUserId());
        const selected = listSelection.scope === SelectionScopes.NOTES ? listSelection.selectedIds : [];
        const searchActive = searchQuery.trim() !== '';
        await deps.runRendererSpan(
          'notes.render',
          { operation: 'notes_render', phase: searchActive ? 'search' : 'list', attributes: { note_count: notes.length, search_active: searchActive } },
          async () => deps.renderNotesView(container, notes, deps.getCurrentClipboard(), isLoading, searchQuery, selected, deps.isNoteSaved),
        );
        return;
      }
    }
  }

  function restoreFocus(highlight: boolean, hadSearchFocus: boolean, focusedId: string): void {
    if (highlight && deps.searchFocus.highlightFirstSearchResult()) {
      logger.debug('[FOCUS] After render - Highlighted first search result');
      return;
    }
    if (hadSearchFocus) {
      deps.searchFocus.focusActiveSearchInput();
      logger.debug('[FOCUS] After render - Restored focus to inline search');
      return;
    }
    if (focusedId !== '') {
      const element = document.getElementById(focusedId);
      if (element !== null) {
        element.focus({ preventScroll: true });
        logger.debug(`[FOCUS] After render - Restored focus to: ${focusedId}`);
      } else {
        logger.debug(`[FOCUS] After render - Could not find element with id: ${focusedId}`);
      }
      return;
    }
    logger.debug('[FOCUS] After render - No focus to restore');
  }

  async function updateCurrentView(): Promise<void> {
    const { currentView, searchQuery } = deps.uiState.getState();
    const focused = document.activeElement;
    const hadSearchFocus = deps.searchFocus.isActiveSearchInput(focused);
    const highlight = hadSearchFocus && searchQuery.trim() !== '';
    const focusedId = focused instanceof HTMLElement && focused !== document.body ? focused.id : '';
    logger.debug(`[FOCUS] Before render - Active element: ${describeElement(focused)}`);
    logger.debug(`[VIEW] Updating ${currentView} view, search: "${searchQuery}"`);
    try {
      await drawView(currentView, searchQuery);
    } catch (error) {
      // Half-drawn or stale content must not pass for current when next shown.
      markViewDirty(currentView);
      throw error;
    }
    dirtyViews.delete(currentView);
    restoreFocus(highlight, hadSearchFocus, focusedId);
  }

  function onLanguageChanged(): void {
    markViewDirty(Views.NOTES);
    markViewDirty(Views.PROMPTS);
    const { currentView } = deps.uiState.getState();
    if (currentView === Views.NOTES || currentView === Views.PROMPTS) {
      updateCurrentView().catch((error: unknown) => {
        logger.error('[VIEW_MANAGER] Redraw after a language change failed', error);
        throw error;
      });
    }
  }

  function cleanup(): void {
    unsubscribe?.();
    unsubscribe = null;
    removeLanguageListener?.();
    removeLanguageListener = null;
    dirtyViews.clear();
  }

  function initialize(): void {
    cleanup();
    let lastView = deps.uiState.getState().currentView;
    applyViewToDom(lastView);
    unsubscribe = deps.uiState.subscribe((state) => {
      if (state.currentView === lastView) return;
      lastView = state.currentView;
      applyViewToDom(lastView);
      logger.debug(`[VIEW_MANAGER] DOM updated for view: ${lastView}`);
    });
    window.addEventListener(LANGUAGE_CHANGED_EVENT, onLanguageChanged);
    removeLanguageListener = () => window.removeEventListener(LANGUAGE_CHANGED_EVENT, onLanguageChanged);
  }

  return {
    initialize,
    cleanup,
    switchToView: (view: ViewName) => deps.uiState.setCurrentView(view),
    updateCurrentView,
    markViewDirty,
    needsViewRender,
    isViewDirty: (view: ViewName) => dirtyViews.has(view),
  };
}

export type ViewManager = ReturnType<typeof createViewManager>;

// The page's view manager, over the page's stores and renderers.
export const viewManager: ViewManager = createViewManager({
  uiState: uiStateStore,
  getCachedUserId: getCachedAccountUserId,
  getPrompts: (userId) => getPromptsStore().getPrompts(userId),
  getSortedNotes: (userId) => getScratchpadStore().getSortedNotes(userId),
  isNoteSaved: (note) => getScratchpadStore().isNoteSaved(note),
  isPromptSaved: (prompt) => getPromptsStore().isPromptSaved(prompt),
  getCurrentClipboard: () => scratchpadEphemeralStore.getCurrentClipboard(),
  getLastPromptResultId: () => scratchpadEphemeralStore.getLastPromptResultId(),
  renderPromptsView,
  renderNotesView,
  refreshSettingsView: refreshRegisteredSettingsView,
  searchFocus: registeredSearchFocus,
  syncDockHeight: syncAppDockHeight,
  runRendererSpan,
});

export const markViewDirty = (view: ViewName): void => viewManager.markViewDirty(view);
