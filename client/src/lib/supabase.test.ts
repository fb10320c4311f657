import { describe, expect, it, vi } from 'vitest';
import { createSupabaseClientProvider, fetchWithTimeout, type SupabaseStorageAdapter } from './supabase';

function setup(supabase: { url?: string; anonKey?: string }) {
  const lines: string[] = [];
  const log = (level: string) => (message: string) => lines.push(`${level} ${message}`);
  const hostStorage: SupabaseStorageAdapter = { getItem: () => null, setItem: () => undefined, removeItem: () => undefined };
  const provider = createSupabaseClientProvider({
    settings: { supabase },
    hostStorage: () => hostStorage,
    logger: { debug: log('debug'), info: log('info'), error: log('error') },
  });
  return { provider, lines, hostStorage };
}

const KEY = 'public-browser-key';

describe('backend client', () => {
  it.each([
    [{ url: undefined, anonKey: KEY }, 'debug [SUPABASE] Sync not configured (missing URL or public browser key)'],
    [{ url: 'https://example.test', anonKey: '' }, 'debug [SUPABASE] Sync not configured (missing URL or public browser key)'],
    [{ url: 'http://example.test', anonKey: KEY }, 'error [SUPABASE] Invalid BACKEND_URL (must start with https://)'],
  ])('%o gives no client and logs on every call', (settings, line) => {
    const { provider, lines } = setup(settings);
    expect(provider.getSupabaseClient()).toBeNull();
    expect(provider.getSupabaseClient()).toBeNull();
    expect(lines).toEqual([line, line]);
  });

  it('is made once with the session in the host storage under the product key', async () => {
    const { provider, lines, hostStorage } = setup({ url: 'https://127.0.0.1:9', anonKey: KEY });
    const setItem = vi.spyOn(hostStorage, 'setItem');
    const client = provider.getSupabaseClient();
    expect(client).not.toBeNull();
    expect(provider.getSupabaseClient()).toBe(client);
    expect(lines).toEqual(['info [SUPABASE] Client initialized successfully']);
    // A PKCE sign-in keeps its verifier beside the session key.
    await client!.auth.signInWithOAuth({ provider: 'google', options: { skipBrowserRedirect: true } });
    expect(setItem.mock.calls.map(([key]) => key)).toContain('snipdock-auth-token-code-verifier');
  });

  it('uses a configured storage, and refuses one once the client exists', async () => {
    const { provider } = setup({ url: 'https://127.0.0.1:9', anonKey: KEY });
    const keys: string[] = [];
    provider.configureSupabaseStorage({ getItem: () => null, setItem: (key) => void keys.push(key), removeItem: () => undefined });
    const client = provider.getSupabaseClient()!;
    await client.auth.signInWithOAuth({ provider: 'google', options: { skipBrowserRedirect: true } });
    expect(keys).toContain('snipdock-auth-token-code-verifier');
    expect(() => provider.configureSupabaseStorage({ getItem: () => null, setItem: () => undefined, removeItem: () => undefined })).toThrow(
      'Supabase auth storage must be configured before client initialization.',
    );
  });

  it('logs a failed creation and answers none', () => {
    const lines: string[] = [];
    const provider = createSupabaseClientProvider({
      settings: { supabase: { url: 'https://example.test', anonKey: KEY } },
      hostStorage: () => ({ getItem: () => null, setItem: () => undefined, removeItem: () => undefined }),
      logger: { debug: () => undefined, info: () => undefined, error: (m) => lines.push(m) },
      create: (() => {
        throw new Error('bad options');
      }) as never,
    });
    expect(provider.getSupabaseClient()).toBeNull();
    expect(lines).toEqual(['[SUPABASE] Failed to initialize client:']);
  });

  it('gives every backend request a time-out, so a backend that never answers fails the call', async () => {
    const neverAnswers: typeof fetch = (_input, init) =>
      new Promise((_resolve, reject) => init?.signal?.addEventListener('abort', () => reject(init.signal!.reason)));
    const provider = createSupabaseClientProvider({
      settings: { supabase: { url: 'https://127.0.0.1:9', anonKey: KEY } },
      hostStorage: () => ({ getItem: () => null, setItem: () => undefined, removeItem: () => undefined }),
      logger: { debug: () => undefined, info: () => undefined, error: () => undefined },
      fetch: neverAnswers,
      requestTimeoutMs: 50,
    });
    const { error } = await provider.getSupabaseClient()!.auth.signInWithPassword({ email: 'a@b.test', password: 'x' });
    expect(error).not.toBeNull();
  });

  it('keeps a caller\'s own abort signal working beside the time-out', async () => {
    const seen: AbortSignal[] = [];
    const base: typeof fetch = async (_input, init) => {
      seen.push(init!.signal!);
      return new Response('{}');
    };
    const caller = new AbortController();
    await fetchWithTimeout(base, 60_000)('https://x.test/', { signal: caller.signal });
    caller.abort();
    expect(seen[0]!.aborted).toBe(true);
  });
});
