// Arrow keys, Home and End move the focus over the enabled buttons of an
// actions dialog, wrapping around, so the dialog works without a pointer.

const enabledButtons = (dialog: HTMLElement): HTMLButtonElement[] =>
  [...dialog.querySelectorAll<HTMLButtonElement>('button')].filter((button) => !button.disabled);

const PREVIOUS = new Set(['ArrowLeft', 'ArrowUp']);
const NEXT = new Set(['ArrowRight', 'ArrowDown']);

export function addDialogButtonKeydownHandler(dialog: HTMLElement): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    const buttons = enabledButtons(dialog);
    if (buttons.length === 0) return;
    const current = buttons.indexOf(dialog.ownerDocument.activeElement as HTMLButtonElement);
    let next: number;
    if (PREVIOUS.has(event.key)) next = current < 0 ? 0 : (current - 1 + buttons.length) % buttons.length;
    else if (NEXT.has(event.key)) next = current < 0 ? 0 : (current + 1) % buttons.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = buttons.length - 1;
    else return;
    event.preventDefault();
    buttons[next]!.focus();
  };
  dialog.addEventListener('keydown', onKeyDown);
  return () => dialog.removeEventListener('keydown', onKeyDown);
}

export function initializeDialogButtonFocus(dialog: HTMLElement, focus: boolean): void {
  if (!focus) return;
  enabledButtons(dialog)[0]?.focus();
}
