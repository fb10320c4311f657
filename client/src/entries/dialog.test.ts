// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installModalDialogs, nextTask, pressEscape, type ModalDialogs } from '../test-support/modal-dialogs';
import { actionsDialog, initializeEntryActionsDialog, type DialogAction } from './dialog';
import { addDialogButtonKeydownHandler } from './dialog-navigation';

const SHELL = `
  <div class="entries-list">
    <div id="note-a" class="entry-base note-entry" data-note-id="a" tabindex="0"><button class="row-more">more</button></div>
    <div id="note-b" class="entry-base note-entry" data-note-id="b" tabindex="0"></div>
    <div id="prompt-p" class="entry-base prompt-entry" data-prompt-id="p" data-timestamp="17" tabindex="0"></div>
  </div>
  <dialog id="entry-actions-modal" class="modal">
    <div class="modal-content"><h2 id="entry-actions-modal-title" data-i18n="dialogs.entryActions"></h2><div id="entry-actions-modal-content"></div></div>
  </dialog>`;

const actions: DialogAction[] = [
  { label: 'Edit', action: 'edit-note', labelKey: 'actions.edit', title: 'Edit it', titleKey: 'actions.editTitle' },
  { label: 'Up', action: 'move-entry-up', disabled: true },
  { label: 'Delete', action: 'delete-note', ariaLabel: 'Delete this note', ariaLabelKey: 'actions.deleteAria' },
];

let modals: ModalDialogs;
let cleanup: () => void;
const dialog = () => document.getElementById('entry-actions-modal') as HTMLDialogElement;
const buttons = () => [...dialog().querySelectorAll<HTMLButtonElement>('button')];

beforeEach(() => {
  modals = installModalDialogs();
  document.body.innerHTML = SHELL;
  cleanup = initializeEntryActionsDialog();
});
afterEach(() => {
  cleanup();
  modals.uninstall();
  document.body.innerHTML = '';
});

describe('entry-actions dialog', () => {
  it('opens modally for the anchor row, with its ids on every button, and the first enabled button focused', () => {
    actionsDialog.showDialog('note-a', actions, 'Note actions', document.querySelector<HTMLElement>('#note-a .row-more')!);
    expect(modals.stack).toEqual([dialog()]);
    expect(
      buttons().map((button) => ({
        action: button.dataset.action,
        note: button.dataset.noteId,
        prompt: button.getAttribute('data-prompt-id'),
        disabled: button.disabled,
        aria: button.getAttribute('aria-label'),
        item: button.parentElement!.className,
      })),
    ).toEqual([
      { action: 'edit-note', note: 'a', prompt: null, disabled: false, aria: 'Edit it', item: 'entry-action-item' },
      { action: 'move-entry-up', note: 'a', prompt: null, disabled: true, aria: 'Up', item: 'entry-action-item' },
      { action: 'delete-note', note: 'a', prompt: null, disabled: false, aria: 'Delete this note', item: 'entry-action-item entry-action-item-danger' },
    ]);
    expect(document.activeElement).toBe(buttons()[0]);
    expect(document.getElementById('note-a')!.classList.contains('entry-dialog-open')).toBe(true);
  });

  it('toggles closed when asked again for the same id, and moves to another entry when asked for it', () => {
    actionsDialog.showDialog('note-a', actions, 'Note actions', document.getElementById('note-a')!);
    actionsDialog.showDialog('note-b', actions, 'Note actions', document.getElementById('note-b')!);
    expect(dialog().open).toBe(true);
    expect(buttons()[0]!.dataset.noteId).toBe('b');
    expect(document.getElementById('note-a')!.classList.contains('entry-dialog-open')).toBe(false);
    actionsDialog.showDialog('note-b', actions, 'Note actions', document.getElementById('note-b')!);
    expect(dialog().open).toBe(false);
    expect(buttons()).toEqual([]);
    expect(actionsDialog.currentId()).toBeNull();
  });

  it('routes a button click through the document with the anchor row\'s id, and runs onSelect alone', async () => {
    const routed: Array<string | undefined> = [];
    const onDocumentClick = (event: MouseEvent) => routed.push((event.target as HTMLElement).closest<HTMLElement>('[data-action]')?.dataset.noteId);
    document.addEventListener('click', onDocumentClick);
    let selected = 0;
    actionsDialog.showDialog('note-b', [...actions, { label: 'Mine', action: 'custom', onSelect: () => void selected++ }], 'Note actions', document.getElementById('note-b')!);
    buttons()[0]!.click();
    buttons()[3]!.click();
    await nextTask();
    document.removeEventListener('click', onDocumentClick);
    expect(routed).toEqual(['b']);
    expect(selected).toBe(1);
  });

  it('titles a prompt\'s dialog as prompt actions and resets the title on close', () => {
    actionsDialog.showDialog('prompt-p', actions, 'Prompt actions', document.getElementById('prompt-p')!);
    const title = document.getElementById('entry-actions-modal-title')!;
    expect([title.dataset.i18n, title.textContent, buttons()[0]!.dataset.timestamp]).toEqual(['dialogs.promptActions', 'Prompt actions', '17']);
    actionsDialog.closeCurrentDialog();
    expect([title.dataset.i18n, title.textContent, document.getElementById('entry-actions-modal-content')!.hasAttribute('data-prompt-id')]).toEqual([
      'dialogs.entryActions',
      '',
      false,
    ]);
  });

  it.each([
    { name: 'Escape', close: () => void pressEscape() },
    { name: 'a backdrop click', close: () => void dialog().dispatchEvent(new MouseEvent('click', { bubbles: true })) },
    { name: 'an account change', close: () => void window.dispatchEvent(new Event('auth-state-changed')) },
  ])('$name closes it and forgets the entry, so the next ask opens it again', async ({ close }) => {
    actionsDialog.showDialog('note-a', actions, 'Note actions', document.getElementById('note-a')!);
    close();
    await nextTask();
    expect([dialog().open, actionsDialog.currentId()]).toEqual([false, null]);
    actionsDialog.showDialog('note-a', actions, 'Note actions', document.getElementById('note-a')!);
    expect(dialog().open).toBe(true);
  });

  it('does nothing without the dialog, and its clean-up is then harmless', () => {
    cleanup();
    document.body.innerHTML = '<div id="note-a" data-note-id="a"></div>';
    cleanup = initializeEntryActionsDialog();
    expect(() => actionsDialog.showDialog('note-a', actions, 'x', document.getElementById('note-a')!)).not.toThrow();
    expect(actionsDialog.currentId()).toBeNull();
  });
});

