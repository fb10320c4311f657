import * as Sentry from '@sentry/browser';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  buildSyncFailureCaptureMetadata,
  createCrashReports,
  isSensitiveText,
  MAX_QUEUED_BREADCRUMBS,
  platformTag,
  type CrashReportSdk,
  type CrashReportSettings,
} from './sentry';
import { createLogger } from '../logger';

const SETTINGS: CrashReportSettings = {
  crashReportDsn: ' https://0123456789abcdef0123456789abcdef@o1.ingest.sentry.io/42 ',
  crashReportEnvironment: '',
  crashReportTracesSampleRate: 0.05,
  appVersion: '0.4.9',
};
const LINUX_AGENT = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)';

interface Recorded {
  init: Array<Record<string, unknown>>;
  exceptions: Array<[unknown, unknown]>;
  breadcrumbs: Array<Record<string, unknown>>;
  spans: Array<{ options: unknown; attributes: Record<string, unknown> }>;
  messages: Array<[string, unknown]>;
}

function fakeSdk(): { sdk: CrashReportSdk; recorded: Recorded } {
  const recorded: Recorded = { init: [], exceptions: [], breadcrumbs: [], spans: [], messages: [] };
  const sdk = {
    init: (options: Record<string, unknown>) => {
      recorded.init.push(options);
      return undefined;
    },
    captureException: (error: unknown, hint?: unknown) => {
      recorded.exceptions.push([error, hint]);
      return 'id';
    },
    captureMessage: (message: string, hint?: unknown) => {
      recorded.messages.push([message, hint]);
      return 'id';
    },
    addBreadcrumb: (breadcrumb: Record<string, unknown>) => recorded.breadcrumbs.push(breadcrumb),
    startSpan: (options: unknown, callback: (span: { setAttribute(k: string, v: unknown): void }) => unknown) => {
      const entry = { options, attributes: {} as Record<string, unknown> };
      recorded.spans.push(entry);
      return callback({ setAttribute: (k, v) => (entry.attributes[k] = v) });
    },
  } as unknown as CrashReportSdk;
  return { sdk, recorded };
}

function reportsWith(settings: CrashReportSettings = SETTINGS) {
  const { sdk, recorded } = fakeSdk();
  const target = new EventTarget();
  const reports = createCrashReports(settings, sdk, { target, userAgent: () => LINUX_AGENT });
  return { reports, recorded, target };
}

describe('crash reports switched off', () => {
  it.each(['', '   '])('a destination of %j makes no report, breadcrumb or span', async (dsn) => {
    const { reports, recorded, target } = reportsWith({ ...SETTINGS, crashReportDsn: dsn });
    expect(reports.isSentryConfigured()).toBe(false);
    reports.initSentry();
    reports.addLogBreadcrumb('info', '[APP_INIT] ready');
    reports.captureUnhandledError(new Error('x'));
    target.dispatchEvent(Object.assign(new Event('error'), { error: new Error('y') }));
    await expect(reports.withSpan({ name: 's', op: 'o', attributes: {} }, async () => 7)).resolves.toBe(7);
    reports.captureWarningMessage('late', { tags: {}, contexts: {} });
    expect(recorded).toEqual({ init: [], exceptions: [], breadcrumbs: [], spans: [], messages: [] });
  });
});

