// Crash reports of the web client. Off unless the build names a destination.
// Nothing is collected automatically: the SDK's own breadcrumbs (console, DOM,
// requests, navigation) and its global error hooks are removed, because the
// console and the page carry clipboard text, answers, notes and links. What a
// report holds is what this module puts there: the logger's filtered
// breadcrumbs, our own uncaught-error handler and explicit captures.
import * as Sentry from '@sentry/browser';
import { config, type BuildSettings } from '../config';

export type BreadcrumbLevel = 'trace' | 'debug' | 'info' | 'warn' | 'error';
type SeverityLevel = 'debug' | 'info' | 'warning' | 'error';

const BREADCRUMB_LEVELS: Record<BreadcrumbLevel, SeverityLevel> = {
  trace: 'debug',
  debug: 'debug',
  info: 'info',
  warn: 'warning',
  error: 'error',
};

/** A text that matches any of these never reaches a report. */
export const SENSITIVE_BREADCRUMB_PATTERNS: readonly RegExp[] = Object.freeze([
  /snipdock:\/\/[^\s]+/i,
  /\b(access_token|refresh_token|token_hash|authorization)\b/i,
  /\bbearer\s+[a-z0-9\-._~+/]+=*/i,
  /data:image\/[a-z0-9.+-]+;base64,[a-z0-9+/=]+/i,
  /\bprompt\b/i,
  /\bclipboard\b/i,
]);

export function isSensitiveText(text: string): boolean {
  return SENSITIVE_BREADCRUMB_PATTERNS.some((pattern) => pattern.test(text));
}

/** Integrations that collect on their own; every one of them can carry user content. */
const AUTOMATIC_COLLECTORS = new Set(['Breadcrumbs', 'GlobalHandlers', 'BrowserApiErrors', 'BrowserSession']);

export function platformTag(userAgent: string): 'macos' | 'windows' | 'linux' | 'unknown' {
  const ua = userAgent.toLowerCase();
  if (ua.includes('mac os x')) return 'macos';
  if (ua.includes('windows')) return 'windows';
  if (ua.includes('linux')) return 'linux';
  return 'unknown';
}

export interface SyncFailureCaptureInput {
  readonly source: 'sync-manager';
  readonly operation: 'realtime-subscription';
  readonly phase: string;
  readonly realtimeStatus: string;
  readonly lifecycleState: string;
  readonly retryAttempt?: number;
  readonly callbackError?: unknown;
}

export const MAX_SYNC_CONTEXT_VALUE_LENGTH = 240;
const FILTERED = '[Filtered]';

type SanitizedValue = string | number | boolean | undefined;

function sanitizeValue(value: unknown): SanitizedValue {
  if (typeof value === 'number' || typeof value === 'boolean') return value;
  if (typeof value !== 'string') return undefined;
  const text = value.trim();
  if (text === '') return undefined;
  if (isSensitiveText(text)) return FILTERED;
  if (text.length <= MAX_SYNC_CONTEXT_VALUE_LENGTH) return text;
  return `${text.slice(0, MAX_SYNC_CONTEXT_VALUE_LENGTH)}...`;
}

function sanitizeCallbackError(value: unknown): Record<string, SanitizedValue> | undefined {
  if (value === null || value === undefined) return undefined;
  if (typeof value === 'string') {
    const message = sanitizeValue(value);
    return message === undefined ? undefined : { message };
  }
  if (value instanceof Error) return { name: value.name, message: sanitizeValue(value.message) ?? FILTERED };
  if (typeof value !== 'object') {
    const message = sanitizeValue(String(value));
    return message === undefined ? undefined : { message };
  }
  const fields: Record<string, SanitizedValue> = {};
  for (const key of ['name', 'message', 'code', 'status', 'details', 'hint'] as const) {
    const sanitized = sanitizeValue((value as Record<string, unknown>)[key]);
    if (sanitized !== undefined) fields[key] = sanitized;
  }
  return Object.keys(fields).length > 0 ? fields : undefined;
}

export interface SyncFailureCaptureMetadata {
  readonly fingerprint: string[];
  readonly tags: Record<string, string>;
  readonly contexts: { supabase_realtime: { callback_error?: Record<string, SanitizedValue> } };
}

export function buildSyncFailureCaptureMetadata(input: SyncFailureCaptureInput): SyncFailureCaptureMetadata {
  const callbackError = sanitizeCallbackError(input.callbackError);
  return {
    fingerprint: ['snipdock-sync-realtime-subscription'],
    tags: {
      source: input.source,
      operation: input.operation,
      phase: input.phase,
      realtime_status: input.realtimeStatus,
      lifecycle_state: input.lifecycleState,
      retry_attempt: input.retryAttempt === undefined ? 'none' : String(input.retryAttempt),
    },
    contexts: { supabase_realtime: callbackError === undefined ? {} : { callback_error: callbackError } },
  };
}

/** The part of the SDK this client uses. */
export type CrashReportSdk = Pick<typeof Sentry, 'init' | 'captureException' | 'addBreadcrumb' | 'startSpan' | 'captureMessage'>;

export interface SpanRequest {
  readonly name: string;
  readonly op: string;
  readonly attributes: Record<string, string | number | boolean>;
}

export type CrashReportSettings = Pick<
  BuildSettings,
  'crashReportDsn' | 'crashReportEnvironment' | 'crashReportTracesSampleRate' | 'appVersion'
