// Sign-in errors can quote what they were given: a token, a code, the link
// that carried them. Everything the auth modules log passes through here
// first, so none of that reaches a log line or a crash-report breadcrumb.

const REDACTIONS: ReadonlyArray<[RegExp, string]> = [
  // Any URL of our own scheme, whole: its query and fragment are the secret.
  [/snipdock:\/\/\S*/gi, 'snipdock://[redacted]'],
  // JWTs: three base64url parts.
  [/\b[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\b/g, '[redacted-jwt]'],
  // Named secrets in queries, fragments, bodies.
  [/\b(code|token|token_hash|access_token|refresh_token|refreshToken|code_verifier|provider_token)(["']?\s*[=:]\s*["']?)[^\s&#"',}]+/gi, '$1$2[redacted]'],
  // Bearer headers quoted in errors.
  [/\bBearer\s+\S+/gi, 'Bearer [redacted]'],
];

export function redactSecrets(text: string): string {
  return REDACTIONS.reduce((out, [pattern, replacement]) => out.replace(pattern, replacement), text);
}

/** An error's name and message without secrets; other values as their redacted text. */
export function describeAuthError(error: unknown): string {
  if (error instanceof Error) return redactSecrets(`${error.name}: ${error.message}`);
  if (error !== null && typeof error === 'object' && 'message' in error) {
    const { name, message } = error as { name?: unknown; message?: unknown };
    return redactSecrets(`${typeof name === 'string' ? name : 'Error'}: ${String(message)}`);
  }
  return redactSecrets(String(error));
}
