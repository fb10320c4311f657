import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installModalDialogs, type ModalDialogs } from '../test-support/modal-dialogs';
import { tabbableIn, trapDialogFocus } from './focus-trap';

let dialogs: ModalDialogs;
let release: () => void = () => undefined;
beforeEach(() => {
  dialogs = installModalDialogs();
  document.body.innerHTML = `
    <button id="behind">behind</button>
    <dialog id="d">
      <input type="hidden" name="id">
      <input id="first" name="description">
      <button id="off" disabled>off</button>
      <div hidden><button id="hidden-away">x</button></div>
      <span id="skipped" tabindex="-1">skipped</span>
      <textarea id="middle"></textarea>
      <a id="link-without-href">no href</a>
      <button id="last">Save</button>
    </dialog>`;
});
afterEach(() => {
  release();
  dialogs.uninstall();
});

const dialog = () => document.getElementById('d') as HTMLDialogElement;

function tab(shiftKey = false, key = 'Tab'): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, keyCode: 9, code: 'Tab', shiftKey, bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(event);
  return event;
}

describe('dialog focus trap', () => {
  it('Tab visits only enabled, shown controls in order', () => {
    expect(tabbableIn(dialog()).map((element) => element.id)).toEqual(['first', 'middle', 'last']);
  });

  it.each([
    { name: 'Tab on the last control goes to the first', from: 'last', shift: false, to: 'first', taken: true },
    { name: 'Shift+Tab on the first control goes to the last', from: 'first', shift: true, to: 'last', taken: true },
    { name: 'Shift+Tab on the dialog itself (after a backdrop click) goes to the last', from: 'd', shift: true, to: 'last', taken: true },
    // WebKitGTK names Shift+Tab "Unidentified" (the keyval is ISO_Left_Tab); its key code is still Tab's.
    { name: 'Shift+Tab as WebKitGTK reports it wraps too', from: 'first', shift: true, key: 'Unidentified', to: 'last', taken: true },
    { name: 'Tab between controls is left to the browser', from: 'first', shift: false, to: 'first', taken: false },
    { name: 'Shift+Tab between controls is left to the browser', from: 'last', shift: true, to: 'last', taken: false },
  ])('$name', ({ from, shift, key, to, taken }: { from: string; shift: boolean; key?: string; to: string; taken: boolean }) => {
    release = trapDialogFocus(dialog());
    dialog().showModal();
    const start = document.getElementById(from)!;
    if (from === 'd') start.tabIndex = -1;
    start.focus();
    const event = tab(shift, key);
    expect(event.defaultPrevented).toBe(taken);
    expect(document.activeElement?.id).toBe(to);
  });

  it('does nothing for a closed dialog or once released', () => {
    release = trapDialogFocus(dialog());
    document.getElementById('last')!.focus();
    expect(tab().defaultPrevented).toBe(false);
    dialog().showModal();
    document.getElementById('last')!.focus();
    release();
    expect(tab().defaultPrevented).toBe(false);
  });
});
