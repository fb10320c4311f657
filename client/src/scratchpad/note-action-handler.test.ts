import { beforeEach, describe, expect, it } from 'vitest';
import { createNoteActionHandler } from './note-action-handler';
import { makeBuildNoteDialogActions } from './note-dialog-actions';
import { notesFixture } from '../test-support/notes-fixture';
import { settle } from '../test-support/scripted-storage';
import { NOTE_DIALOG_MARKUP } from '../test-support/note-dialog-markup';
import type { DialogAction } from '../entries/dialog';

const SHELL = `<div id="notes-content"></div>${NOTE_DIALOG_MARKUP}`;

const ORIGINAL = 'data:image/png;base64,FULL';
const THUMB = 'data:image/png;base64,THUMB';

async function handler(options: { confirm?: boolean | Error; failWrite?: string } = {}) {
  document.body.innerHTML = SHELL;
  const fixture = await notesFixture();
  const account = { userId: null as string | null, current: true };
  const calls: string[] = [];
  const errors: string[] = [];
  const shown: Array<{ id: string; actions: readonly DialogAction[]; title: string; anchor: HTMLElement }> = [];
  let confirmAnswer = options.confirm ?? true;
  const notesHandler = createNoteActionHandler({
    doc: document,
    captureAccountLease: () => {
      const userId = account.userId;
      return { userId, isCurrent: () => account.current && account.userId === userId, isStrictlyCurrent: () => account.current };
    },
    notes: () => fixture.store,
    writeAndHide: async (id) => {
      if (options.failWrite) throw new Error(options.failWrite);
      calls.push(`copy and paste ${id}`);
    },
    writeOnly: async (id) => {
      if (options.failWrite) throw new Error(options.failWrite);
      calls.push(`copy ${id}`);
    },
    actionsDialog: {
      showDialog: (id, actions, title, anchor) => shown.push({ id, actions, title, anchor }),
      closeCurrentDialog: () => calls.push('close actions'),
    },
    buildDialogActions: (id, type, stay) => [{ action: `entries for ${id} ${type} ${stay}`, label: '' }],
    stayVisibleAfterCopy: () => false,
    confirm: async (message, title) => {
      calls.push(`ask ${title}: ${message}`);
      if (confirmAnswer instanceof Error) throw confirmAnswer;
      return confirmAnswer;
    },
    saveImageAsFile: async (dataUrl) => {
      calls.push(`save ${dataUrl}`);
      return true;
    },
    showError: async (title, message) => void calls.push(`error ${title}: ${message}`),
    registerEnter: (className) => calls.push(`enter on ${className}`),
    reportError: (error) => calls.push(`report ${String(error)}`),
    translate: (key) => `<${key}>`,
    logger: { error: (m) => errors.push(m), debug: () => undefined },
  });
  notesHandler.initialize();
  const text = fixture.store.addNote('a text note')!;
  const image = fixture.store.addNote(THUMB, 'image', { originalImageData: ORIGINAL })!;
  const restoredImage = fixture.store.addNote('data:image/png;base64,ONLY', 'image')!;
  const rowFor = (id: string) => {
    const row = document.createElement('div');
    row.id = `note-${id}`;
    row.dataset.noteId = id;
    row.innerHTML = '<button class="inner">…</button>';
    document.getElementById('notes-content')!.append(row);
    return row;
  };
  const el = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
  return {
    ...fixture,
    handler: notesHandler,
    account,
    calls,
    errors,
    shown,
    notes: { text, image, restoredImage },
    rowFor,
    dialog: el<HTMLDialogElement>('note-modal'),
    field: el<HTMLTextAreaElement>('note-content'),
    submit: () => el('note-form').dispatchEvent(new Event('submit', { cancelable: true })),
    answer: (value: boolean) => (confirmAnswer = value),
  };
}

beforeEach(() => {
  document.body.innerHTML = '';
});

