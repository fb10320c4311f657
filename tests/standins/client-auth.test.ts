// The web client's auth service and session guard against the backend and
// website stand-ins: the official auth client keeps the session in a storage
// the test reads, as the client keeps it in the store file.

import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { User } from '@supabase/supabase-js';
import { start, type StandIns } from './index';
import { MemoryStorage, STORAGE_KEY, createTrustingClient, followAsBrowser, trustingFetch } from './backend/client';
import { createAuthService, type AuthService } from '../../client/src/auth/auth-service';
import { createSessionGuard, type SessionGuard } from '../../client/src/auth/session-guard';
import { createPendingSignIn, PENDING_SIGN_IN_KEY } from '../../client/src/auth/pending-sign-in';
import { createDeepLinkHandler } from '../../client/src/auth/deep-link-handler-core';
import { extractAndValidateTokensFromUrl, getAuthErrorMessageKey } from '../../client/src/auth/auth-token-validator';
import { getSessionId } from '../../packages/supabase/src/sessions';

let standins: StandIns;

beforeAll(async () => {
  standins = await start({ services: ['backend', 'website'] });
});

afterAll(async () => {
  await standins?.stop();
});

afterEach(() => {
  standins.backend!.control.clearFaults();
  standins.website!.control.reset();
  standins.backend!.control.signInNextAs(undefined);
});

interface Harness {
  service: AuthService;
  guard: SessionGuard;
  storage: MemoryStorage;
  lines: string[];
  /** Every user the listener was called with, in order, repeats of the same one folded. */
  heard: Array<string | null>;
  pending: ReturnType<typeof createPendingSignIn>;
  authorized: string[];
  /** Resolves once the registrations started so far have been answered. */
  settled(): Promise<void>;
  client: ReturnType<typeof createTrustingClient>['client'];
  stop(): Promise<void>;
}

const harnesses: Harness[] = [];
afterEach(async () => {
  for (const h of harnesses.splice(0)) await h.stop();
});

function harness(options: { stored?: string; guardTimeoutMs?: number; refuseBrowser?: boolean } = {}): Harness {
  const storage = new MemoryStorage();
  if (options.stored !== undefined) storage.setItem(STORAGE_KEY, options.stored);
  const { client } = createTrustingClient(standins.backend!, standins.ca, { storage });
  const lines: string[] = [];
  const log = (level: string) => (message: string, context?: unknown) => lines.push(`${level} ${message} ${context === undefined ? '' : String(context)}`);
  const logger = { debug: log('debug'), info: log('info'), warn: log('warn'), error: log('error') };
  const base = trustingFetch(standins.ca);
  let inFlight = 0;
  const counting: typeof fetch = async (input, init) => {
    inFlight += 1;
    try {
      return await base(input, init);
    } finally {
      inFlight -= 1;
    }
  };
  const guard = createSessionGuard({
    getSupabaseClient: () => client as never,
    getAppInfo: async () => ({ platform: 'linux', deviceName: 'test-host' }),
    baseUrl: () => standins.urls.website!,
    fetch: counting,
    timeoutMs: options.guardTimeoutMs,
  });
  // Over the auth client's own storage, where it keeps the sign-in's code verifier: the store file.
  const pending = createPendingSignIn(storage);
  const authorized: string[] = [];
  const service = createAuthService({
    getSupabaseClient: () => client as never,
    authorize: async (challenge) => {
      if (options.refuseBrowser) throw new Error('no browser to open');
      authorized.push(challenge.authorizationUrl);
      return { kind: 'pending' };
    },
    registerClientSession: (session) => guard.registerClientSession(session),
    checkClientSession: () => guard.checkClientSession(),
    removeStoredSession: async () => storage.removeItem(STORAGE_KEY),
    logger,
    pendingSignIn: pending,
  });
  const heard: Array<string | null> = [];
  // A stored session is reported twice at start (the initial state, then the
  // auth client's own sign-in of it); what matters is the account heard.
  service.onAuthStateChange((user: User | null) => {
    const id = user?.id ?? null;
    if (heard.length === 0 || heard.at(-1) !== id) heard.push(id);
  });
  const h: Harness = {
    service,
    guard,
    storage,
    lines,
    heard,
    pending,
    authorized,
    settled: async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
      await until('the website requests in flight', () => inFlight === 0);
    },
    client,
    stop: async () => {
      await service.cleanup();
      client.auth.stopAutoRefresh();
    },
  };
  harnesses.push(h);
  return h;
}

