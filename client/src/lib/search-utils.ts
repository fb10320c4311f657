// The inline search of the notes and prompts lists and type-to-search: a
// character typed while the focus is outside a text field opens the search
// with it. The toolbar and its input are redrawn with the views, so all of
// this works through document listeners and looks the elements up each time.
import { Views } from '../constants';
import { registerSearchFocusHooks } from '../views/view-hooks';
import { uiStateStore } from '../views/store';

const SEARCH_INPUT = 'input[data-inline-search-input="true"]';
const SEARCH_FORM = 'form[data-inline-search-form="true"]';
const TITLE_ACTIONS = '.list-title-actions';
const FIRST_RESULT = '.entries-list[data-search-active="true"] > .entry-base';
const SEARCH_ACTIVE_CLASS = 'search-active';
const AUTO_FOCUSED = 'data-search-auto-focused';
const ENTRY_ROW = '.note-entry, .prompt-entry';
const TEXT_FIELD = 'input, textarea';
// Keys typed on these keep their own meaning: Space presses a button, a
// letter picks an option of a select, Enter follows a link.
const OWN_KEYS = 'button, a, select, [role="button"], [role="link"]';

let shouldClearOnNextType = false;
// The element that had the focus when the page lost it: its focus coming back
// with the window is no move of the user's into the search.
let focusedAtWindowBlur: Element | null = null;
let installed = false;
let closeTimer: ReturnType<typeof setTimeout> | null = null;
let highlighted: HTMLElement | null = null;
let unregisterFocusHooks: (() => void) | null = null;

function activeSearchContainer(): HTMLElement | null {
  const view = uiStateStore.getState().currentView;
  if (view === Views.NOTES) return document.getElementById('notes-content');
  if (view === Views.PROMPTS) return document.getElementById('prompts-content');
  return null;
}

export function getActiveSearchInput(): HTMLInputElement | null {
  return activeSearchContainer()?.querySelector<HTMLInputElement>(SEARCH_INPUT) ?? null;
}

export function isActiveSearchInput(element: Element | null | undefined): element is HTMLInputElement {
  return element instanceof HTMLInputElement && element.matches(SEARCH_INPUT);
}

export function focusActiveSearchInput(): void {
  const input = getActiveSearchInput();
  if (!input) return;
  input.focus();
  input.setSelectionRange(input.value.length, input.value.length);
}

function firstSearchResult(): HTMLElement | null {
  return activeSearchContainer()?.querySelector<HTMLElement>(FIRST_RESULT) ?? null;
}

function removeHighlight(): void {
  highlighted?.removeAttribute(AUTO_FOCUSED);
  highlighted = null;
}

export function highlightFirstSearchResult(): boolean {
  removeHighlight();
  const first = firstSearchResult();
  if (!first) return false;
  first.setAttribute(AUTO_FOCUSED, 'true');
  highlighted = first;
  return true;
}

export function setShouldClearOnNextType(flag: boolean): void {
  shouldClearOnNextType = flag;
}

function cancelCloseTimer(): void {
  if (closeTimer === null) return;
  clearTimeout(closeTimer);
  closeTimer = null;
}

function activeActions(): Element | null {
  return activeSearchContainer()?.querySelector(TITLE_ACTIONS) ?? null;
}

function isSearchView(): boolean {
  const view = uiStateStore.getState().currentView;
  return view === Views.NOTES || view === Views.PROMPTS;
}

function openInlineSearch(character: string): void {
  cancelCloseTimer();
  const { isSearchVisible, searchQuery } = uiStateStore.getState();
  const text = shouldClearOnNextType || !isSearchVisible ? character : searchQuery + character;
  if (!isSearchVisible) {
    activeActions()?.classList.add(SEARCH_ACTIVE_CLASS);
    uiStateStore.setSearchVisible(true, text);
  } else {
    const input = getActiveSearchInput();
    if (input) input.value = text;
    uiStateStore.setSearchQuery(text);
  }
  shouldClearOnNextType = false;
  // The view redraws on the change; the input to focus is the redrawn one.
  requestAnimationFrame(() => {
    focusActiveSearchInput();
    if (text.trim() !== '') highlightFirstSearchResult();
  });
}

function closeInlineSearch(): void {
  cancelCloseTimer();
  activeActions()?.classList.remove(SEARCH_ACTIVE_CLASS);
  const { isSearchVisible, searchQuery } = uiStateStore.getState();
  if (isSearchVisible || searchQuery !== '') uiStateStore.setSearchVisible(false);
}

function focusAndTriggerFirstResult(): void {
  const first = firstSearchResult();
  if (!first) return;
  first.focus({ preventScroll: true });
  // Routed by the event manager like a real click: the row's action runs and
  // the search closes.
  first.click();
}

function hasBlockingDialog(): boolean {
  for (const dialog of document.querySelectorAll('dialog[open]')) {
    if (!dialog.classList.contains('prompts-overlay')) return true;
  }
  return false;
}

const isEditable = (element: Element) => element instanceof HTMLElement && element.isContentEditable;

/** One character: a key name of one code point (an emoji is two UTF-16 units). */
const isCharacterKey = (key: string) => key.length > 0 && key.length <= 2 && [...key].length === 1;

