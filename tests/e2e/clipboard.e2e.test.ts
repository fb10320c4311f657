// A copy in another X client reaches the page as `clipboard-changed`: event id 1
// with the copy's fingerprint; the client's desktop host reads the clipboard,
// finds the same fingerprint and acknowledges it, after which the poller stays
// silent; the next copy is id 2. (The poller's re-sends of an event nobody
// acknowledges are covered by the poller's own suite: in the real app the
// client acknowledges.)

import { createHash } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, type App } from './harness/index.js';
import { pollsPass } from './harness/polls.js';

function textPart(text: string): string {
  const bytes = Buffer.from(text, 'utf8');
  return `text:${bytes.length}:${createHash('sha256').update(bytes).digest('hex')}`;
}

interface ClipboardEvent {
  eventId: number;
  fingerprint: string;
}

describe('clipboard changes in the real app', () => {
  let harness: Harness;
  let app: App;

  beforeAll(async () => {
    harness = await Harness.start();
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    const started = await app.evalAsync<unknown[]>(`
      const bridge = window.__SNIPDOCK_INTERNALS__;
      window.__clipboardEvents = [];
      await bridge.listen('clipboard-changed', (event) => window.__clipboardEvents.push(event.payload));
      return [await bridge.invoke('start_clipboard_polling', {}),
              await bridge.invoke('set_polling_interval', { intervalMs: 500 })];
    `);
    expect(started).toEqual([null, null]);
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  /** Waits in the page until `count` events satisfy `predicate`; answers all events so far. */
  async function eventsWhen(predicate: string, timeoutMs = 10_000): Promise<ClipboardEvent[]> {
    return app.evalAsync<ClipboardEvent[]>(`
      const deadline = Date.now() + ${timeoutMs};
      const holds = (events) => ${predicate};
      while (!holds(window.__clipboardEvents)) {
        if (Date.now() > deadline) throw new Error('clipboard events so far: ' + JSON.stringify(window.__clipboardEvents));
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      return window.__clipboardEvents.slice();
    `);
  }

  it('announces, is acknowledged by the client after its own read, then numbers the next copy 2', async () => {
    await harness.tools.own('first copy');
    const announced = await eventsWhen('events.length >= 1');
    expect(announced[0]).toEqual({ eventId: 1, fingerprint: textPart('first copy') });
    // A poll that had already read may send once more; after that, three more polls stay silent.
    await pollsPass(app, 2, 'the poll under way at the announcement and one more');
    const delivered = await eventsWhen('true');
    const settled = delivered.length;
    // Every delivery until the acknowledgement is the same event.
    expect(new Set(delivered.map((e) => JSON.stringify(e)))).toEqual(new Set([JSON.stringify(announced[0])]));
    await pollsPass(app, 3, 'three polls after the acknowledgement');
    expect((await eventsWhen('true')).length).toBe(settled);

    await harness.tools.own('second copy');
    const after = await eventsWhen(`events.length > ${settled}`);
    expect(after[settled]).toEqual({ eventId: 2, fingerprint: textPart('second copy') });
  });
});
