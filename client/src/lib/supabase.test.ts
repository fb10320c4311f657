import { describe, expect, it, vi } from 'vitest';
import { createSupabaseClientProvider, fetchWithTimeout, type SupabaseClientProviderOptions, type SupabaseStorageAdapter } from './supabase';

function setup(supabase: { url?: string; anonKey?: string }, loadCreate?: SupabaseClientProviderOptions['loadCreate']) {
  const lines: string[] = [];
  const log = (level: string) => (message: string) => lines.push(`${level} ${message}`);
  const hostStorage: SupabaseStorageAdapter = { getItem: () => null, setItem: () => undefined, removeItem: () => undefined };
  const provider = createSupabaseClientProvider({
    settings: { supabase },
    hostStorage: () => hostStorage,
    logger: { debug: log('debug'), info: log('info'), error: log('error') },
    ...(loadCreate ? { loadCreate } : {}),
  });
  return { provider, lines, hostStorage };
}

const KEY = 'public-browser-key';

describe('backend client', () => {
  it.each([
    [{ url: undefined, anonKey: KEY }, 'debug [SUPABASE] Sync not configured (missing URL or public browser key)', 'the build setting SNIPDOCK_BACKEND_URL is empty'],
    [
      { url: 'https://example.test', anonKey: '' },
      'debug [SUPABASE] Sync not configured (missing URL or public browser key)',
      'the build setting SNIPDOCK_BACKEND_PUBLISHABLE_KEY (or SNIPDOCK_BACKEND_ANON_KEY) is empty',
    ],
    [{ url: 'http://example.test', anonKey: KEY }, 'error [SUPABASE] Invalid BACKEND_URL (must start with https://)', 'the build setting SNIPDOCK_BACKEND_URL does not start with https://'],
  ])('%o gives no client, loads no library, logs on every call and names the setting', async (settings, line, problem) => {
    const loadCreate = vi.fn();
    const { provider, lines } = setup(settings, loadCreate);
    expect(provider.getSupabaseClient()).toBeNull();
    await expect(provider.loadSupabaseClient()).resolves.toBeNull();
    expect(loadCreate).not.toHaveBeenCalled();
    expect(lines).toEqual([line, line]);
    expect(provider.backendSettingProblem()).toBe(problem);
  });

  it('makes no client before its library is loaded, then one client however many ask at once', async () => {
    const { createClient } = await import('@supabase/supabase-js');
    let finishLoad: () => void = () => undefined;
    const loadCreate = vi.fn(() => new Promise<typeof createClient>((resolve) => (finishLoad = () => resolve(createClient))));
    const { provider, lines } = setup({ url: 'https://127.0.0.1:9', anonKey: KEY }, loadCreate as never);
    expect(provider.getSupabaseClient()).toBeNull();
    const first = provider.loadSupabaseClient();
    const second = provider.loadSupabaseClient();
    finishLoad();
    const [a, b] = await Promise.all([first, second]);
    expect(a).not.toBeNull();
    expect(b).toBe(a);
    expect(provider.getSupabaseClient()).toBe(a);
    expect(loadCreate).toHaveBeenCalledTimes(1);
    expect(lines).toEqual(['debug [SUPABASE] Backend client library not loaded yet', 'info [SUPABASE] Client initialized successfully']);
  });

  it('a library that failed to load fails the call, and the next call loads it again', async () => {
    const { createClient } = await import('@supabase/supabase-js');
    const loadCreate = vi.fn().mockRejectedValueOnce(new Error('chunk missing')).mockResolvedValueOnce(createClient);
    const { provider } = setup({ url: 'https://127.0.0.1:9', anonKey: KEY }, loadCreate);
    await expect(provider.loadSupabaseClient()).rejects.toThrow('chunk missing');
    expect(provider.getSupabaseClient()).toBeNull();
    await expect(provider.loadSupabaseClient()).resolves.not.toBeNull();
    expect(loadCreate).toHaveBeenCalledTimes(2);
  });

  it('is made once with the session in the host storage under the product key', async () => {
    const { provider, lines, hostStorage } = setup({ url: 'https://127.0.0.1:9', anonKey: KEY });
    const setItem = vi.spyOn(hostStorage, 'setItem');
    const client = await provider.loadSupabaseClient();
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
    const client = (await provider.loadSupabaseClient())!;
    await client.auth.signInWithOAuth({ provider: 'google', options: { skipBrowserRedirect: true } });
    expect(keys).toContain('snipdock-auth-token-code-verifier');
    expect(() => provider.configureSupabaseStorage({ getItem: () => null, setItem: () => undefined, removeItem: () => undefined })).toThrow(
      'Supabase auth storage must be configured before client initialization.',
    );
  });

  it('logs a failed creation and answers none', async () => {
    const lines: string[] = [];
    const provider = createSupabaseClientProvider({
      settings: { supabase: { url: 'https://example.test', anonKey: KEY } },
      hostStorage: () => ({ getItem: () => null, setItem: () => undefined, removeItem: () => undefined }),
      logger: { debug: () => undefined, info: () => undefined, error: (m) => lines.push(m) },
      loadCreate: async () =>
        (() => {
          throw new Error('bad options');
        }) as never,
    });
    await expect(provider.loadSupabaseClient()).resolves.toBeNull();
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
    const { error } = await (await provider.loadSupabaseClient())!.auth.signInWithPassword({ email: 'a@b.test', password: 'x' });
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
