// The client's single view of the signed-in account. The backend auth client
// keeps the session (in the store file, under its own key) and refreshes it;
// this service turns its events into publications of the account through the
// auth execution boundary and hands each change to one listener.
import type { AuthChangeEvent, Session, User } from '@supabase/supabase-js';
import type { HostAuthChallenge, HostAuthProof } from '@snipdock/client-app';
import { requestSnipDockRuntimeHostOrThrow } from '../hosts/runtime-host';
import { getSupabaseClient, AUTH_STORAGE_KEY, type SnipDockSupabaseClient } from '../lib/supabase';
import { createHostStorage } from '../lib/host-facade';
import defaultLogger, { type Logger } from '../logger';
import type { SharedClientAccountLease } from '../shared-account-lease';
import { createAccountIdentity, type AccountIdentity } from './account-identity';
import { runAuthExecutionBoundary } from './auth-execution-boundary';
import { isSameUser } from './auth-startup-guards';
import { pageAccountIdentity } from './page-account';
import { pendingSignIn as defaultPendingSignIn, type PendingSignIn } from './pending-sign-in';
import { describeAuthError } from './secret-redaction';
import { checkClientSession, registerClientSession } from './session-guard';

export const OAUTH_CALLBACK_URL = 'snipdock://auth/callback';

export type AuthProvider = 'google' | 'apple';

export interface CachedAuthState {
  readonly isAuthenticated: boolean;
  readonly email: string | null;
  readonly userId: string | null;
  readonly generation: number;
  readonly memberSince: string | null;
}

export interface SignOutResult {
  /** Set only when this device may still hold the session. */
  readonly error: Error | null;
  /** False when the session ended here but the backend could not be told. */
  readonly backendNotified: boolean;
}

export type AuthStateListener = (user: User | null) => void;

export interface AuthServiceDeps {
  getSupabaseClient(): Pick<SnipDockSupabaseClient, 'auth'> | null;
  authorize(challenge: HostAuthChallenge): Promise<HostAuthProof>;
  registerClientSession(session: Session): Promise<void>;
  checkClientSession(): Promise<void>;
  /** Removes the stored session when the auth client could not. */
  removeStoredSession(): Promise<void>;
  logger: Pick<Logger, 'debug' | 'info' | 'warn' | 'error'>;
  pendingSignIn: PendingSignIn;
  identity?: AccountIdentity;
}

export interface AuthService {
  initialize(): Promise<void>;
  cleanup(): Promise<void>;
  openWebSignIn(provider: AuthProvider): Promise<void>;
  signInWithGoogle(): Promise<void>;
  signInWithApple(): Promise<void>;
  signOut(): Promise<SignOutResult>;
  getSession(): Promise<Session | null>;
  checkSession(): Promise<void>;
  getCachedAuthState(): CachedAuthState;
  captureAccountLease(): SharedClientAccountLease;
  onAuthStateChange(callback: AuthStateListener): void;
}

const asError = (value: unknown): Error => (value instanceof Error ? value : new Error(describeAuthError(value)));

