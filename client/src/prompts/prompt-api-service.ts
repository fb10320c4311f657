// The prompt check and the payload of a run. The run reads the clipboard
// itself when it builds the request, an image at full size: the snapshot the
// page keeps is renewed only once the poller has announced a copy, which can
// be an interval late, and a user who copies and runs a prompt within a
// second means the copy. The snapshot is what a run falls back on when that
// read fails; it keeps an image's thumbnail only, so a run on an image whose
// read failed fails too, rather than send the thumbnail.
import { authService } from '../auth/auth-service';
import { readCurrentClipboardWithFullImage } from '../clipboard/clipboard-events';
import { handleRevokedSessionResponse } from '../auth/session-guard';
import { getBaseUrl, isDevelopmentBuild } from '../config';
import { HostCapabilityRequestError } from '../hosts/runtime-host';
import { t, type Language } from '../i18n';
import { toErrorMessage } from '../lib/error-utils';
import logger, { type Logger } from '../logger';
import { SnipDockAIProvider, completionEndpoint, type CompletionRequest } from '../providers/snipdock/snipdock-provider';
import { scratchpadEphemeralStore } from '../scratchpad/ephemeral-store';
import type { ClipboardSnapshot } from '../scratchpad/types';
import { getSettingsStore } from '../settings/settings-store';
import {
  MAX_PROMPT_LENGTH,
  MIN_PROMPT_LENGTH,
  cancelledResponse,
  failedResponse,
  getClipboardPayloadErrorCode,
  type ApiResponse,
  type CompletionImagePayload,
  type CompletionResponse,
} from './completion-config';
import { prepareImagePayloadForCompletion, resolveImageContext } from './image-payload';

export interface PromptValidation {
  readonly isValid: boolean;
  readonly error?: string;
}

export function validatePrompt(prompt: string): PromptValidation {
  if (prompt.trim() === '') return { isValid: false, error: t('promptValidation.empty') };
  if (prompt.length < MIN_PROMPT_LENGTH) return { isValid: false, error: t('promptValidation.tooShort', { min: MIN_PROMPT_LENGTH }) };
  if (prompt.length > MAX_PROMPT_LENGTH) return { isValid: false, error: t('promptValidation.tooLong', { max: MAX_PROMPT_LENGTH }) };
  return { isValid: true };
}

export interface ApiExecutionOptions {
  readonly signal?: AbortSignal;
  readonly timeout?: number;
  readonly expectedUserId?: string | null;
  readonly isExecutionCurrent?: () => boolean;
}

export interface CompletionClient {
  complete(request: CompletionRequest): Promise<CompletionResponse>;
}

export interface PromptApiServiceDeps {
  /** The clipboard as it is now, an image at full size; rejects when it cannot be read. */
  readClipboardNow(): Promise<ClipboardSnapshot | null>;
  /** The snapshot the page keeps: the fallback when the read fails. */
  getCurrentClipboard(): ClipboardSnapshot | null;
  getLanguage(): Language;
  createProvider(): CompletionClient;
  prepareImage(dataUrl: string): Promise<CompletionImagePayload>;
  readonly logger: Pick<Logger, 'debug' | 'warn' | 'error'>;
}

/** Reads a run makes of a clipboard that answered a retryable failure, before it falls back on the kept snapshot. */
export const RUN_READ_ATTEMPTS = 3;

/** How the failures of the payload step begin; the rest of each is for the log. */
export const IMAGE_CONTEXT_FAILURE_PREFIX = 'Image prompt requires a valid image in clipboard:';
export const PAYLOAD_STEP_FAILURE_PREFIX = 'Prompt execution failed:';

/** A failure whose message is already the text the user is shown. */
class PayloadFailure extends Error {}

const INSTRUCTIONS = /<instructions>[\s\S]*?<\/instructions>/;

