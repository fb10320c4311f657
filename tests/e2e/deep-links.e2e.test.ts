// Deep links against the real executables: the test build, launched by the
// driver, owns the single-instance name; later launches are plain processes
// of the release build on the same session bus, which hand their arguments
// over and end. Links reach the page as `deep-link` events or wait in the
// bounded queue until the page takes them.

import { join, dirname } from 'node:path';
import { existsSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { descendantsOf, e2eExecutable, GiveUp, Harness, isAlive, procInfo, run, signalPid, waitFor, waitForPidExit, type App } from './harness/index.js';
import { installAppDesktopEntry, xdgOpen } from './harness/desktop-entry.js';
import { startProcess } from './harness/procs.js';

const WINDOW_NAME = '^SnipDock$';
const releaseExecutable = (): string => join(dirname(e2eExecutable()), 'snipdock');

/** From now on the page keeps every `deep-link` event's URL in `window.__links`. */
const recordLinks = (app: App) =>
  app.evalAsync(`
    window.__links = [];
    await window.__SNIPDOCK_INTERNALS__.listen('deep-link', (ev) => window.__links.push(ev.payload));
  `);

describe('second launches and deep links', () => {
  let harness: Harness;
  let app: App;

  beforeAll(async () => {
    if (!existsSync(releaseExecutable())) throw new Error(`${releaseExecutable()} is missing: build the release executable beside the test one`);
    harness = await Harness.start();
    app = await harness.launchAppAndWait();
    // The client's start-up (theme, stay-on-top, tray language, shortcuts) is done before the cases act.
    await app.waitForClient();
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  /** A second launch on the same bus; resolves once it has ended with status 0. */
  const secondLaunch = (...args: string[]) => run(releaseExecutable(), args, { env: harness.env, timeoutMs: 20_000 });

  const listen = () => recordLinks(app);
  const received = () => app.executeScript<string[]>('return window.__links');
  const makeReady = async (): Promise<unknown> => {
    const generation = await app.invoke<number>('prepare_deep_link_handler', {});
    expect(generation.ok).toBe(true);
    const taken = await app.invoke<string[]>('take_pending_deep_links', { generation: generation.ok ? generation.value : 0 });
    expect(taken.ok).toBe(true);
    return taken.ok ? taken.value : undefined;
  };
  const visibleWindows = () => harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true });

  it('shows the window and emits the link of a second launch, which ends at once', async () => {
    await listen();
    expect(await makeReady()).toEqual([]);
    expect(await visibleWindows()).toEqual([]);
    await secondLaunch('snipdock://auth/callback?code=x');
    await waitFor(async () => (await received()).length > 0, { description: 'the deep-link event', timeoutMs: 10_000 });
    expect(await received()).toEqual(['snipdock://auth/callback?code=x']);
    await waitFor(async () => (await visibleWindows()).length === 1, { description: 'the window to show', timeoutMs: 10_000 });
    expect(app.output()).toContain('App already running. Handling single-instance launch.');
    expect(app.output()).toContain('[DEEP_LINK] Forwarding deep link from single-instance launch: snipdock://auth/callback [token:false, refresh:false, code:true]');
  });

  it('hands hostile arguments on as data, or not at all, and keeps running', async () => {
    await app.executeScript('window.__links.length = 0');
    const long = 'snipdock://auth/callback?code=' + 'a'.repeat(100_000);
    const cases: Array<{ arg: string; delivered: string | null }> = [
      { arg: long, delivered: long },
      { arg: 'snipdock://auth/callback?code=%zz%G1%', delivered: 'snipdock://auth/callback?code=%zz%G1%' },
      { arg: 'https://evil.example/auth/callback?code=x', delivered: null },
      { arg: 'snipdockx://auth/callback?code=x', delivered: null },
      { arg: 'snipdock-app://auth/callback?code=x', delivered: null },
      { arg: 'xsnipdock://auth/callback?code=x', delivered: null },
      { arg: 'snipdock%3A//auth/callback?code=x', delivered: null },
      { arg: 'snip dock://auth/callback?code=x', delivered: null },
      { arg: 'snipdock://bad host/callback', delivered: null },
      { arg: `snipdock://auth/callback?code="');window.__pwned=1;//`, delivered: `snipdock://auth/callback?code=%22');window.__pwned=1;//` },
      { arg: 'snipdock://auth/callback#"</script><script>window.__pwned=1</script>', delivered: 'snipdock://auth/callback#%22%3C/script%3E%3Cscript%3Ewindow.__pwned=1%3C/script%3E' },
      { arg: 'snipdock://auth/call\nback?code=a\r\nb', delivered: 'snipdock://auth/callback?code=ab' },
      { arg: 'SNIPDOCK://auth/otp?token=t', delivered: 'snipdock://auth/otp?token=t' },
    ];
    for (const { arg } of cases) await secondLaunch(arg);
    // The last launch carries two links: only the first of our scheme counts.
    await secondLaunch('https://example.com/', 'snipdock://auth/otp?done=1', 'snipdock://auth/otp?ignored=1');
    await waitFor(async () => (await received()).includes('snipdock://auth/otp?done=1'), { description: 'the closing link', timeoutMs: 10_000 });
    expect(await received()).toEqual([...cases.flatMap(({ delivered }) => (delivered === null ? [] : [delivered])), 'snipdock://auth/otp?done=1']);
    expect(await app.executeScript('return window.__pwned ?? null')).toBeNull();
    expect(isAlive(app.pid)).toBe(true);
    expect(await app.invoke('plugin:e2e|echo', { value: 'alive' })).toEqual({ ok: true, value: 'alive' });
  });

  it('leaves the window hidden for an autostart launch without a link', async () => {
    expect(await app.invoke('hide_app', {})).toEqual({ ok: true, value: null });
    await waitFor(async () => (await visibleWindows()).length === 0, { description: 'the window to hide', timeoutMs: 10_000 });
    await secondLaunch('--snipdock-autostart');
    await app.waitForOutput(/\[STARTUP\] Autostart single-instance launch requested hidden window; skipping show\/focus\./);
    expect(await visibleWindows()).toEqual([]);
  });

  it('never writes a token or code into its log', async () => {
    await secondLaunch('snipdock://auth/otp?token=SECRET-TOKEN-1&refreshToken=SECRET-REFRESH-2&code=SECRET-CODE-3');
    await app.waitForOutput(/Forwarding deep link from single-instance launch: snipdock:\/\/auth\/otp \[token:true, refresh:true, code:true\]/);
    const logs = app.readLogs();
    expect(logs).toContain('[token:true, refresh:true, code:true]');
    for (const text of [logs, app.output()]) {
      expect(text).not.toContain('SECRET');
      expect(text).not.toContain('aaaaaaaaaa');
    }
  });

  it('keeps the newest 32 of 40 links sent before a reloaded page is ready, in order', async () => {
    const loads = () => app.output().match(/rearmed callback queue generation \d+/g)?.length ?? 0;
    const before = loads();
    // A document of our origin that runs no client (the stylesheet, shown as
    // text): the client drains the queue itself at start, and this case must
    // be the one to take it.
    await app.executeScript("location.href = document.querySelector('link[rel=stylesheet]').href");
    await waitFor(() => loads() > before, { description: 'the reload to rearm the queue', timeoutMs: 20_000 });
    await app.waitForPage();
    const forwarded = () => app.output().match(/Forwarding deep link from single-instance launch/g)?.length ?? 0;
    const forwardedBefore = forwarded();
    const sent = Array.from({ length: 40 }, (_, i) => `snipdock://auth/callback?n=${i + 1}`);
    for (const link of sent) await secondLaunch(link);
    await waitFor(() => forwarded() - forwardedBefore === 40, {
      description: 'all 40 launches to be handled',
      timeoutMs: 20_000,
    });
    expect(await makeReady()).toEqual(sent.slice(8));
    expect(app.output().match(/Pending callback queue reached its bound; dropping the oldest callback/g)).toHaveLength(8);
  });
});

describe('a second launch while the running instance is hung', () => {
  let harness: Harness;
  let app: App;

  beforeAll(async () => {
    harness = await Harness.start();
    app = await harness.launchAppAndWait();
    await app.waitForClient();
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  it('tells the user why in a window and the log, ends with a non-zero status and starts nothing', async () => {
    const log = join(harness.dirs.logs, 'refused-launch.log');
    expect(signalPid(app.pid, 'SIGSTOP')).toBe(true);
    const launch = startProcess('second launch', releaseExecutable(), ['snipdock://auth/callback?code=x'], { env: harness.env, logFile: log });
    try {
      const notice = await harness.tools.waitForShownWindow('^SnipDock is already running$', 'the refusal to be shown', 30_000);
      expect(launch.running).toBe(true);
      expect(launch.output()).toMatch(
        /\[SINGLE_INSTANCE\] SnipDock is already running, but it did not answer this launch \(the running instance did not take the launch: .+\)\. A second SnipDock was not started/,
      );
      // Nothing of an instance of its own: no facility, no tray, no store.
      expect(launch.output()).not.toMatch(/APP SETUP STARTED|Running without the single-instance guard/);
      // Closed the way a user closes it: its button takes the Return key.
      await harness.xdotool('windowactivate', '--sync', String(notice));
      await harness.xdotool('key', 'Return');
      await waitForPidExit(launch.pid, 10_000, 'the refused launch to end once its window is closed');
      expect(await launch.exited).toEqual({ code: 1, signal: null });
    } finally {
      signalPid(app.pid, 'SIGCONT');
      await launch.stop();
    }
    // The running instance goes on as before.
    expect(await app.invoke('plugin:app|version', {})).toEqual({ ok: true, value: '0.4.9' });
  });
});

describe('without a session bus', () => {
  let harness: Harness;

  beforeAll(async () => {
    harness = await Harness.start();
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  it('warns and runs on', async () => {
    const proc = startProcess('snipdock without a bus', releaseExecutable(), [], {
      env: { ...harness.env, DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(harness.dirs.root, 'no-such-bus')}` },
      logFile: join(harness.dirs.logs, 'no-bus.log'),
    });
    try {
      await waitFor(() => /Running without the single-instance guard: no session bus/.test(proc.output()), {
        description: 'the warning about the missing bus',
        timeoutMs: 20_000,
      });
      await waitFor(() => /APP SETUP COMPLETED SUCCESSFULLY/.test(proc.output()), { description: 'set-up to complete', timeoutMs: 20_000 });
      expect(proc.running).toBe(true);
    } finally {
      await proc.stop('SIGKILL');
    }
  });
});

describe('URLs the deep-link facility reports while running', () => {
  let harness: Harness;
  let app: App;

  beforeAll(async () => {
    harness = await Harness.start();
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    await recordLinks(app);
    const generation = await app.invoke<number>('prepare_deep_link_handler', {});
    expect(await app.invoke('take_pending_deep_links', { generation: generation.ok ? generation.value : 0 })).toEqual({ ok: true, value: [] });
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  const received = () => app.executeScript<string[]>('return window.__links');
  const report = async (payload: string) => expect(await app.invoke('plugin:e2e|open_urls', { payload })).toEqual({ ok: true, value: null });

  it('ignores payloads that are not a list of URLs, without a log line', async () => {
    for (const payload of ['not json', '{"urls":[]}', '"snipdock://auth/otp"', '[1]', '["snipdock://auth/otp", "not a url"]']) await report(payload);
    await report('["snipdock://auth/callback?code=last"]');
    await waitFor(async () => (await received()).length > 0, { description: 'the closing link', timeoutMs: 10_000 });
    expect(await received()).toEqual(['snipdock://auth/callback?code=last']);
    expect(app.output().match(/Received deep link URLs/g)).toHaveLength(1);
  });

  it('emits each link in order as its serialisation and logs only the sanitised list', async () => {
    await app.executeScript('window.__links.length = 0');
    await report('["SNIPDOCK://auth/otp?token=SECRET-T", "snipdock://auth/callback?code=SECRET-C#x y"]');
    await waitFor(async () => (await received()).length === 2, { description: 'both links', timeoutMs: 10_000 });
    expect(await received()).toEqual(['snipdock://auth/otp?token=SECRET-T', 'snipdock://auth/callback?code=SECRET-C#x%20y']);
    expect(app.output()).toContain(
      '[DEEP_LINK] Received deep link URLs: ["snipdock://auth/otp [token:true, refresh:false, code:false]", "snipdock://auth/callback [token:false, refresh:false, code:true]"]',
    );
    expect(app.output()).not.toContain('SECRET');
    await waitFor(async () => (await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true })).length === 1, {
      description: 'the window to show',
      timeoutMs: 10_000,
    });
  });
});

describe('a link opened through the installed desktop entry', () => {
  let harness: Harness;
  let app: App;

  beforeAll(async () => {
    harness = await Harness.start();
    // The entry starts the test executable itself: only the driver's own launch may run beside another.
    installAppDesktopEntry(harness.dirs, e2eExecutable());
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    await recordLinks(app);
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  it('goes to the running instance, and the launch xdg-open started ends', async () => {
    const link = 'snipdock://auth/callback?code=from-the-desktop';
    const opener = xdgOpen(harness.dirs, harness.env, link);
    const secondInstance = () => descendantsOf(opener.pid).find((pid) => procInfo(pid)?.exe === e2eExecutable());
    try {
      await waitFor(
        async () => {
          if (!opener.running) return true;
          // A launch that hands itself over ends at once; one that runs on shows a window of its own.
          if ((await harness.tools.searchWindows(WINDOW_NAME)).length > 1) throw new GiveUp(`a second instance (pid ${secondInstance()}) started`);
          return false;
        },
        { description: 'xdg-open to end once its launch handed the link over', timeoutMs: 20_000 },
      );
      expect(await opener.exited).toEqual({ code: 0, signal: null });
    } finally {
      await opener.stop();
    }
    await waitFor(async () => (await app.executeScript<string[]>('return window.__links')).includes(link), {
      description: 'the link in the running instance',
      timeoutMs: 10_000,
    });
    expect(app.output()).toContain('App already running. Handling single-instance launch.');
    expect(app.output()).toContain('[DEEP_LINK] Forwarding deep link from single-instance launch: snipdock://auth/callback [token:false, refresh:false, code:true]');
    expect(await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true })).toHaveLength(1);
    expect(isAlive(app.pid)).toBe(true);
  });
});
