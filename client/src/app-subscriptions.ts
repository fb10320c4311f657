// What follows a change of the stores. The view half keeps the shown view drawn,
// hidden views marked, and the selection free of rows that are gone. The other
// half, change detection for cloud sync, adds its handlers through
// `addStoreChangeHandler`; each runs after the view half of its store.
import { Views, type ViewName } from './constants';
import { restoreViewScroll, saveViewScroll, scrollAppTo } from './lib/app-scroll';
import logger from './logger';
import type { PromptsState } from './prompts/prompts-store';
import type { ScratchpadEphemeralState } from './scratchpad/ephemeral-store';
import type { ScratchpadState } from './scratchpad/notes-store';
import type { ScratchpadNote } from './scratchpad/types';
import type { PromptEntry } from './prompts/types';
import { getPromptsStore } from './prompts/store';
import { filterNotes } from './scratchpad/note-item-renderer';
import { getScratchpadStore, scratchpadEphemeralStore } from './scratchpad/store';
import { SelectionScopes, uiStateStore, type UIStateStore, type UIStateStoreApi } from './views/store';
import { getCachedAccountUserId, viewManager } from './views/view-manager';

export const AUTH_STATE_CHANGED_EVENT = 'auth-state-changed';

interface Subscribable<S> {
  getState(): S;
  subscribe(listener: (state: S, previous: S) => void): () => void;
}

export interface StoreChangeHandlers {
  readonly notes: (state: ScratchpadState, previous: ScratchpadState) => void;
  readonly prompts: (state: PromptsState, previous: PromptsState) => void;
}

type StoreName = keyof StoreChangeHandlers;

const changeHandlers: { [K in StoreName]: Array<StoreChangeHandlers[K]> } = { notes: [], prompts: [] };

/** For the sync half: runs after the view half on every new notes or prompts array. */
export function addStoreChangeHandler<K extends StoreName>(store: K, handler: StoreChangeHandlers[K]): () => void {
  const list = changeHandlers[store] as Array<StoreChangeHandlers[K]>;
  list.push(handler);
  return () => {
    const index = list.indexOf(handler);
    if (index >= 0) list.splice(index, 1);
  };
}

export interface ViewRedrawTarget {
  updateCurrentView(): Promise<void>;
  markViewDirty(view: ViewName): void;
  needsViewRender(view: ViewName): boolean;
}

export interface StoreSubscriptionDependencies {
  readonly uiState: UIStateStoreApi;
  readonly viewManager: ViewRedrawTarget;
  readonly notesStore: () => Subscribable<ScratchpadState> & {
    getSortedNotes(userId: string | null): ScratchpadNote[];
    onSaveStatus?(listener: (failing: boolean) => void): () => void;
  };
  readonly promptsStore: () => Subscribable<PromptsState> & {
    getPrompts(userId: string | null): PromptEntry[];
    onSaveStatus?(listener: (failing: boolean) => void): () => void;
  };
  readonly ephemeralStore: Subscribable<ScratchpadEphemeralState>;
  readonly getCachedUserId: () => string | null;
  readonly filterNotes: <T extends Pick<ScratchpadNote, 'content' | 'contentType'>>(items: readonly T[], query: string) => T[];
}

