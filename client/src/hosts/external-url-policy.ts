// Which addresses the app may hand to the default browser: the product
// website over https, the backend only for its sign-in page, and in a
// development build the local website. Everything else is refused with a
// reason, before the native opener applies its own allow-list.
import { DEFAULT_WEBSITE_URL } from '../config';

export interface ExternalUrlPolicyOptions {
  readonly websiteUrl: string;
  readonly supabaseUrl?: string | null;
  readonly isDevelopment: boolean;
  readonly trustedHttpsHosts?: readonly string[];
}

export type ExternalUrlValidation = { readonly ok: true } | { readonly ok: false; readonly error: string };

const WEBSITE_HOST = new URL(DEFAULT_WEBSITE_URL).hostname;
export const DEFAULT_TRUSTED_HTTPS_HOSTS: readonly string[] = [WEBSITE_HOST, `www.${WEBSITE_HOST}`];
export const LOCAL_DEVELOPMENT_WEBSITE_ORIGIN = 'http://localhost:4321';
const BACKEND_SIGN_IN_PATH = '/auth/v1/authorize';

const allowed: ExternalUrlValidation = { ok: true };
const refused = (error: string): ExternalUrlValidation => ({ ok: false, error });

function parse(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

function originOf(text: string): string | null {
  return parse(text)?.origin ?? null;
}

/** The configured backend's host name and port, or the refusal every other URL then gets. */
function backendHost(supabaseUrl: string): { host: string; port: string } | { error: string } {
  const backend = parse(supabaseUrl);
  if (backend === null) return { error: 'Configured Supabase URL is invalid.' };
  if (backend.protocol !== 'https:') return { error: `Configured Supabase URL must use https: ${backend.protocol}` };
  if (backend.username !== '' || backend.password !== '') {
    return { error: 'Configured Supabase URL must not include credentials.' };
  }
  return { host: backend.hostname.toLowerCase(), port: backend.port };
}

export function validateSnipDockExternalUrl(text: string, options: ExternalUrlPolicyOptions): ExternalUrlValidation {
  const url = parse(text);
  if (url === null) return refused('Blocked invalid external URL.');
  if (url.username !== '' || url.password !== '') return refused('Blocked external URL with credentials.');
  if (
    options.isDevelopment &&
    originOf(options.websiteUrl) === LOCAL_DEVELOPMENT_WEBSITE_ORIGIN &&
    url.origin === LOCAL_DEVELOPMENT_WEBSITE_ORIGIN
  ) {
    return allowed;
  }
  if (url.protocol !== 'https:') return refused(`Blocked external URL with disallowed protocol: ${url.protocol}`);
  const host = url.hostname.toLowerCase();
  const backend = options.supabaseUrl !== undefined && options.supabaseUrl !== null ? backendHost(options.supabaseUrl) : null;
  // The backend's sign-in page may be on the configured backend's own port
  // (a backend on a loopback port); no other URL may name a port.
  if (backend !== null && !('error' in backend) && host === backend.host && url.port === backend.port && url.pathname === BACKEND_SIGN_IN_PATH) {
    return allowed;
  }
  // The URL parser already drops a written default port.
  if (url.port !== '') return refused(`Blocked external URL with non-default port: ${url.port}`);
  const trusted = options.trustedHttpsHosts ?? DEFAULT_TRUSTED_HTTPS_HOSTS;
  if (trusted.some((name) => name.toLowerCase() === host)) return allowed;
  if (backend !== null && 'error' in backend) return refused(backend.error);
  return refused(`Blocked external URL with disallowed host: ${url.hostname}`);
}
