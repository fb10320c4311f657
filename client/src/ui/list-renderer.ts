// The list views' drawing: a toolbar row, then a loading state, search
// results, the plain keyed list or the empty state. Rows come from the views'
// own renderers; this module only places, reuses and drops them.
import { t } from '../i18n';
import { cancelSortableDragWithin, destroySortable, initSortable, type SortableInstance } from '../lib/sortable';
import { uiStateStore } from '../views/store';
import { createElement } from './dom';
import { createIconElement } from './icons';
import { reconcileChildren, type GetItemKey, type RenderItem } from './list-reconciliation';
import {
  createOrUpdateVirtualizer,
  destroyVirtualizer,
  destroyVirtualizersIn,
  getVirtualizedItemKeys,
  hasVirtualizer,
  shouldVirtualizePlainList,
  shouldVirtualizeSearch,
  type VirtualizerConfig,
} from './list-virtualizer';

export interface ButtonTitleAction {
  type?: 'button';
  label: string;
  /** The action name, written to the button's `data-action`. */
  onClick: string;
  icon?: Element;
  className?: string;
}

export interface SearchTitleAction {
  type: 'search';
  /** Placeholder text of the field. */
  label: string;
  ariaLabel: string;
  icon?: Element;
}

export type TitleAction = ButtonTitleAction | SearchTitleAction;

export interface EmptyAction {
  label: string;
  onClick: string;
}

export interface ListRendererOptions<T> {
  container: HTMLElement;
  renderItem: RenderItem<T>;
  getItemKey: GetItemKey<T>;
  items?: readonly T[];
  isLoading?: boolean;
  searchQuery?: string;
  emptyMessage?: string;
  emptyAction?: EmptyAction;
  /** SVG markup from the icon table. */
  emptyIcon?: string;
  title?: string;
  listClassName?: string;
  titleClassName?: string;
  /** Plural noun for the no-results text. */
  context?: string;
  titleActions?: readonly TitleAction[];
  sortable?: boolean;
  /**
   * A plain list longer than the virtualiser's plain-list threshold mounts
   * only the rows near the view, as long search results do; dragging,
   * selection and keyboard navigation still cover every row.
   */
  virtualizeLongList?: boolean;
  /** The height the virtualiser reckons for a text row of this list (see `VirtualizerConfig`). */
  textRowHeightPx?: number;
  onReorder?: (orderedKeys: string[]) => void;
  getSelectedIdsForDrag?: (draggedKey: string) => readonly string[];
  onUnselectedDrag?: (draggedKey: string) => void;
}

const TITLE_ROW_CLASS = 'list-title-row';
const TITLE_ACTIONS_CLASS = 'list-title-actions';
const SEARCH_CONTROL_CLASS = 'title-search-control';
const SEARCH_INPUT_SELECTOR = 'input[data-inline-search-input="true"]';
const SORTABLE_LIST_CLASS = 'sortable-list';
export const SEARCH_ANNOUNCEMENT_ID = 'search-results-announcement';

const sortables = new WeakMap<HTMLElement, SortableInstance>();

function clearContainer(container: HTMLElement): void {
  cancelSortableDragWithin(container);
  destroyVirtualizersIn(container);
  for (const list of Array.from(container.querySelectorAll<HTMLElement>(`.${SORTABLE_LIST_CLASS}`))) forgetSortable(list);
  container.replaceChildren();
}

function forgetSortable(list: HTMLElement): void {
  const instance = sortables.get(list);
  if (instance === undefined) return;
  sortables.delete(list);
  destroySortable(instance);
}

function buttonAction(action: ButtonTitleAction): HTMLButtonElement {
  const button = createElement('button', {
    className: ['title-action-btn', action.className].filter(Boolean).join(' '),
    dataset: { action: action.onClick },
  });
  button.type = 'button';
  button.setAttribute('aria-label', action.label);
  if (action.icon !== undefined) button.append(action.icon.cloneNode(true));
  button.append(createElement('span', { className: 'title-action-label' }, action.label));
  return button;
}

function searchAction(action: SearchTitleAction): HTMLDivElement {
  const form = createElement('form', {
    className: 'title-action-btn title-search-form',
    role: 'search',
    dataset: { inlineSearch: 'true', inlineSearchForm: 'true' },
  });
  form.noValidate = true;
  form.setAttribute('aria-label', action.ariaLabel);

  const input = createElement('input', { className: 'title-search-input', dataset: { inlineSearchInput: 'true' } });
  input.type = 'search';
  input.name = 'q';
  input.value = uiStateStore.getState().searchQuery;
  input.placeholder = action.label;
  input.autocomplete = 'off';
  input.setAttribute('spellcheck', 'false');
  input.setAttribute('autocorrect', 'off');
  input.setAttribute('autocapitalize', 'off');
  input.setAttribute('aria-label', action.ariaLabel);

  const icon = createElement('span', { className: 'title-search-icon' });
  if (action.icon !== undefined) icon.append(action.icon.cloneNode(true));
  form.append(createElement('label', { className: 'title-search-label' }, icon, input));
  return createElement('div', { className: SEARCH_CONTROL_CLASS }, form);
}

