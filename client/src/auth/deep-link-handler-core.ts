// Routing of sign-in links. One delivery of a link may arrive several times
// (the native event, the facility's open-URL notification, the start-up
// queue), so each URL text is acted on once: a duplicate joins the delivery in
// flight and earns at most one more attempt, and a handled link is remembered
// for five minutes. Links are logged only in their sanitised form.
import type { Logger } from '../logger';
import type { SnipDockSupabaseClient } from '../lib/supabase';
import type { Result } from '../lib/result';
import type { AuthTokenError, AuthTokenPair } from './auth-token-validator';
import { describeAuthError } from './secret-redaction';

export const DEEP_LINK_DEDUPE_MAX_ENTRIES = 128;
export const DEEP_LINK_DEDUPE_TTL_MS = 300_000;

export interface DeepLinkAttemptResult {
  readonly handledSuccessfully: boolean;
  readonly retryable: boolean;
  readonly terminal: boolean;
}

export interface SanitizedDeepLink {
  readonly scheme: string;
  readonly host: string;
  readonly path: string;
  readonly hasToken: boolean;
  readonly hasRefreshToken: boolean;
}

type FailureType = AuthTokenError['type'] | 'CONFIG_ERROR' | 'SESSION_ERROR' | 'NOT_STARTED_HERE';

export interface DeepLinkHandlerDeps {
  clearAuthenticating(): void;
  extractAndValidateTokensFromUrl(url: string): Result<AuthTokenPair, AuthTokenError>;
  getAuthErrorMessageKey(type: string): string;
  getSupabaseClient(): Pick<SnipDockSupabaseClient, 'auth'> | null;
  isDirectJwtAuthAllowed(): boolean;
  /** A sign-in started in this app is waiting for its link. */
  isSignInPending(): Promise<boolean>;
  /** The awaited sign-in completed: later links are not awaited. */
  endPendingSignIn(): Promise<void>;
  logger: Pick<Logger, 'info' | 'warn' | 'error'>;
  showError(title: string, message: string): Promise<void>;
  translate(key: string): string;
  now?: () => number;
}

export interface DeepLinkHandlerCore {
  handleDeepLink(url: string): Promise<void>;
  cleanup(): void;
}

const STALE: DeepLinkAttemptResult = { handledSuccessfully: false, retryable: false, terminal: false };
const ALREADY_HANDLED: DeepLinkAttemptResult = { handledSuccessfully: true, retryable: false, terminal: true };
const REJECTED: DeepLinkAttemptResult = { handledSuccessfully: false, retryable: false, terminal: true };
const DONE: DeepLinkAttemptResult = { handledSuccessfully: true, retryable: false, terminal: true };
const SESSION_FAILURE: DeepLinkAttemptResult = { handledSuccessfully: false, retryable: true, terminal: true };

export function sanitizeDeepLink(url: string): SanitizedDeepLink {
  try {
    const parsed = new URL(url);
    return {
      scheme: parsed.protocol,
      host: parsed.hostname,
      path: parsed.pathname,
      hasToken: parsed.searchParams.has('token'),
      hasRefreshToken: parsed.searchParams.has('refreshToken'),
    };
  } catch {
    return { scheme: 'invalid', host: 'invalid', path: 'invalid', hasToken: false, hasRefreshToken: false };
  }
}

const ROUTES = ['auth/jwt', 'auth/otp', 'auth/callback'] as const;
type Route = (typeof ROUTES)[number];

interface InFlight {
  completion: Promise<void>;
  retryRequested: boolean;
  retryConsumed: boolean;
  generation: number;
}