describe('Tab in the open dialog', () => {
  // WebKitGTK lets Tab leave the page from a modal dialog's last control, and
  // names Shift+Tab "Unidentified" (only its key code says Tab).
  it.each([
    { name: 'Tab on the last action goes to the first', from: 2, key: { key: 'Tab', keyCode: 9 }, to: 0 },
    { name: 'Shift+Tab on the first action goes to the last', from: 0, key: { key: 'Unidentified', keyCode: 9, code: 'Tab', shiftKey: true }, to: 2 },
  ])('$name', ({ from, key, to }) => {
    actionsDialog.showDialog('note-a', actions, 'Note actions', document.getElementById('note-a')!);
    buttons()[from]!.focus();
    const event = new KeyboardEvent('keydown', { ...key, bubbles: true, cancelable: true });
    document.activeElement!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(buttons()[to]);
  });
});

describe('dialog keys', () => {
  it.each([
    { key: 'ArrowDown', from: 0, to: 1 },
    { key: 'ArrowRight', from: 2, to: 0 },
    { key: 'ArrowUp', from: 0, to: 2 },
    { key: 'ArrowLeft', from: 1, to: 0 },
    { key: 'Home', from: 2, to: 0 },
    { key: 'End', from: 0, to: 2 },
    { key: 'ArrowDown', from: null, to: 0 },
  ])('$key from button $from focuses button $to, skipping the disabled one', ({ key, from, to }) => {
    const box = document.createElement('div');
    box.innerHTML = '<button>a</button><button disabled>x</button><button>b</button><button>c</button>';
    document.body.append(box);
    const all = [...box.querySelectorAll<HTMLButtonElement>('button')].filter((button) => !button.disabled);
    const remove = addDialogButtonKeydownHandler(box);
    if (from !== null) all[from]!.focus();
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    (document.activeElement ?? box).dispatchEvent(event);
    if (from === null) box.dispatchEvent(event);
    remove();
    expect(document.activeElement).toBe(all[to]);
    expect(event.defaultPrevented).toBe(true);
  });
});
