import { describe, expect, it, vi } from 'vitest';
import { extractAndValidateTokensFromUrl, getAuthErrorMessageKey } from './auth-token-validator';
import { createDeepLinkHandler, DEEP_LINK_DEDUPE_MAX_ENTRIES, sanitizeDeepLink } from './deep-link-handler-core';
import { createPendingSignIn, PENDING_SIGN_IN_KEY, type SignInMethod } from './pending-sign-in';

const TEXTS: Record<string, string> = {
  'errors.authFailed': 'Authentication failed',
  'errors.authSessionFailed': "Couldn't start session",
  'errors.authMissingTokens': 'Login data is incomplete. Try signing in again.',
  'errors.authInvalidLink': 'Invalid login link',
  'errors.authUnexpectedError': 'Something went wrong during authentication',
  'errors.authLinkNotStarted': "This sign-in link doesn't belong to a sign-in started in SnipDock. Sign in from SnipDock and try again.",
  'errors.authLinkUsed': 'This sign-in link has expired or was already used. Sign in again from SnipDock.',
  'errors.authNetworkFailed': "Couldn't reach the sign-in service. Check your connection and sign in again.",
};

type AuthAnswer = { error: { name: string; message: string; code?: string } | null };

interface Options {
  development?: boolean;
  noBackend?: boolean;
  /** Answers of the code exchange, in order; later calls repeat the last. */
  exchange?: Array<AuthAnswer | Promise<AuthAnswer>>;
  /** The same for setting a session from a token pair. */
  setSession?: Array<AuthAnswer | Promise<AuthAnswer>>;
  /** The sign-in this app started and waits on a link for; none with false. */
  pending?: SignInMethod | false;
}

const FLOW_ID = '6f0c1d2e3b4a59687766554433221100';

// The store file, holding the app's record of the sign-in it started.
function signInStore(pending: SignInMethod | false) {
  const items = new Map<string, string>();
  const store = {
    items,
    start: (method: SignInMethod = 'browser') => void items.set(PENDING_SIGN_IN_KEY, JSON.stringify({ method, flowId: FLOW_ID })),
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
    removeItem: (key: string) => void items.delete(key),
  };
  if (pending !== false) store.start(pending);
  return store;
}

const answering = (answers: Array<AuthAnswer | Promise<AuthAnswer>>, calls: () => number) => answers[Math.min(calls() - 1, answers.length - 1)]!;

function setup(options: Options = {}) {
  let clock = 1_000_000;
  const store = signInStore(options.pending ?? 'browser');
  const pending = createPendingSignIn(store);
  const exchangeAnswers = options.exchange ?? [{ error: null }];
  const exchangeCodeForSession = vi.fn(async (_code: string, _options?: { flowId: string }) =>
    answering(exchangeAnswers, () => exchangeCodeForSession.mock.calls.length),
  );
  const setSessionAnswers = options.setSession ?? [{ error: null }];
  const setSession = vi.fn(async (_pair: unknown): Promise<AuthAnswer> => answering(setSessionAnswers, () => setSession.mock.calls.length));
  const verifyOtp = vi.fn(async (_grant: unknown): Promise<AuthAnswer> => ({ error: null }));
  const dialogs: string[] = [];
  const lines: string[] = [];
  const clearAuthenticating = vi.fn();
  const log = (level: string) => (message: string, context?: unknown) => lines.push(`${level} ${message}${context === undefined ? '' : ` ${JSON.stringify(context)}`}`);
  const core = createDeepLinkHandler({
    clearAuthenticating,
    extractAndValidateTokensFromUrl,
    getAuthErrorMessageKey,
    getSupabaseClient: () => (options.noBackend ? null : ({ auth: { exchangeCodeForSession, setSession, verifyOtp } } as never)),
    isDirectJwtAuthAllowed: () => options.development ?? false,
    awaitedSignIn: () => pending.current(),
    endPendingSignIn: () => pending.end(),
    logger: { info: log('info'), warn: log('warn'), error: log('error') },
    showError: async (title, message) => void dialogs.push(`${title}: ${message}`),
    translate: (key) => TEXTS[key] ?? key,
    now: () => clock,
  });
  const backendCalls = () => exchangeCodeForSession.mock.calls.length + setSession.mock.calls.length + verifyOtp.mock.calls.length;
  return {
    core,
    pending,
    store,
    dialogs,
    lines,
    clearAuthenticating,
    exchangeCodeForSession,
    setSession,
    verifyOtp,
    backendCalls,
    advance: (ms: number) => {
      clock += ms;
    },
  };
}

