// The backend stand-in's auth routes, driven by the official JS client the
// way the web client drives them: PKCE sign-in through the browser, refresh
// rotation, e-mail links, the user route and local sign-out.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createTestCa, type TestCa } from './tls';
import { startBackend, type Backend } from './backend/index';
import { MemoryStorage, STORAGE_KEY, createTrustingClient, followAsBrowser, signInThroughBrowser } from './backend/client';
import { verifyJwt } from './jwt';

let ca: TestCa;
let backend: Backend;

beforeAll(async () => {
  ca = await createTestCa();
  backend = await startBackend({ ca });
});

afterAll(async () => {
  await backend?.stop();
  await ca?.dispose();
});

function claimsOf(token: string): Record<string, unknown> {
  const verified = verifyJwt(token, backend.jwtSecret);
  if (!verified.ok) throw new Error(`stand-in token refused: ${verified.reason}`);
  return verified.claims;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

describe('browser sign-in with PKCE', () => {
  it('keeps the challenge, redirects with a code, and exchanges it for a session of the chosen account', async () => {
    const account = backend.control.seedAccount({ email: 'pkce@snipdock.test' });
    backend.control.signInNextAs(account.id);
    const { client, storage } = createTrustingClient(backend, ca);
    try {
      const { authorizationUrl, callback, session } = await signInThroughBrowser(client, ca);
      const authorize = new URL(authorizationUrl);
      expect(authorize.pathname).toBe('/auth/v1/authorize');
      expect(authorize.searchParams.get('code_challenge_method')).toBe('s256');
      expect(authorize.searchParams.get('code_challenge')).toMatch(/^[A-Za-z0-9_-]{43}$/);
      expect(callback).toMatch(/^snipdock:\/\/auth\/callback\?code=/);

      expect(session.user.id).toBe(account.id);
      expect(session.user.email).toBe('pkce@snipdock.test');
      const claims = claimsOf(session.access_token);
      expect(claims).toMatchObject({ sub: account.id, role: 'authenticated', aud: 'authenticated', email: 'pkce@snipdock.test' });
      expect(claims.session_id).toMatch(UUID);
      expect(Number(claims.exp) - Number(claims.iat)).toBe(session.expires_in);

      // The session sits under the app's storage key.
      expect(JSON.parse(storage.items.get(STORAGE_KEY)!).access_token).toBe(session.access_token);

      const { data: user, error } = await client.auth.getUser();
      expect(error).toBeNull();
      expect(user.user?.id).toBe(account.id);
    } finally {
      backend.control.signInNextAs(undefined);
    }
  });

  it.each([
    ['a code used twice', 'reuse', 'flow_state_not_found'],
    ['a verifier that does not match the challenge', 'wrong-verifier', 'bad_code_verifier'],
    ['a code the server never issued', 'unknown', 'flow_state_not_found'],
  ])('refuses %s', async (_name, how, code) => {
    const { client, storage } = createTrustingClient(backend, ca);
    const { data } = await client.auth.signInWithOAuth({
      provider: 'apple',
      options: { redirectTo: 'snipdock://auth/callback', skipBrowserRedirect: true },
    });
    const callback = await followAsBrowser(ca, data.url!);
    let authCode = new URL(callback).searchParams.get('code')!;
    // The verifier the client exchanges with when the callback names no flow.
    const verifierKey = `${STORAGE_KEY}-code-verifier`;
    expect(storage.items.has(verifierKey)).toBe(true);
    if (how === 'reuse') {
      const verifier = storage.items.get(verifierKey)!;
      expect((await client.auth.exchangeCodeForSession(authCode)).error).toBeNull();
      storage.setItem(verifierKey, verifier);
    } else if (how === 'wrong-verifier') {
      storage.setItem(verifierKey, JSON.stringify('x'.repeat(56)));
    } else {
      authCode = '00000000-0000-4000-8000-000000000000';
    }
    const { data: result, error } = await client.auth.exchangeCodeForSession(authCode);
    expect(result.session).toBeNull();
    expect(error?.code).toBe(code);
  });
});

describe('refresh tokens', () => {
  it('rotate: the new pair works and the old refresh token is refused after its one use', async () => {
    const { client } = createTrustingClient(backend, ca);
    const { session } = await signInThroughBrowser(client, ca);
    const refreshed = await client.auth.refreshSession();
    expect(refreshed.error).toBeNull();
    const next = refreshed.data.session!;
    expect(next.refresh_token).not.toBe(session.refresh_token);
    expect(next.user.id).toBe(session.user.id);
    expect(claimsOf(next.access_token).session_id).toBe(claimsOf(session.access_token).session_id);

    const { client: other } = createTrustingClient(backend, ca);
    const reused = await other.auth.refreshSession({ refresh_token: session.refresh_token });
    expect(reused.data.session).toBeNull();
    expect(reused.error?.code).toBe('refresh_token_already_used');

    const again = await client.auth.refreshSession();
    expect(again.error).toBeNull();
    expect(again.data.session!.refresh_token).not.toBe(next.refresh_token);
  });

  it('take the expiry the test sets for tokens issued afterwards', async () => {
    backend.control.setAccessTokenSeconds(90);
    try {
      const { client } = createTrustingClient(backend, ca);
      const { session } = await signInThroughBrowser(client, ca);
      expect(session.expires_in).toBe(90);
      const claims = claimsOf(session.access_token);
      expect(Number(claims.exp) - Number(claims.iat)).toBe(90);
    } finally {
      backend.control.setAccessTokenSeconds(3600);
    }
  });
});

describe('e-mail links', () => {
  it('signs in through the mailed link: verify redirects with a code the client exchanges', async () => {
    const { client } = createTrustingClient(backend, ca);
    const { error } = await client.auth.signInWithOtp({ email: 'Mail@Snipdock.test', options: { emailRedirectTo: 'snipdock://auth/callback' } });
    expect(error).toBeNull();
    const link = backend.control.sentEmails().at(-1)!;
    expect(link.email).toBe('mail@snipdock.test');
    const callback = await followAsBrowser(ca, link.url);
    const code = new URL(callback).searchParams.get('code');
    expect(callback.startsWith('snipdock://auth/callback?')).toBe(true);
    const { data, error: exchangeError } = await client.auth.exchangeCodeForSession(code!);
    expect(exchangeError).toBeNull();
    expect(data.user?.email).toBe('mail@snipdock.test');
    // The link is good once.
    const spent = new URL(await followAsBrowser(ca, link.url));
    expect(new URLSearchParams(spent.hash.slice(1)).get('error_code')).toBe('otp_expired');
  });

  it('verifies a token hash once', async () => {
    const link = backend.control.emailLink('hash@snipdock.test');
    const { client } = createTrustingClient(backend, ca);
    const first = await client.auth.verifyOtp({ token_hash: link.tokenHash, type: 'magiclink' });
    expect(first.error).toBeNull();
    expect(first.data.session?.user.email).toBe('hash@snipdock.test');
    const second = await client.auth.verifyOtp({ token_hash: link.tokenHash, type: 'magiclink' });
    expect(second.error?.code).toBe('otp_expired');
  });
});

describe('seeded sessions and sign-out', () => {
  it('gives a session the client takes from its storage as if it had signed in itself', async () => {
    const account = backend.control.seedAccount({ email: 'seeded@snipdock.test' });
    const session = backend.control.createSession(account.id);
    const storage = new MemoryStorage();
    storage.setItem(STORAGE_KEY, backend.control.sessionStoreValue(session));
    const { client } = createTrustingClient(backend, ca, { storage });
    const { data } = await client.auth.getSession();
    expect(data.session?.access_token).toBe(session.access_token);
    const { data: user, error } = await client.auth.getUser();
    expect(error).toBeNull();
    expect(user.user?.email).toBe('seeded@snipdock.test');
  });

  it('a local sign-out ends only that session: its tokens stop working, another device stays signed in', async () => {
    const account = backend.control.seedAccount({ email: 'two-devices@snipdock.test' });
    backend.control.signInNextAs(account.id);
    const { client: laptop } = createTrustingClient(backend, ca);
    const { client: desktop } = createTrustingClient(backend, ca);
    try {
      const { session: laptopSession } = await signInThroughBrowser(laptop, ca);
      await signInThroughBrowser(desktop, ca);
      expect((await laptop.auth.signOut({ scope: 'local' })).error).toBeNull();
      expect(backend.control.requests().at(-1)).toMatchObject({ path: '/auth/v1/logout', rawQuery: 'scope=local', status: 204 });

      const { client: probe } = createTrustingClient(backend, ca);
      const refused = await probe.auth.refreshSession({ refresh_token: laptopSession.refresh_token });
      expect(refused.error?.code).toBe('refresh_token_not_found');
      const user = await probe.auth.getUser(laptopSession.access_token);
      expect(user.data.user).toBeNull();
      expect(user.error).not.toBeNull();

      expect((await desktop.auth.getUser()).data.user?.id).toBe(account.id);
      expect((await desktop.auth.refreshSession()).error).toBeNull();
    } finally {
      backend.control.signInNextAs(undefined);
    }
  });
});
