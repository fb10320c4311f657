// The entries of a note's actions dialog. What is offered follows the note's
// kind: a text can be edited, an image can be saved as a file.
import { Actions } from '../constants';
import type { DialogAction } from '../entries/dialog';
import { t } from '../i18n';
import { createEntryMoveActions } from '../lib/entry-move-actions';
import { SelectionScopes } from '../lib/list-selection';
import type { ClipboardContentType } from './types';

export interface NoteDialogActionDependencies {
  readonly translate: (key: string) => string;
  readonly moveActions: (noteId: string) => readonly DialogAction[];
}

function entry(translate: (key: string) => string, action: string, labelKey: string, titleKey: string, ariaLabelKey: string): DialogAction {
  return { action, label: translate(labelKey), title: translate(titleKey), ariaLabel: translate(ariaLabelKey), labelKey, titleKey, ariaLabelKey };
}

export function makeBuildNoteDialogActions(deps: NoteDialogActionDependencies) {
  return function buildNoteDialogActions(noteId: string, contentType: ClipboardContentType, stayVisibleAfterCopy: boolean): DialogAction[] {
    const tr = deps.translate;
    const actions: DialogAction[] = [];
    // With the window staying up, the row's own click already only copies.
    if (!stayVisibleAfterCopy) {
      actions.push(entry(tr, Actions.COPY_TO_CLIPBOARD_ONLY, 'actions.copyOnly', 'actions.copyOnlyTitle', 'actions.copyOnlyAria'));
    }
    if (contentType === 'text') actions.push(entry(tr, Actions.EDIT_NOTE, 'actions.edit', 'noteForm.editTitle', 'noteForm.editAria'));
    if (contentType === 'image') {
      actions.push(entry(tr, Actions.SAVE_IMAGE_AS_FILE, 'actions.saveAsFile', 'actions.saveAsFileTitle', 'actions.saveAsFileAria'));
    }
    actions.push(...deps.moveActions(noteId));
    actions.push(entry(tr, Actions.DELETE_NOTE, 'actions.delete', 'noteForm.deleteTitle', 'noteForm.deleteAria'));
    return actions;
  };
}

export const buildNoteDialogActions = makeBuildNoteDialogActions({
  translate: (key) => t(key),
  moveActions: (noteId) => createEntryMoveActions(SelectionScopes.NOTES, noteId),
});