const CALLBACK = 'snipdock://auth/callback?code=0b7a6e1c-code';
const INVALID = 'Authentication failed: Invalid login link';
const NOT_STARTED = "Authentication failed: This sign-in link doesn't belong to a sign-in started in SnipDock. Sign in from SnipDock and try again.";
const USED = 'Authentication failed: This sign-in link has expired or was already used. Sign in again from SnipDock.';
const forged = { error: { name: 'AuthApiError', message: 'invalid flow state, no valid flow state found', code: 'flow_state_not_found' } };
const offline = { error: { name: 'AuthRetryableFetchError', message: 'Failed to fetch' } };
const refusedSession = { error: { name: 'AuthApiError', message: 'Invalid Refresh Token: Refresh Token Not Found', code: 'refresh_token_not_found' } };

// One delivery of a link, in the situation the row names, and what must follow.
const ROUTING: ReadonlyArray<{
  name: string;
  url: string;
  options?: Options;
  before?: (s: ReturnType<typeof setup>) => Promise<void> | void;
  calls: number;
  dialogs: string[];
}> = [
  { name: 'a valid callback during a sign-in', url: CALLBACK, calls: 1, dialogs: [] },
  { name: 'the same callback delivered again', url: CALLBACK, before: (s) => s.core.handleDeepLink(CALLBACK), calls: 0, dialogs: [] },
  // The user reads the client's own texts, never the auth client's words.
  { name: 'a forged or used code', url: CALLBACK, options: { exchange: [forged] }, calls: 1, dialogs: [USED] },
  {
    name: 'an exchange with the backend unreachable',
    url: CALLBACK,
    options: { exchange: [offline] },
    calls: 1,
    dialogs: ["Authentication failed: Couldn't reach the sign-in service. Check your connection and sign in again."],
  },
  { name: 'an exchange refused for another reason', url: CALLBACK, options: { exchange: [refusedSession] }, calls: 1, dialogs: ["Authentication failed: Couldn't start session"] },
  // A slow second step or a new account in the browser: the sign-in is still the one started here.
  { name: 'a callback an hour after the sign-in started', url: CALLBACK, before: (s) => s.advance(60 * 60 * 1000), calls: 1, dialogs: [] },
  { name: 'a callback with no sign-in pending', url: CALLBACK, options: { pending: false }, calls: 0, dialogs: [NOT_STARTED] },
  { name: 'implicit tokens with no sign-in pending', url: 'snipdock://auth/callback#access_token=a&refresh_token=r', options: { pending: false }, calls: 0, dialogs: [INVALID] },
  { name: 'an e-mail link with no sign-in pending', url: 'snipdock://auth/otp?token_hash=h&type=email', options: { pending: false }, calls: 0, dialogs: [NOT_STARTED] },
  // A token hash is bound to nothing: an abandoned browser sign-in must not let anyone's link in.
  { name: 'an e-mail link while a browser sign-in waits', url: 'snipdock://auth/otp?token_hash=h&type=magiclink', calls: 0, dialogs: [NOT_STARTED] },
  { name: 'an e-mail link after this app sent the e-mail', url: 'snipdock://auth/otp?token_hash=h&type=magiclink', options: { pending: 'email' }, calls: 1, dialogs: [] },
  { name: 'a token link in a release build with no sign-in pending', url: 'snipdock://auth/jwt?token=a&refreshToken=r', options: { pending: false }, calls: 0, dialogs: [INVALID] },
  {
    name: 'a token link in a development build with no sign-in pending',
    url: 'snipdock://auth/jwt?token=a&refreshToken=r',
    options: { pending: false, development: true },
    calls: 0,
    dialogs: [NOT_STARTED],
  },
  { name: 'a callback without a code or tokens', url: 'snipdock://auth/callback', calls: 0, dialogs: [INVALID] },
  { name: 'a callback with an empty code', url: 'snipdock://auth/callback?code=', calls: 0, dialogs: [INVALID] },
  { name: 'a callback with two codes', url: 'snipdock://auth/callback?code=a&code=b', calls: 0, dialogs: [INVALID] },
  { name: 'a callback with only one implicit token', url: 'snipdock://auth/callback#access_token=a', calls: 0, dialogs: [INVALID] },
  // The PKCE sign-in never answers with fragment tokens.
  { name: 'implicit tokens during a sign-in', url: 'snipdock://auth/callback#access_token=a&refresh_token=r', calls: 0, dialogs: [INVALID] },
  { name: 'a trailing slash routes like the callback', url: 'snipdock://auth/callback/?code=c', calls: 1, dialogs: [] },
  { name: 'the scheme in capitals', url: 'SNIPDOCK://auth/callback?code=c', calls: 1, dialogs: [] },
  { name: 'an extra path segment is not a route', url: 'snipdock://auth/callback/extra?code=c', calls: 0, dialogs: [] },
  { name: 'another scheme', url: 'https://auth/callback?code=c', calls: 0, dialogs: [] },
  { name: 'an unparsable link', url: 'not a url', calls: 0, dialogs: [] },
  { name: 'an e-mail link with the signup type', url: 'snipdock://auth/otp?token_hash=h&type=signup', calls: 0, dialogs: [INVALID] },
  { name: 'a token link in a release build', url: 'snipdock://auth/jwt?token=a&refreshToken=r', calls: 0, dialogs: [INVALID] },
  {
    name: 'a token link in a development build without its refresh token',
    url: 'snipdock://auth/jwt?token=a',
    options: { development: true },
    calls: 0,
    dialogs: ['Authentication failed: Login data is incomplete. Try signing in again.'],
  },
  { name: 'a callback without a backend', url: CALLBACK, options: { noBackend: true }, calls: 0, dialogs: ["Authentication failed: Couldn't start session"] },
];