describe('crash reports switched on', () => {
  it('sends a warning message with its tags and contexts', () => {
    const { reports, recorded } = reportsWith();
    reports.captureWarningMessage('Renderer startup loading overlay still visible', {
      tags: { operation: 'startup_watchdog' },
      contexts: { startup: { thresholdMs: 12000 } },
    });
    expect(recorded.init).toHaveLength(1);
    expect(recorded.messages).toEqual([
      [
        'Renderer startup loading overlay still visible',
        { level: 'warning', tags: { operation: 'startup_watchdog' }, contexts: { startup: { thresholdMs: 12000 } } },
      ],
    ]);
  });

  it('starts once with the build settings and without the automatic collectors', () => {
    const { reports, recorded } = reportsWith();
    reports.initSentry();
    reports.initSentry();
    expect(recorded.init).toHaveLength(1);
    const options = recorded.init[0]!;
    expect(options).toMatchObject({
      dsn: 'https://0123456789abcdef0123456789abcdef@o1.ingest.sentry.io/42',
      environment: '',
      release: 'snipdock-client@0.4.9',
      tracesSampleRate: 0.05,
      initialScope: { tags: { app_version: '0.4.9', platform: 'linux', runtime: 'renderer' } },
    });
    const integrations = options.integrations as (defaults: Array<{ name: string }>) => Array<{ name: string }>;
    const kept = integrations(['Breadcrumbs', 'GlobalHandlers', 'BrowserApiErrors', 'BrowserSession', 'Dedupe', 'LinkedErrors'].map((name) => ({ name })));
    expect(kept.map((i) => i.name)).toEqual(['Dedupe', 'LinkedErrors']);
    const beforeBreadcrumb = options.beforeBreadcrumb as (b: { category?: string }) => unknown;
    expect(beforeBreadcrumb({ category: 'console' })).toBeNull();
    expect(beforeBreadcrumb({ category: 'fetch' })).toBeNull();
    expect(beforeBreadcrumb({ category: 'logger' })).toEqual({ category: 'logger' });
  });

  const error = new TypeError('row 3 is bad');
  const circular: Record<string, unknown> = {};
  circular.self = circular;

  it.each([
    { name: 'an info line', level: 'info', message: '[APP_INIT] Loading overlay hidden', context: undefined, breadcrumb: { category: 'logger', level: 'info', message: '[APP_INIT] Loading overlay hidden' } },
    { name: 'a warning with a record', level: 'warn', message: '[SYNC] slow', context: { ms: 900 }, breadcrumb: { category: 'logger', level: 'warning', message: '[SYNC] slow', data: { context: '{"ms":900}' } } },
    { name: 'an error with an error', level: 'error', message: '[SYNC] failed', context: error, breadcrumb: { category: 'logger', level: 'error', message: '[SYNC] failed', data: { error: 'TypeError: row 3 is bad' } } },
    { name: 'a line with a sensitive text context', level: 'info', message: '[AUTH] got', context: 'Bearer abc.def', breadcrumb: { category: 'logger', level: 'info', message: '[AUTH] got' } },
    { name: 'a line with an empty text', level: 'info', message: '[AUTH] got', context: '', breadcrumb: { category: 'logger', level: 'info', message: '[AUTH] got' } },
    { name: 'a context JSON cannot hold', level: 'info', message: '[AUTH] got', context: circular, breadcrumb: { category: 'logger', level: 'info', message: '[AUTH] got' } },
    { name: 'a deep link in the message', level: 'info', message: '[DEEP_LINK] opened snipdock://auth/callback?token=x', context: undefined, breadcrumb: null },
    { name: 'the word clipboard after the tag', level: 'info', message: '[CLIPBOARD_EVENTS] clipboard changed', context: undefined, breadcrumb: null },
  ] as const)('$name', ({ level, message, context, breadcrumb }) => {
    const { reports, recorded } = reportsWith();
    reports.addLogBreadcrumb(level, message, context);
    expect(recorded.breadcrumbs).toEqual(breadcrumb === null ? [] : [breadcrumb]);
  });

  it.each([
    { text: 'snipdock://auth/otp?x=1', sensitive: true },
    { text: 'refresh_token=abc', sensitive: true },
    { text: 'Authorization header set', sensitive: true },
    { text: 'bearer eyJhbGciOi.abc', sensitive: true },
    { text: 'data:image/png;base64,iVBORw0=', sensitive: true },
    { text: 'ran the Prompt', sensitive: true },
    { text: 'read the CLIPBOARD', sensitive: true },
    { text: '[PROMPT_EXECUTOR] started', sensitive: false },
    { text: '[CLIPBOARD_EVENTS] acknowledged', sensitive: false },
    { text: 'tokenised 3 rows', sensitive: false },
  ])('$text is sensitive: $sensitive', ({ text, sensitive }) => {
    expect(isSensitiveText(text)).toBe(sensitive);
  });

  it('reports uncaught errors and rejections through its own listeners, with their source', () => {
    const { reports, recorded, target } = reportsWith();
    reports.initSentry();
    const thrown = new Error('uncaught');
    target.dispatchEvent(Object.assign(new Event('error'), { error: thrown }));
    target.dispatchEvent(Object.assign(new Event('error'), { error: 'a script error without an error object' }));
    target.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: 'rejected' }));
    expect(recorded.exceptions).toEqual([
      [thrown, { tags: { runtime: 'renderer', platform: 'linux', source: 'window.error' } }],
      ['rejected', { tags: { runtime: 'renderer', platform: 'linux', source: 'window.unhandledrejection' } }],
    ]);
  });

  it('runs a span that ends ok, and one that fails with status error and passes the failure on', async () => {
    const { reports, recorded } = reportsWith();
    await expect(reports.withSpan({ name: 'app.startup.initialize', op: 'startup', attributes: { phase: 'x' } }, async () => 'done')).resolves.toBe('done');
    await expect(reports.withSpan({ name: 'notes.render', op: 'render', attributes: {} }, async () => Promise.reject(new Error('render failed')))).rejects.toThrow('render failed');
    expect(recorded.spans).toEqual([
      { options: { name: 'app.startup.initialize', op: 'startup', attributes: { phase: 'x' } }, attributes: { status: 'ok' } },
      { options: { name: 'notes.render', op: 'render', attributes: {} }, attributes: { status: 'error' } },
    ]);
  });

  it.each([
    { agent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', tag: 'macos' },
    { agent: 'Mozilla/5.0 (Windows NT 10.0; Win64)', tag: 'windows' },
    { agent: LINUX_AGENT, tag: 'linux' },
    { agent: 'curl/8', tag: 'unknown' },
  ])('platform tag of $agent is $tag', ({ agent, tag }) => {
    expect(platformTag(agent)).toBe(tag);
  });
});

