// The add and edit form of a prompt (data-mode says which).
import { Button, Input, Label, Textarea } from '@snipdock/ui';
import { CloseButton } from './close-button';

export function PromptDialog() {
  return (
    <dialog
      id="prompt-modal"
      className="modal"
      aria-labelledby="prompt-modal-title"
      aria-describedby="prompt-modal-description"
      data-mode="add"
    >
      <div className="modal-content">
        <div className="modal-header">
          <h2 id="prompt-modal-title" data-i18n="promptForm.addTitle">
            Add prompt
          </h2>
          <p id="prompt-modal-description" className="modal-description" data-i18n="promptForm.addDescription">
            Create a reusable prompt to transform clipboard content.
          </p>
          <CloseButton id="prompt-modal-close-btn" labelKey="dialogs.closePrompt" label="Close prompt dialog" />
        </div>
        <form id="promptForm" className="modal-form" autoComplete="off">
          <Input unstyled type="hidden" id="prompt-id" name="prompt-id" defaultValue="" />
          <Label unstyled htmlFor="prompt-description" data-i18n="promptForm.description">
            Description
          </Label>
          <Input
            unstyled
            type="text"
            id="prompt-description"
            name="description"
            data-i18n-placeholder="promptForm.descriptionPlaceholder"
            placeholder="Brief description of this prompt"
            required
            minLength={3}
            maxLength={100}
          />
          <Label unstyled htmlFor="prompt-content" data-i18n="promptForm.content">
            Prompt content
          </Label>
          <Textarea
            unstyled
            id="prompt-content"
            name="content"
            data-i18n-placeholder="promptForm.contentPlaceholder"
            placeholder="Enter your prompt here..."
            rows={4}
            required
            minLength={3}
            maxLength={2000}
          />
          <Button unstyled type="submit" id="prompt-save-btn" className="btn btn-primary" data-i18n="promptForm.addButton">
            Add prompt
          </Button>
        </form>
      </div>
    </dialog>
  );
}
