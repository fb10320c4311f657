// The exit protocol against the real test build: a window close and SIGTERM
// become `request-app-exit` while the process stays up; only `exit_app` ends
// it, with status 0, also when it is repeated or raced by other commands.

import { afterAll, assert, beforeAll, describe, expect, it } from 'vitest';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { e2eExecutable, Harness, isAlive, PasteTarget, procInfo, run, signalPid, waitFor, type App } from './harness/index.js';
import { startCrashReceiver, type CrashReceiver } from '../standins/crash-receiver.js';

const WINDOW_NAME = '^SnipDock$';
const EXIT_STATUS = /\[E2E\] snipdock-e2e exiting with status (-?\d+)/;

/** Live xdotool processes on `display` (whoever started them). */
function xdotoolsOn(display: string): number[] {
  return readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .map(Number)
    .filter((pid) => {
      const info = procInfo(pid);
      if (!info || info.comm !== 'xdotool' || !isAlive(pid)) return false;
      try {
        return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`DISPLAY=${display}`);
      } catch {
        return false;
      }
    });
}

describe('exit protocol of the real app', () => {
  let harness: Harness;
  let app: App;
  let receiver: CrashReceiver;

  beforeAll(async () => {
    // Crash reporting on, so that its threads are running into the exit too.
    receiver = await startCrashReceiver();
    harness = await Harness.start({ env: { SENTRY_DSN: receiver.dsn } });
    app = await harness.launchAppAndWait();
    await app.evalAsync(`
      window.__exitRequests = [];
      await window.__SNIPDOCK_INTERNALS__.listen('request-app-exit', (ev) => window.__exitRequests.push(ev));
    `);
    // As in every real session: the client starts polling at once, at the
    // shortest interval so that a read is often in flight when the exit comes.
    expect(await app.invoke('set_polling_interval', { intervalMs: 500 })).toEqual({ ok: true, value: null });
    expect(await app.invoke('start_clipboard_polling', {})).toEqual({ ok: true, value: null });
    await waitFor(() => /\[CLIPBOARD_POLLER\] Polling started/.test(app.output()), { description: 'clipboard polling to start', timeoutMs: 10_000 });
    // The shortcuts registered, as the client does once it has started, and
    // one press delivered, so that the shortcut thread is running into the exit.
    expect(await app.invoke('register_global_shortcuts', {})).toEqual({
      ok: true,
      value: { showHide: { shortcut: 'alt+v', registered: true }, captureSelection: { shortcut: 'alt+s', registered: true } },
    });
    await harness.xdotool('key', 'alt+v');
    await app.waitForOutput(/\[SHORTCUT\] Show\/hide toggle dispatched/);
    // A second launch, so that the single-instance guard's thread has work
    // behind it when the exit comes.
    await run(join(dirname(e2eExecutable()), 'snipdock'), ['snipdock://auth/callback?code=x'], { env: harness.env, timeoutMs: 20_000 });
    await app.waitForOutput(/Forwarding deep link from single-instance launch/);
  });

  afterAll(async () => {
    await harness?.teardown();
    await receiver?.close();
  });

  const exitRequests = (): Promise<unknown[]> => app.executeScript<unknown[]>('return window.__exitRequests');

  async function expectExitRequested(count: number, what: string): Promise<void> {
    await waitFor(async () => (await exitRequests()).length >= count, { description: `request-app-exit after ${what}`, timeoutMs: 10_000 });
    expect(await exitRequests()).toEqual(Array.from({ length: count }, () => ({ event: 'request-app-exit', payload: null })));
    // The request stays pending for a page that was not listening yet.
    expect(await app.invoke('take_pending_app_exit', {})).toEqual({ ok: true, value: true });
    expect(await app.invoke('take_pending_app_exit', {})).toEqual({ ok: true, value: false });
    expect(isAlive(app.pid)).toBe(true);
  }

  it('refuses a window close from the window manager and asks the page instead', async () => {
    expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    const visible = await waitFor(
      async () => {
        const ids = await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true });
        return ids.length === 1 ? ids[0] : undefined;
      },
      { description: 'the main window to be shown', timeoutMs: 10_000 },
    );
    await harness.xdotool('windowactivate', '--sync', String(visible));
    // openbox's own close binding: WM_DELETE_WINDOW to the active window.
    await harness.xdotool('key', '--clearmodifiers', 'alt+F4');
    await expectExitRequested(1, 'the window close');
    expect(await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true })).toEqual([visible]);
  });

  it('turns SIGTERM into an exit request and stays up', async () => {
    expect(app.signal('SIGTERM')).toBe(true);
    await expectExitRequested(2, 'SIGTERM');
    expect(await app.invoke('plugin:e2e|echo', { value: 'alive' })).toEqual({ ok: true, value: 'alive' });
  });

  it('ends with status 0 on exit_app, and a second exit_app, other commands or background hides and pastes meanwhile are harmless', async () => {
    // A paste under way into another application: its xdotool runs and
    // verification threads are started when the exit comes.
    const target = await PasteTarget.start(harness.env, harness.dirs.logs);
    try {
      await harness.xdotool('windowactivate', '--sync', String(target.window));
      const pastes = (): number => app.output().match(/\[HIDE_AND_PASTE\] Window confirmed hidden/g)?.length ?? 0;
      const before = pastes();
      expect(await app.invoke('hide_and_paste', {})).toEqual({ ok: true, value: null });
      await waitFor(() => pastes() > before, { description: 'the paste to go past its hidden-state check', timeoutMs: 10_000 });
      // A selection capture under way too: its copy keystroke, clipboard
      // reads and owner queries run into the exit.
      const captures = (): number => app.output().match(/\[SELECTION_CAPTURE\] Dispatching native selection copy/g)?.length ?? 0;
      const capturesBefore = captures();
      await harness.xdotool('key', 'alt+s');
      await waitFor(() => captures() > capturesBefore, { description: 'a selection capture to start', timeoutMs: 10_000 });
      // Fired together without waiting for their replies: the later ones meet
      // an event loop that is stopping, or no page at all; the hides leave
      // verification threads running into the exit. The driver's own
      // answer may not arrive either when the process is already gone. The
      // tray feedback leaves its 1.5 s clearing worker sleeping into the exit.
      await app.executeScript(`
        const bridge = window.__SNIPDOCK_INTERNALS__;
        for (const [cmd, args] of [['show_selection_capture_feedback', {}], ['hide_and_paste', {}], ['hide_app', {}], ['exit_app', {}], ['exit_app', {}], ['take_pending_app_exit', {}], ['show_app', {}]]) {
          bridge.invoke(cmd, args).catch(() => {});
        }
      `).catch(() => undefined);
      await app.waitForExit(15_000);
      await waitFor(() => EXIT_STATUS.exec(app.output())?.[1], { description: 'the exit status line', timeoutMs: 10_000 });
      expect(EXIT_STATUS.exec(app.output())?.[1]).toBe('0');
      expect(app.output()).toContain('[CLIPBOARD_POLLER] Polling stopped');
      expect(app.output()).toContain('[SHORTCUT] Global shortcut service stopped');
      expect(app.output()).not.toMatch(/background threads still running at exit/);
      // Also what a sanitizer build reports while the process ends.
      expect(app.output()).not.toMatch(/Segmentation fault|Aborted|terminate called|AddressSanitizer|runtime error:/);
      // The runner reaps every xdotool it started before its thread ends, and
      // the app waits for those threads: none outlives the process.
      expect(xdotoolsOn(harness.env.DISPLAY!)).toEqual([]);
      expect(receiver.events().filter((event) => event.level === 'fatal')).toEqual([]);
    } finally {
      await target.stop();
    }
  });
});

