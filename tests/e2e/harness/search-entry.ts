// One bundle for the page: the inline search over a list drawn by the list
// renderer into the shell's prompts container, redrawn on every change of the
// bundle's own view state. A click on a row stands for the event manager's
// routing: it is recorded and closes the search.
import { Views } from '../../../client/src/constants';
import { cleanupSearch, initializeSearch } from '../../../client/src/lib/search-utils';
import { renderList } from '../../../client/src/ui/list-renderer';
import { uiStateStore } from '../../../client/src/views/store';

export const clicked: string[] = [];

export function state(): { query: string; open: boolean; active: string } {
  const { searchQuery, isSearchVisible } = uiStateStore.getState();
  const focused = document.activeElement;
  const active = focused?.matches('input[data-inline-search-input="true"]') ? 'search-input' : focused?.id || focused?.tagName || 'none';
  return { query: searchQuery, open: isSearchVisible, active };
}

export function shownRows(): string[] {
  return [...document.querySelectorAll('#prompts-content .entry-base')].map((row) => row.id);
}

export function startSearchList(items: readonly string[]): void {
  const container = document.getElementById('prompts-content');
  if (!container) throw new Error('#prompts-content is missing');
  const draw = () => {
    const { searchQuery } = uiStateStore.getState();
    const query = searchQuery.trim();
    renderList({
      container,
      items: items.filter((item) => item.includes(query)),
      searchQuery,
      getItemKey: (item) => `prompt-${item}`,
      renderItem: (item) => {
        const row = document.createElement('div');
        row.className = 'entry-base prompt-entry';
        row.id = `prompt-${item}`;
        row.tabIndex = 0;
        row.textContent = item;
        return row;
      },
      titleActions: [
        { type: 'search', label: 'Search', ariaLabel: 'Search prompts' },
        { label: 'Add', onClick: 'add-prompt', className: 'add-prompt-btn' },
      ],
    });
  };
  uiStateStore.setCurrentView(Views.PROMPTS);
  uiStateStore.subscribe(draw);
  draw();
  document.addEventListener('click', (event) => {
    const target = (event.target as Element).closest('.entry-base, .add-prompt-btn');
    if (!target) return;
    clicked.push(target.id || target.className);
    if (target.matches('.entry-base') && uiStateStore.getState().searchQuery !== '') uiStateStore.setSearchVisible(false);
  });
  cleanupSearch();
  initializeSearch();
}
