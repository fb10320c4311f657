// What a click, Enter or right click on a prompt row does: run it, open its
// actions dialog, edit or delete it. Runs are bound to the account they
// started for; a result that comes back for an account no longer signed in
// has no further effect here.
import { openAccountDialog } from '../auth/account-dialog';
import { authService } from '../auth/auth-service';
import { actionsDialog, type DialogAction } from '../entries/dialog';
import { t } from '../i18n';
import { createEntryMoveActions } from '../lib/entry-move-actions';
import { ErrorDialogService } from '../lib/error-dialog-service';
import { toErrorMessage } from '../lib/error-utils';
import { registerPromptActionHandler, type PromptActionHandler } from '../lib/registration-seams';
import { keyboardHandler } from '../lib/keyboard-handler';
import { SelectionScopes } from '../lib/list-selection';
import logger from '../logger';
import { getSettingsStore } from '../settings/settings-store';
import { executePrompt } from './prompt-executor';
import { promptModalController } from './prompt-modal-controller';
import { getPromptById } from './prompt-repository';
import { isBuiltInPrompt } from './store';
import type { PromptEntry } from './types';

const PROMPT_ACTIONS = new Set(['execute-prompt', 'add-prompt', 'edit-prompt', 'delete-prompt', 'toggle-entry-dialog']);
const ENTRY_ACTIONS_MODAL_ID = 'entry-actions-modal';

function promptIdOf(element: HTMLElement): string | null {
  const carrier = element.closest<HTMLElement>('[data-prompt-id]');
  const id = carrier?.getAttribute('data-prompt-id');
  return id === undefined || id === null || id === '' ? null : id;
}

const isPromptElement = (element: HTMLElement) => element.closest('.prompt-entry') !== null || element.closest('[data-prompt-id]') !== null;

function item(action: string, labelKey: string, titleKey: string, ariaLabelKey: string): DialogAction {
  return { action, label: t(labelKey), title: t(titleKey), ariaLabel: t(ariaLabelKey), labelKey, titleKey, ariaLabelKey };
}

/** The actions dialog's entries for a prompt, in the order they are offered. */
export function buildPromptDialogItems(prompt: PromptEntry, hideOnSelect: boolean, moveItems: readonly DialogAction[]): DialogAction[] {
  const builtIn = isBuiltInPrompt(prompt);
  const items: DialogAction[] = [];
  if (hideOnSelect) items.push(item('execute-prompt', 'actions.generateCopyOnly', 'actions.generateCopyOnlyTitle', 'actions.generateCopyOnlyTitle'));
  if (!builtIn) items.push(item('edit-prompt', 'actions.edit', 'actions.editTitle', 'actions.editTitle'));
  items.push(...moveItems);
  if (!builtIn) items.push(item('delete-prompt', 'actions.delete', 'promptForm.deleteTitle', 'promptForm.deleteAria'));
  return items;
}

class PromptActionHandlerImpl implements PromptActionHandler {
  private initialized = false;

  initialize(): void {
    if (this.initialized) return;
    this.initialized = true;
    promptModalController.initialize();
    keyboardHandler.register('prompt-entry', (element) => {
      if (promptIdOf(element) !== null) void this.handleExecutePrompt(element, false);
    });
    logger.info('PromptActionHandler: Initialized');
  }

  openAddPrompt(): void {
    promptModalController.openAddPrompt();
  }

  async handleAction(action: string, element: HTMLElement): Promise<boolean> {
    if (!PROMPT_ACTIONS.has(action)) return false;
    if (action === 'toggle-entry-dialog') {
      if (!isPromptElement(element)) return false;
      await this.run(action, () => this.handleTogglePromptDialog(element));
      return true;
    }
    if (action === 'add-prompt') {
      await this.run(action, () => this.openAddPrompt());
      return true;
    }
    if (!isPromptElement(element)) return false;
    const copyOnly = element.closest(`#${ENTRY_ACTIONS_MODAL_ID}`) !== null;
    await this.run(action, () => {
      if (action === 'execute-prompt') return this.handleExecutePrompt(element, copyOnly);
      if (action === 'edit-prompt') return this.handleEditPrompt(element);
      return this.handleDeletePrompt(element);
    });
    return true;
  }