describe('crash reports with the SDK loaded on demand', () => {
  function loadedLater(now: () => number = Date.now) {
    const { sdk, recorded } = fakeSdk();
    const order: string[] = [];
    const inactive: Array<{ options: Record<string, unknown>; ended?: number }> = [];
    const traced: CrashReportSdk = {
      ...sdk,
      init: (options) => (order.push('init'), sdk.init(options)),
      addBreadcrumb: (breadcrumb) => (order.push(`breadcrumb ${breadcrumb.message}`), sdk.addBreadcrumb(breadcrumb)),
      captureException: (error, hint) => (order.push(`exception ${(error as Error).message}`), sdk.captureException(error, hint)),
      startInactiveSpan: ((options: Record<string, unknown>) => {
        const entry: { options: Record<string, unknown>; ended?: number } = { options };
        inactive.push(entry);
        order.push(`span ${String(options.name)}`);
        return { end: (at?: number) => ((entry.ended = at), order.push(`end ${String(options.name)}`)) };
      }) as never,
    };
    let finish: (loaded: CrashReportSdk) => void = () => undefined;
    let fail: (error: Error) => void = () => undefined;
    const load = vi.fn(() => new Promise<CrashReportSdk>((resolve, reject) => ((finish = resolve), (fail = reject))));
    const reports = createCrashReports(SETTINGS, load, { target: new EventTarget(), userAgent: () => LINUX_AGENT, now });
    return { reports, recorded, order, inactive, load, finish: () => finish(traced), fail: (error: Error) => fail(error) };
  }

  it('loads nothing for breadcrumbs alone, and hands over init, breadcrumbs and captures in their order once loaded', async () => {
    const { reports, order, load, finish } = loadedLater();
    reports.initSentry();
    reports.addLogBreadcrumb('info', '[APP_INIT] one');
    expect(load).not.toHaveBeenCalled();
    reports.captureUnhandledError(new Error('boom'));
    reports.addLogBreadcrumb('info', '[APP_INIT] two');
    expect(load).toHaveBeenCalledTimes(1);
    expect(order).toEqual([]);
    finish();
    await reports.loadSdk();
    reports.addLogBreadcrumb('info', '[APP_INIT] three');
    expect(order).toEqual(['init', 'breadcrumb [APP_INIT] one', 'exception boom', 'breadcrumb [APP_INIT] two', 'breadcrumb [APP_INIT] three']);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('keeps only as many waiting breadcrumbs as the SDK itself would', async () => {
    const { reports, recorded, finish } = loadedLater();
    for (let i = 0; i < MAX_QUEUED_BREADCRUMBS + 5; i++) reports.addLogBreadcrumb('info', `[APP_INIT] line ${i}`);
    const loading = reports.loadSdk();
    finish();
    await loading;
    expect(recorded.init).toHaveLength(1);
    expect(recorded.breadcrumbs).toHaveLength(MAX_QUEUED_BREADCRUMBS);
    expect(recorded.breadcrumbs[0]).toMatchObject({ message: '[APP_INIT] line 5' });
  });

  it('gives spans that ran before the load to the SDK with their own times, status and nesting, once none is open', async () => {
    let clock = 1_000;
    const { reports, recorded, order, inactive, finish } = loadedLater(() => clock);
    const outer = reports.withSpan({ name: 'app.startup.initialize', op: 'startup', attributes: { phase: 'initialize' } }, async () => {
      clock = 1_010;
      await reports.withSpan({ name: 'app.startup.settings', op: 'startup', attributes: {} }, async () => {
        clock = 1_020;
      });
      await expect(reports.withSpan({ name: 'app.startup.auth', op: 'startup', attributes: {} }, async () => Promise.reject(new Error('no')))).rejects.toThrow('no');
      const loading = reports.loadSdk();
      finish();
      await loading;
      // Loaded, but the start's own span is still open: nothing is sent yet.
      expect(inactive).toEqual([]);
      clock = 1_050;
    });
    await outer;
    expect(recorded.spans).toEqual([]);
    const [initialize, settings, auth] = inactive;
    expect(inactive.map((e) => [e.options.name, e.options.startTime, (e.options.attributes as { status: string }).status, e.ended])).toEqual([
      ['app.startup.initialize', 1_000, 'ok', 1_050],
      ['app.startup.settings', 1_010, 'ok', 1_020],
      ['app.startup.auth', 1_020, 'error', 1_020],
    ]);
    expect(settings!.options.parentSpan).toBeDefined();
    expect(auth!.options.parentSpan).toBe(settings!.options.parentSpan);
    expect(initialize!.options.parentSpan).toBeUndefined();
    expect(order.filter((line) => line.startsWith('end'))).toEqual(['end app.startup.auth', 'end app.startup.settings', 'end app.startup.initialize']);
    // With nothing deferred open, later spans are live ones.
    await reports.withSpan({ name: 'notes.render', op: 'render', attributes: {} }, async () => undefined);
    expect(recorded.spans.map((span) => (span.options as { name: string }).name)).toEqual(['notes.render']);
  });

  it('an SDK that cannot be loaded drops what waited, and steps still run and answer', async () => {
    const { reports, load, fail } = loadedLater();
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    reports.addLogBreadcrumb('info', '[APP_INIT] one');
    const loading = reports.loadSdk();
    fail(new Error('chunk missing'));
    await loading;
    expect(error).toHaveBeenCalledWith('SnipDock could not load its crash-report client.', expect.any(Error));
    error.mockRestore();
    reports.captureUnhandledError(new Error('later'));
    await expect(reports.withSpan({ name: 's', op: 'o', attributes: {} }, async () => 7)).resolves.toBe(7);
    expect(load).toHaveBeenCalledTimes(1);
  });
});

describe('realtime sync failure reports', () => {
  const base = { source: 'sync-manager', operation: 'realtime-subscription', phase: 'startup-failed', realtimeStatus: 'CHANNEL_ERROR', lifecycleState: 'starting' } as const;

  it('group as one issue and carry the stages as tags', () => {
    expect(buildSyncFailureCaptureMetadata(base)).toEqual({
      fingerprint: ['snipdock-sync-realtime-subscription'],
      tags: { source: 'sync-manager', operation: 'realtime-subscription', phase: 'startup-failed', realtime_status: 'CHANNEL_ERROR', lifecycle_state: 'starting', retry_attempt: 'none' },
      contexts: { supabase_realtime: {} },
    });
    expect(buildSyncFailureCaptureMetadata({ ...base, retryAttempt: 2 }).tags.retry_attempt).toBe('2');
  });

  it.each([
    { name: 'a long details text is cut', error: { details: 'd'.repeat(300), status: 500 }, expected: { status: 500, details: `${'d'.repeat(240)}...` } },
    { name: 'a bearer credential is filtered', error: { message: 'sent Bearer abc.def', code: 'E1' }, expected: { message: '[Filtered]', code: 'E1' } },
    { name: 'an error with a blank message', error: new RangeError('  '), expected: { name: 'RangeError', message: '[Filtered]' } },
    { name: 'a text', error: '  timed out  ', expected: { message: 'timed out' } },
    { name: 'a number', error: 503, expected: { message: '503' } },
    { name: 'an object without known fields', error: { other: 'x' }, expected: undefined },
    { name: 'a blank text', error: '   ', expected: undefined },
  ])('$name', ({ error, expected }) => {
    const { contexts } = buildSyncFailureCaptureMetadata({ ...base, callbackError: error });
    expect(contexts.supabase_realtime.callback_error).toEqual(expected);
  });
});

describe('with the real crash-report client', () => {
  afterEach(async () => {
    await Sentry.close();
  });

  it('sends a reported error with its tags and nothing the console or a release debug line carried', async () => {
    const SECRET = 'planted-secret-7f3a';
    const envelopes: string[] = [];
    const recordingSdk: CrashReportSdk = {
      ...Sentry,
      init: (options) =>
        Sentry.init({
          ...options,
          transport: () => ({
            send: async (envelope) => {
              envelopes.push(JSON.stringify(envelope));
              return {};
            },
            flush: async () => true,
          }),
        }),
    };
    const reports = createCrashReports(SETTINGS, recordingSdk, { target: new EventTarget(), userAgent: () => LINUX_AGENT });
    const logger = createLogger({ developmentBuild: false, breadcrumb: reports.addLogBreadcrumb, console });
    reports.initSentry();
    logger.debug('[CLIPBOARD_EVENTS] read', SECRET);
    logger.info('[APP_INIT] shell mounted');
    console.log(`copied ${SECRET}`);
    reports.captureUnhandledError(new Error('the render failed'));
    await Sentry.flush(2000);
    const events = envelopes.filter((e) => e.includes('"type":"event"'));
    expect(events).toHaveLength(1);
    const sent = events[0]!;
    expect(sent).toContain('the render failed');
    expect(sent).toContain('"app_version":"0.4.9"');
    expect(sent).toContain('"runtime":"renderer"');
    expect(sent).toContain('[APP_INIT] shell mounted');
    expect(sent).not.toContain(SECRET);
  });
});
