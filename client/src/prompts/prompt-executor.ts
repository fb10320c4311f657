// Runs a prompt on the clipboard and delivers the answer. At most one saved
// prompt runs at a time; a typed run from the quick prompt box keeps its own
// handle. Every wait is a point where the account or the run may have
// changed, so each is followed by a check, and the answer is committed only
// inside the auth execution boundary, for the account the run was for.
import { authService } from '../auth/auth-service';
import { runAuthExecutionBoundary } from '../auth/auth-execution-boundary';
import { copyTextAndPaste, takePasteTarget, writeTextDirect, type PasteTargetPin } from '../clipboard/clipboard-operations';
import { getCurrentLanguage, t } from '../i18n';
import { ErrorDialogService } from '../lib/error-dialog-service';
import { toErrorMessage } from '../lib/error-utils';
import logger, { type Logger } from '../logger';
import { scratchpadEphemeralStore } from '../scratchpad/ephemeral-store';
import type { SharedClientAccountLease } from '../shared-account-lease';
import { AUTHENTICATION_REQUIRED_ERROR, COMPLETION_TIMEOUT_MS, RATE_LIMIT_DEFAULT_ERROR, SMART_PASTE_ERROR_CODES, type ApiResponse } from './completion-config';
import {
  IMAGE_CONTEXT_FAILURE_PREFIX,
  PAYLOAD_STEP_FAILURE_PREFIX,
  promptApiService,
  type ApiExecutionOptions,
  type PromptValidation,
} from './prompt-api-service';
import { getPromptsStore } from './store';
import type { PromptEntry } from './types';

export interface PromptExecutionResult {
  readonly success: boolean;
  readonly data?: string;
  readonly error?: string;
  readonly copiedAndPasted: boolean;
  readonly cancelled?: boolean;
  readonly clipboardSuccess?: boolean;
}

export const CANCELLED_RESULT: PromptExecutionResult = Object.freeze({
  success: false,
  cancelled: true,
  copiedAndPasted: false,
  clipboardSuccess: false,
});

export interface PromptOperationOptions {
  /** False: copy only. Absent: copy, and paste when the settings ask for it. */
  readonly copyAndPaste?: boolean;
}

export interface AdHocPromptOptions {
  readonly signal: AbortSignal;
  readonly timeout?: number;
  readonly expectedUserId?: string | null;
  readonly promptResultId?: string;
  readonly isExecutionCurrent?: () => boolean;
  readonly accountLease?: SharedClientAccountLease;
}

export interface PromptExecutorDeps {
  captureAccountLease(): SharedClientAccountLease;
  getCachedUserId(): string | null;
  getPromptById(id: string, userId?: string | null): PromptEntry | undefined;
  setExecuting(id: string, isExecuting: boolean, handle?: AbortController): void;
  clearExecutingState(id: string): void;
  validatePrompt(prompt: string): PromptValidation;
  executeApi(prompt: string, options: ApiExecutionOptions): Promise<ApiResponse>;
  getSessionUserId(): Promise<string | null>;
  runBoundary<T>(operation: () => Promise<T>, lease?: SharedClientAccountLease): Promise<T>;
  /** Asked when a run starts; never rejects. */
  takePasteTarget(): Promise<PasteTargetPin>;
  copyTextAndPaste(text: string, target: PasteTargetPin): Promise<boolean>;
  writeTextDirect(text: string): Promise<void>;
  setLastPromptResultId(id: string, text: string): void;
  showError(title: string, message: string): Promise<void>;
  readonly logger: Pick<Logger, 'debug' | 'info' | 'warn' | 'error'>;
}

/**
 * The text a failure is shown with. The client's own failure texts become
 * their translations; the ones that carry an internal detail lose it (it is in
 * the log). Any other text is the user's already: the service's own words, or
 * a text the image step translated.
 */
export function getUserFacingPromptError(error: string | undefined): string {
  if (error === undefined || error === '') return t('errors.unknownApiError');
  switch (error) {
    case SMART_PASTE_ERROR_CODES.TIMEOUT:
      return t('errors.smartPasteTimeout');
    case SMART_PASTE_ERROR_CODES.EMPTY_PAYLOAD:
      return t('errors.promptClipboardEmpty');
    case SMART_PASTE_ERROR_CODES.INSUFFICIENT_PAYLOAD:
      return t('errors.promptClipboardInsufficient');
    case SMART_PASTE_ERROR_CODES.GENERIC_FAILURE:
      return t('errors.smartPasteGenericFailure');
    case AUTHENTICATION_REQUIRED_ERROR:
      return t('errors.smartPasteSignInRequired');
    case RATE_LIMIT_DEFAULT_ERROR:
      return t('errors.smartPasteDailyLimit');
    default:
      if (error.startsWith(IMAGE_CONTEXT_FAILURE_PREFIX)) return t('errors.smartPasteImageInvalid');
      if (error.startsWith(PAYLOAD_STEP_FAILURE_PREFIX)) return t('errors.smartPasteGenericFailure');
      return error;
  }
}

