// The entry-actions dialog: one shell dialog, filled per entry with its
// actions. Its buttons carry the entry's ids, so a click on one reaches the
// document's click routing like a click on a row's own button would.
import logger from '../logger';
import { AUTH_STATE_CHANGED_EVENT } from '../app-subscriptions';
import { trapDialogFocus } from '../ui/focus-trap';
import { addDialogButtonKeydownHandler, initializeDialogButtonFocus } from './dialog-navigation';

export interface DialogAction {
  readonly label: string;
  readonly action: string;
  readonly title?: string;
  readonly ariaLabel?: string;
  readonly labelKey?: string;
  readonly titleKey?: string;
  readonly ariaLabelKey?: string;
  /** Runs instead of the document routing. */
  readonly onSelect?: () => void | Promise<void>;
  readonly disabled?: boolean;
}

const DIALOG_ID = 'entry-actions-modal';
const LIST_ID = 'entry-actions-modal-content';
const TITLE_ID = 'entry-actions-modal-title';
const HOST_OPEN_CLASS = 'entry-dialog-open';
const ENTRY_TITLE_KEY = 'dialogs.entryActions';
const PROMPT_TITLE_KEY = 'dialogs.promptActions';
const HOST_SELECTOR = '[data-note-id], [data-prompt-id], [data-timestamp]';
const ID_ATTRIBUTES = ['data-note-id', 'data-prompt-id', 'data-timestamp'] as const;

let currentAnchorId: string | null = null;
let activeHostElement: HTMLElement | null = null;
let removeKeyHandler: (() => void) | null = null;

function elements() {
  const dialog = document.getElementById(DIALOG_ID);
  const list = document.getElementById(LIST_ID);
  const title = document.getElementById(TITLE_ID);
  if (!(dialog instanceof HTMLDialogElement) || list === null || title === null) return null;
  return { dialog, list, title };
}

function setIds(element: Element, ids: Record<(typeof ID_ATTRIBUTES)[number], string | null>): void {
  for (const name of ID_ATTRIBUTES) {
    const value = ids[name];
    if (value === null) element.removeAttribute(name);
    else element.setAttribute(name, value);
  }
}

/** Forgets the open entry; the dialog itself is closed by the caller or already. */
function resetState(): void {
  const parts = elements();
  if (parts) {
    parts.list.replaceChildren();
    setIds(parts.list, { 'data-note-id': null, 'data-prompt-id': null, 'data-timestamp': null });
    parts.title.setAttribute('data-i18n', ENTRY_TITLE_KEY);
    parts.title.textContent = '';
  }
  activeHostElement?.classList.remove(HOST_OPEN_CLASS);
  activeHostElement = null;
  currentAnchorId = null;
  removeKeyHandler?.();
  removeKeyHandler = null;
}

function closeCurrentDialog(): void {
  const dialog = elements()?.dialog;
  if (dialog?.open) dialog.close();
  resetState();
}

function actionButton(action: DialogAction, ids: Record<(typeof ID_ATTRIBUTES)[number], string | null>): HTMLLIElement {
  const destructive = action.action.startsWith('delete-');
  const item = document.createElement('li');
  item.className = destructive ? 'entry-action-item entry-action-item-danger' : 'entry-action-item';
  const button = document.createElement('button');
  button.type = 'button';
  button.className = destructive ? 'entry-action-button entry-action-button-destructive' : 'entry-action-button';
  button.disabled = action.disabled === true;
  button.dataset.action = action.action;
  button.setAttribute('aria-label', action.ariaLabel ?? action.title ?? action.label);
  if (action.ariaLabelKey !== undefined) button.setAttribute('data-i18n-aria', action.ariaLabelKey);
  if (action.title !== undefined) button.title = action.title;
  if (action.titleKey !== undefined) button.setAttribute('data-i18n-title', action.titleKey);
  setIds(button, ids);
  const label = document.createElement('span');
  label.textContent = action.label;
  if (action.labelKey !== undefined) label.setAttribute('data-i18n', action.labelKey);
  button.append(label);
  const onSelect = action.onSelect;
  if (onSelect !== undefined) {
    button.addEventListener('click', (event) => {
      event.preventDefault();
      event.stopPropagation();
      void Promise.resolve()
        .then(onSelect)
        .catch((error: unknown) => logger.error('[ENTRY_DIALOG] Action failed:', error));
    });
  }
  item.append(button);
  return item;
}

function showDialog(id: string, actions: readonly DialogAction[], title: string, anchor: HTMLElement): void {
  const parts = elements();
  if (parts === null) return;
  const { dialog, list, title: titleElement } = parts;
  if (dialog.open && currentAnchorId === id) {
    closeCurrentDialog();
    return;
  }
  if (dialog.open || currentAnchorId !== null) closeCurrentDialog();

  const host = anchor.closest<HTMLElement>(HOST_SELECTOR) ?? anchor;
  const ids = {
    'data-note-id': host.getAttribute('data-note-id'),
    'data-prompt-id': host.getAttribute('data-prompt-id'),
    'data-timestamp': host.getAttribute('data-timestamp'),
  };
  titleElement.setAttribute('data-i18n', ids['data-prompt-id'] !== null ? PROMPT_TITLE_KEY : ENTRY_TITLE_KEY);
  titleElement.textContent = title;
  dialog.removeAttribute('aria-label');
  list.replaceChildren(...actions.map((action) => actionButton(action, ids)));
  setIds(list, ids);

  currentAnchorId = id;
  activeHostElement?.classList.remove(HOST_OPEN_CLASS);
  activeHostElement = host;
  host.classList.add(HOST_OPEN_CLASS);
  dialog.showModal();
  removeKeyHandler = addDialogButtonKeydownHandler(dialog);
  initializeDialogButtonFocus(dialog, true);
}

export const actionsDialog = Object.freeze({
  showDialog,
  closeCurrentDialog,
  /** The id whose dialog is open, or null. */
  currentId: (): string | null => currentAnchorId,
});

export function initializeEntryActionsDialog(): () => void {
  const dialog = elements()?.dialog;
  if (dialog === undefined) return () => undefined;
  const onBackdropClick = (event: MouseEvent) => {
    if (event.target === dialog) closeCurrentDialog();
  };
  // Escape or any other close: the entry is forgotten too.
  const onClose = () => {
    if (currentAnchorId !== null) resetState();
  };
  const onAccountChange = () => closeCurrentDialog();
  dialog.addEventListener('click', onBackdropClick);
  dialog.addEventListener('close', onClose);
  window.addEventListener(AUTH_STATE_CHANGED_EVENT, onAccountChange);
  const releaseFocus = trapDialogFocus(dialog);
  return () => {
    closeCurrentDialog();
    releaseFocus();
    dialog.removeEventListener('click', onBackdropClick);
    dialog.removeEventListener('close', onClose);
    window.removeEventListener(AUTH_STATE_CHANGED_EVENT, onAccountChange);
  };
}
