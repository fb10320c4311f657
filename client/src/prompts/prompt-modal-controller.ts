// The add/edit prompt dialog and the confirmed deletion of a saved prompt.
// A change of signed-in account closes the dialog without asking: its
// entries belong to the account that opened it.
import { AUTH_STATE_CHANGED_EVENT } from '../app-subscriptions';
import { authService } from '../auth/auth-service';
import { Views } from '../constants';
import { actionsDialog } from '../entries/dialog';
import { t } from '../i18n';
import { scrollAppTo } from '../lib/app-scroll';
import { ErrorDialogService } from '../lib/error-dialog-service';
import { toErrorMessage } from '../lib/error-utils';
import { confirmDialog } from '../lib/host-facade';
import logger from '../logger';
import { setupModal, type ModalSetupResult } from '../ui/modal-helper';
import { uiStateStore } from '../views/store';
import { validatePrompt } from './prompt-api-service';
import * as repository from './prompt-repository';

type Mode = 'add' | 'edit';

const MODE_TEXTS: Record<Mode, { title: string; description: string; save: string }> = {
  add: { title: 'promptForm.addTitle', description: 'promptForm.addDescription', save: 'promptForm.addButton' },
  edit: { title: 'promptForm.editTitle', description: 'promptForm.editDescription', save: 'promptForm.saveButton' },
};

export interface PromptFormData {
  readonly description: string;
  readonly content: string;
}

/** The first failing field check, as the field and its message. */
export function getValidationError(data: PromptFormData): { field: 'description' | 'content'; message: string } | null {
  if (data.description === '') return { field: 'description', message: t('promptValidation.descriptionRequired') };
  if (data.content === '') return { field: 'content', message: t('promptValidation.contentRequired') };
  const check = validatePrompt(data.content);
  if (!check.isValid) return { field: 'content', message: check.error ?? t('promptValidation.invalidInput') };
  return null;
}

function element<T extends HTMLElement>(id: string, type: { new (): T }): T | null {
  const found = document.getElementById(id);
  return found instanceof type ? found : null;
}

function modalElements() {
  const modal = element('prompt-modal', HTMLDialogElement);
  const form = element('promptForm', HTMLFormElement);
  const idInput = element('prompt-id', HTMLInputElement);
  const description = element('prompt-description', HTMLInputElement);
  const content = element('prompt-content', HTMLTextAreaElement);
  const title = document.getElementById('prompt-modal-title');
  const text = document.getElementById('prompt-modal-description');
  const save = element('prompt-save-btn', HTMLButtonElement);
  if (!modal || !form || !idInput || !description || !content || !title || !text || !save) return null;
  return { modal, form, idInput, description, content, title, text, save };
}

function setText(target: HTMLElement, key: string): void {
  target.textContent = t(key);
  target.setAttribute('data-i18n', key);
}

export class PromptModalController {
  private wiring: ModalSetupResult | null = null;
  private editedId: string | null = null;
  private readonly removers: Array<() => void> = [];