function onWindowBlur(event: FocusEvent): void {
  // An element's blur does not bubble here: what arrives is the window's own.
  if (!(event.target instanceof Node)) focusedAtWindowBlur = document.activeElement;
}

function onFocusIn(event: FocusEvent): void {
  const target = event.target;
  const returnedWithWindow = target === focusedAtWindowBlur;
  focusedAtWindowBlur = null;
  if (highlighted && target !== highlighted) removeHighlight();
  if (!isActiveSearchInput(target as Element | null)) return;
  if (!returnedWithWindow) shouldClearOnNextType = false;
  cancelCloseTimer();
  // Opened first: the redraw it causes writes the toolbar's state from the
  // search text, which is still empty here.
  if (!uiStateStore.getState().isSearchVisible) uiStateStore.setSearchVisible(true);
  (target as Element).closest(TITLE_ACTIONS)?.classList.add(SEARCH_ACTIVE_CLASS);
}

function onFocusOut(event: FocusEvent): void {
  const target = event.target as Element | null;
  if (highlighted && target === highlighted) removeHighlight();
  if (!isActiveSearchInput(target)) return;
  cancelCloseTimer();
  closeTimer = setTimeout(() => {
    closeTimer = null;
    if (document.activeElement?.closest(SEARCH_FORM)) return;
    if (uiStateStore.getState().searchQuery.trim() !== '') return;
    closeInlineSearch();
  }, 0);
}

function onInput(event: Event): void {
  const target = event.target as Element | null;
  if (!isActiveSearchInput(target)) return;
  const shown = target.value.trim() !== '' || document.activeElement === target;
  target.closest(TITLE_ACTIONS)?.classList.toggle(SEARCH_ACTIVE_CLASS, shown);
  uiStateStore.setSearchQuery(target.value);
}

function onSubmit(event: SubmitEvent): void {
  if (!(event.target instanceof Element) || !event.target.matches(SEARCH_FORM)) return;
  event.preventDefault();
  focusAndTriggerFirstResult();
}

function onKeyDown(event: KeyboardEvent): void {
  const target = event.target;
  if (!(target instanceof Element) || event.isComposing) return;
  const inSearchInput = isActiveSearchInput(target);
  const state = uiStateStore.getState();

  if (event.key === 'Escape') {
    if (state.listSelection.selectedIds.length > 0 && !inSearchInput && !hasBlockingDialog()) return;
    if (inSearchInput) {
      event.preventDefault();
      if (target.value.trim() === '') {
        closeInlineSearch();
        target.blur();
      } else {
        target.value = '';
        uiStateStore.clearSearch();
      }
      return;
    }
    if (state.searchQuery !== '' && !hasBlockingDialog()) {
      const input = getActiveSearchInput();
      if (input) input.value = '';
      uiStateStore.clearSearch();
      requestAnimationFrame(() => focusActiveSearchInput());
    }
    return;
  }

  if (event.key === 'Enter') {
    if (inSearchInput) {
      event.preventDefault();
      focusAndTriggerFirstResult();
      return;
    }
    if (
      target.closest('dialog') !== null ||
      hasBlockingDialog() ||
      target.matches('button, input, textarea, a, select') ||
      isEditable(target) ||
      target.closest(ENTRY_ROW) !== null
    ) {
      return;
    }
    event.preventDefault();
    focusAndTriggerFirstResult();
    return;
  }

  if (!isCharacterKey(event.key) || event.ctrlKey || event.metaKey || event.altKey) return;
  if (inSearchInput && shouldClearOnNextType && isSearchView()) {
    // The first character after the window lost the focus starts a new search
    // also when it is typed into the search input, which would append it.
    event.preventDefault();
    openInlineSearch(event.key);
    return;
  }
  if (
    !isSearchView() ||
    target.matches(TEXT_FIELD) ||
    target.closest(OWN_KEYS) !== null ||
    target.closest('dialog') !== null ||
    hasBlockingDialog() ||
    isEditable(target)
  ) {
    return;
  }
  event.preventDefault();
  openInlineSearch(event.key);
}

export function initializeSearch(): void {
  if (installed) return;
  installed = true;
  document.addEventListener('focusin', onFocusIn);
  document.addEventListener('focusout', onFocusOut);
  document.addEventListener('input', onInput);
  document.addEventListener('submit', onSubmit);
  document.addEventListener('keydown', onKeyDown);
  window.addEventListener('blur', onWindowBlur);
  unregisterFocusHooks = registerSearchFocusHooks({ isActiveSearchInput, focusActiveSearchInput, highlightFirstSearchResult });
}

export function cleanupSearch(): void {
  document.removeEventListener('focusin', onFocusIn);
  document.removeEventListener('focusout', onFocusOut);
  document.removeEventListener('input', onInput);
  document.removeEventListener('submit', onSubmit);
  document.removeEventListener('keydown', onKeyDown);
  window.removeEventListener('blur', onWindowBlur);
  unregisterFocusHooks?.();
  unregisterFocusHooks = null;
  cancelCloseTimer();
  removeHighlight();
  shouldClearOnNextType = false;
  focusedAtWindowBlur = null;
  installed = false;
}
