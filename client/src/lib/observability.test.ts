import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const spans: unknown[] = [];
const warnings: unknown[] = [];
vi.mock('./sentry', () => ({
  addLogBreadcrumb: () => undefined,
  isSentryConfigured: () => false,
  captureWarningMessage: (message: string, scope: unknown) => warnings.push({ message, scope }),
  withCrashReportSpan: (span: unknown, step: () => Promise<unknown>) => {
    spans.push(span);
    return step();
  },
}));

// A fresh pair per test: the platform starts undetected, as on a page load.
let runRendererSpan: typeof import('./observability').runRendererSpan;
let initializePlatform: typeof import('./platform').initializePlatform;
let startStartupWatchdog: typeof import('./observability').startStartupWatchdog;
beforeEach(async () => {
  vi.resetModules();
  ({ runRendererSpan, startStartupWatchdog } = await import('./observability'));
  ({ initializePlatform } = await import('./platform'));
});

afterEach(() => {
  spans.length = 0;
  warnings.length = 0;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('renderer spans', () => {
  it.each([
    {
      name: 'defaults',
      context: { operation: 'startup' },
      attributes: { operation: 'startup', phase: 'unknown', status: 'started', platform: 'desktop' },
    },
    {
      name: 'the caller’s phase and extra attributes, which may override the rest',
      context: { operation: 'updater', phase: 'check', attributes: { platform: 'custom', attempt: 2 } },
      attributes: { operation: 'updater', phase: 'check', status: 'started', platform: 'custom', attempt: 2 },
    },
  ])('carry $name', async ({ context, attributes }) => {
    await initializePlatform({
      search: '',
      navigatorPlatform: '',
      userAgent: '',
      body: document.createElement('body'),
      appInfo: async () => ({ platform: 'linux' }),
    });
    await expect(runRendererSpan('app.updater.check', context, async () => 'done')).resolves.toBe('done');
    expect(spans).toEqual([{ name: 'app.updater.check', op: context.operation, attributes }]);
  });

  it('name the runtime kind of a web page', async () => {
    await initializePlatform({
      search: '?platform=windows',
      navigatorPlatform: '',
      userAgent: '',
      body: document.createElement('body'),
      appInfo: async () => ({ platform: 'linux' }),
    });
    await runRendererSpan('notes.render', { operation: 'render' }, async () => undefined);
    expect(spans).toEqual([expect.objectContaining({ attributes: expect.objectContaining({ platform: 'chromium' }) })]);
  });
});

describe('start-up watchdog', () => {
  it.each([
    { name: 'reports an overlay still up at the threshold', enabled: true, visible: true, disarm: false, reported: true },
    { name: 'stays quiet when the overlay was hidden in time', enabled: true, visible: false, disarm: false, reported: false },
    { name: 'stays quiet when crash reports are off', enabled: false, visible: true, disarm: false, reported: false },
    { name: 'stays quiet once disarmed', enabled: true, visible: true, disarm: true, reported: false },
  ])('$name', ({ enabled, visible, disarm, reported }) => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const stop = startStartupWatchdog({ enabled, thresholdMs: 5000, overlayVisible: () => visible });
    vi.advanceTimersByTime(4999);
    expect(warnings).toEqual([]);
    if (disarm) stop();
    vi.advanceTimersByTime(1);
    if (!reported) {
      expect(warnings).toEqual([]);
      return;
    }
    expect(warnings).toEqual([
      {
        message: 'Renderer startup loading overlay still visible',
        scope: {
          tags: { operation: 'startup_watchdog', phase: 'loading_overlay', status: 'timeout', platform: 'desktop' },
          contexts: { startup: { thresholdMs: 5000 } },
        },
      },
    ]);
    expect(warn).toHaveBeenCalledWith('[APP_INIT] Loading overlay still visible after 5000ms');
  });
});
