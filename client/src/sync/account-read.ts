// Reads whose missing rows are taken as deletions, and deletions whose
// zero-row answer is taken as done, must run with the account's own session.
// The row policies answer an anonymous or foreign caller with no rows at all,
// and that answer would read as "every row was deleted" or "already gone".
import type { SnipDockSupabaseClient } from '../lib/supabase';

export const ACCOUNT_SESSION_REQUIRED = "Sync read needs the signed-in account's session";

/**
 * The Authorization header of the account's current session, to pin on a
 * read with `setHeader('Authorization', …)`. The client would otherwise fall
 * back to the anonymous key when the session is gone by the time it sends.
 */
export async function accountReadAuthorization(client: Pick<SnipDockSupabaseClient, 'auth'>, userId: string): Promise<string> {
  const { data, error } = await client.auth.getSession();
  if (error) throw error;
  const session = data.session;
  if (session === null || session.user.id !== userId || typeof session.access_token !== 'string' || session.access_token === '') {
    throw new Error(ACCOUNT_SESSION_REQUIRED);
  }
  return `Bearer ${session.access_token}`;
}
