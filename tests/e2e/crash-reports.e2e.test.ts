// Native crash reports against the crash-report receiver stand-in: a reported
// native failure and the fatal errors (an uncaught exception, a fatal signal)
// arrive as events with the release and the platform tags and nothing of the
// user's; the fatal ones still end the process.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, waitFor, type App } from './harness/index.js';
import { startCrashReceiver, type CrashReceiver } from '../standins/crash-receiver.js';

const TAGS = { runtime: 'native', app_version: '0.4.9', os: 'linux', arch: 'x86_64' };

describe('native crash reports', () => {
  let receiver: CrashReceiver;
  let harness: Harness;

  beforeAll(async () => {
    receiver = await startCrashReceiver();
    harness = await Harness.start({ env: { SENTRY_DSN: '   ', SENTRY_DSN_URL: ` ${receiver.dsn} ` } });
  });

  afterAll(async () => {
    await harness?.teardown();
    await receiver?.close();
  });

  const eventsMatching = (text: string) =>
    receiver.events().filter((e) => JSON.stringify((e.message as { formatted?: string } | undefined)?.formatted ?? '').includes(text));

  async function expectOneEvent(text: string, level: string): Promise<Record<string, unknown>> {
    await waitFor(() => eventsMatching(text).length > 0, { description: `an event with "${text}"`, timeoutMs: 15_000 });
    const [event, ...more] = eventsMatching(text);
    expect(more).toEqual([]);
    expect(event).toMatchObject({ level, platform: 'native', release: 'snipdock@0.4.9', tags: TAGS });
    // Only what the client itself puts there: no user, request, breadcrumbs or contexts.
    expect(Object.keys(event!).sort()).toEqual(['event_id', 'level', 'logger', 'message', 'platform', 'release', 'tags', 'timestamp']);
    return event!;
  }

  it('sends a reported native failure with its step and error only', async () => {
    const app = await harness.launchAppAndWait();
    try {
      // Link traffic before the failure: none of it may ride along.
      await app.invoke('take_pending_deep_links', { generation: 0 });
      expect(await app.invoke('plugin:e2e|report_failure', { step: '[E2E] Forced native failure', error: 'the probe failed' })).toEqual({ ok: true, value: null });
      const event = await expectOneEvent('[E2E] Forced native failure', 'error');
      expect(event.message).toEqual({ formatted: '[E2E] Forced native failure: the probe failed' });
      expect(app.output()).toContain('[SENTRY] [E2E] Forced native failure: the probe failed');
      expect(receiver.refused).toEqual([]);
    } finally {
      await harness.closeApp(app);
    }
  });

  it.each([
    { kind: 'exception', text: 'std::terminate: forced fatal error' },
    { kind: 'signal', text: 'a fatal signal: signal SIGSEGV' },
  ])('sends a fatal event for a $kind and the process still ends', async ({ kind, text }) => {
    const app: App = await harness.launchAppAndWait();
    try {
      await app.executeScript(`window.__SNIPDOCK_INTERNALS__.invoke('plugin:e2e|crash', { kind: ${JSON.stringify(kind)} }).catch(() => {}); return null;`)
        // A signal on the event loop ends the process before the driver's answer.
        .catch(() => undefined);
      const event = await expectOneEvent(text, 'fatal');
      expect((event.message as { formatted: string }).formatted).toBe(`Native panic at ${text}`);
      await app.waitForExit(15_000);
    } finally {
      await harness.closeApp(app);
    }
  });
});
