// The prompts view: the toolbar, then the search results, the plain
// drag-sortable list, or the empty state offering the built-in prompts.
import { captureAccountLease as capturePageAccountLease } from '../auth/page-account';
import { t } from '../i18n';
import logger from '../logger';
import type { SharedClientAccountLease } from '../shared-account-lease';
import { renderList, type TitleAction } from '../ui/list-renderer';
import { createIconElement, getIconSvg, Icons } from '../ui/icons';
import { SelectionScopes, uiStateStore, type UIStateStoreApi } from '../views/store';
import { filterPromptItems, PROMPT_ROW_PREFIX, promptEntryToRenderableItem, renderPromptItem, type PromptRenderableItem } from './prompt-item-renderer';
import { getPromptsStore } from './store';
import type { PromptEntry } from './types';

export interface PromptsViewDependencies {
  readonly uiState: UIStateStoreApi;
  readonly captureAccountLease: () => SharedClientAccountLease;
  readonly reorderPrompts: (orderedIds: readonly string[], userId: string | null) => void;
}

/**
 * A prompt row shows one line of its description (padding, border and one
 * line of text): the virtualiser's usual text row is two lines, and with it a
 * long list's rows would stand ever further from where it reckons them.
 */
const PROMPT_ROW_HEIGHT_PX = 61;

function titleActions(): TitleAction[] {
  return [
    { type: 'search', label: t('prompts.search'), ariaLabel: t('prompts.search'), icon: createIconElement(Icons.Search) },
    { type: 'button', label: t('prompts.addButtonShort'), icon: createIconElement(Icons.Add), onClick: 'add-prompt', className: 'add-prompt-btn' },
  ];
}

export function createPromptsViewRenderer(deps: PromptsViewDependencies) {
  const onReorder = (orderedKeys: string[]) => {
    const ids = orderedKeys.map((key) => (key.startsWith(PROMPT_ROW_PREFIX) ? key.slice(PROMPT_ROW_PREFIX.length) : key));
    const lease = deps.captureAccountLease();
    if (!lease.isCurrent()) return;
    deps.reorderPrompts(ids, lease.userId);
  };
  const getSelectedIdsForDrag = () => {
    const { listSelection } = deps.uiState.getState();
    return listSelection.scope === SelectionScopes.PROMPTS ? listSelection.selectedIds : [];
  };
  const onUnselectedDrag = () => deps.uiState.clearListSelection();

  return function renderPromptsView(
    container: HTMLElement,
    prompts: readonly PromptEntry[],
    searchQuery = '',
    lastPromptResultId?: string,
    selectedIds: readonly string[] = [],
    isSaved: (prompt: PromptEntry) => boolean = () => true,
  ): void {
    logger.debug(
      `[PROMPT_RENDERER] Rendering prompts view: ${prompts.length} prompts, search="${searchQuery}", lastPromptId="${lastPromptResultId ?? 'none'}"`,
    );
    const items = prompts.map((prompt) => promptEntryToRenderableItem(prompt, lastPromptResultId, selectedIds, !isSaved(prompt)));
    const query = searchQuery.trim();
    const shared = {
      container,
      renderItem: renderPromptItem,
      getItemKey: (item: PromptRenderableItem) => item.id,
      title: t('prompts.title'),
      listClassName: 'entries-list',
      titleClassName: 'list-title-heading',
      context: t('prompts.searchContext'),
      titleActions: titleActions(),
      textRowHeightPx: PROMPT_ROW_HEIGHT_PX,
    };
    if (query !== '') {
      renderList({ ...shared, items: filterPromptItems(items, query), searchQuery: query, sortable: false });
      return;
    }
    renderList({
      ...shared,
      items,
      emptyMessage: t('prompts.empty'),
      emptyIcon: getIconSvg('Sparkles', { size: 36 }),
      emptyAction: { label: t('prompts.importDefaults'), onClick: 'import-default-prompts' },
      sortable: items.length > 0,
      virtualizeLongList: true,
      onReorder,
      getSelectedIdsForDrag,
      onUnselectedDrag,
    });
  };
}

export const renderPromptsView = createPromptsViewRenderer({
  uiState: uiStateStore,
  captureAccountLease: capturePageAccountLease,
  reorderPrompts: (orderedIds, userId) => getPromptsStore().reorderPrompts(orderedIds, userId),
});