export function renderTitleWithAction(title: string, titleClassName: string, actions?: readonly TitleAction[]): HTMLDivElement {
  const row = createElement('div', { className: TITLE_ROW_CLASS });
  if (actions === undefined || actions.length === 0) {
    row.append(createElement('h2', { className: titleClassName }, title));
    return row;
  }
  const holder = createElement('div', { className: TITLE_ACTIONS_CLASS });
  holder.classList.toggle('search-active', uiStateStore.getState().searchQuery.trim() !== '');
  for (const action of actions) holder.append(action.type === 'search' ? searchAction(action) : buttonAction(action));
  row.append(holder);
  return row;
}

function isTitleRow(node: Element | null): node is HTMLElement {
  return node instanceof HTMLElement && node.classList.contains(TITLE_ROW_CLASS);
}

// The search field the user is typing in must survive a redraw with its focus,
// text and caret, so the old row stays and only its other parts are renewed.
function syncTitleRow(container: HTMLElement, next: HTMLElement): void {
  const old = container.firstElementChild;
  if (!isTitleRow(old)) {
    container.insertBefore(next, container.firstChild);
    return;
  }
  const oldInput = old.querySelector(SEARCH_INPUT_SELECTOR);
  const focusedInOld = oldInput !== null && document.activeElement === oldInput;
  const oldActions = old.querySelector(`.${TITLE_ACTIONS_CLASS}`);
  const newActions = next.querySelector(`.${TITLE_ACTIONS_CLASS}`);
  if (!focusedInOld || next.querySelector(SEARCH_INPUT_SELECTOR) === null || oldActions === null || newActions === null) {
    old.replaceWith(next);
    return;
  }
  oldActions.classList.toggle('search-active', newActions.classList.contains('search-active'));
  const keptControl = oldInput.closest(`.${SEARCH_CONTROL_CLASS}`);
  const newControl = next.querySelector(`.${SEARCH_CONTROL_CLASS}`);
  const fresh = Array.from(newActions.children);
  // Children of the new row are placed around the kept search control in the
  // new row's order.
  const before = newControl === null ? fresh : fresh.slice(0, fresh.indexOf(newControl));
  const after = newControl === null ? [] : fresh.slice(fresh.indexOf(newControl) + 1);
  for (const child of Array.from(oldActions.children)) if (child !== keptControl) child.remove();
  if (keptControl === null) {
    oldActions.append(...before, ...after);
    return;
  }
  keptControl.before(...before);
  keptControl.after(...after);
}

function createListElement(className: string, role: string): HTMLElement {
  return createElement('div', { className, role });
}

function renderLoading(options: ListRendererOptions<unknown>, title: string, listClassName: string, titleRow: HTMLElement): void {
  const list = createListElement(listClassName, 'status');
  list.setAttribute('aria-live', 'polite');
  list.setAttribute('aria-label', t('common.loadingWithTarget', { target: title }));
  list.append(createElement('div', { className: 'empty-state loading-pulse' }, t('common.loading')));
  clearContainer(options.container);
  options.container.append(titleRow, list);
}

function renderEmpty(options: ListRendererOptions<unknown>, listClassName: string, titleRow: HTMLElement): void {
  const message = options.emptyMessage ?? t('common.noItems');
  const list = createListElement(listClassName, 'status');
  list.setAttribute('aria-live', 'polite');
  list.setAttribute('aria-label', message);
  const state = createElement('div', { className: 'empty-state' });
  if (options.emptyIcon !== undefined) {
    state.append(createElement('div', { className: 'empty-state-icon' }, createIconElement(options.emptyIcon)));
  }
  state.append(message);
  if (options.emptyAction !== undefined) {
    const button = createElement('button', { className: 'empty-action-btn', dataset: { action: options.emptyAction.onClick } }, options.emptyAction.label);
    button.type = 'button';
    state.append(button);
  }
  list.append(state);
  clearContainer(options.container);
  options.container.append(titleRow, list);
}

function manageSortable<T>(list: HTMLElement, options: ListRendererOptions<T>, enabled: boolean): void {
  if (!enabled || options.onReorder === undefined) {
    list.classList.remove(SORTABLE_LIST_CLASS);
    forgetSortable(list);
    return;
  }
  list.classList.add(SORTABLE_LIST_CLASS);
  if (sortables.has(list)) return;
  sortables.set(
    list,
    initSortable(list, {
      onReorder: options.onReorder,
      fullOrder: () => (hasVirtualizer(list) ? getVirtualizedItemKeys(list) : null),
      getSelectedIdsForDrag: options.getSelectedIdsForDrag,
      onUnselectedDrag: options.onUnselectedDrag,
    }),
  );
}