describe('note actions', () => {
  it.each([
    { action: 'write-to-clipboard', note: 'text', calls: ['copy and paste {id}'] },
    { action: 'copy-to-clipboard-only', note: 'text', calls: ['copy {id}', 'close actions'] },
    { action: 'delete-note', note: 'text', calls: ['ask <dialogs.deleteNoteTitle>: <dialogs.deleteNoteMessage>', 'close actions'] },
    { action: 'save-image-as-file', note: 'image', calls: [`save ${ORIGINAL}`, 'close actions'] },
    { action: 'save-image-as-file', note: 'restoredImage', calls: ['save data:image/png;base64,ONLY', 'close actions'] },
    { action: 'save-image-as-file', note: 'text', calls: ['close actions'] },
    { action: 'edit-note', note: 'text', calls: ['close actions'] },
  ] as const)('$action on the $note note', async ({ action, note, calls }) => {
    const d = await handler();
    const id = d.notes[note].id;
    // Reached from a button inside the row: the id is the row's.
    const button = d.rowFor(id).querySelector<HTMLElement>('.inner')!;
    d.calls.length = 0;
    await expect(d.handler.handleAction(action, button)).resolves.toBe(true);
    expect(d.calls).toEqual(calls.map((call) => call.replace('{id}', id)));
    expect(d.errors).toEqual([]);
  });

  it.each([
    { name: 'a confirmed delete removes the note', answer: true, kept: false, calls: ['ask', 'close actions'] },
    { name: 'a declined delete keeps it and the actions dialog', answer: false, kept: true, calls: ['ask'] },
  ])('$name', async ({ answer, kept, calls }) => {
    const d = await handler({ confirm: answer });
    const row = d.rowFor(d.notes.text.id);
    d.calls.length = 0;
    await d.handler.handleAction('delete-note', row);
    expect(d.store.getNoteById(d.notes.text.id) !== undefined).toBe(kept);
    expect(d.calls.map((call) => call.split(' ')[0] === 'ask' ? 'ask' : call)).toEqual(calls);
  });

  it('deletes nothing when the account changed while the question was open', async () => {
    const d = await handler();
    const row = d.rowFor(d.notes.text.id);
    d.answer(true);
    const running = d.handler.handleAction('delete-note', row);
    d.account.userId = 'ann';
    await running;
    expect(d.store.getNoteById(d.notes.text.id)).toBeDefined();
    expect(d.calls.at(-1)).toBe('close actions');
  });

  it('opens the actions dialog anchored at the row, with the entries for the note', async () => {
    const d = await handler();
    const row = d.rowFor(d.notes.image.id);
    await d.handler.handleAction('toggle-entry-dialog', row.querySelector<HTMLElement>('.inner')!);
    expect(d.shown).toEqual([
      { id: d.notes.image.id, actions: [{ action: `entries for ${d.notes.image.id} image false`, label: '' }], title: '<dialogs.entryActions>', anchor: row },
    ]);
  });

  it.each([
    { name: 'an action of another kind', action: 'execute-prompt', setup: 'row', handled: false, calls: [] },
    { name: 'an element without a note', action: 'write-to-clipboard', setup: 'loose', handled: true, calls: [] },
    { name: 'a note that is gone', action: 'write-to-clipboard', setup: 'gone', handled: true, calls: ['close actions'] },
    { name: 'a note of another account', action: 'copy-to-clipboard-only', setup: 'foreign', handled: true, calls: ['close actions'] },
    { name: 'a stale account', action: 'delete-note', setup: 'stale', handled: true, calls: ['close actions'] },
  ] as const)('stops at $name', async ({ action, setup, handled, calls }) => {
    const d = await handler();
    let element: HTMLElement;
    if (setup === 'loose') element = document.createElement('button');
    else if (setup === 'gone') element = d.rowFor('no-such-note');
    else if (setup === 'foreign') {
      const foreign = d.store.addNote('bob only', 'text', { syncOwnerUserId: 'bob' })!;
      element = d.rowFor(foreign.id);
    } else element = d.rowFor(d.notes.text.id);
    if (setup === 'stale') d.account.current = false;
    d.calls.length = 0;
    await expect(d.handler.handleAction(action, element)).resolves.toBe(handled);
    expect(d.calls).toEqual(calls);
    expect(d.store.getNoteById(d.notes.text.id)).toBeDefined();
  });

  it.each(['write-to-clipboard', 'copy-to-clipboard-only'])('a failed %s is logged and shown', async (action) => {
    const d = await handler({ failWrite: 'clipboard is busy' });
    d.calls.length = 0;
    await expect(d.handler.handleAction(action, d.rowFor(d.notes.text.id))).resolves.toBe(true);
    expect(d.errors).toEqual([`[NOTES] Action ${action} failed: clipboard is busy`]);
    expect(d.calls).toEqual(['error <errors.copyingError>: clipboard is busy']);
  });

  it('registers Enter on note rows once, however often it is started', async () => {
    const d = await handler();
    d.handler.initialize();
    expect(d.calls.filter((call) => call.startsWith('enter on'))).toEqual(['enter on note-entry']);
  });
});