function signedIn(email: string) {
  const control = standins.backend!.control;
  const account = control.seedAccount({ email });
  const session = control.createSession(account.id);
  return { account, session, stored: control.sessionStoreValue(session) };
}

const registerRequests = () => standins.website!.control.requests().filter((r) => r.path === '/api/auth/sessions/register/').length;
const registrationsOf = (userId: string) => standins.website!.control.sessions().filter((s) => s.userId === userId);

async function until<T>(what: string, read: () => T | undefined | false, ms = 10_000): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = read();
    if (value !== undefined && value !== false) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

describe('start-up', () => {
  it('with a stored session publishes it before initialize resolves and registers it with the website', async () => {
    const { account, stored } = signedIn('stored@snipdock.test');
    const h = harness({ stored });
    await h.service.initialize();
    expect(h.service.getCachedAuthState()).toMatchObject({ isAuthenticated: true, userId: account.id, email: 'stored@snipdock.test' });
    expect(h.heard).toEqual([account.id]);
    const registration = await until('the registration', () => registrationsOf(account.id)[0]);
    expect(registration).toMatchObject({ client_type: 'desktop', os: 'linux', browser: null, device_name: 'test-host' });
  });

  it('without a stored session resolves signed out, calls nobody and registers nothing', async () => {
    const before = standins.website!.control.sessions().length;
    const h = harness();
    await h.service.initialize();
    expect(h.service.getCachedAuthState()).toMatchObject({ isAuthenticated: false, userId: null });
    expect(h.heard).toEqual([]);
    expect(standins.website!.control.sessions().length).toBe(before);
  });

  it.each([
    ['text that is not JSON', '{"access_token": "abc", '],
    ['JSON that is not a session', '[1,2,3]'],
    ['a session whose tokens were tampered with', null],
  ])('with %s in the store stays signed out, with no half state', async (_name, text) => {
    let stored = text;
    if (stored === null) {
      const { session } = signedIn('tampered@snipdock.test');
      // Expired, so the client must refresh; the refresh token is not one the backend issued.
      stored = JSON.stringify({ ...session, expires_at: 1, refresh_token: `${session.refresh_token}x` });
    }
    const h = harness({ stored });
    await h.service.initialize();
    expect(h.service.getCachedAuthState().isAuthenticated).toBe(false);
    expect(await h.service.getSession().catch(() => null)).toBeNull();
    expect(h.heard.filter((id) => id !== null)).toEqual([]);
  });
});

