// The single backend client: made on the first call that finds the backend
// configured, never replaced afterwards. Sign-in and cloud sync share it.
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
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

export interface SupabaseClientProviderOptions {
  readonly settings: Pick<BuildSettings, 'supabase'>;
  readonly hostStorage: () => SupabaseStorageAdapter;
  readonly logger: Pick<Logger, 'debug' | 'info' | 'error'>;
  readonly create?: typeof createClient<Database>;
  readonly fetch?: typeof fetch;
  readonly requestTimeoutMs?: number;
}

export interface SupabaseClientProvider {
  getSupabaseClient(): SnipDockSupabaseClient | null;
  configureSupabaseStorage(adapter: SupabaseStorageAdapter): void;
}

export function createSupabaseClientProvider(options: SupabaseClientProviderOptions): SupabaseClientProvider {
  let client: SnipDockSupabaseClient | null = null;
  let storage: SupabaseStorageAdapter | null = null;
  const create = options.create ?? createClient<Database>;

  return {
    getSupabaseClient() {
      if (client !== null) return client;
      const { url, anonKey } = options.settings.supabase;
      if (url === undefined || url === '' || anonKey === undefined || anonKey === '') {
        options.logger.debug('[SUPABASE] Sync not configured (missing URL or public browser key)');
        return null;
      }
      if (!url.startsWith('https://')) {
        options.logger.error('[SUPABASE] Invalid BACKEND_URL (must start with https://)');
        return null;
      }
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
    },
    configureSupabaseStorage(adapter) {
      if (client !== null) throw new Error('Supabase auth storage must be configured before client initialization.');
      storage = adapter;
    },
  };
}

const provider = createSupabaseClientProvider({ settings: config, hostStorage: createHostStorage, logger });

export const getSupabaseClient = provider.getSupabaseClient;
export const configureSupabaseStorage = provider.configureSupabaseStorage;
