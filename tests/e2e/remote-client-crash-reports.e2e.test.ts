// Crash reports of the web client against the receiver stand-in, at the
// destination the client was built with: an uncaught page error arrives with
// the client's release and tags, and nothing of a secret that was in the
// clipboard and went through the console at debug level rides along. A
// start-up that fails on a corrupt store is reported, in a few hundred
// characters, and no report of either side carries the notes it holds.

import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Harness, waitFor, type App } from './harness/index.js';
import { waitForErrorAlert } from './harness/error-alert.js';
import { clientBuildSettings } from './harness/page-modules.js';
import { PLANTED_SECRET, writeCutOffStore } from './harness/store-files.js';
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
    // The native side reports to the same receiver, so that what it sends is read too.
    harness = await Harness.start({ env: { SENTRY_DSN_URL: receiver.dsn } });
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

  describe('a start-up that fails on a corrupt store', () => {
    const dev = clientBuildSettings().developmentBuild;
    const notesKey = dev ? 'dev-scratchpad-store' : 'scratchpad-store';
    let storeDir: string;
    let app: App | undefined;

    beforeAll(() => {
      storeDir = join(harness.dirs.data, 'dev.snipdock.app');
    });

    afterEach(async () => {
      if (app) await harness.closeApp(app);
      app = undefined;
      rmSync(storeDir, { recursive: true, force: true });
    });

    const notesValue = (notes: string) => `{"state":{"notes":[${notes}`;
    const cases = [
      // The file itself does not parse: the native store refuses it.
      { corrupt: 'the file cut off inside a note', write: (file: string) => void writeCutOffStore(file, 256 * 1024, notesKey) },
      // The file parses, the notes value in it does not: the client refuses it.
      {
        corrupt: 'the notes value cut off inside a note',
        write: (file: string) =>
          writeFileSync(file, JSON.stringify({ [notesKey]: notesValue(`{"id":"n1","content":"${`${PLANTED_SECRET} `.repeat(4096)}`) }), { mode: 0o600 }),
      },
    ];

    it.each(cases)('$corrupt: reported short, naming the value, and no report holds the note text', async ({ write }) => {
      const before = { envelopes: receiver.envelopes.length, events: receiver.events().length };
      mkdirSync(storeDir, { recursive: true, mode: 0o700 });
      write(join(storeDir, 'app-store.json'));

      app = await harness.launchAppAndWait();
      const message = await waitForErrorAlert(app, 'Application Error', 60_000);
      expect(message).toContain(notesKey);

      const reported = () =>
        receiver
          .events()
          .slice(before.events)
          .filter((event) => JSON.stringify(event.exception ?? {}).includes(notesKey));
      await waitFor(() => reported().length > 0, { description: 'the start-up failure at the receiver', timeoutMs: 20_000 });
      const [event, ...more] = reported();
      expect(more).toEqual([]);
      const values = ((event!.exception as { values?: Array<{ value?: string }> }).values ?? []).map((entry) => entry.value ?? '');
      expect(values.some((value) => value.includes(message))).toBe(true);
      expect(Math.max(...values.map((value) => value.length))).toBeLessThan(400);

      const sent = JSON.stringify(receiver.envelopes.slice(before.envelopes));
      expect(sent).not.toContain(PLANTED_SECRET);
      // A report that quoted the store would be hundreds of kilobytes.
      expect(sent.length).toBeLessThan(64 * 1024);
      expect(receiver.refused).toEqual([]);
    });
  });
});