export function createDeepLinkHandler(deps: DeepLinkHandlerDeps): DeepLinkHandlerCore {
  const now = deps.now ?? Date.now;
  const log = deps.logger;
  let lifecycleGeneration = 0;
  const handledDeepLinks = new Map<string, number>();
  const inFlightDeepLinks = new Map<string, InFlight>();

  const prune = () => {
    const at = now();
    for (const [url, time] of handledDeepLinks) if (at - time >= DEEP_LINK_DEDUPE_TTL_MS) handledDeepLinks.delete(url);
  };

  const remember = (url: string) => {
    prune();
    handledDeepLinks.delete(url);
    handledDeepLinks.set(url, now());
    while (handledDeepLinks.size > DEEP_LINK_DEDUPE_MAX_ENTRIES) handledDeepLinks.delete(handledDeepLinks.keys().next().value!);
  };

  async function attempt(url: string, generation: number): Promise<DeepLinkAttemptResult> {
    const stale = () => generation !== lifecycleGeneration;

    async function fail(type: FailureType, message?: string): Promise<DeepLinkAttemptResult> {
      if (stale()) return STALE;
      log.error('[DEEP_LINK] Token validation failed:', { errorType: type });
      deps.clearAuthenticating();
      await deps.showError(deps.translate('errors.authFailed'), message || deps.translate(deps.getAuthErrorMessageKey(type)));
      if (stale()) return STALE;
      return type === 'SESSION_ERROR' ? SESSION_FAILURE : REJECTED;
    }

    const sessionFailed = (line: string, error: { name?: string; message?: string }) => {
      log.error(line, { errorName: error.name ?? 'Error' });
      return fail('SESSION_ERROR', error.message || deps.translate('errors.authSessionFailed'));
    };

    const succeeded = async (line: string) => {
      // A code exchange has already used up the verifier; the other routes
      // end the awaited sign-in here, so no later link finds it waiting.
      await deps.endPendingSignIn().catch((error: unknown) => log.warn('[DEEP_LINK] Failed to end the pending sign-in:', describeAuthError(error)));
      deps.clearAuthenticating();
      log.info(line);
      return DONE;
    };

    // Every sign-in route switches the account: only the link a sign-in
    // started here is waiting for may do that. Checked after the link's own
    // form, so a malformed link is named as such either way.
    const notAwaited = async (parsed: URL): Promise<DeepLinkAttemptResult | null> => {
      if (await deps.isSignInPending()) return null;
      if (stale()) return STALE;
      log.warn(`[DEEP_LINK] Refusing sign-in link with no sign-in pending: ${parsed.hostname}${parsed.pathname}`);
      return fail('NOT_STARTED_HERE', deps.translate('errors.authLinkNotStarted'));
    };

    const client = () => deps.getSupabaseClient();

    const routes: Record<Route, (parsed: URL) => Promise<DeepLinkAttemptResult>> = {
      'auth/jwt': async (parsed) => {
        log.info('[DEEP_LINK] Handling JWT login');
        if (!deps.isDirectJwtAuthAllowed()) {
          log.warn('[DEEP_LINK] Direct JWT login blocked outside development');
          return fail('MALFORMED_PAYLOAD');
        }
        const pair = deps.extractAndValidateTokensFromUrl(url);
        if (!pair.success) return fail(pair.error.type);
        const refused = await notAwaited(parsed);
        if (refused !== null) return refused;
        if (stale()) return STALE;
        const backend = client();
        if (backend === null) return fail('CONFIG_ERROR', deps.translate('errors.authSessionFailed'));
        const { error } = await backend.auth.setSession({ access_token: pair.data.accessToken, refresh_token: pair.data.refreshToken });
        if (stale()) return STALE;
        if (error) return sessionFailed('[DEEP_LINK] Failed to set session with tokens:', error);
        return succeeded('[DEEP_LINK] JWT login successful');
      },
      'auth/otp': async (parsed) => {
        log.info('[DEEP_LINK] Handling OTP login');
        const tokenHash = parsed.searchParams.get('token_hash');
        const type = parsed.searchParams.get('type');
        if (!tokenHash || (type !== 'email' && type !== 'magiclink')) return fail('MALFORMED_PAYLOAD');
        const refused = await notAwaited(parsed);
        if (refused !== null) return refused;
        if (stale()) return STALE;
        const backend = client();
        if (backend === null) return fail('CONFIG_ERROR', deps.translate('errors.authSessionFailed'));
        const { error } = await backend.auth.verifyOtp({ token_hash: tokenHash, type });
        if (stale()) return STALE;
        if (error) return sessionFailed('[DEEP_LINK] Failed to verify OTP auth grant:', error);
        return succeeded('[DEEP_LINK] OTP login successful');
      },
      'auth/callback': async (parsed) => {
        log.info('[DEEP_LINK] Handling OAuth callback');
        if (stale()) return STALE;
        const backend = client();
        if (backend === null) return fail('CONFIG_ERROR', deps.translate('errors.authSessionFailed'));
        const codes = parsed.searchParams.getAll('code');
        if (codes.length > 1) return fail('MALFORMED_PAYLOAD');
        const code = codes[0];
        if (code) {
          const refused = await notAwaited(parsed);
          if (refused !== null) return refused;
          const { error } = await backend.auth.exchangeCodeForSession(code);
          if (stale()) return STALE;
          if (error) return sessionFailed('[DEEP_LINK] Failed to exchange code for session:', error);
          return succeeded('[DEEP_LINK] OAuth callback login successful (PKCE)');
        }
        // This client signs in with PKCE only, which never answers with
        // tokens in the fragment: such a link comes from somewhere else.
        const fragment = new URLSearchParams(parsed.hash.replace(/^#/, ''));
        if (fragment.has('access_token') || fragment.has('refresh_token')) {
          log.warn('[DEEP_LINK] Refusing implicit-flow tokens: this client signs in with PKCE');
        }
        return fail('MALFORMED_PAYLOAD');
      },
    };

    if (stale()) return STALE;
    prune();
    if (handledDeepLinks.has(url)) {
      log.info('[DEEP_LINK] Skipping already handled deep link');
      return ALREADY_HANDLED;
    }
    const sanitized = sanitizeDeepLink(url);
    log.info('[DEEP_LINK] Handling deep link:', sanitized);
    let outcome: DeepLinkAttemptResult;
    let parsed: URL | null = null;
    try {
      parsed = new URL(url);
    } catch {
      log.warn('[DEEP_LINK] Invalid deep link URL:', sanitized);
    }
    if (parsed === null) {
      outcome = REJECTED;
    } else if (parsed.protocol.toLowerCase() !== 'snipdock:') {
      log.warn('[DEEP_LINK] Invalid deep link scheme:', sanitized);
      outcome = REJECTED;
    } else {
      const path = `${parsed.hostname}${parsed.pathname}`;
      log.info(`[DEEP_LINK] Deep link path: ${path}`);
      const route = ROUTES.find((candidate) => path === candidate || path === `${candidate}/`);
      if (route === undefined) {
        log.info(`[DEEP_LINK] Ignoring non-auth deep link path: ${path}`);
        outcome = DONE;
      } else {
        outcome = await routes[route](parsed);
      }
    }
    if (!stale() && outcome.terminal && !outcome.retryable) remember(url);
    return outcome;
  }

  async function handleDeepLink(url: string): Promise<void> {
    const generation = lifecycleGeneration;
    const existing = inFlightDeepLinks.get(url);
    if (existing && existing.generation === generation) {
      if (!existing.retryConsumed) existing.retryRequested = true;
      return existing.completion;
    }
    if (existing) inFlightDeepLinks.delete(url);

    let finish!: () => void;
    let failDelivery!: (error: unknown) => void;
    const completion = new Promise<void>((resolve, reject) => {
      finish = resolve;
      failDelivery = reject;
    });
    const entry: InFlight = { completion, retryRequested: false, retryConsumed: false, generation };
    inFlightDeepLinks.set(url, entry);

    try {
      let outcome: DeepLinkAttemptResult | undefined;
      let thrown: { error: unknown } | undefined;
      try {
        outcome = await attempt(url, generation);
      } catch (error) {
        thrown = { error };
      }
      if (generation !== lifecycleGeneration) {
        finish();
      } else if (entry.retryRequested && !entry.retryConsumed && (thrown !== undefined || outcome?.retryable === true)) {
        entry.retryConsumed = true;
        entry.retryRequested = false;
        try {
          await attempt(url, generation);
          finish();
        } catch (error) {
          failDelivery(error);
        }
      } else if (thrown !== undefined) {
        failDelivery(thrown.error);
      } else {
        finish();
      }
    } finally {
      if (inFlightDeepLinks.get(url) === entry) inFlightDeepLinks.delete(url);
    }
    return completion;
  }

  return {
    handleDeepLink,
    cleanup() {
      lifecycleGeneration += 1;
      inFlightDeepLinks.clear();
    },
  };
}
