// The fixed terms of a Smart Paste run: the limits, the codes a failed
// request carries instead of a text, and the two payload texts the completion
// service uses, which the client maps back to its own translated texts.

export const COMPLETION_TIMEOUT_MS = 30_000;
export const MIN_CLIPBOARD_TEXT_LENGTH = 2;
export const MIN_PROMPT_LENGTH = 3;
export const MAX_PROMPT_LENGTH = 20_000;
export const COMPLETION_API_PATH = '/api/completion/';

export const SMART_PASTE_ERROR_CODES = Object.freeze({
  CANCELLED: 'SMART_PASTE_CANCELLED',
  TIMEOUT: 'SMART_PASTE_TIMEOUT',
  GENERIC_FAILURE: 'SMART_PASTE_GENERIC_FAILURE',
  EMPTY_PAYLOAD: 'SMART_PASTE_EMPTY_PAYLOAD',
  INSUFFICIENT_PAYLOAD: 'SMART_PASTE_INSUFFICIENT_PAYLOAD',
} as const);

export const COMPLETION_PAYLOAD_ERROR_MESSAGES = Object.freeze({
  MISSING: 'Missing clipboard payload',
  INSUFFICIENT: 'The clipboard payload is insufficient to generate a response.',
} as const);

export const AUTHENTICATION_REQUIRED_ERROR = 'Authentication required. Please sign in to use Smart Paste.';
export const RATE_LIMIT_DEFAULT_ERROR = 'Daily Smart Paste limit reached';

type PayloadCode = typeof SMART_PASTE_ERROR_CODES.EMPTY_PAYLOAD | typeof SMART_PASTE_ERROR_CODES.INSUFFICIENT_PAYLOAD;

export function getClipboardPayloadErrorCode(text: string | null | undefined): PayloadCode | null {
  const trimmed = (text ?? '').trim();
  if (trimmed === '') return SMART_PASTE_ERROR_CODES.EMPTY_PAYLOAD;
  if (trimmed.length < MIN_CLIPBOARD_TEXT_LENGTH) return SMART_PASTE_ERROR_CODES.INSUFFICIENT_PAYLOAD;
  return null;
}

/** Whole-text, case-sensitive: any other wording is the service's own failure. */
export function mapCompletionPayloadErrorMessage(message: unknown): PayloadCode | null {
  if (message === COMPLETION_PAYLOAD_ERROR_MESSAGES.MISSING) return SMART_PASTE_ERROR_CODES.EMPTY_PAYLOAD;
  if (message === COMPLETION_PAYLOAD_ERROR_MESSAGES.INSUFFICIENT) return SMART_PASTE_ERROR_CODES.INSUFFICIENT_PAYLOAD;
  return null;
}

export interface CompletionImagePayload {
  readonly base64: string;
  readonly mimeType: 'image/jpeg';
}

export interface CompletionResponse {
  readonly success: boolean;
  readonly data?: string;
  readonly error?: string;
  readonly rateLimited?: boolean;
  readonly resetsAt?: string;
}

export type ApiResponse = CompletionResponse;

export const cancelledResponse = (): CompletionResponse => ({ success: false, error: SMART_PASTE_ERROR_CODES.CANCELLED });
export const failedResponse = (error: string): CompletionResponse => ({ success: false, error });
