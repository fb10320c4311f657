// What the website's session routes and every client agree on: the session
// id inside an access token, the registration body, and how a revoked
// session is told apart from any other refusal.

export const SESSION_REVOKED = 'SESSION_REVOKED';

export interface SessionClientMetadata {
  client_type: 'desktop' | 'extension' | 'web';
  os: string | null;
  browser: string | null;
  device_name: string | null;
}

const SESSION_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function decodeBase64Url(segment: string): string {
  const base64 = segment.replace(/-/g, '+').replace(/_/g, '/');
  const padded = base64 + '='.repeat((4 - (base64.length % 4)) % 4);
  const binary = atob(padded);
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
}

/** The `session_id` claim of an access token. Never include the token in the error. */
export function getSessionId(token: string): string {
  const payload = token.split('.')[1];
  if (payload === undefined || payload === '') throw new Error('Missing JWT payload');
  const claims: unknown = JSON.parse(decodeBase64Url(payload));
  const sessionId = claims !== null && typeof claims === 'object' ? (claims as Record<string, unknown>).session_id : undefined;
  if (typeof sessionId !== 'string' || !SESSION_ID.test(sessionId)) throw new Error('Missing or invalid session ID');
  return sessionId;
}

/** Reads a copy, so the caller's response stays unread. */
export async function isSessionRevokedResponse(response: Response): Promise<boolean> {
  if (response.status !== 401) return false;
  let body: unknown;
  try {
    body = await response.clone().json();
  } catch {
    return false;
  }
  return body !== null && typeof body === 'object' && (body as Record<string, unknown>).code === SESSION_REVOKED;
}
