import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const spans: unknown[] = [];
vi.mock('./sentry', () => ({
  addLogBreadcrumb: () => undefined,
  withCrashReportSpan: (span: unknown, step: () => Promise<unknown>) => {
    spans.push(span);
    return step();
  },
}));

// A fresh pair per test: the platform starts undetected, as on a page load.
let runRendererSpan: typeof import('./observability').runRendererSpan;
let initializePlatform: typeof import('./platform').initializePlatform;
beforeEach(async () => {
  vi.resetModules();
  ({ runRendererSpan } = await import('./observability'));
  ({ initializePlatform } = await import('./platform'));
});

afterEach(() => {
  spans.length = 0;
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
