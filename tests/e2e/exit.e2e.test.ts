// The exit protocol against the real test build: a window close and SIGTERM
// become `request-app-exit` and the process stays up until the page's durable
// shutdown calls `exit_app`; `exit_app` ends it with status 0, also when it is
// repeated or raced by other commands.

import { afterAll, afterEach, assert, beforeAll, describe, expect, it } from 'vitest';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { APPIMAGE_NAME, e2eExecutable, Harness, isAlive, PasteTarget, procInfo, run, signalPid, waitFor, type App, type FakeAppImage } from './harness/index.js';
import { startAppImageRun, type AppImageRun } from './harness/appimage-run.js';
import { startCrashReceiver, type CrashReceiver } from '../standins/crash-receiver.js';
import type { StandIns } from '../standins/index.js';
import { LINUX_PLATFORM } from '../standins/update-host.js';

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
  });

  afterEach(async () => {
    if (app) await harness.closeApp(app);
  });

  afterAll(async () => {
    await harness?.teardown();
    await receiver?.close();
  });

  /** A fresh app with every background service running into the exit. */
  async function launchBusy(): Promise<void> {
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    // As in every real session: polling runs, at the shortest interval so
    // that a read is often in flight when the exit comes.
    expect(await app.invoke('set_polling_interval', { intervalMs: 500 })).toEqual({ ok: true, value: null });
    expect(await app.invoke('start_clipboard_polling', {})).toEqual({ ok: true, value: null });
    await waitFor(() => /\[CLIPBOARD_POLLER\] Polling started/.test(app.output()), { description: 'clipboard polling to start', timeoutMs: 10_000 });
    // The client registered the shortcuts as it started; one press delivered,
    // so that the shortcut thread is running into the exit.
    await app.waitForOutput(/\[SHORTCUT\] Successfully registered alt\+v/);
    await harness.xdotool('key', 'alt+v');
    await app.waitForOutput(/\[SHORTCUT\] Show\/hide toggle dispatched/);
    // A second launch, so that the single-instance guard's thread has work
    // behind it when the exit comes.
    await run(join(dirname(e2eExecutable()), 'snipdock'), ['snipdock://auth/callback?code=x'], { env: harness.env, timeoutMs: 20_000 });
    await app.waitForOutput(/Forwarding deep link from single-instance launch/);
  }

  /**
   * The request was held for the page (the process did not end on its own)
   * and only the page's durable shutdown, through exit_app, ended it with 0.
   */
  async function expectDurableExit(held: RegExp): Promise<void> {
    expect(await app.exitStatus()).toBe(0);
    const output = app.output();
    const heldAt = output.search(held);
    const authorizedAt = output.indexOf('[APP] exit_app command invoked');
    expect(heldAt).toBeGreaterThanOrEqual(0);
    expect(authorizedAt).toBeGreaterThan(heldAt);
    expect(output).toContain('[CLIPBOARD_POLLER] Polling stopped');
    expect(output).not.toMatch(/background threads still running at exit/);
    expect(output).not.toMatch(/Segmentation fault|Aborted|terminate called|AddressSanitizer|runtime error:/);
    expect(receiver.events().filter((event) => event.level === 'fatal')).toEqual([]);
  }

  it('refuses a window close from the window manager and asks the page, whose durable shutdown ends the process', async () => {
    await launchBusy();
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
    await expectDurableExit(/\[WINDOW_EVENT\] Close requested - waiting for durable renderer shutdown/);
  });

  it('turns SIGTERM into an exit request that the page\'s durable shutdown completes', async () => {
    await launchBusy();
    expect(app.signal('SIGTERM')).toBe(true);
    await expectDurableExit(/\[APP\] Termination signal received - treating it as an exit request/);
  });

  it('ends with status 0 on exit_app, and a second exit_app, other commands or background hides and pastes meanwhile are harmless', async () => {
    await launchBusy();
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

  it('refuses a second launch that arrives while the facilities hear the exit, without reporting it as a failure', async () => {
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    const reportsBefore = receiver.events().length;
    expect(await app.invoke('plugin:e2e|second_launch_at_exit', { args: ['snipdock', 'snipdock://auth/callback?code=x'] })).toEqual({ ok: true, value: null });
    await app.executeScript(`window.__SNIPDOCK_INTERNALS__.invoke('exit_app', {}).catch(() => {}); return null;`).catch(() => undefined);
    expect(await app.exitStatus()).toBe(0);
    expect(app.output()).toContain('[SINGLE_INSTANCE] Not showing the window: the application is ending');
    expect(app.output()).not.toContain('[SENTRY]');
    expect(receiver.events().slice(reportsBefore)).toEqual([]);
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

  it('is replaced, and the reloaded page completes the pending exit', async () => {
    await app.waitForClient();
    const loadsBefore = app.output().match(/rearmed callback queue generation \d+/g)?.length ?? 0;
    const [web] = app.processes().web;
    assert.isDefined(web, 'the app has a web process');
    // The page dies, and the exit is requested while no page listens: it
    // stays pending for the page that comes next.
    expect(signalPid(web, 'SIGKILL')).toBe(true);
    expect(app.signal('SIGTERM')).toBe(true);
    expect(await app.exitStatus(30_000)).toBe(0);
    expect(app.output()).toMatch(/web process of window main ended \(crashed\)/);
    expect(app.output().match(/rearmed callback queue generation \d+/g)?.length ?? 0).toBeGreaterThan(loadsBefore);
  });
});

// Every launch from an AppImage checks for an update and downloads a newer
// release at once: quitting meanwhile, by any road, must not wait for the
// transfer, and must take its temporary file with it.
describe('quitting while the updater downloads', () => {
  // What asks the running app to quit, from outside or from the page.
  const roads: Array<[string, (app: App) => void]> = [
    ['SIGTERM (a log-out)', (app) => expect(app.signal('SIGTERM')).toBe(true)],
    ['SIGINT', (app) => expect(app.signal('SIGINT')).toBe(true)],
    ['SIGHUP', (app) => expect(app.signal('SIGHUP')).toBe(true)],
    ['the tray\'s Quit', (app) => void app.invoke('tray_quit_app', {}).catch(() => undefined)],
    // Not waited for: the driver's answer may only come once the process is gone.
    ['exit_app', (app) => void app.executeScript(`window.__SNIPDOCK_INTERNALS__.invoke('exit_app', {}).catch(() => {}); return null;`).catch(() => undefined)],
  ];
  let appImage: AppImageRun | undefined;
  let standIns: StandIns;
  let harness: Harness;
  let install: FakeAppImage;
  let app: App | undefined;

  beforeAll(async () => {
    appImage = await startAppImageRun();
    ({ standIns, install, harness } = appImage);
  });

  afterEach(async () => {
    // One that did not end is stopped, so that the next case has the driver to itself.
    if (app) await harness.closeApp(app);
    app = undefined;
  });

  afterAll(async () => {
    await appImage?.stop();
  });

  /** A launch from the AppImage; with `newer`, the host holds the download of the newer release it offers. */
  async function launchDownloading(newer = true): Promise<{ launched: App; before: Buffer }> {
    const host = standIns.updateHost!;
    host.control.reset();
    const before = readFileSync(install.image);
    const version = newer ? '0.5.0' : '0.4.9';
    host.control.publish({ version, notes: 'Newer', pub_date: '2026-12-01T10:00:00Z', artifacts: { [LINUX_PLATFORM]: Buffer.alloc(256 * 1024, 7) } });
    // The host answers the download only when told: it never is.
    host.control.holdDownloads();
    const launched = await harness.launchAppAndWait({ binary: install.binary });
    app = launched;
    await launched.waitForClient();
    if (newer) {
      await waitFor(() => host.control.heldDownloads() === 1, { description: 'the download to be under way', timeoutMs: 30_000 });
      expect(readdirSync(install.dir).filter((name) => name.startsWith(`.${APPIMAGE_NAME}.update-`))).toHaveLength(1);
    }
    return { launched, before };
  }

  async function expectEndedWithinBound(launched: App, before: Buffer, downloading = true): Promise<void> {
    expect(await launched.exitStatus(12_000)).toBe(0);
    if (downloading) {
      expect(launched.output()).toContain('[UPDATER] plugin:updater|download_and_install failed: The update transfer was stopped because SnipDock is quitting');
    }
    expect(launched.output()).not.toMatch(/worker pool handlers still running|background threads still running at exit/);
    expect(readdirSync(install.dir)).toEqual([APPIMAGE_NAME]);
    expect(readFileSync(install.image).equals(before)).toBe(true);
  }

  it.each(roads)('%s: ends with status 0 within its bound, the transfer stopped and its temporary file gone', async (_road, quit) => {
    const { launched, before } = await launchDownloading();
    quit(launched);
    await expectEndedWithinBound(launched, before);
  });

  it('a log-out while the page waits for the answer to a question ends all the same', async () => {
    // Nothing newer published: the question alone holds the page's shutdown.
    const { launched, before } = await launchDownloading(false);
    // A prompt with unsaved text, closed: the page asks whether to discard it.
    await waitFor(() => launched.executeScript<boolean>(`return document.querySelector('.add-prompt-btn') !== null;`), {
      description: 'the prompts view',
      timeoutMs: 10_000,
    });
    await launched.executeScript(`document.querySelector('.add-prompt-btn').click(); return null;`);
    await waitFor(() => launched.executeScript<boolean>(`return document.getElementById('prompt-modal').open === true;`), {
      description: 'the prompt dialog',
      timeoutMs: 10_000,
    });
    await launched.executeScript(`
      const content = document.getElementById('prompt-content');
      content.value = 'not saved yet';
      content.dispatchEvent(new Event('input', { bubbles: true }));
      document.getElementById('prompt-modal-close-btn').click();
      return null;`);
    await waitFor(async () => (await harness.tools.searchWindows('^Discard Changes\\?$', { onlyVisible: true })).length === 1, {
      description: 'the question "Discard Changes?"',
      timeoutMs: 10_000,
    });
    expect(launched.signal('SIGTERM')).toBe(true);
    await expectEndedWithinBound(launched, before, false);
  });
});