describe('sign-in through the browser', () => {
  const deepLinks = (h: Harness) =>
    createDeepLinkHandler({
      clearAuthenticating: () => undefined,
      extractAndValidateTokensFromUrl,
      getAuthErrorMessageKey,
      getSupabaseClient: () => h.client as never,
      isDirectJwtAuthAllowed: () => false,
      awaitedSignIn: () => h.pending.current(),
      endPendingSignIn: () => h.pending.end(),
      logger: { info: () => undefined, warn: () => undefined, error: () => undefined },
      showError: async (title, message) => {
        throw new Error(`unexpected dialog ${title}: ${message}`);
      },
      translate: (key) => key,
    });
  // What the auth client keeps of started sign-ins, and the app's own record of one.
  const signInEntries = (h: Harness) => [...h.storage.items.keys()].filter((key) => key.endsWith('-code-verifier') || key === PENDING_SIGN_IN_KEY);

  it('opens the authorization page, and the callback link delivered while pending signs in once', async () => {
    const account = standins.backend!.control.seedAccount({ email: 'browser@snipdock.test' });
    standins.backend!.control.signInNextAs(account.id);
    const h = harness();
    await h.service.initialize();
    await h.service.signInWithGoogle();
    expect(await h.pending.current()).toMatchObject({ method: 'browser' });
    expect(new URL(h.authorized[0]!).pathname).toBe('/auth/v1/authorize');
    const callback = await followAsBrowser(standins.ca, h.authorized[0]!);
    const core = deepLinks(h);
    await Promise.all([core.handleDeepLink(callback), core.handleDeepLink(callback)]);
    await until('the published sign-in', () => h.service.getCachedAuthState().isAuthenticated);
    expect(h.heard).toEqual([account.id]);
    expect(JSON.parse(h.storage.items.get(STORAGE_KEY)!).user.id).toBe(account.id);
    expect(await h.pending.current()).toBeNull();
    const exchanges = standins.backend!.control.requests().filter((r) => r.path === '/auth/v1/token' && r.rawQuery.includes('pkce'));
    expect(exchanges).toHaveLength(1);
  });

  it.each([
    { name: 'a sign-in completed after an earlier one was given up in the browser', starts: 2, refuseBrowser: false, complete: true },
    { name: 'a sign-in completed on the first try', starts: 1, refuseBrowser: false, complete: true },
    { name: 'a sign-in whose browser could not be opened', starts: 1, refuseBrowser: true, complete: false },
  ])('leaves no verifier of the auth client and no record of its own after $name', async ({ starts, refuseBrowser, complete }) => {
    const account = standins.backend!.control.seedAccount({ email: `tidy-${starts}-${String(refuseBrowser)}@snipdock.test` });
    const h = harness({ refuseBrowser });
    await h.service.initialize();
    for (let n = 0; n < starts; n += 1) {
      const started = h.service.signInWithGoogle();
      if (refuseBrowser) await expect(started).rejects.toThrow('no browser to open');
      else await started;
    }
    if (complete) {
      standins.backend!.control.signInNextAs(account.id);
      await deepLinks(h).handleDeepLink(await followAsBrowser(standins.ca, h.authorized.at(-1)!));
      await until('the published sign-in', () => h.service.getCachedAuthState().userId === account.id);
    }
    expect(signInEntries(h)).toEqual([]);
  });
});

describe('events', () => {
  it('a token refresh of the signed-in account calls the listener at once, keeps the generation and registers again', async () => {
    const { account, stored } = signedIn('refresh@snipdock.test');
    const h = harness({ stored });
    await h.service.initialize();
    const generation = h.service.getCachedAuthState().generation;
    const lease = h.service.captureAccountLease();
    await h.settled();
    const registered = registerRequests();
    const calls: Array<string | null> = [];
    h.service.onAuthStateChange((user) => calls.push(user?.id ?? null));
    const { error } = await h.client.auth.refreshSession();
    expect(error).toBeNull();
    await until('the registration of the refreshed session', () => registerRequests() > registered);
    expect(calls).toEqual([account.id]);
    expect(h.service.getCachedAuthState().generation).toBe(generation);
    expect(lease.isStrictlyCurrent()).toBe(true);
  });

  it('cleanup clears the account without calling the listener, and later leases are stale', async () => {
    const { stored } = signedIn('cleanup@snipdock.test');
    const h = harness({ stored });
    await h.service.initialize();
    const lease = h.service.captureAccountLease();
    await h.service.cleanup();
    expect(h.service.getCachedAuthState().isAuthenticated).toBe(false);
    expect(h.heard).toHaveLength(1);
    expect(lease.isCurrent()).toBe(false);
  });
});

