// Keeps Tab inside an open modal dialog. WebKitGTK makes the page behind a
// modal dialog inert, but Tab on the dialog's last control moves the focus
// out of the page altogether: keys then reach the document body, outside the
// dialog, where the list's shortcuts would take them. Tab wraps instead.

import { isTabKey } from '../lib/tab-key';

const CANDIDATES = 'a[href], button, input, select, textarea, [tabindex], [contenteditable=""], [contenteditable="true"]';

/** The controls Tab visits inside the dialog, in document order (positive tabindex values are not used here). */
export function tabbableIn(container: Element): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(CANDIDATES)].filter(
    (element) =>
      element.tabIndex >= 0 &&
      !element.matches(':disabled') &&
      !(element instanceof HTMLInputElement && element.type === 'hidden') &&
      element.closest('[hidden], [inert]') === null,
  );
}

/** Wraps Tab and Shift+Tab inside the dialog while it is open; answers the function that stops it. */
export function trapDialogFocus(dialog: HTMLDialogElement): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    if (!isTabKey(event) || event.defaultPrevented || !dialog.open || event.ctrlKey || event.altKey || event.metaKey) return;
    const tabbable = tabbableIn(dialog);
    const active = document.activeElement;
    const first = tabbable[0];
    const last = tabbable.at(-1);
    let next: HTMLElement | undefined;
    if (!first || !last) next = undefined;
    else if (event.shiftKey && (active === first || active === dialog || !dialog.contains(active))) next = last;
    else if (!event.shiftKey && (active === last || !dialog.contains(active))) next = first;
    else return;
    event.preventDefault();
    (next ?? dialog).focus();
  };
  dialog.addEventListener('keydown', onKeyDown);
  return () => dialog.removeEventListener('keydown', onKeyDown);
}