>;

export interface WarningMessageScope {
  readonly tags: Record<string, string>;
  readonly contexts: Record<string, Record<string, unknown>>;
}

export interface CrashReports {
  isSentryConfigured(): boolean;
  initSentry(): void;
  captureUnhandledError(error: unknown): void;
  captureHandledSyncFailure(error: unknown, input: SyncFailureCaptureInput): void;
  addLogBreadcrumb(level: BreadcrumbLevel, message: string, context?: unknown): void;
  /** A message event at level warning; nothing when crash reports are off. */
  captureWarningMessage(message: string, scope: WarningMessageScope): void;
  /** Runs `step` in a span whose `status` attribute becomes "ok" or "error"; off: just runs it. */
  withSpan<T>(span: SpanRequest, step: () => Promise<T>): Promise<T>;
}

function breadcrumbData(context: unknown): Record<string, string> | undefined {
  if (context === null || context === undefined) return undefined;
  if (context instanceof Error) {
    const text = `${context.name}: ${context.message}`;
    return isSensitiveText(text) ? undefined : { error: text };
  }
  let text: string | undefined;
  if (typeof context === 'string') {
    text = context;
  } else {
    try {
      text = JSON.stringify(context);
    } catch {
      text = undefined;
    }
  }
  if (text === undefined || text === '' || isSensitiveText(text)) return undefined;
  return { context: text };
}

export function createCrashReports(
  settings: CrashReportSettings,
  sdk: CrashReportSdk,
  page: { target: Pick<Window, 'addEventListener'>; userAgent: () => string },
): CrashReports {
  const configured = settings.crashReportDsn.trim() !== '';
  let started = false;
  let listening = false;
  const tagOfPlatform = () => platformTag(page.userAgent());

  const listen = () => {
    if (listening) return;
    listening = true;
    const capture = (error: unknown, source: string) =>
      sdk.captureException(error, { tags: { runtime: 'renderer', platform: tagOfPlatform(), source } });
    page.target.addEventListener('unhandledrejection', (event: Event) => {
      if (started) capture((event as PromiseRejectionEvent).reason, 'window.unhandledrejection');
    });
    page.target.addEventListener('error', (event: Event) => {
      const error = (event as ErrorEvent).error;
      if (started && error instanceof Error) capture(error, 'window.error');
    });
  };

  const initSentry = () => {
    if (!configured || started) return;
    started = true;
    sdk.init({
      dsn: settings.crashReportDsn.trim(),
      environment: settings.crashReportEnvironment,
      release: `snipdock-client@${settings.appVersion}`,
      // No personal data by default: nothing about the user, no headers,
      // cookies, query parameters or bodies.
      dataCollection: {
        userInfo: false,
        cookies: false,
        httpHeaders: false,
        httpBodies: [],
        urlQueryParams: false,
        genAI: { inputs: false, outputs: false },
      },
      tracesSampleRate: settings.crashReportTracesSampleRate,
      initialScope: { tags: { app_version: settings.appVersion, platform: tagOfPlatform(), runtime: 'renderer' } },
      integrations: (defaults) => defaults.filter((integration) => !AUTOMATIC_COLLECTORS.has(integration.name)),
      // Only the logger's own breadcrumbs, which it has already filtered.
      beforeBreadcrumb: (breadcrumb) => (breadcrumb.category === 'logger' ? breadcrumb : null),
    });
    listen();
  };

  return {
    isSentryConfigured: () => configured,
    initSentry,
    captureUnhandledError(error) {
      if (!configured) return;
      initSentry();
      sdk.captureException(error);
    },
    captureHandledSyncFailure(error, input) {
      if (!configured) return;
      initSentry();
      const { fingerprint, tags, contexts } = buildSyncFailureCaptureMetadata(input);
      sdk.captureException(error, { fingerprint, tags, contexts });
    },
    addLogBreadcrumb(level, message, context) {
      if (!configured || isSensitiveText(message)) return;
      initSentry();
      const data = breadcrumbData(context);
      sdk.addBreadcrumb({ category: 'logger', level: BREADCRUMB_LEVELS[level], message, ...(data ? { data } : {}) });
    },
    captureWarningMessage(message, scope) {
      if (!configured) return;
      initSentry();
      sdk.captureMessage(message, { level: 'warning', tags: scope.tags, contexts: scope.contexts });
    },
    async withSpan(span, step) {
      if (!configured) return step();
      initSentry();
      return sdk.startSpan({ name: span.name, op: span.op, attributes: span.attributes }, async (active) => {
        try {
          const value = await step();
          active.setAttribute('status', 'ok');
          return value;
        } catch (error) {
          active.setAttribute('status', 'error');
          throw error;
        }
      });
    },
  };
}

const reports = createCrashReports(config, Sentry, {
  target: typeof window === 'undefined' ? { addEventListener: () => undefined } : window,
  userAgent: () => (typeof navigator === 'undefined' ? '' : navigator.userAgent),
});

export const isSentryConfigured = reports.isSentryConfigured;
export const initSentry = reports.initSentry;
export const captureUnhandledError = reports.captureUnhandledError;
export const captureHandledSyncFailure = reports.captureHandledSyncFailure;
export const addLogBreadcrumb = reports.addLogBreadcrumb;
export const captureWarningMessage = reports.captureWarningMessage;
export const withCrashReportSpan = reports.withSpan;
