import { hostFailure, hostSuccess, type HostRequest, type HostResult } from '@snipdock/client-app';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bindSnipDockRuntimeHost } from '../hosts/runtime-host';
import { hostAnswering } from '../test-support/host-answering';
import { installModalDialogs, nextTask, pressEscape, type ModalDialogs } from '../test-support/modal-dialogs';
import { setupModal, type ModalSetupResult } from './modal-helper';

let dialogs: ModalDialogs;
let release: (() => void) | undefined;
let wired: ModalSetupResult | null = null;

beforeEach(() => {
  dialogs = installModalDialogs();
  document.body.innerHTML = `
    <button id="outside">outside</button>
    <dialog id="prompt-modal" class="modal">
      <div class="modal-content">
        <button id="prompt-modal-close-btn" type="button">×</button>
        <form id="promptForm">
          <input type="hidden" name="prompt-id" value="">
          <input id="prompt-description" name="description" value="">
          <textarea id="prompt-content" name="content"></textarea>
          <button id="prompt-cancel-btn" type="button">Cancel</button>
          <button id="prompt-save-btn" type="submit">Save</button>
        </form>
      </div>
    </dialog>`;
});

afterEach(() => {
  wired?.cleanup();
  wired = null;
  release?.();
  release = undefined;
  dialogs.uninstall();
  vi.restoreAllMocks();
});

const CONFIG = { modalId: 'prompt-modal', formId: 'promptForm', closeBtnId: 'prompt-modal-close-btn', cancelBtnId: 'prompt-cancel-btn' };
const modal = () => document.getElementById('prompt-modal') as HTMLDialogElement;
const field = (id: string) => document.getElementById(id) as HTMLInputElement | HTMLTextAreaElement;

