// The road from the page to native code and back, through the real webview
// of the test build: asset scheme, commands, permission table, events from
// another thread, navigation policy and large binary replies.

import { readdirSync, readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { APP_ORIGIN, Harness, isAlive, waitFor, type App } from './harness/index.js';

describe('page bridge of the real app', () => {
  let harness: Harness;
  let app: App;

  beforeAll(async () => {
    harness = await Harness.start();
    app = await harness.launchAppAndWait();
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  /** The app must survive every case; a dead app makes the next failure confusing. */
  async function expectAppStillAnswers(): Promise<void> {
    expect(isAlive(app.pid), `app exited; its output:\n${app.output()}`).toBe(true);
    expect(await app.invoke('plugin:e2e|echo', { value: 'still here' })).toEqual({ ok: true, value: 'still here' });
  }

  it('loads the page from the asset scheme, in a web and a network process of its own', async () => {
    const href = await app.executeScript<string>('return document.location.href');
    expect(href.startsWith(`${APP_ORIGIN}/`)).toBe(true);
    const processes = app.processes();
    expect(processes.web).toHaveLength(1);
    expect(processes.network).toHaveLength(1);
  });

  it('runs without the engine\'s periodic monitor of the system memory', () => {
    const threads = readdirSync(`/proc/${app.pid}/task`).map((tid) => readFileSync(`/proc/${app.pid}/task/${tid}/comm`, 'utf8').trim());
    expect(threads).toContain('clipboard-x11');
    expect(threads).not.toContain('PressureMonitor');
  });

  // The switches are set once, before any thread starts, so the engine's own
  // processes start with them; programs the app starts itself do not
  // (engine-environment.e2e.test.ts).
  it('paints its page on the CPU: the web process is started with the switch', () => {
    const [web] = app.processes().web;
    const switches = readFileSync(`/proc/${web!}/environ`, 'utf8').split('\0').filter((entry) => entry.startsWith('WEBKIT_SKIA_ENABLE_CPU_RENDERING='));
    expect(switches).toEqual(['WEBKIT_SKIA_ENABLE_CPU_RENDERING=1']);
  });

  it.each([
    ['a string with quotes and a script end tag', `"quoted" 'single' </script><script>alert(1)</script>`],
    ['text outside the basic plane and control characters', 'emoji 📋 ünïcødé \u0000\u0001\n\t\u2028'],
    ['a nested object', { z: 1, a: [true, null, { deep: ['x'] }], m: -0.5 }],
    ['a large integer that is exact in a double', 9007199254740991],
    ['null', null],
    ['an empty string', ''],
    ['a 1 MB string', 'x'.repeat(1 << 20)],
  ])('echoes %s unchanged', async (_name, value) => {
    expect(await app.invoke('plugin:e2e|echo', { value })).toEqual({ ok: true, value });
  });

  it('rejects with the command error as a plain string', async () => {
    const message = 'disk "C" is full\nsecond line';
    expect(await app.invoke('plugin:e2e|fail', { message })).toEqual({ ok: false, errorType: 'string', error: message });
  });

  const U64_PREFIX = 'invalid args `value` for command `plugin:e2e|echo_u64`: ';
  it.each([
    ['a facility command the permission table does not grant', 'plugin:clipboard-manager|write_html', { html: '<b>x</b>' }, (e: string) => e === 'Command plugin:clipboard-manager|write_html not allowed by ACL'],
    ['an unknown command', 'nope', {}, (e: string) => e === 'Command nope not found'],
    ['a negative number for an unsigned argument', 'plugin:e2e|echo_u64', { value: -1 }, (e: string) => e.startsWith(U64_PREFIX) && e.length > U64_PREFIX.length],
    ['a fraction for an unsigned argument', 'plugin:e2e|echo_u64', { value: 1.5 }, (e: string) => e.startsWith(U64_PREFIX) && e.length > U64_PREFIX.length],
    ['a string for an unsigned argument', 'plugin:e2e|echo_u64', { value: '7' }, (e: string) => e.startsWith(U64_PREFIX) && e.length > U64_PREFIX.length],
    ['a missing argument', 'plugin:e2e|echo_u64', {}, (e: string) => e === `${U64_PREFIX}command plugin:e2e|echo_u64 missing required key value`],
  ])('refuses %s with a plain error text', async (_name, command, args, matches) => {
    const result = await app.invoke(command, args);
    expect(result.ok).toBe(false);
    if (result.ok) return;
    expect(result.errorType).toBe('string');
    expect(matches(result.error as string), `unexpected error text: ${String(result.error)}`).toBe(true);
    await expectAppStillAnswers();
  });

  it('accepts the largest unsigned value that survives JSON in the page', async () => {
    expect(await app.invoke('plugin:e2e|echo_u64', { value: 0 })).toEqual({ ok: true, value: 0 });
    expect(await app.invoke('plugin:e2e|echo_u64', { value: 9007199254740991 })).toEqual({ ok: true, value: 9007199254740991 });
  });

  it.each([
    ['unparseable JSON', '{"value": '],
    ['JSON that is not an object', '[1, 2, 3]'],
    ['an empty body', ''],
  ])('answers a raw body of %s with an error and stays up', async (_name, body) => {
    const result = await app.invokeRaw('plugin:e2e|echo', body);
    expect(result.ok).toBe(false);
    if (!result.ok) {
      expect(result.errorType).toBe('string');
      expect((result.error as string).length).toBeGreaterThan(0);
    }
    await expectAppStillAnswers();
  });

  it('delivers events a worker thread emits, in order, only to listeners still attached', async () => {
    const outcome = await app.evalAsync<{ kept: unknown[]; dropped: unknown[]; reply: unknown }>(`
      const bridge = window.__SNIPDOCK_INTERNALS__;
      const kept = [];
      const dropped = [];
      await bridge.listen('e2e-thread-event', (event) => kept.push(event));
      const unlisten = await bridge.listen('e2e-thread-event', (event) => dropped.push(event));
      unlisten();
      const reply = await bridge.invoke('plugin:e2e|emit_from_thread', { event: 'e2e-thread-event', count: 10 });
      // Both listeners would be called by the same delivery, so once the kept
      // one has all ten, the dropped one has had every chance.
      await new Promise((resolve, reject) => {
        const deadline = Date.now() + 20000;
        (function check() {
          if (kept.length >= 10) resolve();
          else if (Date.now() > deadline) reject(new Error('only ' + kept.length + ' of 10 events arrived'));
          else setTimeout(check, 5);
        })();
      });
      return { kept, dropped, reply };
    `);
    expect(outcome.reply).toBeNull();
    expect(outcome.kept).toEqual(Array.from({ length: 10 }, (_, index) => ({ event: 'e2e-thread-event', payload: { index } })));
    expect(outcome.dropped).toEqual([]);
  });

  // A navigation refused by policy leaves no trace in the page, so the check
  // uses an ordering barrier: the location change is scheduled first, then a
  // command round trip. The policy request and the command travel the same
  // web-process connection in that order, so when the reply arrives the
  // decision has been taken; an accepted navigation has by then fired
  // beforeunload or cancelled the command's load. The same-origin case shows
  // that the barrier does see an accepted navigation.
  const navigationProbe = `
    const [target] = arguments;
    window.__e2eMarker = 'before navigation';
    let unloading = false;
    addEventListener('beforeunload', () => { unloading = true; });
    location.href = target;
    await new Promise((resolve) => setTimeout(resolve, 0));
    let barrier;
    try {
      barrier = await window.__SNIPDOCK_INTERNALS__.invoke('plugin:e2e|echo', { value: 'barrier' });
    } catch (error) {
      barrier = 'failed: ' + String(error);
    }
    return { unloading, barrier, href: location.href };
  `;

  it('refuses a navigation to another origin and keeps the page', async () => {
    const before = await app.executeScript<string>('return location.href');
    const probe = await app.evalAsync<{ unloading: boolean; barrier: string; href: string }>(navigationProbe, ['https://example.invalid/']);
    expect(probe).toEqual({ unloading: false, barrier: 'barrier', href: before });
    expect(await app.executeScript('return [location.href, window.__e2eMarker]')).toEqual([before, 'before navigation']);
    await expectAppStillAnswers();
  });

  it('lets a navigation within its own origin through (the barrier sees it)', async () => {
    const target = `${APP_ORIGIN}/?e2e-same-origin`;
    const probe = await app
      .evalAsync<{ unloading: boolean; barrier: string }>(navigationProbe, [target])
      .catch((error: unknown) => ({ unloading: true, barrier: `script ended: ${String(error)}` }));
    expect(probe.unloading || probe.barrier !== 'barrier', JSON.stringify(probe)).toBe(true);
    await app.waitForPage();
    expect(await app.executeScript('return [location.href, window.__e2eMarker === undefined]')).toEqual([target, true]);
  });

  // Byte i of a plugin:e2e|binary reply is i % 251, a period prime to every
  // power of two: a piece lost, repeated or moved anywhere shows as a mismatch.
  const checkPattern = `
    function checkPattern(reply, from = 0) {
      const bytes = reply instanceof ArrayBuffer ? new Uint8Array(reply) : new Uint8Array(0);
      let mismatches = 0;
      let firstMismatch = -1;
      for (let i = 0; i < bytes.length; i++) {
        if (bytes[i] !== (from + i) % 251) {
          if (firstMismatch < 0) firstMismatch = i;
          mismatches++;
        }
      }
      return { kind: Object.prototype.toString.call(reply), length: bytes.length, mismatches, firstMismatch };
    }`;
  const intact = (length: number) => ({ kind: '[object ArrayBuffer]', length, mismatches: 0, firstMismatch: -1 });

  it.each([
    ['nothing', 0],
    ['one byte', 1],
    ['one period of the pattern', 251],
    ['one byte past a period', 252],
    ['an odd size just past one 8 KiB read of the scheme', 8193],
    ['several MB of odd size', 5_000_001],
    ['a 3840x2160 RGBA image', 3840 * 2160 * 4],
    ['64 MB', 64 * 1024 * 1024],
  ])('answers a binary reply of %s byte-exact, as a buffer the page may write and hand over', async (_name, size) => {
    const check = await app.evalAsync<{ pattern: unknown; writable: boolean; handedOver: boolean }>(
      `${checkPattern}
       const reply = await window.__SNIPDOCK_INTERNALS__.invoke('plugin:e2e|binary', { size: arguments[0] });
       const pattern = checkPattern(reply);
       const bytes = new Uint8Array(reply);
       if (bytes.length) bytes[bytes.length - 1] ^= 0xff;
       const writable = bytes.length === 0 || bytes[bytes.length - 1] === ((bytes.length - 1) % 251 ^ 0xff);
       // As to a worker: the engine refuses a buffer the web process wrote into.
       const handed = structuredClone(reply, { transfer: [reply] });
       return { pattern, writable, handedOver: reply.byteLength === 0 && handed.byteLength === arguments[0] };`,
      [size],
    );
    expect(check).toEqual({ pattern: intact(size), writable: true, handedOver: true });
  });

  it('takes a binary reply into a buffer the caller offers, when it is of the reply\'s size', async () => {
    const outcome = await app.evalAsync<{ offered: unknown; sameBuffer: boolean; otherSize: unknown; freshBuffer: boolean }>(
      `${checkPattern}
       const size = 5_000_001;
       let given = null;
       const offered = await window.__SNIPDOCK_INTERNALS__.invoke('plugin:e2e|binary', { size }, { into: async (n) => (given = new ArrayBuffer(n)) });
       let wrong = null;
       const otherSize = await window.__SNIPDOCK_INTERNALS__.invoke('plugin:e2e|binary', { size }, { into: (n) => (wrong = new ArrayBuffer(n + 1)) });
       return { offered: checkPattern(offered), sameBuffer: offered === given, otherSize: checkPattern(otherSize), freshBuffer: otherSize !== wrong };`,
    );
    expect(outcome).toEqual({ offered: intact(5_000_001), sameBuffer: true, otherSize: intact(5_000_001), freshBuffer: true });
  });

  it('answers binary replies asked for at once each to its own caller', async () => {
    const sizes = [3_000_001, 0, 1_048_576, 7];
    const checks = await app.evalAsync<unknown[]>(
      `${checkPattern}
       const replies = await Promise.all(arguments[0].map((size) =>
         window.__SNIPDOCK_INTERNALS__.invoke('plugin:e2e|binary', { size })));
       return replies.map((reply) => checkPattern(reply));`,
      [sizes],
    );
    expect(checks).toEqual(sizes.map(intact));
  });

  // The bytes wait in the web process under the handle the response names;
  // the page's main frame, and only it, can take them, in pieces, once.
  it('hands the bytes of a reply to the main frame only, once, also after a new document', async () => {
    // The navigation above unloaded a document that had begun its durable
    // shutdown, which closes native setup for good: the client of the next
    // document cannot start clipboard polling and holds its fatal alert up.
    // A fresh app, so that this reload starts from a running client.
    await harness.closeApp(app);
    app = await harness.launchAppAndWait();
    // Reloaded in the middle of its start, the old document's last steps
    // fail against the new document's deep-link generation, and a failed
    // start ends in the durable exit.
    await app.waitForStartupComplete();
    await app.executeScript('window.__e2eOldDocument = true; location.reload();');
    await waitFor(
      () => app.executeScript<boolean>('return window.__e2eOldDocument === undefined').catch(() => false),
      // A reload is a whole client start after the old client's unload: the
      // same bound as the first start's.
      { description: 'the reloaded document to replace the old one', timeoutMs: 30_000 },
    );
    await app.waitForPage();
    // Sent while the new client was still starting, this script once ended in
    // the driver's "unknown error"; the bytes are taken from a started client.
    await app.waitForClient();
    const outcome = await app.evalAsync<Record<string, unknown>>(
      `${checkPattern}
       const resp = await fetch('ipc://localhost/' + encodeURIComponent('plugin:e2e|binary'), {
         method: 'POST', body: JSON.stringify({ size: 1000 }) });
       const note = await resp.json();
       const take = window.__SNIPDOCK_TAKE_BINARY__;
       const head = new Uint8Array(600);
       const first = [take(note.handle, 0, head), checkPattern(head.buffer)];
       const pastTheEnd = take(note.handle, 1000, new Uint8Array(1));
       const fraction = take(note.handle, 0.5, new Uint8Array(1));
       const wideTarget = take(note.handle, 0, new Uint16Array(4));
       const noTarget = take(note.handle, 0, 600);
       // Into a view, at its offset, cut at the reply's end; the piece that
       // reaches the end lets the handle go.
       const tail = new Uint8Array(1002);
       const count = take(note.handle, 600, tail.subarray(1));
       const rest = [count, checkPattern(tail.buffer.slice(1, 401), 600), tail[0], tail[401]];
       const again = take(note.handle, 0, new Uint8Array(1));
       const frame = document.createElement('iframe');
       document.body.appendChild(frame);
       const inFrame = typeof frame.contentWindow.__SNIPDOCK_TAKE_BINARY__;
       frame.remove();
       const unknown = take('0'.repeat(32), 0, new Uint8Array(1));
       return { first, pastTheEnd, fraction, wideTarget, noTarget, rest, again, unknown, inFrame };`,
    );
    expect(outcome).toEqual({
      first: [600, intact(600)],
      pastTheEnd: null,
      fraction: null,
      wideTarget: null,
      noTarget: null,
      rest: [400, intact(400), 0, 0],
      again: null,
      unknown: null,
      inFrame: 'undefined',
    });
    await expectAppStillAnswers();
  });
});
