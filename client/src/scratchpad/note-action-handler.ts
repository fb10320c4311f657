// What the user does with one note: copy it (and paste it), edit it in the
// note dialog, delete it, save an image note as a file, open its actions
// dialog. Every step is for the account that was signed in when it began; a
// change of account in between makes it stop without touching anything.
import { captureAccountLease } from '../auth/page-account';
import { AUTH_STATE_CHANGED_EVENT } from '../app-subscriptions';
import { writeNoteToClipboardAndHide, writeNoteToClipboardOnly } from '../clipboard/clipboard-operations';
import { Actions } from '../constants';
import { actionsDialog, type DialogAction } from '../entries/dialog';
import { t } from '../i18n';
import { ErrorDialogService } from '../lib/error-dialog-service';
import { toErrorMessage } from '../lib/error-utils';
import { registerNoteActionHandler, registerNoteEditorOpener } from '../lib/registration-seams';
import { confirmDialog, saveImageAsFile } from '../lib/host-facade';
import { keyboardHandler } from '../lib/keyboard-handler';
import { captureUnhandledError } from '../lib/sentry';
import logger, { type Logger } from '../logger';
import { getSettingsStore } from '../settings/settings-store';
import type { SharedClientAccountLease } from '../shared-account-lease';
import { createEditorDismissalGuard, type EditorDismissalGuard } from '../ui/editor-dismissal';
import { trapDialogFocus } from '../ui/focus-trap';
import { buildNoteDialogActions } from './note-dialog-actions';
import type { NotesStore } from './notes-store';
import { getScratchpadStore } from './store';
import type { ClipboardContentType } from './types';

export interface NoteActionDependencies {
  readonly doc: Document;
  readonly captureAccountLease: () => SharedClientAccountLease;
  readonly notes: () => Pick<NotesStore, 'getNoteById' | 'addNote' | 'updateNote' | 'deleteNote'>;
  readonly writeAndHide: (noteId: string) => Promise<void>;
  readonly writeOnly: (noteId: string) => Promise<void>;
  readonly actionsDialog: {
    showDialog(id: string, actions: readonly DialogAction[], title: string, anchor: HTMLElement): void;
    closeCurrentDialog(): void;
  };
  readonly buildDialogActions: (noteId: string, contentType: ClipboardContentType, stayVisibleAfterCopy: boolean) => readonly DialogAction[];
  readonly stayVisibleAfterCopy: () => boolean;
  readonly confirm: (message: string, title: string) => Promise<boolean>;
  readonly saveImageAsFile: (dataUrl: string) => Promise<boolean>;
  readonly showError: (title: string, message: string) => Promise<void>;
  readonly registerEnter: (className: string, action: (element: HTMLElement) => Promise<void>) => void;
  readonly reportError: (error: unknown) => void;
  readonly translate: (key: string) => string;
  readonly logger: Pick<Logger, 'error' | 'debug'>;
}

const NOTE_ACTIONS = new Set<string>([
  Actions.WRITE_TO_CLIPBOARD,
  Actions.COPY_TO_CLIPBOARD_ONLY,
  Actions.EDIT_NOTE,
  Actions.DELETE_NOTE,
  Actions.SAVE_IMAGE_AS_FILE,
  Actions.TOGGLE_ENTRY_DIALOG,
]);

// What the field lets the user type. A note taken from the clipboard or a
// captured selection can be longer; its edit lifts the limit to its length,
// so the form never refuses to save a text it was given.
const NOTE_FIELD_MAX_LENGTH = 10000;

const ADD_KEYS = { title: 'noteForm.addTitle', description: 'noteForm.addDescription', submit: 'noteForm.addButton' } as const;
const EDIT_KEYS = { title: 'noteForm.editTitle', description: 'noteForm.editDescription', submit: 'noteForm.saveButton' } as const;

interface EditorElements {
  readonly dialog: HTMLDialogElement;
  readonly field: HTMLTextAreaElement;
  readonly title: HTMLElement;
  readonly description: HTMLElement;
  readonly form: HTMLFormElement | null;
  readonly submit: HTMLElement | null;
  readonly closeButton: HTMLElement | null;
}

