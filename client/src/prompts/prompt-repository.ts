// The dialog's way into the prompt store: every edit is bound to the account
// it began for and checks that account again right before it writes, so an
// edit begun for one account never lands in another's prompts.
import { authService } from '../auth/auth-service';
import { t } from '../i18n';
import logger from '../logger';
import type { SharedClientAccountLease } from '../shared-account-lease';
import { validatePrompt } from './prompt-api-service';
import { cancelExecution } from './prompt-executor';
import { getPromptsStore } from './store';
import type { PromptEntry } from './types';

export const ACCOUNT_CHANGED_ERROR = 'SnipDock account changed while editing this prompt. Try again.';

function captureCurrentAccountLease(): SharedClientAccountLease {
  const lease = authService.captureAccountLease();
  if (!lease.isCurrent()) throw new Error(ACCOUNT_CHANGED_ERROR);
  return lease;
}

function ensureStillCurrent(lease: SharedClientAccountLease): void {
  if (!lease.isCurrent()) throw new Error(ACCOUNT_CHANGED_ERROR);
}

function checkFields(description: string, content: string): void {
  if (description.trim() === '') throw new Error(t('errors.promptDescriptionEmpty'));
  if (content.trim() === '') throw new Error(t('errors.promptContentEmpty'));
  const check = validatePrompt(content);
  if (!check.isValid) throw new Error(t('errors.invalidPromptContent', { error: check.error ?? t('promptValidation.invalidInput') }));
}

const ownerMetadata = (lease: SharedClientAccountLease) => (lease.userId === null ? undefined : { syncOwnerUserId: lease.userId });
const notFound = (promptId: string) => new Error(t('errors.promptNotFound', { promptId }));

export function createPrompt(description: string, content: string): PromptEntry {
  logger.debug(`[PROMPT_REPO] Creating new prompt: ${description.length} chars`);
  checkFields(description, content);
  const lease = captureCurrentAccountLease();
  ensureStillCurrent(lease);
  const prompt = getPromptsStore().addPrompt(description, content, undefined, ownerMetadata(lease));
  logger.debug(`[PROMPT_REPO] Created prompt: ${prompt.id}`);
  return prompt;
}

export function updatePrompt(promptId: string, description: string, content: string): void {
  logger.debug(`[PROMPT_REPO] Updating prompt: ${promptId}`);
  const lease = captureCurrentAccountLease();
  const store = getPromptsStore();
  const prompt = store.getPromptById(promptId, lease.userId);
  if (prompt === undefined) throw notFound(promptId);
  if (prompt.isExecuting === true) throw new Error(t('errors.promptExecutingUpdate'));
  checkFields(description, content);
  ensureStillCurrent(lease);
  if (!store.updatePrompt(promptId, description, content, ownerMetadata(lease))) throw notFound(promptId);
  logger.debug(`[PROMPT_REPO] Updated prompt: ${promptId}`);
}

export function deletePrompt(promptId: string): void {
  logger.debug(`[PROMPT_REPO] Deleting prompt: ${promptId}`);
  const lease = captureCurrentAccountLease();
  const store = getPromptsStore();
  const prompt = store.getPromptById(promptId, lease.userId);
  if (prompt === undefined) throw notFound(promptId);
  if (prompt.isExecuting === true) cancelExecution(promptId);
  ensureStillCurrent(lease);
  store.deletePrompt(promptId, { syncUserId: lease.userId });
  logger.debug(`[PROMPT_REPO] Deleted prompt: ${promptId}`);
}

export function getPromptById(promptId: string): PromptEntry | undefined {
  const lease = authService.captureAccountLease();
  if (!lease.isCurrent()) return undefined;
  return getPromptsStore().getPromptById(promptId, lease.userId);
}
