// The client of the website's completion service. One instance per request.
// Every outcome is a response, never a throw. Log lines name sizes and
// statuses only: prompt, clipboard and answer texts never reach a log line,
// because any printed line may become a crash-report breadcrumb.
import type { Session } from '@supabase/supabase-js';
import type { Language } from '../../i18n';
import type { Logger } from '../../logger';
import {
  AUTHENTICATION_REQUIRED_ERROR,
  COMPLETION_API_PATH,
  COMPLETION_TIMEOUT_MS,
  RATE_LIMIT_DEFAULT_ERROR,
  SMART_PASTE_ERROR_CODES,
  cancelledResponse,
  failedResponse,
  mapCompletionPayloadErrorMessage,
  type CompletionImagePayload,
  type CompletionResponse,
} from '../../prompts/completion-config';

export interface CompletionRequest {
  readonly prompt: string;
  readonly clipboardText?: string;
  readonly imageData?: CompletionImagePayload;
  readonly language?: Language;
  /** Absent: no account check. */
  readonly expectedUserId?: string | null;
  readonly signal?: AbortSignal;
  readonly timeout?: number;
  readonly isExecutionCurrent?: () => boolean;
}

export interface SnipDockAIProviderDeps {
  /** The endpoint, fixed when the client is made. */
  readonly endpoint: string;
  getSession(): Promise<Session | null>;
  handleRevokedSessionResponse(response: Response, token: string): Promise<boolean>;
  readonly fetch?: typeof fetch;
  readonly logger: Pick<Logger, 'debug' | 'info' | 'warn' | 'error'>;
}