export function createNoteActionHandler(deps: NoteActionDependencies) {
  const { doc } = deps;
  let initialized = false;
  let editingNoteId: string | null = null;
  let editorLease: SharedClientAccountLease | null = null;
  let guard: EditorDismissalGuard | null = null;
  let editorCleanup: (() => void) | null = null;

  function editorElements(): EditorElements | null {
    const dialog = doc.getElementById('note-modal');
    const field = doc.getElementById('note-content');
    const title = doc.getElementById('note-modal-title');
    const description = doc.getElementById('note-modal-description');
    if (!(dialog instanceof HTMLDialogElement) || !(field instanceof HTMLTextAreaElement) || title === null || description === null) return null;
    const form = doc.getElementById('note-form');
    return {
      dialog,
      field,
      title,
      description,
      form: form instanceof HTMLFormElement ? form : null,
      submit: doc.getElementById('note-submit-btn'),
      closeButton: doc.getElementById('note-modal-close-btn'),
    };
  }

  function applyKeys(parts: EditorElements, keys: typeof ADD_KEYS | typeof EDIT_KEYS, translateText: boolean): void {
    const pairs: Array<[HTMLElement | null, string]> = [
      [parts.title, keys.title],
      [parts.description, keys.description],
      [parts.submit, keys.submit],
    ];
    for (const [element, key] of pairs) {
      if (element === null) continue;
      element.setAttribute('data-i18n', key);
      if (translateText) element.textContent = deps.translate(key);
    }
  }

  function forgetEditor(): void {
    editingNoteId = null;
    editorLease = null;
  }

  function resetEditor(parts: EditorElements): void {
    forgetEditor();
    parts.dialog.setAttribute('data-mode', 'add');
    applyKeys(parts, ADD_KEYS, true);
    parts.field.maxLength = NOTE_FIELD_MAX_LENGTH;
    if (parts.form !== null) parts.form.reset();
    else parts.field.value = '';
    guard?.markClean();
  }

  async function openNoteEditor(noteId?: string): Promise<void> {
    const parts = editorElements();
    if (parts === null || guard === null) return;
    const lease = deps.captureAccountLease();
    if (!lease.isCurrent()) return;
    const note = noteId === undefined ? undefined : deps.notes().getNoteById(noteId, lease.userId);
    if (noteId !== undefined && note === undefined) return;
    editingNoteId = noteId ?? null;
    editorLease = lease;
    const text = note !== undefined && note.contentType === 'text' ? note.content : '';
    parts.field.maxLength = Math.max(NOTE_FIELD_MAX_LENGTH, text.length);
    parts.field.value = text;
    const keys = noteId === undefined ? ADD_KEYS : EDIT_KEYS;
    applyKeys(parts, keys, true);
    parts.dialog.setAttribute('data-mode', noteId === undefined ? 'add' : 'edit');
    guard.markClean();
    if (!parts.dialog.open) parts.dialog.showModal();
    parts.field.focus();
  }

  function closeEditor(parts: EditorElements): void {
    if (parts.dialog.open) parts.dialog.close();
  }

  function saveEditor(parts: EditorElements): void {
    const text = parts.field.value.trim();
    if (text === '') return;
    const lease = editorLease;
    if (lease === null || !lease.isCurrent()) {
      closeEditor(parts);
      return;
    }
    if (editingNoteId !== null) {
      const visible = deps.notes().getNoteById(editingNoteId, lease.userId) !== undefined;
      if (visible && lease.isCurrent()) deps.notes().updateNote(editingNoteId, text, lease.userId ?? undefined);
    } else if (lease.isCurrent()) {
      deps.notes().addNote(text, 'text', lease.userId === null ? {} : { syncOwnerUserId: lease.userId });
    }
    closeEditor(parts);
  }

  function requestDismiss(): void {
    guard?.requestDismiss().catch((error: unknown) => {
      const message = toErrorMessage(error);
      deps.logger.error(`[NOTES] Cannot confirm editor dismissal: ${message}`);
      void deps.showError(deps.translate('errors.actionFailed'), message).catch(() => undefined);
    });
  }

  function setUpEditor(): (() => void) | null {
    const parts = editorElements();
    if (parts === null) return null;
    guard = createEditorDismissalGuard({
      readDraft: () => parts.field.value,
      isOpen: () => parts.dialog.open,
      close: () => closeEditor(parts),
      confirmDiscard: () => deps.confirm(deps.translate('dialogs.discardChangesMessage'), deps.translate('dialogs.discardChangesTitle')),
    });
    const onSubmit = (event: Event) => {
      event.preventDefault();
      saveEditor(parts);
    };
    const onClose = () => resetEditor(parts);
    const onCancel = (event: Event) => {
      event.preventDefault();
      requestDismiss();
    };
    const onCloseButton = (event: Event) => {
      event.preventDefault();
      requestDismiss();
    };
    const onAccountChange = () => {
      guard?.markClean();
      if (parts.dialog.open) closeEditor(parts);
      else forgetEditor();
    };
    parts.form?.addEventListener('submit', onSubmit);
    parts.dialog.addEventListener('close', onClose);
    parts.dialog.addEventListener('cancel', onCancel);
    parts.closeButton?.addEventListener('click', onCloseButton);
    doc.defaultView?.addEventListener(AUTH_STATE_CHANGED_EVENT, onAccountChange);
    const releaseFocus = trapDialogFocus(parts.dialog);
    return () => {
      releaseFocus();
      guard?.markClean();
      closeEditor(parts);
      parts.form?.removeEventListener('submit', onSubmit);
      parts.dialog.removeEventListener('close', onClose);
      parts.dialog.removeEventListener('cancel', onCancel);
      parts.closeButton?.removeEventListener('click', onCloseButton);
      doc.defaultView?.removeEventListener(AUTH_STATE_CHANGED_EVENT, onAccountChange);
      // The close event comes later, after these listeners are gone: reset here.
      resetEditor(parts);
      guard = null;
    };
  }

  /** Copy and paste; stops quietly when the account changed or the note went away. */
  async function copyAndPaste(noteId: string): Promise<void> {
    const lease = deps.captureAccountLease();
    if (!lease.isCurrent() || deps.notes().getNoteById(noteId, lease.userId) === undefined) return;
    await deps.writeAndHide(noteId);
  }

  async function runAction(action: string, noteId: string, lease: SharedClientAccountLease): Promise<void> {
    const note = deps.notes().getNoteById(noteId, lease.userId)!;
    switch (action) {
      case Actions.WRITE_TO_CLIPBOARD:
        await copyAndPaste(noteId);
        return;
      case Actions.COPY_TO_CLIPBOARD_ONLY:
        await deps.writeOnly(noteId);
        deps.actionsDialog.closeCurrentDialog();
        return;
      case Actions.EDIT_NOTE:
        deps.actionsDialog.closeCurrentDialog();
        await openNoteEditor(noteId);
        return;
      case Actions.DELETE_NOTE: {
        const confirmed = await deps.confirm(deps.translate('dialogs.deleteNoteMessage'), deps.translate('dialogs.deleteNoteTitle'));
        if (!confirmed) return;
        if (lease.isCurrent() && deps.notes().getNoteById(noteId, lease.userId) !== undefined) {
          deps.notes().deleteNote(noteId, { syncUserId: lease.userId });
        }
        deps.actionsDialog.closeCurrentDialog();
        return;
      }
      case Actions.SAVE_IMAGE_AS_FILE:
        // The full-size image lives in memory only; after a restart the thumbnail is what there is.
        if (note.contentType === 'image') await deps.saveImageAsFile(note.metadata?.originalImageData ?? note.content);
        deps.actionsDialog.closeCurrentDialog();
        return;
      case Actions.TOGGLE_ENTRY_DIALOG: {
        const row = doc.getElementById(`note-${noteId}`);
        if (row === null) return;
        const entries = deps.buildDialogActions(noteId, note.contentType, deps.stayVisibleAfterCopy());
        deps.actionsDialog.showDialog(noteId, entries, deps.translate('dialogs.entryActions'), row);
        return;
      }
    }
  }

  async function handleAction(action: string, element: HTMLElement): Promise<boolean> {
    if (!NOTE_ACTIONS.has(action)) return false;
    const noteId = element.closest<HTMLElement>('[data-note-id]')?.dataset.noteId;
    if (!noteId) return true;
    const lease = deps.captureAccountLease();
    if (!lease.isCurrent() || deps.notes().getNoteById(noteId, lease.userId) === undefined) {
      deps.actionsDialog.closeCurrentDialog();
      return true;
    }
    try {
      await runAction(action, noteId, lease);
    } catch (error) {
      const message = toErrorMessage(error);
      deps.logger.error(`[NOTES] Action ${action} failed: ${message}`);
      await deps.showError(deps.translate('errors.copyingError'), message).catch(() => undefined);
    }
    return true;
  }

  async function onEnter(element: HTMLElement): Promise<void> {
    const noteId = element.dataset.noteId;
    if (!noteId) return;
    try {
      await copyAndPaste(noteId);
    } catch (error) {
      deps.logger.error(`[NOTES] Enter copy and paste failed: ${toErrorMessage(error)}`);
      deps.reportError(error);
    }
  }

  return {
    initialize(): void {
      if (initialized) return;
      initialized = true;
      deps.registerEnter('note-entry', onEnter);
      editorCleanup = setUpEditor();
    },
    cleanup(): void {
      editorCleanup?.();
      editorCleanup = null;
      forgetEditor();
      initialized = false;
    },
    handleAction,
    openNoteEditor,
  };
}

