// Crash reports of the web client against the receiver stand-in, at the
// destination the client was built with: an uncaught page error arrives with
// the client's release and tags, and nothing of a secret that was in the
// clipboard and went through the console at debug level rides along.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, waitFor, type App } from './harness/index.js';
import { clientBuildSettings } from './harness/page-modules.js';
import { startCrashReceiver, type CrashReceiver } from '../standins/crash-receiver.js';

const SECRET = 'planted-secret-5c1e9';

interface Destination {
  key: string;
  port: number;
  project: string;
}

function destination(dsn: string): Destination {
  const url = new URL(dsn);
  return { key: url.username, port: Number(url.port), project: url.pathname.replace(/^\//, '') };
}

describe('web client crash reports', () => {
  let receiver: CrashReceiver;
  let harness: Harness;

  beforeAll(async () => {
    const dsn = clientBuildSettings().crashReportDsn;
    expect(dsn, 'a test build reports to the loopback receiver').toMatch(/^http:\/\/[0-9a-f]{32}@127\.0\.0\.1:\d+\/\d+$/);
    const target = destination(dsn);
    receiver = await startCrashReceiver({ key: target.key, project: target.project, port: target.port });
    harness = await Harness.start();
  });

  afterAll(async () => {
    await harness?.teardown();
    await receiver?.close();
  });

  const eventsWith = (text: string) => receiver.events().filter((event) => JSON.stringify(event.exception ?? {}).includes(text));

  it('sends an uncaught page error with its tags and none of the secret', async () => {
    await harness.tools.own(SECRET);
    const app: App = await harness.launchAppAndWait();
    try {
      // Crash reporting starts with the client itself, after the shell is up.
      await app.waitForClient();
      // The secret in the page's own logging, where an automatic collector would pick it up.
      await app.executeScript(
        `console.debug('[CLIPBOARD_EVENTS] read', arguments[0]);
         console.log('copied ' + arguments[0]);
         setTimeout(() => { throw new Error('e2e uncaught page failure'); }, 0);
         return null;`,
        [SECRET],
      );
      await waitFor(() => eventsWith('e2e uncaught page failure').length > 0, {
        description: 'the uncaught page error at the receiver',
        timeoutMs: 20_000,
      });
      const [event, ...more] = eventsWith('e2e uncaught page failure');
      expect(more).toEqual([]);
      expect(event).toMatchObject({
        release: 'snipdock-client@0.4.9',
        tags: { app_version: '0.4.9', platform: 'linux', runtime: 'renderer', source: 'window.error' },
      });
      // Our own handler reported it, not the SDK's global one.
      expect(JSON.stringify(event)).not.toContain('auto.browser.global_handlers');
      const sent = event!.breadcrumbs as Array<{ category?: string }> | { values?: Array<{ category?: string }> } | undefined;
      const breadcrumbs = Array.isArray(sent) ? sent : (sent?.values ?? []);
      expect(breadcrumbs.filter((b) => b.category !== 'logger')).toEqual([]);
      expect(JSON.stringify(receiver.envelopes)).not.toContain(SECRET);
      expect(receiver.refused).toEqual([]);
    } finally {
      await harness.closeApp(app);
    }
  });
});
