// The auth routes under /auth/v1 that the JS client's PKCE flow uses. There is
// no identity provider: authorize signs in the account the test chose (or one
// per provider) and redirects at once with a code, as the provider's round
// trip would end. Accounts, sessions and refresh tokens live in memory.

import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { signJwt, verifyJwt, type Claims } from '../jwt';
import type { Clock } from './control';

export interface Account {
  id: string;
  email: string;
  provider: string;
  createdAt: string;
}

export interface SessionJson {
  access_token: string;
  token_type: 'bearer';
  expires_in: number;
  expires_at: number;
  refresh_token: string;
  user: Record<string, unknown>;
}

export interface EmailLink {
  email: string;
  /** The hash the link carries, for `verifyOtp({ token_hash })`. */
  tokenHash: string;
  type: 'magiclink' | 'signup' | 'email';
  /** The link a mail client would open. */
  url: string;
}

interface Session {
  id: string;
  userId: string;
  ended: boolean;
}

interface PendingCode {
  userId: string;
  challenge?: string;
  method?: string;
  provider: string;
}

interface PendingLink {
  userId: string;
  redirectTo?: string;
  challenge?: string;
  method?: string;
  type: EmailLink['type'];
}

export interface AuthAnswer {
  status: number;
  headers?: Record<string, string>;
  body?: unknown;
}

export const API_VERSION = '2024-01-01';

const error = (status: number, code: string, message: string): AuthAnswer => ({ status, body: { code, message } });

const token = () => randomBytes(24).toString('base64url');

export class AuthService {
  readonly accounts = new Map<string, Account>();
  private sessions = new Map<string, Session>();
  /** Every refresh token ever issued; a used one stays, marked, so its reuse is told apart. */
  private refreshTokens = new Map<string, { sessionId: string; used: boolean }>();
  private codes = new Map<string, PendingCode>();
  private links = new Map<string, PendingLink>();
  readonly sentEmails: EmailLink[] = [];
  /** The account the next authorize signs in, when a test picked one. */
  authorizeAs: string | undefined;
  accessTokenSeconds: number;

  constructor(
    private readonly baseUrl: string,
    private readonly secret: string,
    private readonly clock: Clock,
    accessTokenSeconds: number,
  ) {
    this.accessTokenSeconds = accessTokenSeconds;
  }

  seedAccount(options: { email?: string; id?: string; provider?: string } = {}): Account {
    const email = (options.email ?? `user-${this.accounts.size + 1}@snipdock.test`).toLowerCase();
    const existing = [...this.accounts.values()].find((a) => a.email === email);
    if (existing) return existing;
    const account: Account = {
      id: options.id ?? randomUUID(),
      email,
      provider: options.provider ?? 'email',
      createdAt: new Date(this.clock.nowSeconds() * 1000).toISOString(),
    };
    this.accounts.set(account.id, account);
    return account;
  }

  userJson(account: Account): Record<string, unknown> {
    return {
      id: account.id,
      aud: 'authenticated',
      role: 'authenticated',
      email: account.email,
      email_confirmed_at: account.createdAt,
      phone: '',
      confirmed_at: account.createdAt,
      last_sign_in_at: new Date(this.clock.nowSeconds() * 1000).toISOString(),
      app_metadata: { provider: account.provider, providers: [account.provider] },
      user_metadata: { email: account.email },
      identities: [],
      created_at: account.createdAt,
      updated_at: account.createdAt,
      is_anonymous: false,
    };
  }

  private accessToken(account: Account, sessionId: string, method: string): { token: string; exp: number; iat: number } {
    const iat = this.clock.nowSeconds();
    const exp = iat + this.accessTokenSeconds;
    const claims: Claims = {
      aud: 'authenticated',
      exp,
      iat,
      iss: `${this.baseUrl}/auth/v1`,
      sub: account.id,
      email: account.email,
      phone: '',
      app_metadata: { provider: account.provider, providers: [account.provider] },
      user_metadata: { email: account.email },
      role: 'authenticated',
      aal: 'aal1',
      amr: [{ method, timestamp: iat }],
      session_id: sessionId,
      is_anonymous: false,
    };
    return { token: signJwt(claims, this.secret), exp, iat };
  }

  private sessionJson(account: Account, session: Session, method: string): SessionJson {
    const refresh = token();
    this.refreshTokens.set(refresh, { sessionId: session.id, used: false });
    const access = this.accessToken(account, session.id, method);
    return {
      access_token: access.token,
      token_type: 'bearer',
      expires_in: access.exp - access.iat,
      expires_at: access.exp,
      refresh_token: refresh,
      user: this.userJson(account),
    };
  }

