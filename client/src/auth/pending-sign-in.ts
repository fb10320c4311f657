// A link that carries tokens or a sign-in code switches the account, so it
// is acted on only while a sign-in started in this app is waiting for it:
// otherwise any web page or local process could sign the user into an
// account of its choosing by opening a link.

export const PENDING_SIGN_IN_WINDOW_MS = 5 * 60 * 1000;

export interface PendingSignIn {
  /** A sign-in was started here: links are accepted for the next five minutes. */
  begin(): void;
  isPending(): boolean;
  /** The sign-in completed or was abandoned. */
  end(): void;
}

export function createPendingSignIn(now: () => number = Date.now, windowMs = PENDING_SIGN_IN_WINDOW_MS): PendingSignIn {
  let startedAt: number | null = null;
  return {
    begin() {
      startedAt = now();
    },
    isPending() {
      if (startedAt === null) return false;
      const age = now() - startedAt;
      // A clock set back counts as expired rather than as a window that never ends.
      if (age < 0 || age >= windowMs) {
        startedAt = null;
        return false;
      }
      return true;
    },
    end() {
      startedAt = null;
    },
  };
}

export const pendingSignIn = createPendingSignIn();
