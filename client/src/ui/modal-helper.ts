// The wiring every form dialog shares: close and cancel buttons, a click on
// the backdrop and Escape ask the dismissal guard, so unsaved entries are
// never thrown away without a question; submitting hands the form over.
import { t } from '../i18n';
import { confirmDialog } from '../lib/host-facade';
import { ErrorDialogService } from '../lib/error-dialog-service';
import { toErrorMessage } from '../lib/error-utils';
import logger from '../logger';
import { createEditorDismissalGuard } from './editor-dismissal';
import { trapDialogFocus } from './focus-trap';

export interface ModalConfig {
  readonly modalId: string;
  readonly formId: string;
  readonly closeBtnId?: string;
  readonly cancelBtnId?: string;
}

export interface ModalSetupResult {
  readonly modal: HTMLDialogElement;
  readonly form: HTMLFormElement;
  readonly closeBtn: HTMLElement | null;
  readonly cancelBtn: HTMLElement | null;
  /** Removes every listener this wiring added. */
  cleanup(): void;
  /** The form's current entries become its unchanged state (call it after filling the form). */
  markClean(): void;
}

/** The form's entries in form order; equal texts mean the user changed nothing. */
export function readFormDraft(form: HTMLFormElement): string {
  const entries: [string, string][] = [];
  for (const [name, value] of new FormData(form)) {
    entries.push([name, typeof value === 'string' ? value : value.name]);
  }
  return JSON.stringify(entries);
}

function optionalElement(id: string | undefined): HTMLElement | null {
  if (!id) return null;
  const found = document.getElementById(id);
  return found instanceof HTMLElement ? found : null;
}

export function setupModal(config: ModalConfig, onSubmit: (form: HTMLFormElement) => void): ModalSetupResult | null {
  const foundModal = document.getElementById(config.modalId);
  const foundForm = document.getElementById(config.formId);
  const modal = foundModal instanceof HTMLDialogElement ? foundModal : null;
  const form = foundForm instanceof HTMLFormElement ? foundForm : null;
  if (!modal || !form) {
    logger.warn(`[MODAL_HELPER] Missing modal elements: modal=${modal !== null}, form=${form !== null}`);
    return null;
  }
  const closeBtn = optionalElement(config.closeBtnId);
  const cancelBtn = optionalElement(config.cancelBtnId);

  const guard = createEditorDismissalGuard({
    readDraft: () => readFormDraft(form),
    isOpen: () => modal.open,
    close: () => modal.close(),
    confirmDiscard: () => confirmDialog(t('dialogs.discardChangesMessage'), t('dialogs.discardChangesTitle')),
  });

  const dismiss = () => {
    guard.requestDismiss().catch((error: unknown) => {
      const message = toErrorMessage(error);
      logger.error(`[MODAL_HELPER] Cannot confirm dismissal: ${message}`);
      ErrorDialogService.showError(t('errors.actionFailed'), message).catch(() => {
        // Nothing is left to tell the user with; the failure is logged above.
      });
    });
  };

  const onButton = (event: Event) => {
    event.preventDefault();
    dismiss();
  };
  const onBackdrop = (event: MouseEvent) => {
    // Clicks on the contents have a descendant as target; a click on the
    // dialog element itself is the backdrop only outside the dialog's box,
    // not on its padding.
    if (event.target !== modal || !modal.open) return;
    const box = modal.getBoundingClientRect();
    const inside = event.clientX >= box.left && event.clientX <= box.right && event.clientY >= box.top && event.clientY <= box.bottom;
    if (!inside) dismiss();
  };
  const onCancel = (event: Event) => {
    // Escape: the engine would close the dialog; the guard decides instead.
    // WebKitGTK keeps this event cancelable however often Escape is pressed.
    event.preventDefault();
    dismiss();
  };
  const onClose = () => guard.markClean();
  const onFormSubmit = (event: SubmitEvent) => {
    event.preventDefault();
    onSubmit(form);
  };

  closeBtn?.addEventListener('click', onButton);
  cancelBtn?.addEventListener('click', onButton);
  modal.addEventListener('click', onBackdrop);
  modal.addEventListener('cancel', onCancel);
  const releaseFocus = trapDialogFocus(modal);
  modal.addEventListener('close', onClose);
  form.addEventListener('submit', onFormSubmit);
  logger.debug(`[MODAL_HELPER] Wired handlers for modal: ${modal.id}`);

  return {
    modal,
    form,
    closeBtn,
    cancelBtn,
    markClean: () => guard.markClean(),
    cleanup() {
      guard.markClean();
      closeBtn?.removeEventListener('click', onButton);
      cancelBtn?.removeEventListener('click', onButton);
      modal.removeEventListener('click', onBackdrop);
      modal.removeEventListener('cancel', onCancel);
      releaseFocus();
      modal.removeEventListener('close', onClose);
      form.removeEventListener('submit', onFormSubmit);
    },
  };
}
