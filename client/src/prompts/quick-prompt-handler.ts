// The quick prompt box: one typed instruction run once on the clipboard,
// never saved. It runs one typed prompt at a time and none while a saved
// prompt of the account runs. Its clipboard preview is drawn by the dock
// preview binding of start-up, like the other dock's.
import { AUTH_STATE_CHANGED_EVENT } from '../app-subscriptions';
import { openAccountDialog } from '../auth/account-dialog';
import { authService } from '../auth/auth-service';
import logger from '../logger';
import { scratchpadEphemeralStore } from '../scratchpad/ephemeral-store';
import { COMPLETION_TIMEOUT_MS } from './completion-config';
import { executeAdHocPrompt } from './prompt-executor';
import { getPromptsStore } from './store';

export const QUICK_PROMPT_RESULT_ID = 'quick-prompt';

export interface QuickPromptElements {
  readonly container: HTMLElement;
  readonly preview: HTMLElement;
  readonly previewContent: HTMLElement;
  readonly form: HTMLFormElement;
  readonly input: HTMLTextAreaElement;
  readonly submit: HTMLButtonElement;
}

export function hasPromptExecutionInProgressForUser(userId: string | null): boolean {
  return getPromptsStore()
    .getPrompts(userId)
    .some((prompt) => prompt.isExecuting === true);
}

function findElements(): QuickPromptElements | null {
  const container = document.getElementById('quick-prompt-container');
  const preview = document.getElementById('quick-prompt-preview');
  const previewContent = document.getElementById('quick-prompt-preview-content');
  const form = document.getElementById('quick-prompt-form');
  const input = document.getElementById('quick-prompt-input');
  const submit = document.getElementById('quick-prompt-submit');
  if (!container || !preview || !previewContent || !(form instanceof HTMLFormElement) || !(input instanceof HTMLTextAreaElement) || !(submit instanceof HTMLButtonElement)) {
    return null;
  }
  return { container, preview, previewContent, form, input, submit };
}

class QuickPromptHandler {
  private elements: QuickPromptElements | null = null;
  private isQuickPromptExecuting = false;
  private isSavedPromptExecuting = false;
  private abortController: AbortController | null = null;
  private readonly removers: Array<() => void> = [];

  initialize(): void {
    this.cleanup();
    const elements = findElements();
    if (elements === null) {
      logger.warn('[QUICK_PROMPT] Could not find quick prompt elements');
      return;
    }
    this.elements = elements;
    const onInput = () => this.handleInput();
    const onSubmit = (event: SubmitEvent) => void this.handleSubmit(event);
    const onKeydown = (event: KeyboardEvent) => this.handleKeydown(event);
    const onAuthChanged = () => this.syncSavedPromptExecution();
    elements.input.addEventListener('input', onInput);
    elements.form.addEventListener('submit', onSubmit);
    elements.input.addEventListener('keydown', onKeydown);
    window.addEventListener(AUTH_STATE_CHANGED_EVENT, onAuthChanged);
    this.removers.push(
      () => elements.input.removeEventListener('input', onInput),
      () => elements.form.removeEventListener('submit', onSubmit),
      () => elements.input.removeEventListener('keydown', onKeydown),
      () => window.removeEventListener(AUTH_STATE_CHANGED_EVENT, onAuthChanged),
    );
    this.isSavedPromptExecuting = hasPromptExecutionInProgressForUser(authService.getCachedAuthState().userId);
    // Not the growth step: the box starts one row high, and the shell carries no inline style until the user types.
    this.syncInteractiveState();
    this.updateIndicatorVisibility();
    this.removers.push(
      scratchpadEphemeralStore.subscribe((state, previous) => {
        if (state.lastPromptResultId !== previous.lastPromptResultId) this.updateIndicatorVisibility();
      }),
      getPromptsStore().subscribe(() => this.syncSavedPromptExecution()),
    );
    logger.debug('[QUICK_PROMPT] Handler initialized');
  }

  cleanup(): void {
    for (const remove of this.removers.splice(0)) remove();
    this.cancel();
    this.isQuickPromptExecuting = false;
    this.isSavedPromptExecuting = false;
    this.elements = null;
  }

  private isLoading(): boolean {
    return this.isQuickPromptExecuting || this.isSavedPromptExecuting;
  }

  private syncInteractiveState(): void {
    const elements = this.elements;
    if (elements === null) return;
    const loading = this.isLoading();
    elements.submit.classList.toggle('loading', loading);
    elements.submit.disabled = loading || elements.input.value.trim() === '';
    this.updateIndicatorVisibility();
  }

  private updateIndicatorVisibility(): void {
    const elements = this.elements;
    if (elements === null) return;
    const onClipboard = scratchpadEphemeralStore.getLastPromptResultId() === QUICK_PROMPT_RESULT_ID && !this.isLoading();
    elements.container.classList.toggle('is-on-clipboard', onClipboard);
  }

  private handleInput(): void {
    this.syncInteractiveState();
    const input = this.elements?.input;
    if (input === undefined) return;
    input.style.height = 'auto';
    // The field's height counts its borders and scrollHeight does not: set
    // from scrollHeight alone it comes out a border short and scrolls.
    const borders = input.offsetHeight - input.clientHeight;
    input.style.height = `${input.scrollHeight + borders}px`;
    input.style.overflowY = input.scrollHeight > input.clientHeight ? 'auto' : 'hidden';
  }

  private syncSavedPromptExecution(): void {
    const running = hasPromptExecutionInProgressForUser(authService.getCachedAuthState().userId);
    if (running === this.isSavedPromptExecuting) return;
    this.isSavedPromptExecuting = running;
    this.syncInteractiveState();
  }

  private handleKeydown(event: KeyboardEvent): void {
    if (event.key !== 'Enter' || !(event.ctrlKey || event.metaKey)) return;
    event.preventDefault();
    const elements = this.elements;
    if (elements !== null && !elements.submit.disabled) elements.form.requestSubmit(elements.submit);
  }

  private async handleSubmit(event: SubmitEvent): Promise<void> {
    event.preventDefault();
    const elements = this.elements;
    if (elements === null) return;
    const text = elements.input.value.trim();
    if (text === '') return;
    if (!authService.getCachedAuthState().isAuthenticated) {
      openAccountDialog();
      return;
    }
    logger.debug(`[QUICK_PROMPT] Executing prompt: ${text.length} chars`);
    this.isQuickPromptExecuting = true;
    this.syncInteractiveState();
    const handle = new AbortController();
    this.abortController = handle;
    const lease = authService.captureAccountLease();
    try {
      const result = await executeAdHocPrompt(text, {
        signal: handle.signal,
        timeout: COMPLETION_TIMEOUT_MS,
        promptResultId: QUICK_PROMPT_RESULT_ID,
        expectedUserId: lease.userId,
        isExecutionCurrent: () => lease.isCurrent(),
        accountLease: lease,
      });
      if (result.success) logger.info('[QUICK_PROMPT] Prompt executed successfully, result copied to clipboard');
    } finally {
      if (this.abortController === handle) {
        this.isQuickPromptExecuting = false;
        this.abortController = null;
        this.syncInteractiveState();
      }
    }
  }

  private cancel(): void {
    const handle = this.abortController;
    if (handle === null) return;
    logger.debug('[QUICK_PROMPT] Cancelling prompt execution');
    handle.abort();
    this.abortController = null;
    this.isQuickPromptExecuting = false;
    this.syncInteractiveState();
  }
}

export const quickPromptHandler = new QuickPromptHandler();
