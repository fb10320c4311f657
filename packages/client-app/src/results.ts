import type { HostFailureCode, HostResult } from './protocol';

export function hostSuccess<T>(value: T): HostResult<T> {
  return { ok: true, value };
}

export function hostFailure<T = never>(code: HostFailureCode, message: string, retryable = false): HostResult<T> {
  return { ok: false, error: { code, message, retryable } };
}

/** The text of whatever was thrown: an error's message, anything else as text. */
export function thrownMessage(thrown: unknown): string {
  if (thrown instanceof Error) return thrown.message;
  try {
    return String(thrown);
  } catch {
    return 'unprintable value';
  }
}
