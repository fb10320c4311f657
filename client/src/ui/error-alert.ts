// The in-window error alert. One at a time: a newer error replaces the one on
// screen, whose caller is then answered as if the user had dismissed it.
import { trapDialogFocus } from './focus-trap';

export interface ErrorAlertInput {
  readonly title: string;
  readonly message: string;
  readonly dismissLabel: string;
  readonly signal?: AbortSignal;
}

export const ERROR_ALERT_ID = 'error-modal';

let dismissCurrent: (() => void) | null = null;
let closed = false;

function buildAlert(input: ErrorAlertInput): { dialog: HTMLDialogElement; button: HTMLButtonElement } {
  const dialog = document.createElement('dialog');
  dialog.id = ERROR_ALERT_ID;
  dialog.className = 'modal';
  dialog.setAttribute('role', 'alertdialog');
  dialog.setAttribute('aria-labelledby', 'error-modal-title');
  dialog.setAttribute('aria-describedby', 'error-modal-message');

  const content = document.createElement('div');
  content.className = 'modal-content';
  const header = document.createElement('div');
  header.className = 'modal-header';
  const heading = document.createElement('h2');
  heading.id = 'error-modal-title';
  heading.textContent = input.title;
  header.append(heading);

  const body = document.createElement('div');
  body.className = 'modal-form';
  const text = document.createElement('p');
  text.id = 'error-modal-message';
  text.textContent = input.message;
  // Native failure texts carry line breaks and long paths; set through the
  // style object, which the page's policy allows, unlike a style attribute.
  text.style.whiteSpace = 'pre-wrap';
  text.style.overflowWrap = 'anywhere';
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'btn btn-primary';
  button.textContent = input.dismissLabel;
  body.append(text, button);

  content.append(header, body);
  dialog.append(content);
  return { dialog, button };
}

/** Resolves when the alert is dismissed, replaced or its signal fires; rejects only when it cannot be opened. */
export function showErrorAlert(input: ErrorAlertInput): Promise<void> {
  if (closed || input.signal?.aborted) return Promise.resolve();
  dismissCurrent?.();

  return new Promise<void>((resolve, reject) => {
    const { dialog, button } = buildAlert(input);
    const releaseFocus = trapDialogFocus(dialog);
    let finished = false;

    const finish = (): boolean => {
      if (finished) return false;
      finished = true;
      button.removeEventListener('click', dismiss);
      dialog.removeEventListener('close', dismiss);
      input.signal?.removeEventListener('abort', dismiss);
      releaseFocus();
      if (dialog.open) dialog.close();
      dialog.remove();
      if (dismissCurrent === dismiss) dismissCurrent = null;
      return true;
    };
    function dismiss(): void {
      if (finish()) resolve();
    }

    button.addEventListener('click', dismiss);
    // Escape closes the dialog by itself; its close event is the dismissal.
    dialog.addEventListener('close', dismiss);
    input.signal?.addEventListener('abort', dismiss);
    dismissCurrent = dismiss;
    document.body.append(dialog);
    try {
      dialog.showModal();
    } catch (error) {
      if (finish()) reject(error);
      return;
    }
    button.focus();
  });
}

/**
 * From the durable shutdown on, the alert on screen is answered as dismissed
 * and no new one opens. The shutdown disposes the host only once every
 * request under way has been answered, so an alert left open, or one still on
 * its way to the screen (a refused sign-in link that came with the exit),
 * would hold the exit until someone clicked.
 */
export function closeErrorAlerts(): void {
  closed = true;
  dismissCurrent?.();
}