export function createPromptApiService(deps: PromptApiServiceDeps) {
  const log = deps.logger;

  // Shapes only: the prompt's own words stay out of every log line, even in development builds.
  function logPromptDebug(prompt: string): void {
    log.debug(`[PROMPT_API] Prompt content length: ${prompt.length} chars`);
    log.debug(`[PROMPT_API] Prompt has instructions element: ${INSTRUCTIONS.test(prompt)}`);
  }

  async function resolveImageData(snapshot: ClipboardSnapshot | null): Promise<CompletionImagePayload> {
    const context = resolveImageContext(snapshot);
    if (!context.ok) {
      log.error(`[PROMPT_API] Failed to resolve image context: ${context.error.message}`);
      // The image is there but could not be had at full size: the user's copy was fine.
      if (context.error.type === 'THUMBNAIL_ONLY') throw new PayloadFailure(t('errors.imagePreparationFailedMessage'));
      throw new PayloadFailure(`${IMAGE_CONTEXT_FAILURE_PREFIX} ${context.error.message}`);
    }
    try {
      const payload = await deps.prepareImage(context.value.dataUrl);
      log.debug(
        `[PROMPT_API] Image data prepared atomically: source=${context.value.source}, mimeType=${payload.mimeType}, base64 length=${payload.base64.length}`,
      );
      return payload;
    } catch (error) {
      const text = toErrorMessage(error, '') || t('errors.imagePreparationFailedMessage');
      log.error(`[PROMPT_API] Failed to prepare image payload: ${text}`);
      throw new PayloadFailure(text);
    }
  }

  async function clipboardOfTheRun(): Promise<ClipboardSnapshot | null> {
    for (let attempt = 1; ; attempt += 1) {
      try {
        return await deps.readClipboardNow();
      } catch (error) {
        // A busy clipboard (the poller reading it again) or an image that
        // changed under the read is a moment's state: the kept snapshot of an
        // image has no full-size image to fall back on.
        if (attempt < RUN_READ_ATTEMPTS && error instanceof HostCapabilityRequestError && error.retryable) continue;
        // The failure's own text only: it never carries clipboard content.
        log.warn(`[PROMPT_API] Clipboard read at the start of the run failed; using the last snapshot: ${toErrorMessage(error)}`);
        return deps.getCurrentClipboard();
      }
    }
  }

  async function execute(prompt: string, options: ApiExecutionOptions = {}): Promise<ApiResponse> {
    const isCurrent = options.isExecutionCurrent ?? (() => true);
    const stopped = () => options.signal?.aborted === true || !isCurrent();
    if (stopped()) return cancelledResponse();
    try {
      const snapshot = await clipboardOfTheRun();
      if (stopped()) return cancelledResponse();
      const type = snapshot?.contentType ?? 'text';
      log.debug(`[PROMPT_API] Executing prompt: ${prompt.length} chars (clipboardType: ${type})`);
      let payload: { clipboardText: string } | { imageData: CompletionImagePayload };
      if (type === 'image') {
        let imageData: CompletionImagePayload;
        try {
          imageData = await resolveImageData(snapshot);
        } catch (error) {
          if (error instanceof PayloadFailure) return failedResponse(error.message);
          throw error;
        }
        if (!isCurrent()) return cancelledResponse();
        payload = { imageData };
      } else {
        const content = snapshot?.content ?? '';
        const code = getClipboardPayloadErrorCode(content);
        if (code !== null) return failedResponse(code);
        payload = { clipboardText: content };
      }
      if (stopped()) return cancelledResponse();
      logPromptDebug(prompt);
      const provider = deps.createProvider();
      const response = await provider.complete({
        prompt,
        ...payload,
        language: deps.getLanguage(),
        signal: options.signal,
        timeout: options.timeout,
        expectedUserId: options.expectedUserId,
        isExecutionCurrent: isCurrent,
      });
      if (stopped()) return cancelledResponse();
      return response;
    } catch (error) {
      if (stopped()) return cancelledResponse();
      const message = toErrorMessage(error);
      log.error(`[PROMPT_API] Execution failed: ${message}`);
      return failedResponse(`${PAYLOAD_STEP_FAILURE_PREFIX} ${message}`);
    }
  }

  return Object.freeze({ execute, validatePrompt });
}

export const promptApiService = createPromptApiService({
  readClipboardNow: () => readCurrentClipboardWithFullImage(),
  getCurrentClipboard: () => scratchpadEphemeralStore.getCurrentClipboard(),
  getLanguage: () => getSettingsStore().getLanguage(),
  createProvider: () =>
    new SnipDockAIProvider({
      endpoint: completionEndpoint(getBaseUrl(), isDevelopmentBuild()),
      getSession: () => authService.getSession(),
      handleRevokedSessionResponse,
      logger,
    }),
  prepareImage: (dataUrl) => prepareImagePayloadForCompletion(dataUrl),
  logger,
});
