// Routing of sign-in links. One delivery of a link may arrive several times
// (the native event, the facility's open-URL notification, the start-up
// queue), so each URL text is acted on once: a duplicate joins the delivery in
// flight and earns at most one more attempt, and a handled link is remembered
// for five minutes. Links are logged only in their sanitised form.
import type { Logger } from '../logger';
import type { SnipDockSupabaseClient } from '../lib/supabase';
import type { Result } from '../lib/result';
import type { AuthTokenError, AuthTokenPair } from './auth-token-validator';
import type { SignInMethod, StartedSignIn } from './pending-sign-in';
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

type FailureType = AuthTokenError['type'] | 'CONFIG_ERROR' | 'SESSION_ERROR' | 'NOT_STARTED_HERE' | 'EXCHANGE_FAILED' | 'LINK_USED';

export interface DeepLinkHandlerDeps {
  clearAuthenticating(): void;
  extractAndValidateTokensFromUrl(url: string): Result<AuthTokenPair, AuthTokenError>;
  getAuthErrorMessageKey(type: string): string;
  getSupabaseClient(): Pick<SnipDockSupabaseClient, 'auth'> | null;
  isDirectJwtAuthAllowed(): boolean;
  /** The sign-in started in this app that waits for its link, or null. */
  awaitedSignIn(): Promise<StartedSignIn | null>;
  /** The awaited sign-in completed or can no longer finish: later links are not awaited. */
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

const routeOfPath = (path: string): Route | undefined => ROUTES.find((candidate) => path === candidate || path === `${candidate}/`);

function signInRouteOf(url: string): Route | undefined {
  try {
    const parsed = new URL(url);
    return parsed.protocol.toLowerCase() === 'snipdock:' ? routeOfPath(`${parsed.hostname}${parsed.pathname}`) : undefined;
  } catch {
    return undefined;
  }
}

interface GrantError {
  name?: string;
  code?: string;
}

// The grant the backend refused names why in its code; the user reads one of
// the client's own texts for it, never the auth client's words.
const USED_GRANT_CODES = new Set(['flow_state_not_found', 'flow_state_expired', 'bad_code_verifier', 'otp_expired']);

function grantFailureKey(error: GrantError): string {
  if (error.name === 'AuthPKCECodeVerifierMissingError' || (error.code !== undefined && USED_GRANT_CODES.has(error.code))) return 'errors.authLinkUsed';
  if (error.name === 'AuthRetryableFetchError') return 'errors.authNetworkFailed';
  return 'errors.authSessionFailed';
}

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

    // The user is told in the window, and the dialog leaves its signing-in
    // look. Answers whether the attempt is still current afterwards.
    async function tell(type: FailureType, message?: string): Promise<boolean> {
      if (stale()) return false;
      log.error('[DEEP_LINK] Token validation failed:', { errorType: type });
      deps.clearAuthenticating();
      await deps.showError(deps.translate('errors.authFailed'), message || deps.translate(deps.getAuthErrorMessageKey(type)));
      return !stale();
    }

    async function fail(type: FailureType, message?: string): Promise<DeepLinkAttemptResult> {
      if (!(await tell(type, message))) return STALE;
      return type === 'SESSION_ERROR' ? SESSION_FAILURE : REJECTED;
    }

    const endPending = () =>
      deps.endPendingSignIn().catch((error: unknown) => log.warn('[DEEP_LINK] Failed to end the pending sign-in:', describeAuthError(error)));

    const sessionFailed = (line: string, error: GrantError) => {
      log.error(line, { errorName: error.name ?? 'Error' });
      return fail('SESSION_ERROR', deps.translate(grantFailureKey(error)));
    };

    const succeeded = async (line: string) => {
      // No later link may find this sign-in still waiting.
      await endPending();
      deps.clearAuthenticating();
      log.info(line);
      return DONE;
    };

    // Every sign-in route switches the account: only a sign-in started here,
    // of the kind the link completes, may have it do that. Checked after the
    // link's own form, so a malformed link is named as such either way.
    const awaitedBy = async (parsed: URL, method: SignInMethod | null): Promise<StartedSignIn | DeepLinkAttemptResult> => {
      const started = await deps.awaitedSignIn();
      if (stale()) return STALE;
      if (started !== null && (method === null || started.method === method)) return started;
      const where = `${parsed.hostname}${parsed.pathname}`;
      if (started === null) log.warn(`[DEEP_LINK] Refusing sign-in link with no sign-in pending: ${where}`);
      else log.warn(`[DEEP_LINK] Refusing sign-in link that the pending ${started.method} sign-in does not await: ${where}`);
      return fail('NOT_STARTED_HERE', deps.translate('errors.authLinkNotStarted'));
    };
    const isOutcome = (value: StartedSignIn | DeepLinkAttemptResult): value is DeepLinkAttemptResult => 'terminal' in value;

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
        const started = await awaitedBy(parsed, null);
        if (isOutcome(started)) return started;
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
        // A token hash is bound to no sign-in: only an e-mail this app sent may use one.
        const started = await awaitedBy(parsed, 'email');
        if (isOutcome(started)) return started;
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
          const started = await awaitedBy(parsed, null);
          if (isOutcome(started)) return started;
          const { error } = await backend.auth.exchangeCodeForSession(code, started.flowId === null ? undefined : { flowId: started.flowId });
          if (stale()) return STALE;
          if (error) {
            // The auth client drops the verifier after any answer: this
            // sign-in cannot finish, and another try of the link cannot help.
            await endPending();
            log.error('[DEEP_LINK] Failed to exchange code for session:', { errorName: error.name ?? 'Error' });
            return fail('EXCHANGE_FAILED', deps.translate(grantFailureKey(error)));
          }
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
      // The browser handing back a used link while a newer sign-in waits
      // (its history, a reopened tab): the user is waiting on this one.
      if (signInRouteOf(url) === undefined || (await deps.awaitedSignIn()) === null) return ALREADY_HANDLED;
      return (await tell('LINK_USED', deps.translate('errors.authLinkUsed'))) ? ALREADY_HANDLED : STALE;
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
      const route = routeOfPath(path);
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