export function completionEndpoint(baseUrl: string, developmentBuild: boolean): string {
  return developmentBuild ? COMPLETION_API_PATH : `${baseUrl.replace(/\/+$/, '')}${COMPLETION_API_PATH}`;
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const nonEmptyText = (value: unknown): value is string => typeof value === 'string' && value !== '';

class AbortedWhileReading extends Error {}

export class SnipDockAIProvider {
  constructor(private readonly deps: SnipDockAIProviderDeps) {}

  async complete(request: CompletionRequest): Promise<CompletionResponse> {
    const log = this.deps.logger;
    const isCurrent = request.isExecutionCurrent ?? (() => true);
    const callerAborted = () => request.signal?.aborted === true || !isCurrent();
    log.debug(`[SNIPDOCK_AI] Executing prompt: ${request.prompt.length} chars`);
    if (callerAborted()) return cancelledResponse();

    let timer: ReturnType<typeof setTimeout> | undefined;
    let timedOut = false;
    const requestAbort = new AbortController();
    const onCallerAbort = () => requestAbort.abort();
    try {
      const session = await this.deps.getSession();
      if (callerAborted()) return cancelledResponse();
      if (request.expectedUserId !== undefined && (session === null || session.user?.id !== request.expectedUserId)) {
        return cancelledResponse();
      }
      const token = session?.access_token;
      if (!nonEmptyText(token)) {
        log.warn('[SNIPDOCK_AI] No authenticated session - user must be logged in');
        return failedResponse(AUTHENTICATION_REQUIRED_ERROR);
      }
      if (callerAborted()) return cancelledResponse();

      const body: Record<string, unknown> = { prompt: request.prompt };
      if (request.clipboardText !== undefined) body.clipboardText = request.clipboardText;
      if (request.imageData !== undefined) body.imageData = { base64: request.imageData.base64, mimeType: request.imageData.mimeType };
      if (request.language !== undefined) body.language = request.language;
      log.debug(`[SNIPDOCK_AI] Fetching: ${this.deps.endpoint}`);
      log.debug(`[SNIPDOCK_AI] Prompt length: ${request.prompt.length} chars`);

      request.signal?.addEventListener('abort', onCallerAbort, { once: true });
      timer = setTimeout(() => {
        timedOut = true;
        requestAbort.abort();
      }, request.timeout ?? COMPLETION_TIMEOUT_MS);
      const doFetch = this.deps.fetch ?? fetch;
      const response = await doFetch(this.deps.endpoint, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify(body),
        signal: requestAbort.signal,
      });
      if (callerAborted()) return cancelledResponse();
      const readJson = async (): Promise<unknown> => {
        try {
          return await response.json();
        } catch (error) {
          if (requestAbort.signal.aborted) throw new AbortedWhileReading('aborted while reading', { cause: error });
          return undefined;
        }
      };

      if (response.status < 200 || response.status > 299) {
        return await this.failure(response, token, readJson, requestAbort.signal);
      }
      let parsed: unknown;
      try {
        parsed = await response.json();
      } catch (error) {
        throw new AbortedWhileReading('unreadable body', { cause: error });
      }
      if (callerAborted()) return cancelledResponse();
      if (isRecord(parsed) && nonEmptyText(parsed.error)) {
        const code = mapCompletionPayloadErrorMessage(parsed.error);
        if (code !== null) {
          log.warn(`[SNIPDOCK_AI] Clipboard payload rejected: ${parsed.error}`);
          return failedResponse(code);
        }
        log.warn('[SNIPDOCK_AI] API error from the completion service');
        return failedResponse(SMART_PASTE_ERROR_CODES.GENERIC_FAILURE);
      }
      const data = isRecord(parsed) ? parsed.data : undefined;
      if (typeof data !== 'string' || data.trim() === '') {
        log.warn('[SNIPDOCK_AI] Empty response body from API');
        return failedResponse(SMART_PASTE_ERROR_CODES.GENERIC_FAILURE);
      }
      log.debug(`[SNIPDOCK_AI] Success response: ${data.length} chars`);
      return { success: true, data };
    } catch (error) {
      if (callerAborted()) {
        log.debug('[SNIPDOCK_AI] Request cancelled by caller');
        return cancelledResponse();
      }
      if (timedOut) {
        log.warn('[SNIPDOCK_AI] Completion request timed out');
        return failedResponse(SMART_PASTE_ERROR_CODES.TIMEOUT);
      }
      log.error(`[SNIPDOCK_AI] Request failed: ${error instanceof Error ? error.message : String(error)}`);
      return failedResponse(SMART_PASTE_ERROR_CODES.GENERIC_FAILURE);
    } finally {
      if (timer !== undefined) clearTimeout(timer);
      request.signal?.removeEventListener('abort', onCallerAbort);
    }
  }

  private async failure(
    response: Response,
    token: string,
    readJson: () => Promise<unknown>,
    requestSignal: AbortSignal,
  ): Promise<CompletionResponse> {
    const log = this.deps.logger;
    const status = response.status;
    if (status === 401) {
      await this.deps.handleRevokedSessionResponse(response, token);
      if (requestSignal.aborted) throw new AbortedWhileReading('aborted during the revoked-session check');
      log.warn('[SNIPDOCK_AI] Unauthorized - invalid or missing auth token');
      return failedResponse(AUTHENTICATION_REQUIRED_ERROR);
    }
    if (status === 429) {
      const body = await readJson();
      const error = isRecord(body) && nonEmptyText(body.error) ? body.error : RATE_LIMIT_DEFAULT_ERROR;
      const usage = isRecord(body) && isRecord(body.usage) ? body.usage : undefined;
      log.warn('[SNIPDOCK_AI] Rate limited - daily usage limit exceeded');
      return { success: false, rateLimited: true, error, ...(typeof usage?.resetsAt === 'string' ? { resetsAt: usage.resetsAt } : {}) };
    }
    if (status === 504) {
      log.warn('[SNIPDOCK_AI] Completion API timed out at the gateway');
      return failedResponse(SMART_PASTE_ERROR_CODES.TIMEOUT);
    }
    const body = await readJson();
    const error = isRecord(body) && nonEmptyText(body.error) ? body.error : `HTTP ${status}`;
    const code = status === 400 ? mapCompletionPayloadErrorMessage(error) : null;
    if (code !== null) {
      log.warn(`[SNIPDOCK_AI] Clipboard payload rejected: ${error}`);
      return failedResponse(code);
    }
    log.error(`[SNIPDOCK_AI] Completion API failed with status ${status}: ${error || response.statusText}`);
    return failedResponse(SMART_PASTE_ERROR_CODES.GENERIC_FAILURE);
  }
}