function virtualizerConfig<T>(list: HTMLElement, items: readonly T[], options: ListRendererOptions<T>): VirtualizerConfig<T> {
  const { renderItem, getItemKey, textRowHeightPx } = options;
  return textRowHeightPx === undefined ? { container: list, items, renderItem, getItemKey } : { container: list, items, renderItem, getItemKey, textRowHeightPx };
}

function findListIn(container: HTMLElement, listClassName: string): HTMLElement | null {
  return container.querySelector<HTMLElement>(`.${CSS.escape(listClassName)}`);
}

function renderKeyedList<T>(options: ListRendererOptions<T>, listClassName: string, titleRow: HTMLElement): void {
  const { container } = options;
  const items = options.items ?? [];
  const found = findListIn(container, listClassName);
  const list = found ?? createListElement(listClassName, 'list');
  if (found === null) clearContainer(container);
  else syncTitleRow(container, titleRow);
  list.setAttribute('role', 'list');
  list.removeAttribute('aria-label');
  list.removeAttribute('aria-live');
  if (options.virtualizeLongList === true && shouldVirtualizePlainList(items.length)) {
    // The virtualiser reads the band from the attached list.
    if (found === null) container.append(titleRow, list);
    createOrUpdateVirtualizer(virtualizerConfig(list, items, options));
    delete list.dataset.deferredRendering;
  } else {
    destroyVirtualizer(list);
    try {
      reconcileChildren(list, items, options.renderItem, options.getItemKey);
    } finally {
      // A new list is filled off the document and attached once, with its rows.
      if (found === null) container.append(titleRow, list);
    }
  }
  manageSortable(list, options, options.sortable === true);
  delete list.dataset.searchActive;
  delete list.dataset.searchResults;
}

function renderFilteredList<T>(options: ListRendererOptions<T>, query: string, listClassName: string, titleRow: HTMLElement | null): void {
  const { container } = options;
  const items = options.items ?? [];
  if (titleRow !== null) syncTitleRow(container, titleRow);

  const isList = (child: Element): child is HTMLElement => child instanceof HTMLElement && child.classList.contains(listClassName);
  let list = Array.from(container.children).find(isList) ?? null;
  if (list === null) {
    for (const stale of Array.from(container.children).filter(isList)) {
      cancelSortableDragWithin(stale);
      destroyVirtualizersIn(stale);
      forgetSortable(stale);
      stale.remove();
    }
    list = createListElement(listClassName, 'list');
    container.append(list);
  }

  list.dataset.searchActive = 'true';
  list.dataset.searchResults = String(items.length);
  list.setAttribute('aria-live', 'polite');
  list.setAttribute('aria-label', t('search.resultsAria', { query }));
  list.setAttribute('role', 'list');

  const noResults = t('search.noResults', { context: options.context ?? 'items', query });
  if (items.length === 0) {
    delete list.dataset.deferredRendering;
    destroyVirtualizer(list);
    manageSortable(list, options, false);
    list.replaceChildren(createElement('div', { className: 'empty-state' }, noResults));
  } else if (shouldVirtualizeSearch(items.length)) {
    manageSortable(list, options, false);
    // The mark goes once the band alone is mounted: the virtualiser's first
    // look at the band lays the list out, and with the rows of a plain list of
    // 10000 still attached and no longer deferred, that layout rendered every
    // one of them: 2 s of the first letter typed at a load of 15 on 8 cores, 30 s at 50.
    createOrUpdateVirtualizer(virtualizerConfig(list, items, options));
    delete list.dataset.deferredRendering;
  } else {
    destroyVirtualizer(list);
    manageSortable(list, options, false);
    reconcileChildren(list, items, options.renderItem, options.getItemKey);
  }

  const announcement = document.getElementById(SEARCH_ANNOUNCEMENT_ID);
  if (announcement !== null) {
    announcement.textContent = items.length === 0 ? noResults : t('search.resultsCount', { count: items.length });
  }
}

export function renderList<T>(options: ListRendererOptions<T>): void {
  const title = options.title ?? 'List';
  const listClassName = options.listClassName ?? 'entries-list';
  const titleClassName = options.titleClassName ?? 'category-title';
  const items = options.items ?? [];
  const query = (options.searchQuery ?? '').trim();
  const erased = options as ListRendererOptions<unknown>;

  if (options.isLoading === true) {
    renderLoading(erased, title, listClassName, renderTitleWithAction(title, titleClassName, options.titleActions));
  } else if (query !== '') {
    const hasActions = options.titleActions !== undefined && options.titleActions.length > 0;
    renderFilteredList(options, query, listClassName, hasActions ? renderTitleWithAction(title, titleClassName, options.titleActions) : null);
  } else if (items.length > 0) {
    renderKeyedList(options, listClassName, renderTitleWithAction(title, titleClassName, options.titleActions));
  } else {
    renderEmpty(erased, listClassName, renderTitleWithAction(title, titleClassName, options.titleActions));
  }
}
