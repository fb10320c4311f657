// Checks of a token pair carried by a development sign-in link. The messages
// stay inside the result; the user sees the translated key.
import { err, ok, type Result } from '../lib/result';

export type AuthTokenErrorType = 'MISSING_ACCESS_TOKEN' | 'MISSING_REFRESH_TOKEN' | 'MISSING_BOTH_TOKENS' | 'MALFORMED_PAYLOAD';

export interface AuthTokenError {
  readonly type: AuthTokenErrorType;
  readonly message: string;
}

export interface AuthTokenPair {
  readonly accessToken: string;
  readonly refreshToken: string;
}

const MESSAGES: Record<AuthTokenErrorType, string> = {
  MISSING_BOTH_TOKENS: 'Authentication failed: both access token and refresh token are missing',
  MISSING_ACCESS_TOKEN: 'Authentication failed: access token is missing',
  MISSING_REFRESH_TOKEN: 'Authentication failed: refresh token is missing',
  MALFORMED_PAYLOAD: 'Authentication failed: invalid URL format',
};

const MESSAGE_KEYS: Record<AuthTokenErrorType, string> = {
  MISSING_BOTH_TOKENS: 'errors.authMissingTokens',
  MISSING_ACCESS_TOKEN: 'errors.authMissingTokens',
  MISSING_REFRESH_TOKEN: 'errors.authMissingTokens',
  MALFORMED_PAYLOAD: 'errors.authInvalidLink',
};

const failure = (type: AuthTokenErrorType): Result<never, AuthTokenError> => err({ type, message: MESSAGES[type] });
const present = (token: string | null | undefined): token is string => typeof token === 'string' && token.trim() !== '';

export function validateTokenPair(accessToken: string | null | undefined, refreshToken: string | null | undefined): Result<AuthTokenPair, AuthTokenError> {
  const hasAccess = present(accessToken);
  const hasRefresh = present(refreshToken);
  if (!hasAccess && !hasRefresh) return failure('MISSING_BOTH_TOKENS');
  if (!hasAccess) return failure('MISSING_ACCESS_TOKEN');
  if (!hasRefresh) return failure('MISSING_REFRESH_TOKEN');
  return ok({ accessToken, refreshToken });
}

export function extractAndValidateTokensFromUrl(url: string): Result<AuthTokenPair, AuthTokenError> {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return failure('MALFORMED_PAYLOAD');
  }
  return validateTokenPair(parsed.searchParams.get('token'), parsed.searchParams.get('refreshToken'));
}

export function getAuthErrorMessageKey(type: string): string {
  return (MESSAGE_KEYS as Record<string, string>)[type] ?? 'errors.authUnexpectedError';
}
