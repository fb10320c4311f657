// The single backend client: made on the first call that finds the backend
// configured, never replaced afterwards. Sign-in and cloud sync share it.
// Its library is the largest part of the client and nothing before sign-in
// needs it, so it is loaded on demand (`loadSupabaseClient`, from the
// authentication phase of start-up); until then there is no client.
import type { createClient, SupabaseClient } from '@supabase/supabase-js';
import type { Database } from '@snipdock/supabase';
import { config, type BuildSettings } from '../config';
import logger, { type Logger } from '../logger';
import { createHostStorage } from './host-facade';

export const AUTH_STORAGE_KEY = 'snipdock-auth-token';

/** No backend request (auth, REST) may wait longer; the exit waits on some of them. */
export const BACKEND_REQUEST_TIMEOUT_MS = 30_000;

export function fetchWithTimeout(base: typeof fetch = (input, init) => fetch(input, init), timeoutMs = BACKEND_REQUEST_TIMEOUT_MS): typeof fetch {
  return (input, init = {}) => {
    const timeout = AbortSignal.timeout(timeoutMs);
    const signal = init.signal ? AbortSignal.any([init.signal, timeout]) : timeout;
    return base(input, { ...init, signal });
  };
}

export interface SupabaseStorageAdapter {
  getItem(key: string): string | null | Promise<string | null>;
  setItem(key: string, value: string): void | Promise<void>;
  removeItem(key: string): void | Promise<void>;
}

export type SnipDockSupabaseClient = SupabaseClient<Database>;

type CreateSupabaseClient = typeof createClient<Database>;

export interface SupabaseClientProviderOptions {
  readonly settings: Pick<BuildSettings, 'supabase'>;
  readonly hostStorage: () => SupabaseStorageAdapter;
  readonly logger: Pick<Logger, 'debug' | 'info' | 'error'>;
  /** Loads the library's client constructor; by default its own chunk. */
  readonly loadCreate?: () => Promise<CreateSupabaseClient>;
  readonly fetch?: typeof fetch;
  readonly requestTimeoutMs?: number;
}

export interface SupabaseClientProvider {
  /** The client, or null when the backend is not configured or its library is not loaded yet. */
  getSupabaseClient(): SnipDockSupabaseClient | null;
  /** Which build setting leaves the backend unconfigured, for the log; null when it is configured. */
  backendSettingProblem(): string | null;
  /** Loads the library once, then answers `getSupabaseClient()`. */
  loadSupabaseClient(): Promise<SnipDockSupabaseClient | null>;
  configureSupabaseStorage(adapter: SupabaseStorageAdapter): void;
}

export function createSupabaseClientProvider(options: SupabaseClientProviderOptions): SupabaseClientProvider {
  let client: SnipDockSupabaseClient | null = null;
  let storage: SupabaseStorageAdapter | null = null;
  let create: CreateSupabaseClient | null = null;
  let loading: Promise<void> | null = null;
  const loadCreate = options.loadCreate ?? (async () => (await import('./backend-client-library')).createClient<Database>);

  const backendSettingProblem = (): string | null => {
    const { url, anonKey } = options.settings.supabase;
    if (url === undefined || url === '') return 'the build setting SNIPDOCK_BACKEND_URL is empty';
    // A release built with the default settings names the backend but carries no key.
    if (anonKey === undefined || anonKey === '') return 'the build setting SNIPDOCK_BACKEND_PUBLISHABLE_KEY (or SNIPDOCK_BACKEND_ANON_KEY) is empty';
    if (!url.startsWith('https://')) return 'the build setting SNIPDOCK_BACKEND_URL does not start with https://';
    return null;
  };

  const configuredBackend = (): { url: string; anonKey: string } | null => {
    const { url, anonKey } = options.settings.supabase;
    if (url === undefined || url === '' || anonKey === undefined || anonKey === '') {
      options.logger.debug('[SUPABASE] Sync not configured (missing URL or public browser key)');
      return null;
    }
    if (!url.startsWith('https://')) {
      options.logger.error('[SUPABASE] Invalid BACKEND_URL (must start with https://)');
      return null;
    }
    return { url, anonKey };
  };

  const getSupabaseClient = (): SnipDockSupabaseClient | null => {
    if (client !== null) return client;
    const backend = configuredBackend();
    if (backend === null) return null;
    if (create === null) {
      options.logger.debug('[SUPABASE] Backend client library not loaded yet');
      return null;
    }
    const { url, anonKey } = backend;
    try {
      client = create(url, anonKey, {
        auth: {
          flowType: 'pkce',
          autoRefreshToken: true,
          persistSession: true,
          detectSessionInUrl: false,
          storageKey: AUTH_STORAGE_KEY,
          storage: storage ?? options.hostStorage(),
        },
        global: { fetch: fetchWithTimeout(options.fetch, options.requestTimeoutMs) },
        realtime: { params: { eventsPerSecond: 10 } },
      });
    } catch (error) {
      options.logger.error('[SUPABASE] Failed to initialize client:', error);
      return null;
    }
    options.logger.info('[SUPABASE] Client initialized successfully');
    return client;
  };

  return {
    getSupabaseClient,
    backendSettingProblem,
    async loadSupabaseClient() {
      // Without a backend there is nothing to load the library for.
      if (client !== null || configuredBackend() === null) return client;
      loading ??= loadCreate().then(
        (loaded) => {
          create = loaded;
        },
        (error: unknown) => {
          // A later call tries again.
          loading = null;
          throw error;
        },
      );
      await loading;
      return getSupabaseClient();
    },
    configureSupabaseStorage(adapter) {
      if (client !== null) throw new Error('Supabase auth storage must be configured before client initialization.');
      storage = adapter;
    },
  };
}

const provider = createSupabaseClientProvider({ settings: config, hostStorage: createHostStorage, logger });

export const getSupabaseClient = provider.getSupabaseClient;
export const backendSettingProblem = provider.backendSettingProblem;
export const loadSupabaseClient = provider.loadSupabaseClient;
