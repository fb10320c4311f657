// The official JS client set up as the web client sets it up (PKCE, the
// storage key, ten realtime events a second), but trusting the run's test CA:
// Node's own fetch and WebSocket take no CA option, so the client is given a
// fetch over an undici agent and a ws transport that carry it.

import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { Agent, fetch as undiciFetch } from 'undici';
import WebSocket from 'ws';
import type { TestCa } from '../tls';

export const STORAGE_KEY = 'snipdock-auth-token';

/** The auth client's storage, kept in memory so a test can read what it stored. */
export class MemoryStorage {
  readonly items = new Map<string, string>();
  getItem = (key: string) => this.items.get(key) ?? null;
  setItem = (key: string, value: string) => {
    this.items.set(key, value);
  };
  removeItem = (key: string) => {
    this.items.delete(key);
  };
}

/** The same memory as the promise-answering storage the stores and the sync manager take. */
export const asyncStorage = (memory: MemoryStorage) => ({
  getItem: async (key: string) => memory.getItem(key),
  setItem: async (key: string, value: string) => memory.setItem(key, value),
  removeItem: async (key: string) => memory.removeItem(key),
});

export function trustingFetch(ca: TestCa): typeof fetch {
  const dispatcher = new Agent({ connect: { ca: ca.caPem } });
  return ((input: Parameters<typeof fetch>[0], init?: RequestInit) =>
    undiciFetch(input as never, { ...(init as object), dispatcher } as never)) as unknown as typeof fetch;
}

export function trustingWebSocket(ca: TestCa): typeof WebSocket {
  return class extends WebSocket {
    constructor(address: string | URL, protocols?: string | string[]) {
      super(address, protocols ?? [], { ca: ca.caPem });
    }
  } as typeof WebSocket;
}

export interface ClientOptions {
  storage?: MemoryStorage;
  autoRefreshToken?: boolean;
}

export function createTrustingClient(
  backend: { url: string; anonKey: string },
  ca: TestCa,
  options: ClientOptions = {},
): { client: SupabaseClient; storage: MemoryStorage } {
  const storage = options.storage ?? new MemoryStorage();
  const client = createClient(backend.url, backend.anonKey, {
    auth: {
      flowType: 'pkce',
      autoRefreshToken: options.autoRefreshToken ?? false,
      persistSession: true,
      detectSessionInUrl: false,
      storageKey: STORAGE_KEY,
      storage,
    },
    global: { fetch: trustingFetch(ca) },
    realtime: { transport: trustingWebSocket(ca) as never, params: { eventsPerSecond: 10 } },
  });
  return { client, storage };
}

/**
 * A browser sign-in as the desktop app runs it: the client makes the
 * authorization URL, the browser follows it to the redirect, and the code
 * from the callback is exchanged by the client.
 */
export async function signInThroughBrowser(client: SupabaseClient, ca: TestCa, provider: 'google' | 'apple' = 'google') {
  const { data, error } = await client.auth.signInWithOAuth({
    provider,
    options: { redirectTo: 'snipdock://auth/callback', skipBrowserRedirect: true },
  });
  if (error || !data.url) throw error ?? new Error('no authorization URL');
  const callback = await followAsBrowser(ca, data.url);
  const code = new URL(callback).searchParams.get('code');
  if (!code) throw new Error(`no code in ${callback}`);
  const exchanged = await client.auth.exchangeCodeForSession(code);
  if (exchanged.error || !exchanged.data.session) throw exchanged.error ?? new Error('no session');
  return { authorizationUrl: data.url, callback, session: exchanged.data.session };
}

/** What the user's browser does with a link: one request, and the redirect it answers. */
export async function followAsBrowser(ca: TestCa, link: string): Promise<string> {
  const response = await trustingFetch(ca)(link, { redirect: 'manual' });
  const location = response.headers.get('location');
  if (response.status < 300 || response.status > 399 || !location) {
    throw new Error(`expected a redirect from ${new URL(link).pathname}, got ${response.status}: ${await response.text()}`);
  }
  return location;
}