describe('the entries of the note actions dialog', () => {
  const build = makeBuildNoteDialogActions({
    translate: (key) => `<${key}>`,
    moveActions: (id) => [{ action: 'move-entry-up', label: id }],
  });
  it.each([
    { type: 'text', stay: false, actions: ['copy-to-clipboard-only', 'edit-note', 'move-entry-up', 'delete-note'] },
    { type: 'text', stay: true, actions: ['edit-note', 'move-entry-up', 'delete-note'] },
    { type: 'image', stay: false, actions: ['copy-to-clipboard-only', 'save-image-as-file', 'move-entry-up', 'delete-note'] },
    { type: 'image', stay: true, actions: ['save-image-as-file', 'move-entry-up', 'delete-note'] },
  ] as const)('a $type note, staying visible after copy: $stay', ({ type, stay, actions }) => {
    expect(build('n1', type, stay).map((entry) => entry.action)).toEqual(actions);
  });

  it('carries each entry with its texts and keys', () => {
    const [copyOnly, edit] = build('n1', 'text', false);
    expect(copyOnly).toEqual({
      action: 'copy-to-clipboard-only',
      label: '<actions.copyOnly>',
      title: '<actions.copyOnlyTitle>',
      ariaLabel: '<actions.copyOnlyAria>',
      labelKey: 'actions.copyOnly',
      titleKey: 'actions.copyOnlyTitle',
      ariaLabelKey: 'actions.copyOnlyAria',
    });
    expect(edit).toMatchObject({ labelKey: 'actions.edit', titleKey: 'noteForm.editTitle', ariaLabelKey: 'noteForm.editAria' });
    expect(build('n1', 'text', false).at(-1)).toMatchObject({ labelKey: 'actions.delete', titleKey: 'noteForm.deleteTitle', ariaLabelKey: 'noteForm.deleteAria' });
  });
});