export function createStoreSubscriptions(deps: StoreSubscriptionDependencies) {
  const { uiState, viewManager } = deps;

  // Drawings are started, not awaited: a failure goes to the log and on to the
  // page's unhandled-rejection reporting.
  const draw = () => {
    viewManager.updateCurrentView().catch((error: unknown) => {
      logger.error('[APP_SUBSCRIPTIONS] View update failed', error);
      throw error;
    });
  };
  const drawOrMark = (view: ViewName) => {
    if (uiState.getState().currentView === view) draw();
    else viewManager.markViewDirty(view);
  };

  async function handleViewSwitch(previousView: ViewName, nextView: ViewName, previous: UIStateStore): Promise<void> {
    saveViewScroll(previousView);
    // setCurrentView has just cleared the search and selection the left view still shows.
    const leavingViewNeedsRefresh = previous.searchQuery !== '' || previous.isSearchVisible || previous.listSelection.selectedIds.length > 0;
    if (leavingViewNeedsRefresh) viewManager.markViewDirty(previousView);
    if (viewManager.needsViewRender(nextView)) await viewManager.updateCurrentView();
    restoreViewScroll(nextView);
  }

  return function setupStoreSubscriptions(): () => void {
    const removers: Array<() => void> = [];

    const onAuthStateChanged = () => uiState.clearListSelection();
    window.addEventListener(AUTH_STATE_CHANGED_EVENT, onAuthStateChanged);
    removers.push(() => window.removeEventListener(AUTH_STATE_CHANGED_EVENT, onAuthStateChanged));

    const notesStore = deps.notesStore();
    removers.push(
      notesStore.subscribe((state, previous) => {
        if (state.notes === previous.notes) return;
        drawOrMark(Views.NOTES);
        const { currentView, searchQuery } = uiState.getState();
        let visible = notesStore.getSortedNotes(deps.getCachedUserId());
        if (currentView === Views.NOTES) visible = deps.filterNotes(visible, searchQuery);
        uiState.pruneListSelection(SelectionScopes.NOTES, visible.map((note) => `note-${note.id}`));
        for (const handler of [...changeHandlers.notes]) handler(state, previous);
      }),
    );
    // Rows say whether they are saved: saves that start or stop failing redraw them.
    if (notesStore.onSaveStatus !== undefined) removers.push(notesStore.onSaveStatus(() => drawOrMark(Views.NOTES)));

    removers.push(
      deps.ephemeralStore.subscribe((state, previous) => {
        if (state.currentClipboard !== previous.currentClipboard) drawOrMark(Views.NOTES);
        if (state.lastPromptResultId !== previous.lastPromptResultId) drawOrMark(Views.PROMPTS);
      }),
    );

    const promptsStore = deps.promptsStore();
    removers.push(
      promptsStore.subscribe((state, previous) => {
        if (state.prompts === previous.prompts) return;
        const visible = promptsStore.getPrompts(deps.getCachedUserId());
        uiState.pruneListSelection(SelectionScopes.PROMPTS, visible.map((prompt) => `prompt-${prompt.id}`));
        drawOrMark(Views.PROMPTS);
        for (const handler of [...changeHandlers.prompts]) handler(state, previous);
      }),
    );
    if (promptsStore.onSaveStatus !== undefined) removers.push(promptsStore.onSaveStatus(() => drawOrMark(Views.PROMPTS)));

    removers.push(
      uiState.subscribe((state, previous) => {
        if (state.currentView !== previous.currentView) {
          handleViewSwitch(previous.currentView, state.currentView, previous).catch((error: unknown) => {
            logger.error('[APP_SUBSCRIPTIONS] View switch failed', error);
            throw error;
          });
        } else if (state.searchQuery !== previous.searchQuery) {
          viewManager
            .updateCurrentView()
            .then(() => scrollAppTo({ top: 0, behavior: 'instant' as ScrollBehavior }))
            .catch((error: unknown) => {
              logger.error('[APP_SUBSCRIPTIONS] View update failed', error);
              throw error;
            });
        } else if (state.isLoading !== previous.isLoading) {
          logger.debug(`[APP_SUBSCRIPTIONS] Loading state changed: ${previous.isLoading} → ${state.isLoading}`);
          draw();
        } else if (state.listSelection !== previous.listSelection && state.currentView !== Views.SETTINGS) {
          draw();
        }
      }),
    );

    return () => {
      for (const remove of removers.splice(0).reverse()) remove();
    };
  };
}

/** Installs the page's subscriptions; answers the function that removes them all. */
export const setupStoreSubscriptions: () => () => void = createStoreSubscriptions({
  uiState: uiStateStore,
  viewManager,
  notesStore: getScratchpadStore,
  promptsStore: getPromptsStore,
  ephemeralStore: scratchpadEphemeralStore,
  getCachedUserId: getCachedAccountUserId,
  filterNotes,
});
