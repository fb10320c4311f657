// Crash reports of the web client. Off unless the build names a destination.
// Nothing is collected automatically: the SDK's own breadcrumbs (console, DOM,
// requests, navigation) and its global error hooks are removed, because the
// console and the page carry clipboard text, answers, notes and links. What a
// report holds is what this module puts there: the logger's filtered
// breadcrumbs, our own uncaught-error handler and explicit captures.
//
// The SDK is loaded on demand (`lib/crash-report-sdk`), so start-up does not
// parse it: crash reports are on from `initSentry`, and what happens before
// the SDK is there (breadcrumbs, captures, spans) is kept and handed to it,
// in order, once it has loaded.
import type * as Sentry from '@sentry/browser';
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
export type CrashReportSdk = Pick<typeof Sentry, 'init' | 'captureException' | 'addBreadcrumb' | 'startSpan' | 'startInactiveSpan' | 'captureMessage'>;

/** The SDK itself, or how to load it. */
export type CrashReportSdkSource = CrashReportSdk | (() => Promise<CrashReportSdk>);

/** The SDK keeps no more breadcrumbs than this; neither does the queue in front of it. */
export const MAX_QUEUED_BREADCRUMBS = 100;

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
  /** Loads the SDK now (crash reports on only); settles when it is there or could not be loaded. */
  loadSdk(): Promise<void>;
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

interface DeferredSpan {
  readonly request: SpanRequest;
  readonly parent: DeferredSpan | null;
  readonly start: number;
  end?: number;
  status?: 'ok' | 'error';
}

export function createCrashReports(
  settings: CrashReportSettings,
  source: CrashReportSdkSource,
  page: { target: Pick<Window, 'addEventListener'>; userAgent: () => string; now?: () => number },
): CrashReports {
  const configured = settings.crashReportDsn.trim() !== '';
  const now = page.now ?? Date.now;
  let sdk: CrashReportSdk | null = typeof source === 'function' ? null : source;
  let loading: Promise<void> | null = null;
  let unavailable = false;
  let started = false;
  let listening = false;
  // What reached crash reports before the SDK: handed over in order once it is there.
  let queued: Array<{ breadcrumb: boolean; send: (loaded: CrashReportSdk) => void }> = [];
  // Spans that began before the SDK, or inside one that did: replayed with
  // their own times and nesting once none of them is open any more.
  let deferredSpans: DeferredSpan[] = [];
  const openSpans: DeferredSpan[] = [];
  const tagOfPlatform = () => platformTag(page.userAgent());

  const replayDeferredSpans = (loaded: CrashReportSdk) => {
    if (openSpans.length > 0 || deferredSpans.length === 0) return;
    const replayed = new Map<DeferredSpan, ReturnType<CrashReportSdk['startInactiveSpan']>>();
    for (const record of deferredSpans) {
      const parentSpan = record.parent === null ? undefined : replayed.get(record.parent);
      const { name, op, attributes } = record.request;
      replayed.set(
        record,
        loaded.startInactiveSpan({ name, op, attributes: { ...attributes, status: record.status ?? 'error' }, startTime: record.start, ...(parentSpan ? { parentSpan } : {}) }),
      );
    }
    // A child started after its parent, so ending in reverse ends every child before its parent.
    for (const record of [...deferredSpans].reverse()) replayed.get(record)!.end(record.end);
    deferredSpans = [];
  };

  const whenLoaded = (send: (loaded: CrashReportSdk) => void, breadcrumb = false) => {
    if (unavailable) return;
    if (sdk !== null) {
      send(sdk);
      return;
    }
    queued.push({ breadcrumb, send });
    const breadcrumbs = queued.filter((entry) => entry.breadcrumb);
    if (breadcrumbs.length > MAX_QUEUED_BREADCRUMBS) queued.splice(queued.indexOf(breadcrumbs[0]!), 1);
  };

  const loadSdk = (): Promise<void> => {
    if (!configured || sdk !== null || typeof source !== 'function') return Promise.resolve();
    loading ??= source().then(
      (loaded) => {
        sdk = loaded;
        const handOver = queued;
        queued = [];
        for (const entry of handOver) entry.send(loaded);
        replayDeferredSpans(loaded);
      },
      (error: unknown) => {
        unavailable = true;
        queued = [];
        deferredSpans = [];
        console.error('SnipDock could not load its crash-report client.', error);
      },
    );
    return loading;
  };

  const listen = () => {
    if (listening) return;
    listening = true;
    const capture = (error: unknown, source: string) => {
      // A report is wanted now: that is the SDK's first use.
      void loadSdk();
      whenLoaded((loaded) => loaded.captureException(error, { tags: { runtime: 'renderer', platform: tagOfPlatform(), source } }));
    };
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
    const options: Parameters<CrashReportSdk['init']>[0] = {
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
    };
    whenLoaded((loaded) => loaded.init(options));
    listen();
  };

  /** Captures send at once: each is a first use of the SDK. */
  const report = (send: (loaded: CrashReportSdk) => void) => {
    if (!configured) return;
    initSentry();
    void loadSdk();
    whenLoaded(send);
  };

  return {
    isSentryConfigured: () => configured,
    initSentry,
    loadSdk,
    captureUnhandledError(error) {
      report((loaded) => loaded.captureException(error));
    },
    captureHandledSyncFailure(error, input) {
      const { fingerprint, tags, contexts } = buildSyncFailureCaptureMetadata(input);
      report((loaded) => loaded.captureException(error, { fingerprint, tags, contexts }));
    },
    addLogBreadcrumb(level, message, context) {
      if (!configured || isSensitiveText(message)) return;
      initSentry();
      const data = breadcrumbData(context);
      whenLoaded((loaded) => loaded.addBreadcrumb({ category: 'logger', level: BREADCRUMB_LEVELS[level], message, ...(data ? { data } : {}) }), true);
    },
    captureWarningMessage(message, scope) {
      report((loaded) => loaded.captureMessage(message, { level: 'warning', tags: scope.tags, contexts: scope.contexts }));
    },
    async withSpan(span, step) {
      if (!configured) return step();
      initSentry();
      if (sdk !== null && openSpans.length === 0) {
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
      }
      if (unavailable) return step();
      const record: DeferredSpan = { request: span, parent: openSpans.at(-1) ?? null, start: now() };
      deferredSpans.push(record);
      openSpans.push(record);
      try {
        const value = await step();
        record.status = 'ok';
        return value;
      } catch (error) {
        record.status = 'error';
        throw error;
      } finally {
        record.end = now();
        openSpans.splice(openSpans.indexOf(record), 1);
        if (sdk !== null) replayDeferredSpans(sdk);
      }
    },
  };
}

const reports = createCrashReports(config, () => import('./crash-report-sdk'), {
  target: typeof window === 'undefined' ? { addEventListener: () => undefined } : window,
  userAgent: () => (typeof navigator === 'undefined' ? '' : navigator.userAgent),
});

export const isSentryConfigured = reports.isSentryConfigured;
export const initSentry = reports.initSentry;
export const loadCrashReportSdk = reports.loadSdk;
export const captureUnhandledError = reports.captureUnhandledError;
export const captureHandledSyncFailure = reports.captureHandledSyncFailure;
export const addLogBreadcrumb = reports.addLogBreadcrumb;
export const captureWarningMessage = reports.captureWarningMessage;
export const withCrashReportSpan = reports.withSpan;
