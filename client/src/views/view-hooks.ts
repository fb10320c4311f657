// What the view manager needs from rooms that start after it: the settings
// screen's refresh and the inline search's focus helpers. Each registers here
// at its own start; until then the view manager does without.

export interface SearchFocusHooks {
  isActiveSearchInput(element: Element | null): boolean;
  focusActiveSearchInput(): void;
  /** Marks the first result of the shown view; false when there is none. */
  highlightFirstSearchResult(): boolean;
}

let settingsViewRefresh: (() => void | Promise<void>) | null = null;
let searchFocusHooks: SearchFocusHooks | null = null;

export function registerSettingsViewRefresh(refresh: () => void | Promise<void>): () => void {
  settingsViewRefresh = refresh;
  return () => {
    if (settingsViewRefresh === refresh) settingsViewRefresh = null;
  };
}

export function registerSearchFocusHooks(hooks: SearchFocusHooks): () => void {
  searchFocusHooks = hooks;
  return () => {
    if (searchFocusHooks === hooks) searchFocusHooks = null;
  };
}

export async function refreshRegisteredSettingsView(): Promise<void> {
  await settingsViewRefresh?.();
}

// The list toolbar marks its search input; this reading holds whoever owns the
// inline search behaviour.
const isInlineSearchInput = (element: Element | null) =>
  element instanceof HTMLInputElement && element.dataset.inlineSearchInput === 'true';

// The shown view is the one `#app` names; its toolbar holds the search input.
function focusShownViewSearchInput(): void {
  const view = document.getElementById('app')?.dataset.view;
  if (view === undefined) return;
  const input = document.getElementById(`${view}-content`)?.querySelector<HTMLInputElement>('input[data-inline-search-input="true"]');
  if (!input) return;
  input.focus({ preventScroll: true });
  input.setSelectionRange(input.value.length, input.value.length);
}

export const registeredSearchFocus: SearchFocusHooks = {
  isActiveSearchInput: (element) => searchFocusHooks?.isActiveSearchInput(element) ?? isInlineSearchInput(element),
  focusActiveSearchInput: () => (searchFocusHooks ? searchFocusHooks.focusActiveSearchInput() : focusShownViewSearchInput()),
  highlightFirstSearchResult: () => searchFocusHooks?.highlightFirstSearchResult() ?? false,
};