export type NoteActionHandler = ReturnType<typeof createNoteActionHandler>;

export const noteActionHandler: NoteActionHandler = createNoteActionHandler({
  doc: document,
  captureAccountLease,
  notes: getScratchpadStore,
  writeAndHide: writeNoteToClipboardAndHide,
  writeOnly: writeNoteToClipboardOnly,
  actionsDialog,
  buildDialogActions: buildNoteDialogActions,
  stayVisibleAfterCopy: () => getSettingsStore().getStayVisibleAfterCopy(),
  confirm: (message, title) => confirmDialog(message, title),
  saveImageAsFile: (dataUrl) => saveImageAsFile(dataUrl),
  showError: (title, message) => ErrorDialogService.showError(title, message),
  registerEnter: (className, action) => keyboardHandler.register(className, action),
  reportError: captureUnhandledError,
  translate: (key) => t(key),
  logger,
});

export const openNoteEditor = (noteId?: string): Promise<void> => noteActionHandler.openNoteEditor(noteId);

/** Joins the event routing; answers the function that leaves it again. */
export function startNoteActions(): () => void {
  noteActionHandler.initialize();
  const unregisterHandler = registerNoteActionHandler(noteActionHandler);
  const unregisterEditor = registerNoteEditorOpener(() => openNoteEditor());
  return () => {
    unregisterEditor();
    unregisterHandler();
    noteActionHandler.cleanup();
  };
}