  private async run(action: string, step: () => unknown): Promise<void> {
    try {
      await step();
    } catch (error) {
      const message = toErrorMessage(error, '');
      logger.error(`PromptActionHandler: Error executing action ${action}: ${message}`);
      try {
        await ErrorDialogService.showError(t('errors.actionFailed'), message || t('errors.genericError'));
      } catch (failure) {
        console.error('PromptActionHandler: Failed to show error dialog:', failure);
      }
    }
  }

  private async handleExecutePrompt(element: HTMLElement, copyOnly: boolean): Promise<void> {
    if (!authService.getCachedAuthState().isAuthenticated) {
      openAccountDialog();
      return;
    }
    const promptId = promptIdOf(element);
    if (promptId === null) {
      logger.warn('PromptActionHandler: No prompt ID found for action');
      return;
    }
    if (getPromptById(promptId) === undefined) return;
    logger.debug(`PromptActionHandler: Executing prompt: ${promptId}`);
    const lease = authService.captureAccountLease();
    try {
      const result = await executePrompt(promptId, copyOnly ? { copyAndPaste: false } : {});
      if (!lease.isCurrent()) return;
      if (result.success) {
        logger.debug(`PromptActionHandler: Prompt executed successfully: ${promptId}`);
        if (result.copiedAndPasted) logger.info('Prompt result copied and pasted successfully');
        actionsDialog.closeCurrentDialog();
      } else if (result.cancelled === true) {
        logger.debug(`PromptActionHandler: Prompt execution was cancelled: ${promptId}`);
      } else {
        logger.warn(`PromptActionHandler: Prompt execution failed: ${result.error ?? ''}`);
      }
    } catch (error) {
      if (lease.isCurrent()) logger.error(`PromptActionHandler: Prompt execution error: ${toErrorMessage(error)}`);
    }
  }

  private handleEditPrompt(element: HTMLElement): void {
    const promptId = promptIdOf(element);
    if (promptId === null) return;
    const prompt = getPromptById(promptId);
    if (prompt !== undefined && !isBuiltInPrompt(prompt)) promptModalController.openEditPrompt(promptId);
  }

  private async handleDeletePrompt(element: HTMLElement): Promise<void> {
    const promptId = promptIdOf(element);
    if (promptId === null) {
      logger.error('PromptActionHandler: Cannot delete prompt - no prompt ID found');
      return;
    }
    const prompt = getPromptById(promptId);
    if (prompt !== undefined && !isBuiltInPrompt(prompt)) await promptModalController.deletePrompt(promptId);
  }

  private handleTogglePromptDialog(element: HTMLElement): void {
    const promptId = promptIdOf(element);
    if (promptId === null) return;
    const prompt = getPromptById(promptId);
    if (prompt === undefined || prompt.isExecuting === true) return;
    const row = Array.from(document.querySelectorAll<HTMLElement>('[data-prompt-id]')).find((candidate) => candidate.getAttribute('data-prompt-id') === promptId);
    if (row === undefined) return;
    const hideOnSelect = !getSettingsStore().getStayVisibleAfterCopy();
    const items = buildPromptDialogItems(prompt, hideOnSelect, createEntryMoveActions(SelectionScopes.PROMPTS, promptId));
    if (items.length === 0) return;
    actionsDialog.showDialog(promptId, items, t('dialogs.promptActions'), row);
  }
}

export const promptActionHandler: PromptActionHandler & { openAddPrompt(): void } = new PromptActionHandlerImpl();

/** Joins the event routing; called once at start-up, before the routing starts. */
export function registerPromptActions(): () => void {
  return registerPromptActionHandler(promptActionHandler);
}
