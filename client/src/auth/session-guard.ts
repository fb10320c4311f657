// The website's view of our sessions: every new or refreshed session is
// registered, the stored one is checked when the window gains focus, and a
// revoked answer signs this device out. A revoked answer for a request made
// with an older token never ends a newer session.
import { getSessionId, isSessionRevokedResponse, type SessionClientMetadata } from '@snipdock/supabase';
import type { HostAppInfo } from '@snipdock/client-app';
import { getBaseUrl } from '../config';
import { getAppInfo } from '../lib/host-facade';
import { getSupabaseClient, type SnipDockSupabaseClient } from '../lib/supabase';
import { runAuthExecutionBoundary } from './auth-execution-boundary';

export const SESSION_REQUEST_TIMEOUT_MS = 15_000;
export const SESSION_REGISTER_PATH = '/api/auth/sessions/register/';
export const SESSION_CHECK_PATH = '/api/auth/session/';

interface SessionLike {
  readonly access_token: string;
}

export interface SessionGuardDeps {
  getSupabaseClient(): Pick<SnipDockSupabaseClient, 'auth'> | null;
  getAppInfo(): Promise<Pick<HostAppInfo, 'platform' | 'deviceName'>>;
  baseUrl(): string;
  fetch?: typeof fetch;
  timeoutMs?: number;
}

export interface SessionGuard {
  snipdockSessionFetch(token: string, input: string, init?: RequestInit): Promise<Response>;
  handleRevokedSessionResponse(response: Response, token: string): Promise<boolean>;
  registerClientSession(session: SessionLike): Promise<void>;
  checkClientSession(): Promise<void>;
}

const isSuccess = (status: number) => status >= 200 && status <= 299;

export function createSessionGuard(deps: SessionGuardDeps): SessionGuard {
  const timeoutMs = deps.timeoutMs ?? SESSION_REQUEST_TIMEOUT_MS;
  const doFetch = (input: string, init: RequestInit) => (deps.fetch ?? fetch)(input, init);

  async function handleRevokedSessionResponse(response: Response, token: string): Promise<boolean> {
    if (!(await isSessionRevokedResponse(response))) return false;
    const client = deps.getSupabaseClient();
    if (client === null) throw new Error('Supabase not configured');
    await runAuthExecutionBoundary(async () => {
      const { data, error } = await client.auth.getSession();
      if (error) throw error;
      const stored = data.session;
      if (stored === null) return;
      if (getSessionId(stored.access_token) !== getSessionId(token)) return;
      // Straight to the auth client: we are inside the boundary, and the
      // service's own sign-out waits for it.
      const { error: signOutError } = await client.auth.signOut({ scope: 'local' });
      if (signOutError) throw signOutError;
    });
    return true;
  }

  async function snipdockSessionFetch(token: string, input: string, init: RequestInit = {}): Promise<Response> {
    const headers = new Headers(init.headers);
    headers.set('Authorization', `Bearer ${token}`);
    // A website that never answers must not hold the caller (or the exit) forever.
    const timeout = AbortSignal.timeout(timeoutMs);
    const signal = init.signal ? AbortSignal.any([init.signal, timeout]) : timeout;
    let response: Response;
    try {
      response = await doFetch(input, { ...init, headers, signal });
    } catch (error) {
      if (timeout.aborted) throw new Error(`Session request timed out after ${timeoutMs} ms`);
      throw error;
    }
    await handleRevokedSessionResponse(response, token);
    return response;
  }

  return {
    snipdockSessionFetch,
    handleRevokedSessionResponse,

    async registerClientSession(session) {
      const info = await deps.getAppInfo();
      const metadata: SessionClientMetadata = {
        client_type: 'desktop',
        os: info.platform,
        browser: null,
        device_name: info.deviceName,
      };
      const response = await snipdockSessionFetch(session.access_token, `${deps.baseUrl()}${SESSION_REGISTER_PATH}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(metadata),
      });
      if (!isSuccess(response.status)) throw new Error(`Session registration failed: ${response.status}`);
    },

    async checkClientSession() {
      const client = deps.getSupabaseClient();
      if (client === null) return;
      const { data, error } = await client.auth.getSession();
      if (error) throw error;
      if (data.session === null) return;
      const response = await snipdockSessionFetch(data.session.access_token, `${deps.baseUrl()}${SESSION_CHECK_PATH}`, { method: 'GET' });
      // A 401 ends the check quietly; a revoked one has already signed out.
      if (!isSuccess(response.status) && response.status !== 401) throw new Error(`Session check failed: ${response.status}`);
    },
  };
}

const guard = createSessionGuard({ getSupabaseClient, getAppInfo, baseUrl: () => getBaseUrl() });

export const handleRevokedSessionResponse = guard.handleRevokedSessionResponse;
export const registerClientSession = guard.registerClientSession;
export const checkClientSession = guard.checkClientSession;