/** The reset time as a local time of day, or nothing when the service gave none we can read. */
export function formatRateLimitMessage(error: string, resetsAt: string | undefined, language: string = getCurrentLanguage()): string {
  if (resetsAt === undefined) return error;
  const at = new Date(resetsAt);
  if (Number.isNaN(at.getTime())) return error;
  const time = at.toLocaleTimeString(language, { hour: '2-digit', minute: '2-digit' });
  return `${error}\n${t('errors.smartPasteRateLimitResets', { time })}`;
}

interface CoreRun {
  readonly prompt: string;
  readonly signal: AbortSignal;
  readonly timeout: number;
  readonly expectedUserId?: string | null;
  readonly copyAndPaste?: boolean;
  readonly promptResultId?: string;
  readonly isExecutionCurrent: () => boolean;
  readonly lease?: SharedClientAccountLease;
}

export function createPromptExecutor(deps: PromptExecutorDeps) {
  const log = deps.logger;
  let currentExecutingPromptId: string | null = null;
  let currentAbortController: AbortController | null = null;

  const showDialog = (title: string, message: string): void => {
    deps.showError(title, message).catch((error: unknown) => log.error(`[PROMPT_EXECUTOR] Failed to show error dialog: ${toErrorMessage(error)}`));
  };
  const showRunError = (message: string) => showDialog(t('errors.promptExecutionFailed'), message);
  const stale = (): PromptExecutionResult => {
    log.info('[PROMPT_EXECUTOR] Discarding prompt result after the execution account changed');
    return CANCELLED_RESULT;
  };
  const failure = (error: string, extra: Partial<PromptExecutionResult> = {}): PromptExecutionResult => ({
    success: false,
    error,
    copiedAndPasted: false,
    clipboardSuccess: false,
    ...extra,
  });

  async function writeToClipboard(
    text: string,
    copyAndPaste: boolean | undefined,
    pasteTarget: Promise<PasteTargetPin>,
  ): Promise<{ ok: true; pasted: boolean } | { ok: false; error: string }> {
    try {
      if (copyAndPaste === false) {
        await deps.writeTextDirect(text);
        return { ok: true, pasted: false };
      }
      return { ok: true, pasted: await deps.copyTextAndPaste(text, await pasteTarget) };
    } catch (error) {
      log.error(`[PROMPT_EXECUTOR] Failed to copy result: ${toErrorMessage(error)}`);
      const message = t('errors.copyResultFailedMessage');
      showDialog(t('errors.clipboardError'), message);
      return { ok: false, error: message };
    }
  }

  async function executeCore(run: CoreRun): Promise<PromptExecutionResult> {
    const check = deps.validatePrompt(run.prompt);
    if (!check.isValid) {
      const message = check.error ?? t('promptValidation.invalidInput');
      showRunError(message);
      return failure(message);
    }
    // Named as the run starts, asked beside the request rather than before it.
    const pasteTarget = run.copyAndPaste === false ? Promise.resolve(undefined) : deps.takePasteTarget();
    try {
      if (!run.isExecutionCurrent()) return stale();
      const response = await deps.executeApi(run.prompt, {
        signal: run.signal,
        timeout: run.timeout,
        expectedUserId: run.expectedUserId,
        isExecutionCurrent: run.isExecutionCurrent,
      });
      if (run.signal.aborted) return CANCELLED_RESULT;
      if (!run.isExecutionCurrent()) return stale();
      if (!response.success) {
        const text = getUserFacingPromptError(response.error);
        if (run.signal.aborted || text === SMART_PASTE_ERROR_CODES.CANCELLED) return CANCELLED_RESULT;
        if (response.rateLimited === true) showDialog(t('errors.smartPasteRateLimitTitle'), formatRateLimitMessage(text, response.resetsAt));
        else showRunError(text);
        return failure(text);
      }
      const result = response.data ?? '';
      if (!run.isExecutionCurrent()) return stale();

      type Delivery = { delivered: false } | { delivered: true; ok: true; pasted: boolean } | { delivered: true; ok: false; error: string };
      const delivery = await deps.runBoundary<Delivery>(async () => {
        if (run.signal.aborted || !run.isExecutionCurrent()) return { delivered: false };
        if (run.expectedUserId !== undefined) {
          const sessionUser = await deps.getSessionUserId();
          if (sessionUser !== run.expectedUserId || run.signal.aborted || !run.isExecutionCurrent()) return { delivered: false };
        }
        const written = await writeToClipboard(result, run.copyAndPaste, pasteTarget);
        if (written.ok && run.promptResultId !== undefined) deps.setLastPromptResultId(run.promptResultId, result);
        return { delivered: true, ...written };
      }, run.lease);
      if (!delivery.delivered) return run.signal.aborted ? CANCELLED_RESULT : stale();
      if (!delivery.ok) return failure(delivery.error);
      return { success: true, data: result, copiedAndPasted: delivery.pasted, clipboardSuccess: true };
    } catch (error) {
      const detail = toErrorMessage(error);
      if (run.signal.aborted || detail === SMART_PASTE_ERROR_CODES.CANCELLED) return CANCELLED_RESULT;
      log.error(`[PROMPT_EXECUTOR] Run failed: ${detail}`);
      const message = t('errors.smartPasteGenericFailure');
      showRunError(message);
      return failure(message);
    }
  }

  function cancelExecution(promptId: string): void {
    log.debug(`[PROMPT_EXECUTOR] Cancelling execution: ${promptId}`);
    if (currentExecutingPromptId === promptId) {
      currentAbortController?.abort();
      currentExecutingPromptId = null;
      currentAbortController = null;
    }
    deps.getPromptById(promptId, deps.getCachedUserId())?.abortController?.abort();
    deps.clearExecutingState(promptId);
  }

  async function executePrompt(promptId: string, options: PromptOperationOptions = {}): Promise<PromptExecutionResult> {
    log.debug(`[PROMPT_EXECUTOR] Executing prompt: ${promptId}`);
    if (currentExecutingPromptId !== null) {
      log.debug(`[PROMPT_EXECUTOR] Cancelling previous execution: ${currentExecutingPromptId}`);
      cancelExecution(currentExecutingPromptId);
    }
    const lease = deps.captureAccountLease();
    const prompt = deps.getPromptById(promptId, lease.userId);
    if (prompt === undefined) {
      const error = `Prompt not found: ${promptId}`;
      log.error(`[PROMPT_EXECUTOR] ${error}`);
      return failure(error);
    }
    const handle = new AbortController();
    currentExecutingPromptId = promptId;
    currentAbortController = handle;
    deps.setExecuting(promptId, true, handle);
    try {
      return await executeCore({
        prompt: prompt.content,
        signal: handle.signal,
        timeout: COMPLETION_TIMEOUT_MS,
        expectedUserId: lease.userId,
        copyAndPaste: options.copyAndPaste,
        promptResultId: `prompt-${promptId}`,
        isExecutionCurrent: () => lease.isCurrent(),
        lease,
      });
    } finally {
      if (currentExecutingPromptId === promptId && currentAbortController === handle) {
        currentExecutingPromptId = null;
        currentAbortController = null;
      }
      // A newer run of the same prompt keeps its own state.
      if (deps.getPromptById(promptId)?.abortController === handle) deps.clearExecutingState(promptId);
    }
  }

  function executeAdHocPrompt(prompt: string, options: AdHocPromptOptions): Promise<PromptExecutionResult> {
    return executeCore({
      prompt,
      signal: options.signal,
      timeout: options.timeout ?? COMPLETION_TIMEOUT_MS,
      expectedUserId: options.expectedUserId,
      promptResultId: options.promptResultId,
      isExecutionCurrent: options.isExecutionCurrent ?? (() => true),
      lease: options.accountLease,
    });
  }

  return Object.freeze({ executePrompt, executeAdHocPrompt, cancelExecution });
}

