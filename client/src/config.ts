// Endpoints, keys and switches fixed when the client is built. They come from
// the native build's settings through the build environment and are never read
// from the user's system at run time.

/** The product website when a build names none. */
export const DEFAULT_WEBSITE_URL = 'https://snipdock.dev';
const DEFAULT_TRACES_SAMPLE_RATE = 0.05;
const DEFAULT_STARTUP_WATCHDOG_MS = 12000;

export type BuildEnvironment = Partial<Record<keyof ImportMetaEnv, string | undefined>>;

export interface BuildSettings {
  readonly websiteUrl: string;
  readonly supabase: { readonly url?: string; readonly anonKey?: string };
  /** Trimmed; empty when crash reports are off. */
  readonly crashReportDsn: string;
  readonly crashReportEnvironment: string;
  readonly crashReportTracesSampleRate: number;
  readonly startupWatchdogMs: number;
  readonly automaticUpdatesEnabled: boolean;
  readonly developmentBuild: boolean;
  readonly appVersion: string;
}

function present(value: string | undefined): string | undefined {
  return value === undefined || value === '' ? undefined : value;
}

/** Unset, empty or not a finite number gives 0.05; the rest is clamped to 0..1. */
export function parseSampleRate(value: string | undefined): number {
  if (value === undefined || value.trim() === '') return DEFAULT_TRACES_SAMPLE_RATE;
  const rate = Number(value);
  if (!Number.isFinite(rate)) return DEFAULT_TRACES_SAMPLE_RATE;
  return Math.min(1, Math.max(0, rate));
}

function parseWatchdogMs(value: string | undefined): number {
  const ms = value === undefined || value.trim() === '' ? NaN : Number(value);
  return Number.isFinite(ms) && ms > 0 ? ms : DEFAULT_STARTUP_WATCHDOG_MS;
}

export function readBuildSettings(env: BuildEnvironment, appVersion: string): BuildSettings {
  // A publishable key that exists wins even when empty: the backend then
  // counts as not configured rather than silently using the older key.
  const anonKey =
    env.SNIPDOCK_BACKEND_PUBLISHABLE_KEY !== undefined ? env.SNIPDOCK_BACKEND_PUBLISHABLE_KEY : env.SNIPDOCK_BACKEND_ANON_KEY;
  return Object.freeze({
    websiteUrl: present(env.SNIPDOCK_WEBSITE_URL) ?? DEFAULT_WEBSITE_URL,
    supabase: Object.freeze({ url: present(env.SNIPDOCK_BACKEND_URL), anonKey: present(anonKey) }),
    crashReportDsn: (env.SNIPDOCK_CRASH_REPORT_DSN ?? '').trim(),
    crashReportEnvironment: env.SNIPDOCK_CRASH_REPORT_ENVIRONMENT ?? '',
    crashReportTracesSampleRate: parseSampleRate(env.SNIPDOCK_CRASH_REPORT_TRACES_SAMPLE_RATE),
    startupWatchdogMs: parseWatchdogMs(env.SNIPDOCK_STARTUP_WATCHDOG_MS),
    automaticUpdatesEnabled: env.SNIPDOCK_AUTOMATIC_UPDATES_ENABLED !== 'false',
    developmentBuild: env.SNIPDOCK_DEVELOPMENT_BUILD === 'true',
    appVersion,
  });
}

export const config: BuildSettings = readBuildSettings(import.meta.env as BuildEnvironment, __APP_VERSION__);

/** The website base URL without one trailing slash. */
export function getBaseUrl(settings: Pick<BuildSettings, 'websiteUrl'> = config): string {
  return settings.websiteUrl.endsWith('/') ? settings.websiteUrl.slice(0, -1) : settings.websiteUrl;
}

export function isDevelopmentBuild(): boolean {
  return config.developmentBuild;
}