  /** A new session for the account, as a sign-in would have made it. */
  createSession(accountId: string, method = 'oauth'): SessionJson {
    const account = this.accounts.get(accountId);
    if (!account) throw new Error(`no seeded account ${accountId}`);
    const session: Session = { id: randomUUID(), userId: account.id, ended: false };
    this.sessions.set(session.id, session);
    return this.sessionJson(account, session, method);
  }

  endSession(sessionId: string): void {
    const session = this.sessions.get(sessionId);
    if (session) session.ended = true;
  }

  /** The same link /otp would have mailed, made directly. */
  emailLink(email: string, options: { redirectTo?: string; type?: EmailLink['type'] } = {}): EmailLink {
    return this.mail(this.seedAccount({ email }), options.type ?? 'magiclink', options.redirectTo);
  }

  private mail(account: Account, type: EmailLink['type'], redirectTo?: string, challenge?: string, method?: string): EmailLink {
    const tokenHash = createHash('sha256').update(randomBytes(16)).digest('hex');
    this.links.set(tokenHash, { userId: account.id, redirectTo, challenge, method, type });
    const url = new URL(`${this.baseUrl}/auth/v1/verify`);
    url.searchParams.set('token', tokenHash);
    url.searchParams.set('type', type);
    if (redirectTo) url.searchParams.set('redirect_to', redirectTo);
    const link: EmailLink = { email: account.email, tokenHash, type, url: url.toString() };
    this.sentEmails.push(link);
    return link;
  }

  private checkChallenge(pending: { challenge?: string; method?: string }, verifier: unknown): boolean {
    if (typeof verifier !== 'string' || !pending.challenge) return false;
    const method = (pending.method ?? 'plain').toLowerCase();
    const derived = method === 's256' ? createHash('sha256').update(verifier).digest('base64url') : verifier;
    return derived === pending.challenge;
  }

  /** Where the browser goes after a sign-in that ends in a redirect. */
  private redirectWith(redirectTo: string, userId: string, provider: string, challenge?: string, method?: string): AuthAnswer {
    const target = new URL(redirectTo);
    if (challenge) {
      const code = randomUUID();
      this.codes.set(code, { userId, challenge, method, provider });
      target.searchParams.set('code', code);
    } else {
      // Without a challenge the tokens travel in the fragment (implicit flow).
      const session = this.createSession(userId, provider === 'email' ? 'otp' : 'oauth');
      const fragment = new URLSearchParams({
        access_token: session.access_token,
        expires_at: String(session.expires_at),
        expires_in: String(session.expires_in),
        refresh_token: session.refresh_token,
        token_type: 'bearer',
        type: provider === 'email' ? 'magiclink' : 'oauth',
      });
      target.hash = fragment.toString();
    }
    return { status: 302, headers: { location: target.toString() } };
  }

  private authorize(query: URLSearchParams): AuthAnswer {
    const provider = query.get('provider');
    const redirectTo = query.get('redirect_to');
    if (!provider) return error(400, 'validation_failed', 'Unsupported provider: missing provider');
    if (!redirectTo) return error(400, 'validation_failed', 'Missing redirect_to');
    try {
      new URL(redirectTo);
    } catch {
      return error(400, 'validation_failed', 'Invalid redirect_to');
    }
    const chosen = this.authorizeAs ? this.accounts.get(this.authorizeAs) : undefined;
    const account = chosen ?? this.seedAccount({ email: `${provider}-user@snipdock.test`, provider });
    return this.redirectWith(redirectTo, account.id, provider, query.get('code_challenge') ?? undefined, query.get('code_challenge_method') ?? undefined);
  }

  private grantPkce(body: Record<string, unknown>): AuthAnswer {
    const code = typeof body.auth_code === 'string' ? body.auth_code : '';
    const pending = this.codes.get(code);
    if (!pending) return error(404, 'flow_state_not_found', 'invalid flow state, no valid flow state found');
    // A code is good for one exchange, whatever its outcome.
    this.codes.delete(code);
    if (!this.checkChallenge(pending, body.code_verifier)) {
      return error(403, 'bad_code_verifier', 'code challenge does not match previously saved code verifier');
    }
    return { status: 200, body: this.createSession(pending.userId, pending.provider === 'email' ? 'otp' : 'oauth') };
  }