export type PromptExecutor = ReturnType<typeof createPromptExecutor>;

const defaultExecutor: PromptExecutor = createPromptExecutor({
  captureAccountLease: () => authService.captureAccountLease(),
  getCachedUserId: () => authService.getCachedAuthState().userId,
  getPromptById: (id, userId) => getPromptsStore().getPromptById(id, userId),
  setExecuting: (id, isExecuting, handle) => getPromptsStore().setExecuting(id, isExecuting, handle),
  clearExecutingState: (id) => getPromptsStore().clearExecutingState(id),
  validatePrompt: (prompt) => promptApiService.validatePrompt(prompt),
  executeApi: (prompt, options) => promptApiService.execute(prompt, options),
  getSessionUserId: async () => (await authService.getSession())?.user?.id ?? null,
  runBoundary: (operation, lease) => runAuthExecutionBoundary(operation, lease === undefined ? {} : { accountLease: lease }),
  takePasteTarget,
  copyTextAndPaste,
  writeTextDirect,
  setLastPromptResultId: (id, text) => scratchpadEphemeralStore.setLastPromptResultId(id, text),
  showError: (title, message) => ErrorDialogService.showError(title, message),
  logger,
});

export const executePrompt = defaultExecutor.executePrompt;
export const executeAdHocPrompt = defaultExecutor.executeAdHocPrompt;
export const cancelExecution = defaultExecutor.cancelExecution;