describe('the note dialog', () => {
  // WebKitGTK lets Tab leave the page from a modal dialog's last control, and
  // names Shift+Tab "Unidentified" (only its key code says Tab).
  it.each([
    { name: 'Tab on the save button goes to the close button', from: 'note-submit-btn', key: { key: 'Tab', keyCode: 9 }, to: 'note-modal-close-btn' },
    { name: 'Shift+Tab on the close button goes to the save button', from: 'note-modal-close-btn', key: { key: 'Unidentified', keyCode: 9, code: 'Tab', shiftKey: true }, to: 'note-submit-btn' },
  ])('keeps Tab inside: $name', async ({ from, key, to }) => {
    const d = await handler();
    await d.handler.openNoteEditor();
    document.getElementById(from)!.focus();
    const event = new KeyboardEvent('keydown', { ...key, bubbles: true, cancelable: true });
    document.activeElement!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(document.activeElement?.id).toBe(to);
  });

  it('opens in edit mode with the note and saves the trimmed text', async () => {
    const d = await handler();
    await d.handler.handleAction('edit-note', d.rowFor(d.notes.text.id));
    expect(d.dialog.open).toBe(true);
    expect(d.dialog.dataset.mode).toBe('edit');
    expect(d.field.value).toBe('a text note');
    expect(document.getElementById('note-submit-btn')!.getAttribute('data-i18n')).toBe('noteForm.saveButton');
    d.field.value = '  changed  ';
    d.submit();
    expect(d.store.getNoteById(d.notes.text.id)!.content).toBe('changed');
    expect(d.dialog.open).toBe(false);
  });

  it.each([
    { name: 'signed out', userId: null, metadata: {} },
    { name: 'signed in', userId: 'ann', metadata: { syncOwnerUserId: 'ann' } },
  ])('adds a note $name, owned by the account', async ({ userId, metadata }) => {
    const d = await handler();
    d.account.userId = userId;
    await d.handler.openNoteEditor();
    expect(d.dialog.dataset.mode).toBe('add');
    d.field.value = '\n new thought \n';
    d.submit();
    const added = d.store.getSortedNotes(userId).find((note) => note.content.includes('thought'));
    expect(added).toMatchObject({ content: 'new thought', contentType: 'text', metadata });
  });

  it('lets a note longer than the field allows to type be edited whole, and puts the limit back on close', async () => {
    const d = await handler();
    const long = d.store.addNote('x'.repeat(12_000))!;
    d.field.maxLength = 10_000;
    await d.handler.openNoteEditor(long.id);
    expect(d.field.value).toHaveLength(12_000);
    expect(d.field.maxLength).toBe(12_000);
    d.dialog.close();
    await settle();
    expect(d.field.maxLength).toBe(10_000);
  });

  it('keeps the dialog open on a text of blanks', async () => {
    const d = await handler();
    await d.handler.openNoteEditor();
    d.field.value = '   ';
    d.submit();
    expect(d.dialog.open).toBe(true);
    expect(d.store.getState().notes).toHaveLength(3);
  });

  it('drops the text when the account changed before saving', async () => {
    const d = await handler();
    await d.handler.openNoteEditor();
    d.field.value = 'for nobody';
    d.account.userId = 'ann';
    d.submit();
    expect(d.dialog.open).toBe(false);
    expect(d.store.getState().notes.map((note) => note.content)).not.toContain('for nobody');
  });

  it('closes on a change of account without asking, and comes back in add mode', async () => {
    const d = await handler();
    await d.handler.openNoteEditor(d.notes.text.id);
    d.field.value = 'unsaved';
    d.calls.length = 0;
    window.dispatchEvent(new Event('auth-state-changed'));
    await settle();
    expect(d.dialog.open).toBe(false);
    expect(d.calls).toEqual([]);
    expect(d.dialog.dataset.mode).toBe('add');
    expect(d.field.value).toBe('');
    expect(document.getElementById('note-modal-title')!.getAttribute('data-i18n')).toBe('noteForm.addTitle');
  });

  it.each([
    { name: 'unchanged: closes at once', change: false, answer: false, asked: false, open: false },
    { name: 'changed and confirmed: closes', change: true, answer: true, asked: true, open: false },
    { name: 'changed and declined: stays', change: true, answer: false, asked: true, open: true },
  ])('Escape, $name', async ({ change, answer, asked, open }) => {
    const d = await handler();
    d.answer(answer);
    await d.handler.openNoteEditor(d.notes.text.id);
    if (change) d.field.value = 'edited';
    d.calls.length = 0;
    const cancel = new Event('cancel', { cancelable: true });
    d.dialog.dispatchEvent(cancel);
    await settle();
    expect(cancel.defaultPrevented).toBe(true);
    expect(d.calls.some((call) => call.startsWith('ask <dialogs.discardChangesTitle>'))).toBe(asked);
    expect(d.dialog.open).toBe(open);
    expect(d.store.getNoteById(d.notes.text.id)!.content).toBe('a text note');
  });

  it('reports a dismissal question that failed', async () => {
    const d = await handler({ confirm: new Error('no dialog host') });
    await d.handler.openNoteEditor();
    d.field.value = 'draft';
    document.getElementById('note-modal-close-btn')!.click();
    await settle();
    expect(d.errors).toEqual(['[NOTES] Cannot confirm editor dismissal: no dialog host']);
    expect(d.calls.at(-1)).toBe('error <errors.actionFailed>: no dialog host');
    expect(d.dialog.open).toBe(true);
  });

  it('opens nothing for a note of another account', async () => {
    const d = await handler();
    const foreign = d.store.addNote('bob only', 'text', { syncOwnerUserId: 'bob' })!;
    await d.handler.openNoteEditor(foreign.id);
    expect(d.dialog.open).toBe(false);
  });

  it('after clean-up the dialog is closed and reset, and a new start works', async () => {
    const d = await handler();
    await d.handler.openNoteEditor(d.notes.text.id);
    d.handler.cleanup();
    expect(d.dialog.open).toBe(false);
    expect(d.dialog.dataset.mode).toBe('add');
    expect(d.field.value).toBe('');
    d.handler.initialize();
    await d.handler.openNoteEditor();
    expect(d.dialog.open).toBe(true);
  });
});