  private grantRefresh(body: Record<string, unknown>): AuthAnswer {
    const presented = typeof body.refresh_token === 'string' ? body.refresh_token : '';
    const entry = this.refreshTokens.get(presented);
    if (!entry) return error(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
    if (entry.used) return error(400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used');
    const session = this.sessions.get(entry.sessionId);
    const account = session ? this.accounts.get(session.userId) : undefined;
    // Ending a session revokes its refresh tokens.
    if (!session || session.ended || !account) return error(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
    entry.used = true;
    return { status: 200, body: this.sessionJson(account, session, 'token_refresh') };
  }

  private verifyPost(body: Record<string, unknown>): AuthAnswer {
    const hash = typeof body.token_hash === 'string' ? body.token_hash : '';
    const pending = this.links.get(hash);
    if (!pending) return error(403, 'otp_expired', 'Email link is invalid or has expired');
    this.links.delete(hash);
    return { status: 200, body: this.createSession(pending.userId, 'otp') };
  }

  private verifyLink(query: URLSearchParams): AuthAnswer {
    const hash = query.get('token') ?? '';
    const pending = this.links.get(hash);
    const redirectTo = query.get('redirect_to') ?? pending?.redirectTo;
    if (!pending) {
      if (!redirectTo) return error(403, 'otp_expired', 'Email link is invalid or has expired');
      const target = new URL(redirectTo);
      target.hash = new URLSearchParams({
        error: 'access_denied',
        error_code: 'otp_expired',
        error_description: 'Email link is invalid or has expired',
      }).toString();
      return { status: 303, headers: { location: target.toString() } };
    }
    this.links.delete(hash);
    if (!redirectTo) return error(400, 'validation_failed', 'Missing redirect_to');
    return this.redirectWith(redirectTo, pending.userId, 'email', pending.challenge, pending.method);
  }

  private otp(query: URLSearchParams, body: Record<string, unknown>): AuthAnswer {
    if (typeof body.email !== 'string' || !body.email.includes('@')) {
      return error(400, 'validation_failed', 'Unable to validate email address: invalid format');
    }
    const known = [...this.accounts.values()].some((a) => a.email === (body.email as string).toLowerCase());
    if (!known && body.create_user === false) return error(422, 'otp_disabled', 'Signups not allowed for otp');
    const account = this.seedAccount({ email: body.email });
    const challenge = typeof body.code_challenge === 'string' ? body.code_challenge : undefined;
    const method = typeof body.code_challenge_method === 'string' ? body.code_challenge_method : undefined;
    this.mail(account, known ? 'magiclink' : 'signup', query.get('redirect_to') ?? undefined, challenge, method);
    return { status: 200, body: {} };
  }

  /** The caller's session from its bearer token, or the answer refusing it. */
  private bearerSession(authorization: string): { session: Session; account: Account } | AuthAnswer {
    const bearer = /^Bearer (.+)$/i.exec(authorization)?.[1];
    if (!bearer) return error(401, 'no_authorization', 'This endpoint requires a Bearer token');
    const verified = verifyJwt(bearer, this.secret, this.clock.nowSeconds());
    if (!verified.ok) {
      return error(403, 'bad_jwt', verified.reason === 'expired' ? 'invalid JWT: token is expired' : 'invalid JWT: unable to parse or verify signature');
    }
    const session = this.sessions.get(String(verified.claims.session_id ?? ''));
    const account = session ? this.accounts.get(session.userId) : undefined;
    if (!session || session.ended || !account) {
      return error(403, 'session_not_found', 'Session from session_id claim in JWT does not exist');
    }
    return { session, account };
  }

  private logout(query: URLSearchParams, authorization: string): AuthAnswer {
    const caller = this.bearerSession(authorization);
    if ('status' in caller) return caller;
    const scope = query.get('scope') ?? 'global';
    for (const session of this.sessions.values()) {
      if (session.userId !== caller.account.id) continue;
      const self = session.id === caller.session.id;
      if (scope === 'global' || (scope === 'local' && self) || (scope === 'others' && !self)) session.ended = true;
    }
    return { status: 204 };
  }

  handle(method: string, route: string, query: URLSearchParams, body: Record<string, unknown>, authorization: string): AuthAnswer {
    if (method === 'GET' && route === '/authorize') return this.authorize(query);
    if (method === 'GET' && route === '/verify') return this.verifyLink(query);
    if (method === 'POST' && route === '/verify') return this.verifyPost(body);
    if (method === 'POST' && route === '/otp') return this.otp(query, body);
    if (method === 'POST' && route === '/token') {
      const grant = query.get('grant_type');
      if (grant === 'pkce') return this.grantPkce(body);
      if (grant === 'refresh_token') return this.grantRefresh(body);
      return error(400, 'unsupported_grant_type', `unsupported_grant_type`);
    }
    if (method === 'GET' && route === '/user') {
      const caller = this.bearerSession(authorization);
      return 'status' in caller ? caller : { status: 200, body: this.userJson(caller.account) };
    }
    if (method === 'POST' && route === '/logout') return this.logout(query, authorization);
    if (method === 'GET' && route === '/settings') {
      return { status: 200, body: { external: { google: true, apple: true, email: true }, disable_signup: false, mailer_autoconfirm: false } };
    }
    return error(404, 'not_found', `Unhandled auth route: ${method} ${route}`);
  }
}
