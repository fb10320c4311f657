// Modal dialogs as browsers run them, for the unit DOM: happy-dom only toggles
// the open attribute. What the dialog code relies on is added here:
// showModal refuses a detached or non-modally open dialog, the top modal gets
// Escape as a close request (a cancelable `cancel`, then the close), the
// `close` event comes in a later task, and the focus moves into the dialog
// and back to where it was.

interface ModalState {
  readonly previousFocus: Element | null;
}

export interface ModalDialogs {
  /** The modal dialogs on screen, the top one last. */
  readonly stack: readonly HTMLDialogElement[];
  /** Puts the original methods back. */
  uninstall(): void;
}

const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

function firstFocusable(dialog: HTMLDialogElement): HTMLElement | null {
  for (const candidate of dialog.querySelectorAll<HTMLElement>(FOCUSABLE)) {
    if (!candidate.hasAttribute('disabled')) return candidate;
  }
  return null;
}

export function installModalDialogs(win: Window & typeof globalThis = window): ModalDialogs {
  const proto = win.HTMLDialogElement.prototype;
  const original = { showModal: proto.showModal, show: proto.show, close: proto.close };
  const stack: HTMLDialogElement[] = [];
  const states = new WeakMap<HTMLDialogElement, ModalState>();
  const doc = win.document;

  proto.showModal = function showModal(this: HTMLDialogElement) {
    if (this.open) {
      if (stack.includes(this)) return;
      throw new win.DOMException('The dialog is already open as a non-modal dialog.', 'InvalidStateError');
    }
    if (!this.isConnected) throw new win.DOMException('The dialog is not in a document.', 'InvalidStateError');
    states.set(this, { previousFocus: doc.activeElement });
    this.setAttribute('open', '');
    stack.push(this);
    (this.querySelector<HTMLElement>('[autofocus]') ?? firstFocusable(this) ?? this).focus();
  };

  proto.close = function close(this: HTMLDialogElement, returnValue?: string) {
    if (!this.open) return;
    this.removeAttribute('open');
    if (returnValue !== undefined) this.returnValue = returnValue;
    const at = stack.indexOf(this);
    if (at >= 0) stack.splice(at, 1);
    const previous = states.get(this)?.previousFocus;
    states.delete(this);
    if (previous instanceof win.HTMLElement && previous.isConnected) previous.focus();
    win.setTimeout(() => this.dispatchEvent(new win.Event('close')), 0);
  };

  // Escape's default action, as the browser runs it once every listener had its turn.
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Escape' || event.defaultPrevented) return;
    const top = stack.at(-1);
    if (!top) return;
    const cancel = new win.Event('cancel', { cancelable: true });
    if (top.dispatchEvent(cancel)) top.close();
  };
  win.addEventListener('keydown', onKeyDown);

  return {
    stack,
    uninstall() {
      proto.showModal = original.showModal;
      proto.show = original.show;
      proto.close = original.close;
      win.removeEventListener('keydown', onKeyDown);
    },
  };
}

/** Presses Escape where the focus is, as the user would. */
export function pressEscape(win: Window & typeof globalThis = window): KeyboardEvent {
  const target = win.document.activeElement ?? win.document.body;
  const event = new win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
}

/** Lets queued tasks run (the `close` event of a closed dialog among them). */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
