import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installModalDialogs, nextTask, pressEscape, type ModalDialogs } from '../test-support/modal-dialogs';
import { closeErrorAlerts, showErrorAlert } from './error-alert';

let dialogs: ModalDialogs;
beforeEach(() => {
  dialogs = installModalDialogs();
});
afterEach(() => {
  dialogs.uninstall();
  document.body.replaceChildren();
});

const alerts = () => document.querySelectorAll('#error-modal');

/** Whether the promise has settled after the queued tasks ran. */
async function settled(promise: Promise<unknown>): Promise<boolean> {
  let done = false;
  promise.then(
    () => (done = true),
    () => (done = true),
  );
  await nextTask();
  return done;
}

describe('error alert', () => {
  it('shows the title and message as plain text, modally, with the focus on its button', async () => {
    const text = 'Line one\n<b>not markup</b> /a/very/long/path/without/any/break';
    const shown = showErrorAlert({ title: 'Save <i>failed</i>', message: text, dismissLabel: 'Close' });
    const dialog = document.getElementById('error-modal') as HTMLDialogElement;
    expect(dialogs.stack).toEqual([dialog]);
    expect(dialog.getAttribute('role')).toBe('alertdialog');
    expect(document.getElementById(dialog.getAttribute('aria-labelledby')!)!.textContent).toBe('Save <i>failed</i>');
    const message = document.getElementById(dialog.getAttribute('aria-describedby')!)!;
    expect(message.textContent).toBe(text);
    expect(message.children).toHaveLength(0);
    expect(message.style.whiteSpace).toBe('pre-wrap');
    const button = dialog.querySelector('button')!;
    expect(button.textContent).toBe('Close');
    expect(document.activeElement).toBe(button);
    expect(await settled(shown)).toBe(false);
  });

  const dismissals: { name: string; dismiss: (dialog: HTMLDialogElement, abort: AbortController) => void }[] = [
    { name: 'its button', dismiss: (dialog) => dialog.querySelector('button')!.click() },
    { name: 'Escape', dismiss: () => pressEscape() },
    { name: 'its signal', dismiss: (_dialog, abort) => abort.abort() },
  ];

  it.each(dismissals)('dismissed by $name: resolves and leaves nothing behind', async ({ dismiss }) => {
    const before = document.createElement('button');
    document.body.append(before);
    before.focus();
    const abort = new AbortController();
    const shown = showErrorAlert({ title: 'T', message: 'M', dismissLabel: 'Close', signal: abort.signal });
    dismiss(document.getElementById('error-modal') as HTMLDialogElement, abort);
    await expect(shown).resolves.toBeUndefined();
    expect(alerts()).toHaveLength(0);
    expect(dialogs.stack).toEqual([]);
    expect(document.activeElement).toBe(before);
  });

  it('a second alert replaces the first: the first resolves, one alert remains', async () => {
    const first = showErrorAlert({ title: 'First', message: 'M', dismissLabel: 'Close' });
    const second = showErrorAlert({ title: 'Second', message: 'M', dismissLabel: 'Close' });
    await expect(first).resolves.toBeUndefined();
    expect(alerts()).toHaveLength(1);
    expect(document.getElementById('error-modal-title')!.textContent).toBe('Second');
    expect(await settled(second)).toBe(false);
    // The first one's late close event must not take the second one down.
    expect(alerts()).toHaveLength(1);
    document.querySelector<HTMLButtonElement>('#error-modal button')!.click();
    await expect(second).resolves.toBeUndefined();
    expect(alerts()).toHaveLength(0);
  });

  it('an already fired signal shows nothing and resolves at once', async () => {
    const abort = new AbortController();
    abort.abort();
    const earlier = showErrorAlert({ title: 'Earlier', message: 'M', dismissLabel: 'Close' });
    await expect(showErrorAlert({ title: 'T', message: 'M', dismissLabel: 'Close', signal: abort.signal })).resolves.toBeUndefined();
    // Nothing was shown, so the alert on screen stays.
    expect(document.getElementById('error-modal-title')!.textContent).toBe('Earlier');
    expect(await settled(earlier)).toBe(false);
  });

  it('rejects, and leaves nothing behind, when the dialog cannot be opened', async () => {
    dialogs.uninstall();
    const refuse = HTMLDialogElement.prototype.showModal;
    HTMLDialogElement.prototype.showModal = () => {
      throw new DOMException('No top layer', 'InvalidStateError');
    };
    try {
      await expect(showErrorAlert({ title: 'T', message: 'M', dismissLabel: 'Close' })).rejects.toThrow('No top layer');
      expect(alerts()).toHaveLength(0);
      // The failed one is not the current alert: the next one shows normally.
      HTMLDialogElement.prototype.showModal = refuse;
      dialogs = installModalDialogs();
      const next = showErrorAlert({ title: 'Next', message: 'M', dismissLabel: 'Close' });
      expect(alerts()).toHaveLength(1);
      pressEscape();
      await expect(next).resolves.toBeUndefined();
    } finally {
      HTMLDialogElement.prototype.showModal = refuse;
    }
  });

  // Last: the shutdown closes alerts for the rest of the page's life.
  it('the shutdown answers the alert on screen as dismissed and opens no later one', async () => {
    const shown = showErrorAlert({ title: 'T', message: 'M', dismissLabel: 'Close' });
    closeErrorAlerts();
    await expect(shown).resolves.toBeUndefined();
    await expect(showErrorAlert({ title: 'Later', message: 'M', dismissLabel: 'Close' })).resolves.toBeUndefined();
    expect(alerts()).toHaveLength(0);
    expect(dialogs.stack).toEqual([]);
  });
});