// A separate app: the WebDriver session does not survive its page's web
// process, so this one is watched through its process tree and its log.
describe('a web process that dies under a pending exit', () => {
  let harness: Harness;
  let app: App;

  beforeAll(async () => {
    harness = await Harness.start();
    app = await harness.launchAppAndWait();
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  it('is replaced and the page reloaded while the app stays up', async () => {
    expect(await app.invoke('tray_quit_app', {})).toEqual({ ok: true, value: null });
    const loadsBefore = app.output().match(/rearmed callback queue generation \d+/g)?.length ?? 0;
    const [web] = app.processes().web;
    assert.isDefined(web, 'the app has a web process');
    expect(signalPid(web, 'SIGKILL')).toBe(true);
    await waitFor(() => /web process of window main ended \(crashed\)/.test(app.output()), {
      description: 'the app to notice the web process ended',
      timeoutMs: 20_000,
    });
    await waitFor(() => (app.output().match(/rearmed callback queue generation \d+/g)?.length ?? 0) > loadsBefore, {
      description: 'the main page to load again',
      timeoutMs: 20_000,
    });
    await waitFor(() => app.processes().web.some((pid) => pid !== web), { description: 'a new web process', timeoutMs: 20_000 });
    expect(isAlive(app.pid)).toBe(true);
  });
});