  initialize(): void {
    this.cleanup();
    const wiring = setupModal({ modalId: 'prompt-modal', formId: 'promptForm', closeBtnId: 'prompt-modal-close-btn' }, (form) =>
      this.handlePromptFormSubmit(form),
    );
    if (wiring === null) {
      logger.error('PromptModalController: Modal or form not found during setup');
      return;
    }
    this.wiring = wiring;
    const { modal, form } = wiring;
    const onInput = (event: Event) => {
      const target = event.target;
      if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) target.setCustomValidity('');
    };
    const onAuthChanged = () => {
      this.editedId = null;
      form.reset();
      wiring.markClean();
      this.clearValidity(form);
      if (modal.open) modal.close();
    };
    const onClose = () => {
      this.editedId = null;
      form.reset();
      this.clearValidity(form);
      wiring.markClean();
    };
    form.addEventListener('input', onInput);
    window.addEventListener(AUTH_STATE_CHANGED_EVENT, onAuthChanged);
    modal.addEventListener('close', onClose);
    this.removers.push(
      () => form.removeEventListener('input', onInput),
      () => window.removeEventListener(AUTH_STATE_CHANGED_EVENT, onAuthChanged),
      () => modal.removeEventListener('close', onClose),
    );
    logger.debug('PromptModalController: Initialized');
  }

  cleanup(): void {
    for (const remove of this.removers.splice(0)) remove();
    const wiring = this.wiring;
    this.wiring = null;
    wiring?.cleanup();
    this.editedId = null;
    const parts = modalElements();
    if (parts === null) return;
    if (parts.modal.open) parts.modal.close();
    this.clearValidity(parts.form);
    parts.form.reset();
    parts.modal.setAttribute('data-mode', 'add');
  }

  openAddPrompt(): void {
    logger.debug('PromptModalController: Opening add prompt modal');
    const parts = modalElements();
    if (parts === null || this.wiring === null) {
      logger.error('PromptModalController: One or more modal elements not found');
      return;
    }
    parts.form.reset();
    parts.idInput.value = '';
    this.editedId = null;
    parts.modal.setAttribute('data-mode', 'add');
    const quick = document.getElementById('quick-prompt-input');
    if (quick instanceof HTMLTextAreaElement && quick.value.trim() !== '') parts.content.value = quick.value.trim();
    this.applyModeTexts(parts, 'add');
    parts.save.disabled = false;
    this.wiring.markClean();
    parts.modal.showModal();
    parts.description.focus();
  }

  openEditPrompt(promptId: string): void {
    logger.debug(`PromptModalController: Opening edit prompt modal: ${promptId}`);
    const prompt = repository.getPromptById(promptId);
    if (prompt === undefined) {
      logger.error(`PromptModalController: Prompt not found: ${promptId}`);
      return;
    }
    const parts = modalElements();
    if (parts === null || this.wiring === null) return;
    this.editedId = promptId;
    parts.idInput.value = promptId;
    parts.description.value = prompt.description;
    parts.content.value = prompt.content;
    parts.modal.setAttribute('data-mode', 'edit');
    this.applyModeTexts(parts, 'edit');
    this.wiring.markClean();
    parts.modal.showModal();
    actionsDialog.closeCurrentDialog();
    parts.description.focus();
  }

  async deletePrompt(promptId: string): Promise<void> {
    logger.debug(`PromptModalController: Deleting prompt: ${promptId}`);
    const lease = authService.captureAccountLease();
    if (!lease.isCurrent()) return;
    if (repository.getPromptById(promptId) === undefined) {
      logger.error(`PromptModalController: Prompt not found: ${promptId}`);
      await ErrorDialogService.showError(t('errors.actionFailed'), t('errors.promptNotFoundError'));
      actionsDialog.closeCurrentDialog();
      return;
    }
    const confirmed = await confirmDialog(t('dialogs.deletePromptMessage'), t('dialogs.deletePromptTitle'));
    if (!confirmed) return;
    if (!lease.isCurrent() || repository.getPromptById(promptId) === undefined) {
      actionsDialog.closeCurrentDialog();
      return;
    }
    repository.deletePrompt(promptId);
    logger.debug('PromptModalController: Prompt deleted successfully');
    actionsDialog.closeCurrentDialog();
  }

  handlePromptFormSubmit(form: HTMLFormElement): void {
    const parts = modalElements();
    if (parts === null) return;
    const mode: Mode = parts.modal.getAttribute('data-mode') === 'edit' ? 'edit' : 'add';
    this.clearValidity(form);
    if (!form.checkValidity()) {
      form.reportValidity();
      return;
    }
    const data: PromptFormData = { description: parts.description.value.trim(), content: parts.content.value.trim() };
    const invalid = getValidationError(data);
    if (invalid !== null) {
      const field = invalid.field === 'description' ? parts.description : parts.content;
      field.setCustomValidity(invalid.message);
      form.reportValidity();
      return;
    }
    try {
      if (mode === 'edit' && this.editedId !== null) repository.updatePrompt(this.editedId, data.description, data.content);
      else repository.createPrompt(data.description, data.content);
    } catch (error) {
      const message = toErrorMessage(error, '');
      logger.error(`PromptModalController: Error saving prompt: ${message}`);
      ErrorDialogService.showError(t('errors.savePromptError'), message || t('errors.promptContentEmpty')).catch((failure: unknown) =>
        logger.error(`PromptModalController: Failed to show error dialog: ${toErrorMessage(failure)}`),
      );
      return;
    }
    parts.modal.close();
    this.editedId = null;
    form.reset();
    if (uiStateStore.getState().currentView === Views.PROMPTS) scrollAppTo({ top: 0, behavior: 'smooth' });
  }

  private applyModeTexts(parts: NonNullable<ReturnType<typeof modalElements>>, mode: Mode): void {
    setText(parts.title, MODE_TEXTS[mode].title);
    setText(parts.text, MODE_TEXTS[mode].description);
    setText(parts.save, MODE_TEXTS[mode].save);
  }

  private clearValidity(form: HTMLFormElement): void {
    for (const field of form.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>('input, textarea')) field.setCustomValidity('');
  }
}

export const promptModalController = new PromptModalController();