describe('session check', () => {
  it('a revoked session signs out: the store loses the session and the listener hears null', async () => {
    const { account, session, stored } = signedIn('revoked@snipdock.test');
    const h = harness({ stored });
    await h.service.initialize();
    standins.website!.control.revokeSession(getSessionId(session.access_token));
    await h.service.checkSession();
    await until('the published sign-out', () => !h.service.getCachedAuthState().isAuthenticated);
    expect(h.storage.items.has(STORAGE_KEY)).toBe(false);
    expect(h.heard).toEqual([account.id, null]);
  });

  it('a revoked answer for an older session leaves the newer one signed in', async () => {
    const older = signedIn('older@snipdock.test');
    const newer = signedIn('newer@snipdock.test');
    const h = harness({ stored: newer.stored });
    await h.service.initialize();
    const response = new Response('{"code":"SESSION_REVOKED"}', { status: 401 });
    expect(await h.guard.handleRevokedSessionResponse(response, older.session.access_token)).toBe(true);
    expect(h.service.getCachedAuthState().userId).toBe(newer.account.id);
    expect(h.storage.items.has(STORAGE_KEY)).toBe(true);
  });

  it.each([
    ['a 500', (s: StandIns) => s.website!.control.failNext(1, 500), 'Session check failed: 500'],
    ['a 503', (s: StandIns) => s.website!.control.failNext(1, 503), 'Session check failed: 503'],
    ['no answer at all', (s: StandIns) => s.website!.control.delayNext(5_000), 'Session request timed out after 300 ms'],
  ])('%s fails the check and keeps the session', async (_name, fault, message) => {
    const { stored } = signedIn('faulty@snipdock.test');
    const h = harness({ stored, guardTimeoutMs: 300 });
    await h.service.initialize();
    await h.settled();
    fault(standins);
    await expect(h.service.checkSession()).rejects.toThrow(message);
    expect(h.service.getCachedAuthState().isAuthenticated).toBe(true);
    expect(h.storage.items.has(STORAGE_KEY)).toBe(true);
  });

  it('a 401 without the revoked code ends the check quietly and signs nothing out', async () => {
    const { account, session } = signedIn('expired@snipdock.test');
    // The website refuses the expired token with a plain 401.
    const stale = JSON.stringify({ ...session, access_token: `${session.access_token.split('.').slice(0, 2).join('.')}.forged` });
    const h = harness({ stored: stale });
    await h.service.initialize();
    await expect(h.service.checkSession()).resolves.toBeUndefined();
    expect(h.service.getCachedAuthState().userId).toBe(account.id);
  });

  it('a failed registration is logged without the token and the session stays', async () => {
    standins.website!.control.failNext(1, 502);
    const { session, stored } = signedIn('register-fails@snipdock.test');
    const h = harness({ stored });
    await h.service.initialize();
    const line = await until('the failure line', () => h.lines.find((l) => l.includes('[AUTH] Session registration failed:')));
    expect(line).toContain('Session registration failed: 502');
    expect(h.lines.join('\n')).not.toContain(session.access_token);
    expect(h.service.getCachedAuthState().isAuthenticated).toBe(true);
  });
});

describe('sign-out', () => {
  it('removes the stored session and resolves with the sign-out already published', async () => {
    const { stored } = signedIn('signout@snipdock.test');
    const h = harness({ stored });
    await h.service.initialize();
    await expect(h.service.signOut()).resolves.toEqual({ error: null, backendNotified: true });
    expect(h.service.getCachedAuthState().isAuthenticated).toBe(false);
    expect(h.storage.items.has(STORAGE_KEY)).toBe(false);
    expect(h.heard.at(-1)).toBeNull();
  });

  it.each([
    ['the backend unreachable', (s: StandIns) => s.backend!.control.dropNextRequests(1, { kinds: ['auth'] })],
    ['the backend answering 500', (s: StandIns) => s.backend!.control.failNextRequests(1, { kinds: ['auth'], status: 500 })],
  ])('with %s still removes the stored session and says the backend was not told', async (_name, fault) => {
    const { stored } = signedIn('offline@snipdock.test');
    const h = harness({ stored });
    await h.service.initialize();
    fault(standins);
    await expect(h.service.signOut()).resolves.toEqual({ error: null, backendNotified: false });
    expect(h.storage.items.has(STORAGE_KEY)).toBe(false);
    expect(h.service.getCachedAuthState().isAuthenticated).toBe(false);
    expect(h.heard.at(-1)).toBeNull();
  });
});