function type(id: string, text: string): void {
  const input = field(id);
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

/** A bound host whose discard question waits for the test's answer. */
async function hostWithQuestion(confirm?: () => HostResult<unknown>) {
  const answers: ((yes: boolean) => void)[] = [];
  const { host, requests } = await hostAnswering((request: HostRequest) => {
    if (request.type === 'dialog.confirm') {
      if (confirm) return confirm();
      return new Promise((resolve) => answers.push((yes) => resolve(hostSuccess(yes))));
    }
    return hostSuccess(undefined);
  });
  release = bindSnipDockRuntimeHost(host);
  const questions = () => requests.filter((request) => request.type === 'dialog.confirm');
  return { requests, questions, answer: (yes: boolean) => answers.shift()!(yes) };
}

/** Lets the request, its answer and the dialog's close event go through. */
async function settle(): Promise<void> {
  for (let turn = 0; turn < 5; turn += 1) await nextTask();
}

/** A click whose target is the dialog element, at a point of the window; the dialog's box is 20..300 by 20..200. */
function clickDialogAt(clientX: number, clientY: number): void {
  modal().getBoundingClientRect = () => new DOMRect(20, 20, 280, 180);
  modal().dispatchEvent(new MouseEvent('click', { bubbles: true, clientX, clientY }));
}

function open(submit: (form: HTMLFormElement) => void = () => undefined): ModalSetupResult {
  wired = setupModal(CONFIG, submit);
  expect(wired).not.toBeNull();
  modal().showModal();
  return wired!;
}

const ways: { name: string; dismiss: () => void }[] = [
  { name: 'Escape', dismiss: () => pressEscape() },
  { name: 'the close button', dismiss: () => document.getElementById('prompt-modal-close-btn')!.click() },
  { name: 'the cancel button', dismiss: () => document.getElementById('prompt-cancel-btn')!.click() },
  { name: 'a backdrop click', dismiss: () => clickDialogAt(5, 5) },
];

describe('form dialog wiring', () => {
  it.each(ways)('$name closes an unchanged dialog without asking', async ({ dismiss }) => {
    const host = await hostWithQuestion();
    open();
    dismiss();
    await settle();
    expect(modal().open).toBe(false);
    expect(host.questions()).toEqual([]);
  });

  it.each(ways)('$name on a changed dialog asks; no keeps it open with the changes, yes closes it', async ({ dismiss }) => {
    const host = await hostWithQuestion();
    open();
    type('prompt-description', 'Summarise');
    dismiss();
    await settle();
    expect(host.questions()).toEqual([
      { type: 'dialog.confirm', title: 'Discard Changes?', message: 'Your changes have not been saved. Discard them?' },
    ]);
    expect(modal().open).toBe(true);
    host.answer(false);
    await settle();
    expect(modal().open).toBe(true);
    expect(field('prompt-description').value).toBe('Summarise');
    dismiss();
    await settle();
    host.answer(true);
    await settle();
    expect(modal().open).toBe(false);
    expect(host.questions()).toHaveLength(2);
  });

  it('a click on the contents or on the dialog’s own padding is not a backdrop click', async () => {
    const host = await hostWithQuestion();
    open();
    field('prompt-content').click();
    document.querySelector('.modal-content')!.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: 5, clientY: 5 }));
    clickDialogAt(25, 190);
    await settle();
    expect(modal().open).toBe(true);
    expect(host.questions()).toEqual([]);
  });

  // Races around an open discard question.
  const races: { name: string; meanwhile: (wired: ModalSetupResult) => void; open: boolean; questions: number }[] = [
    { name: 'a second Escape asks nothing more', meanwhile: () => pressEscape(), open: false, questions: 1 },
    {
      name: 'a save (the dialog closes): the late yes closes nothing, and the dialog opens clean next time',
      meanwhile: () => document.getElementById('prompt-save-btn')!.click(),
      open: false,
      questions: 1,
    },
    {
      name: 'the form refilled and marked clean: the late yes does not close it',
      meanwhile: (setup) => {
        type('prompt-content', 'Loaded for editing');
        setup.markClean();
      },
      open: true,
      questions: 1,
    },
    { name: 'a change typed after the question: yes does not close', meanwhile: () => type('prompt-content', 'more'), open: true, questions: 1 },
  ];

  it.each(races)('$name', async ({ meanwhile, open: stillOpen, questions }) => {
    const host = await hostWithQuestion();
    const saved: HTMLFormElement[] = [];
    const setup = open((form) => {
      saved.push(form);
      modal().close();
    });
    type('prompt-description', 'Summarise');
    pressEscape();
    await settle();
    meanwhile(setup);
    await settle();
    host.answer(true);
    await settle();
    expect(modal().open).toBe(stillOpen);
    expect(host.questions()).toHaveLength(questions);
    if (saved.length > 0) {
      // Saved while asking: reopened with the saved entries, Escape closes at once.
      expect(saved).toEqual([document.getElementById('promptForm')]);
      modal().showModal();
      pressEscape();
      await settle();
      expect(modal().open).toBe(false);
      expect(host.questions()).toHaveLength(questions);
    }
  });

  it('a submit is prevented and handed over with the form', async () => {
    await hostWithQuestion();
    const submitted: HTMLFormElement[] = [];
    open((form) => submitted.push(form));
    const event = new SubmitEvent('submit', { bubbles: true, cancelable: true });
    document.getElementById('promptForm')!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(submitted).toEqual([document.getElementById('promptForm')]);
  });

  it('a question that cannot be asked is logged and shown as an action failure, and the dialog stays', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const host = await hostWithQuestion(() => hostFailure('unavailable', 'The dialog facility is gone.'));
    open();
    type('prompt-description', 'Summarise');
    pressEscape();
    await settle();
    expect(modal().open).toBe(true);
    expect(logged.mock.calls.flat().join('\n')).toContain('[MODAL_HELPER] Cannot confirm dismissal: dialog.confirm failed (unavailable): The dialog facility is gone.');
    expect(host.requests.filter((request) => request.type === 'dialog.alert')).toEqual([
      { type: 'dialog.alert', title: 'Action failed', message: expect.stringContaining('The dialog facility is gone.'), kind: 'error' },
    ]);
  });

  it('cleanup removes the wiring: a late yes closes nothing, the buttons do nothing, Escape is the engine’s again', async () => {
    const host = await hostWithQuestion();
    const setup = open();
    type('prompt-description', 'Summarise');
    pressEscape();
    await settle();
    setup.cleanup();
    wired = null;
    host.answer(true);
    await settle();
    expect(modal().open).toBe(true);
    document.getElementById('prompt-modal-close-btn')!.click();
    await settle();
    expect(modal().open).toBe(true);
    pressEscape();
    await settle();
    expect(modal().open).toBe(false);
    expect(host.questions()).toHaveLength(1);
  });

  it.each([
    { name: 'no dialog', html: '<form id="promptForm"></form>', warning: 'modal=false, form=true' },
    { name: 'no form', html: '<dialog id="prompt-modal"></dialog>', warning: 'modal=true, form=false' },
    { name: 'a dialog id on another element', html: '<div id="prompt-modal"></div><form id="promptForm"></form>', warning: 'modal=false, form=true' },
    { name: 'a form id on another element', html: '<dialog id="prompt-modal"></dialog><div id="promptForm"></div>', warning: 'modal=true, form=false' },
  ])('answers null with a warning for $name', ({ html, warning }) => {
    const warned = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    document.body.innerHTML = html;
    expect(setupModal(CONFIG, () => undefined)).toBeNull();
    expect(warned).toHaveBeenCalledWith(`[MODAL_HELPER] Missing modal elements: ${warning}`);
  });

  it('answers the elements it found, optional buttons as null', () => {
    const found = setupModal({ modalId: 'prompt-modal', formId: 'promptForm', closeBtnId: 'no-such-button' }, () => undefined);
    expect(found).toMatchObject({ modal: modal(), form: document.getElementById('promptForm'), closeBtn: null, cancelBtn: null });
    found!.cleanup();
  });
});