describe('deep-link routing', () => {
  it.each(ROUTING)('$name', async ({ url, options, before, calls, dialogs }) => {
    const s = setup(options);
    await before?.(s);
    const callsBefore = s.backendCalls();
    await s.core.handleDeepLink(url);
    expect(s.backendCalls() - callsBefore).toBe(calls);
    expect(s.dialogs).toEqual(dialogs);
  });

  it('a link that arrives with no sign-in pending is logged without its content, and the user is told in the window', async () => {
    const s = setup({ pending: false });
    const secretLink = 'snipdock://auth/callback?code=very-secret-code#access_token=secret-token';
    await s.core.handleDeepLink(secretLink);
    expect(s.lines.join('\n')).not.toMatch(/very-secret-code|secret-token/);
    expect(s.lines).toContain('warn [DEEP_LINK] Refusing sign-in link with no sign-in pending: auth/callback');
    expect(s.dialogs).toEqual([NOT_STARTED]);
    expect(s.clearAuthenticating).toHaveBeenCalledTimes(1);
  });

  it.each([
    { route: 'a callback', method: 'browser' as const, first: CALLBACK, second: 'snipdock://auth/callback?code=another' },
    { route: 'an e-mail link', method: 'email' as const, first: 'snipdock://auth/otp?token_hash=h&type=magiclink', second: 'snipdock://auth/otp?token_hash=h2&type=magiclink' },
  ])('$route that signs in ends the pending sign-in, so a second link is refused', async ({ method, first, second }) => {
    const s = setup({ pending: method });
    await s.core.handleDeepLink(first);
    expect(await s.pending.current()).toBeNull();
    await s.core.handleDeepLink(second);
    expect(s.backendCalls()).toBe(1);
    expect(s.dialogs).toEqual([NOT_STARTED]);
  });

  it("exchanges the code with the verifier of the sign-in the app started", async () => {
    const s = setup();
    await s.core.handleDeepLink(CALLBACK);
    expect(s.exchangeCodeForSession.mock.calls).toEqual([['0b7a6e1c-code', { flowId: FLOW_ID }]]);
  });

  // The auth client drops the verifier after a refused exchange: the sign-in cannot finish.
  it('a refused exchange ends the sign-in and its signing-in look; a duplicate during it earns no second exchange', async () => {
    let answer!: (value: AuthAnswer) => void;
    const s = setup({ exchange: [new Promise<AuthAnswer>((resolve) => (answer = resolve))] });
    const deliveries = [s.core.handleDeepLink(CALLBACK), s.core.handleDeepLink(CALLBACK)];
    answer(offline);
    await Promise.all(deliveries);
    expect(s.exchangeCodeForSession).toHaveBeenCalledTimes(1);
    expect(s.dialogs).toEqual(["Authentication failed: Couldn't reach the sign-in service. Check your connection and sign in again."]);
    expect(s.clearAuthenticating).toHaveBeenCalledTimes(1);
    expect(await s.pending.current()).toBeNull();
  });

  it('a used link handed back while a newer sign-in waits tells the user; with none waiting it is dropped quietly', async () => {
    const s = setup();
    await s.core.handleDeepLink(CALLBACK);
    await s.core.handleDeepLink(CALLBACK);
    expect(s.dialogs).toEqual([]);
    s.store.start();
    await s.core.handleDeepLink(CALLBACK);
    expect(s.exchangeCodeForSession).toHaveBeenCalledTimes(1);
    expect(s.dialogs).toEqual([USED]);
    expect(s.clearAuthenticating).toHaveBeenCalledTimes(2);
    // The newer sign-in can still finish with its own link.
    expect(await s.pending.current()).not.toBeNull();
  });

  it('never logs a code, a token or a whole link', async () => {
    const s = setup({ development: true, exchange: [forged] });
    for (const url of ['snipdock://auth/callback?code=c0de-secret', 'snipdock://auth/jwt?token=t0ken-secret&refreshToken=r3fresh-secret', 'snipdock://auth/otp?token_hash=h4sh-secret&type=email']) {
      await s.core.handleDeepLink(url);
    }
    expect(s.lines.length).toBeGreaterThan(0);
    expect(s.lines.join('\n')).not.toMatch(/secret/);
  });

  it('the same link delivered twice at once is exchanged once and both deliveries finish together', async () => {
    let answer!: (value: AuthAnswer) => void;
    const s = setup({ exchange: [new Promise<AuthAnswer>((resolve) => (answer = resolve))] });
    const first = s.core.handleDeepLink(CALLBACK);
    const second = s.core.handleDeepLink(CALLBACK);
    answer({ error: null });
    await Promise.all([first, second]);
    expect(s.exchangeCodeForSession).toHaveBeenCalledTimes(1);
  });

  it('a session error with a duplicate during the attempt earns one retry; a third duplicate joins it', async () => {
    let firstAnswer!: (value: AuthAnswer) => void;
    let retryAnswer!: (value: AuthAnswer) => void;
    const tokens = 'snipdock://auth/jwt?token=a&refreshToken=r';
    const s = setup({ development: true, setSession: [new Promise<AuthAnswer>((r) => (firstAnswer = r)), new Promise<AuthAnswer>((r) => (retryAnswer = r))] });
    const deliveries = [s.core.handleDeepLink(tokens), s.core.handleDeepLink(tokens)];
    firstAnswer(refusedSession);
    await vi.waitFor(() => expect(s.setSession).toHaveBeenCalledTimes(2));
    deliveries.push(s.core.handleDeepLink(tokens));
    retryAnswer(refusedSession);
    await Promise.all(deliveries);
    expect(s.setSession).toHaveBeenCalledTimes(2);
    expect(s.dialogs).toEqual(["Authentication failed: Couldn't start session", "Authentication failed: Couldn't start session"]);
  });

  it('is remembered for five minutes, then handled again as a new link', async () => {
    const s = setup();
    await s.core.handleDeepLink(CALLBACK);
    s.store.start();
    s.advance(4 * 60 * 1000);
    await s.core.handleDeepLink(CALLBACK);
    expect(s.exchangeCodeForSession).toHaveBeenCalledTimes(1);
    expect(s.lines).toContain('info [DEEP_LINK] Skipping already handled deep link');
    s.advance(60 * 1000);
    await s.core.handleDeepLink(CALLBACK);
    expect(s.exchangeCodeForSession).toHaveBeenCalledTimes(2);
  });

  it('pushes out the oldest remembered link when one more than the limit is handled', async () => {
    const s = setup();
    const link = (n: number) => `snipdock://other/${n}`;
    for (let n = 0; n <= DEEP_LINK_DEDUPE_MAX_ENTRIES; n += 1) await s.core.handleDeepLink(link(n));
    const skips = () => s.lines.filter((line) => line.includes('Skipping already handled')).length;
    await s.core.handleDeepLink(link(DEEP_LINK_DEDUPE_MAX_ENTRIES));
    expect(skips()).toBe(1);
    await s.core.handleDeepLink(link(0));
    expect(skips()).toBe(1);
  });

  it('a clean-up during an exchange shows no dialog, and the next delivery of the link is handled afresh', async () => {
    let answer!: (value: AuthAnswer) => void;
    const s = setup({ exchange: [new Promise<AuthAnswer>((r) => (answer = r)), { error: null }] });
    const delivery = s.core.handleDeepLink(CALLBACK);
    await vi.waitFor(() => expect(s.exchangeCodeForSession).toHaveBeenCalledTimes(1));
    s.core.cleanup();
    answer(forged);
    await delivery;
    expect(s.dialogs).toEqual([]);
    await s.core.handleDeepLink(CALLBACK);
    expect(s.exchangeCodeForSession).toHaveBeenCalledTimes(2);
  });

  it('a delivery whose attempt threw fails, remembers nothing, and a later one tries again', async () => {
    const s = setup();
    s.exchangeCodeForSession.mockRejectedValueOnce(new Error('network down'));
    await expect(s.core.handleDeepLink(CALLBACK)).rejects.toThrow('network down');
    await s.core.handleDeepLink(CALLBACK);
    expect(s.exchangeCodeForSession).toHaveBeenCalledTimes(2);
  });
});

describe('sanitizeDeepLink', () => {
  it.each([
    ['snipdock://auth/jwt?token=a&refreshToken=b', { scheme: 'snipdock:', host: 'auth', path: '/jwt', hasToken: true, hasRefreshToken: true }],
    ['snipdock://auth/callback?code=x#access_token=y', { scheme: 'snipdock:', host: 'auth', path: '/callback', hasToken: false, hasRefreshToken: false }],
    ['::', { scheme: 'invalid', host: 'invalid', path: 'invalid', hasToken: false, hasRefreshToken: false }],
  ])('%s', (url, expected) => {
    expect(sanitizeDeepLink(url)).toEqual(expected);
  });
});
