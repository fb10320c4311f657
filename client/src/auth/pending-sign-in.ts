// A link that carries tokens or a sign-in code switches the account, so it
// is acted on only while a sign-in started in this app is waiting for it:
// otherwise any web page or local process could sign the user into an
// account of its choosing by opening a link.
//
// The proof is the code verifier the backend client stores when this app
// starts a sign-in (PKCE) and removes once a code has been exchanged with it.
// It lives in the store file, so a sign-in finished in the browser after a
// slow second step, or after a restart of the app, still completes; the
// backend bounds how long its half of the sign-in stays valid.
import { AUTH_STORAGE_KEY } from '../lib/supabase';
import { createHostStorage } from '../lib/host-facade';

/** The verifier of the sign-in started last, where the code exchange reads it. */
export const SIGN_IN_VERIFIER_KEY = `${AUTH_STORAGE_KEY}-code-verifier`;

export interface PendingSignIn {
  /** A sign-in started here has not been completed yet. */
  isPending(): Promise<boolean>;
  /** The sign-in completed or was abandoned: no further link is awaited. */
  end(): Promise<void>;
}

export interface VerifierStorage {
  getItem(key: string): string | null | Promise<string | null>;
  removeItem(key: string): void | Promise<void>;
}

export function createPendingSignIn(storage: VerifierStorage): PendingSignIn {
  return {
    async isPending() {
      try {
        const verifier = await storage.getItem(SIGN_IN_VERIFIER_KEY);
        return typeof verifier === 'string' && verifier !== '';
      } catch {
        // Unreadable counts as nothing started: the link is refused, not acted on blindly.
        return false;
      }
    },
    async end() {
      await storage.removeItem(SIGN_IN_VERIFIER_KEY);
    },
  };
}

export const pendingSignIn = createPendingSignIn(createHostStorage());