export function createAuthService(deps: AuthServiceDeps): AuthService {
  const identity = deps.identity ?? createAccountIdentity();
  const log = deps.logger;
  let authStateChangeCallback: AuthStateListener | null = null;
  let authSubscription: { unsubscribe(): void } | null = null;
  let authShuttingDown = false;
  let resolveAuthInitialization: (() => void) | null = null;
  let currentUserRecord: User | null = null;

  const publish = (user: User | null) => {
    currentUserRecord = user;
    identity.publish(user === null ? null : { id: user.id, email: user.email ?? null, createdAt: user.created_at ?? null });
  };

  const clearAccount = () => {
    currentUserRecord = null;
    identity.clear();
  };

  const finishInitialization = () => {
    const finish = resolveAuthInitialization;
    resolveAuthInitialization = null;
    finish?.();
  };

  function handleEvent(event: AuthChangeEvent, session: Session | null): void {
    if (session && (event === 'INITIAL_SESSION' || event === 'SIGNED_IN' || event === 'TOKEN_REFRESHED')) {
      queueMicrotask(() => {
        if (authShuttingDown) return;
        deps.registerClientSession(session).catch((error: unknown) => log.error('[AUTH] Session registration failed:', describeAuthError(error)));
      });
    }
    const eventUserId = session?.user.id ?? null;
    identity.observe(eventUserId);
    const eventGeneration = identity.generation();
    const stillCurrent = () => identity.current().generation === eventGeneration && observedId() === eventUserId;

    if (authShuttingDown) {
      finishInitialization();
      return;
    }
    log.info(`[AUTH] Auth state changed: ${event}`);

    if (event === 'INITIAL_SESSION') {
      if (session) {
        const wasPublished = identity.publishedAccount()?.id === session.user.id;
        void runAuthExecutionBoundary(() => publishSessionIfCurrent(session, stillCurrent))
          .catch((error: unknown) =>
            log.error(wasPublished ? '[AUTH] Failed to initialize current session:' : '[AUTH] Failed to initialize session:', describeAuthError(error)),
          )
          .finally(finishInitialization);
      } else {
        void runAuthExecutionBoundary(() => {
          if (!authShuttingDown && stillCurrent()) publish(null);
        })
          .catch((error: unknown) => log.error('[AUTH] Failed to clear the initial session:', describeAuthError(error)))
          .finally(finishInitialization);
      }
      return;
    }
    if (event === 'SIGNED_OUT') {
      void runAuthExecutionBoundary(() => {
        if (authShuttingDown || !stillCurrent()) return;
        publish(null);
        authStateChangeCallback?.(null);
      }).catch((error: unknown) => log.error('[AUTH] Failed to handle session:', describeAuthError(error)));
      return;
    }
    if (!session) return;
    if (event === 'TOKEN_REFRESHED' && isSameUser(identity.publishedAccount()?.id, session.user.id)) {
      authStateChangeCallback?.(session.user);
      return;
    }
    void runAuthExecutionBoundary(() => publishSessionIfCurrent(session, stillCurrent)).catch((error: unknown) =>
      log.error('[AUTH] Failed to handle session:', describeAuthError(error)),
    );
  }

  // The observed account, as the lease capture sees it.
  const observedId = () => identity.captureAccountLease().userId;

  function publishSessionIfCurrent(session: Session, stillCurrent: () => boolean): void {
    if (authShuttingDown || !stillCurrent()) return;
    publish(session.user);
    authStateChangeCallback?.(session.user);
  }

  const requireClient = () => {
    const client = deps.getSupabaseClient();
    if (client === null) throw new Error('Supabase not configured');
    return client;
  };

  async function openWebSignIn(provider: AuthProvider): Promise<void> {
    const client = requireClient();
    const { data, error } = await client.auth.signInWithOAuth({
      provider,
      options: { redirectTo: OAUTH_CALLBACK_URL, skipBrowserRedirect: true },
    });
    if (error) throw error;
    if (!data?.url) throw new Error('No OAuth URL returned');
    // The auth client stored the sign-in's code verifier: from here on a
    // callback link is awaited, until the code is exchanged or the sign-in
    // is given up here.
    const flowId = data.flowId ?? null;
    await deps.pendingSignIn.start({ method: 'browser', flowId });
    const endPending = () =>
      deps.pendingSignIn.end().catch((error: unknown) => log.warn('[AUTH] Failed to forget the started sign-in:', describeAuthError(error)));
    let proof: HostAuthProof;
    try {
      proof = await deps.authorize({ provider, authorizationUrl: data.url, callbackUrl: OAUTH_CALLBACK_URL });
    } catch (hostError) {
      await endPending();
      throw hostError;
    }
    if (proof.kind === 'pending') return;
    if (proof.kind === 'callback-url') {
      const callback = new URL(proof.url);
      const code = callback.searchParams.get('code');
      if (code) {
        // The exchange uses the verifier and removes it, whatever its outcome.
        const exchanged = await client.auth.exchangeCodeForSession(code, flowId === null ? undefined : { flowId });
        await endPending();
        if (exchanged.error) throw exchanged.error;
        return;
      }
      // The host finished the sign-in itself: no link is awaited any more.
      await endPending();
      const fragment = new URLSearchParams(callback.hash.replace(/^#/, ''));
      const accessToken = fragment.get('access_token');
      const refreshToken = fragment.get('refresh_token');
      if (!accessToken || !refreshToken) throw new Error('No auth code or tokens in OAuth callback URL');
      const set = await client.auth.setSession({ access_token: accessToken, refresh_token: refreshToken });
      if (set.error) throw set.error;
      return;
    }
    await endPending();
    const signedIn = await client.auth.signInWithIdToken({ provider, token: proof.token });
    if (signedIn.error) throw signedIn.error;
  }

  async function storedSessionRemains(client: Pick<SnipDockSupabaseClient, 'auth'>): Promise<boolean> {
    try {
      const { data } = await client.auth.getSession();
      return data.session !== null;
    } catch {
      return true;
    }
  }

  return {
    async initialize() {
      authShuttingDown = false;
      const client = deps.getSupabaseClient();
      if (client === null) return;
      authSubscription?.unsubscribe();
      authSubscription = null;
      const initialized = new Promise<void>((resolve) => {
        let done = false;
        resolveAuthInitialization = () => {
          if (done) return;
          done = true;
          resolve();
        };
      });
      const { data } = client.auth.onAuthStateChange((event, session) => handleEvent(event, session));
      authSubscription = data.subscription;
      await initialized;
    },

    async cleanup() {
      authShuttingDown = true;
      const subscription = authSubscription;
      authSubscription = null;
      authStateChangeCallback = null;
      await runAuthExecutionBoundary(() => clearAccount());
      finishInitialization();
      try {
        subscription?.unsubscribe();
      } catch (error) {
        log.warn(`[AUTH] Failed to unsubscribe auth listener during shutdown: ${describeAuthError(error)}`);
      }
    },

    openWebSignIn,
    signInWithGoogle: () => openWebSignIn('google'),
    signInWithApple: () => openWebSignIn('apple'),

    async signOut() {
      const client = requireClient();
      const { error } = await client.auth.signOut({ scope: 'local' });
      let backendNotified = true;
      if (error) {
        // The backend may not have been told, but this device signs out all
        // the same: a sign-out that leaves the session on disk is none.
        backendNotified = false;
        log.warn('[AUTH] Backend sign-out failed; signing out on this device only:', describeAuthError(error));
        if (await storedSessionRemains(client)) {
          try {
            await deps.removeStoredSession();
          } catch (removeError) {
            return { error: asError(removeError), backendNotified };
          }
        }
        // No SIGNED_OUT may come from the auth client now: end the account here.
        await runAuthExecutionBoundary(() => {
          if (identity.publishedAccount() === null && observedId() === null) return;
          clearAccount();
          authStateChangeCallback?.(null);
        });
        return { error: null, backendNotified };
      }
      if (observedId() === null) {
        const generation = identity.generation();
        await runAuthExecutionBoundary(() => {
          if (observedId() === null && identity.generation() === generation) clearAccount();
        });
      }
      return { error: null, backendNotified };
    },

    async getSession() {
      const client = deps.getSupabaseClient();
      if (client === null) return null;
      const { data, error } = await client.auth.getSession();
      if (error) throw error;
      return data.session;
    },

    checkSession: () => deps.checkClientSession(),

    getCachedAuthState() {
      const user = currentUserRecord;
      const published = identity.publishedAccount();
      return {
        isAuthenticated: published !== null,
        email: published === null ? null : (user?.email ?? null),
        userId: published?.id ?? null,
        generation: identity.generation(),
        memberSince: published === null ? null : (user?.created_at ?? null),
      };
    },

    captureAccountLease: () => identity.captureAccountLease(),

    onAuthStateChange(callback) {
      authStateChangeCallback = callback;
    },
  };
}

export const authService: AuthService = createAuthService({
  identity: pageAccountIdentity,
  getSupabaseClient,
  authorize: (challenge) => requestSnipDockRuntimeHostOrThrow({ type: 'auth.authorize', challenge }),
  registerClientSession,
  checkClientSession,
  removeStoredSession: () => createHostStorage().removeItem(AUTH_STORAGE_KEY),
  logger: defaultLogger,
  pendingSignIn: defaultPendingSignIn,
});
