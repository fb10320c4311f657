// The add and edit form of a note (data-mode says which).
import { Button, Input, Label, Textarea } from '@snipdock/ui';
import { CloseButton } from './close-button';

export function NoteDialog() {
  return (
    <dialog
      id="note-modal"
      className="modal"
      aria-labelledby="note-modal-title"
      aria-describedby="note-modal-description"
      data-mode="add"
    >
      <div className="modal-content">
        <div className="modal-header">
          <h2 id="note-modal-title" data-i18n="noteForm.addTitle">
            Add note
          </h2>
          <p id="note-modal-description" className="modal-description" data-i18n="noteForm.addDescription">
            Keep a thought, task, or useful piece of context close by.
          </p>
          <CloseButton id="note-modal-close-btn" labelKey="noteForm.close" label="Close note dialog" />
        </div>
        <form id="note-form" className="modal-form" autoComplete="off">
          <Input unstyled type="hidden" id="note-id" name="note-id" defaultValue="" />
          <Label unstyled htmlFor="note-content" data-i18n="noteForm.content">
            Note
          </Label>
          <Textarea
            unstyled
            id="note-content"
            name="content"
            data-i18n-placeholder="noteForm.contentPlaceholder"
            placeholder="Write a note..."
            rows={6}
            required
            maxLength={10000}
          />
          <Button unstyled type="submit" id="note-submit-btn" className="btn btn-primary" data-i18n="noteForm.addButton">
            Add note
          </Button>
        </form>
      </div>
    </dialog>
  );
}
