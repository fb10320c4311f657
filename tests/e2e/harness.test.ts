// Checks of the harness itself: if these fail, an end-to-end failure says
// nothing about the app.

import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  descendantsOf,
  freePort,
  GiveUp,
  Harness,
  isAlive,
  LaunchError,
  procInfo,
  run,
  waitFor,
  WaitTimeoutError,
  WebDriverError,
} from './harness/index.js';
import { startProcess } from './harness/procs.js';

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

describe('waitFor', () => {
  it('answers the first truthy value of the probe', async () => {
    let calls = 0;
    const value = await waitFor(() => (++calls >= 3 ? { calls } : undefined), { description: 'three calls', intervalMs: 1 });
    expect(value).toEqual({ calls: 3 });
  });

  it('fails at its deadline naming what it waited for and the last error', async () => {
    const failure = await waitFor(
      () => {
        throw new Error('not listening yet');
      },
      { description: 'the widget', timeoutMs: 100, intervalMs: 10 },
    ).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(WaitTimeoutError);
    expect((failure as Error).message).toBe('timed out after 100 ms waiting for the widget; last error: not listening yet');
  });

  it('stops at once on GiveUp', async () => {
    const started = Date.now();
    const failure = await waitFor(
      () => {
        throw new GiveUp('the process died');
      },
      { description: 'a dead process', timeoutMs: 60_000 },
    ).catch((error: unknown) => error as Error);
    expect(failure.message).toBe('gave up waiting for a dead process: the process died');
    expect(Date.now() - started).toBeLessThan(30_000);
  });
});

describe('processes', () => {
  it('finds a free loopback port', async () => {
    const port = await freePort();
    const server = createServer();
    await new Promise<void>((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, '127.0.0.1', resolve);
    });
    server.close();
  });

  it('stops a process and the descendants it left behind, by pid', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'snipdock-procs-'));
    try {
      // A shell whose two children would outlive it if only the shell were stopped.
      const shell = startProcess('sh', 'sh', ['-c', 'sleep 300 & sleep 300 & wait'], { env: process.env, logFile: join(dir, 'sh.log') });
      // A forked child is still "sh" until it has exec'd sleep: wait for both execs.
      const children = await waitFor(
        () => {
          const pids = descendantsOf(shell.pid);
          return pids.length === 2 && pids.every((pid) => procInfo(pid)?.comm === 'sleep') ? pids : undefined;
        },
        { description: 'the two sleeps' },
      );
      await shell.stop('SIGKILL');
      expect([shell.pid, ...children].filter(isAlive)).toEqual([]);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it('kills what a crashed runner started, from the exit hooks', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'snipdock-crash-'));
    try {
      const script = join(dir, 'crash.mts');
      writeFileSync(
        script,
        `import { Harness } from ${JSON.stringify(new URL('./harness/index.ts', import.meta.url).pathname)};
         const harness = await Harness.start();
         console.log(JSON.stringify({ pids: [harness.x.process.pid, harness.bus.daemon.pid, harness.openbox.pid], root: harness.dirs.root }));
         throw new Error('the runner crashes');`,
      );
      const child = spawn(process.execPath, ['--import', 'tsx', script], { stdio: ['ignore', 'pipe', 'pipe'] });
      let out = '';
      let err = '';
      child.stdout.on('data', (chunk: Buffer) => (out += chunk.toString()));
      child.stderr.on('data', (chunk: Buffer) => (err += chunk.toString()));
      const code = await new Promise<number | null>((resolve) => child.on('close', resolve));
      expect(code).not.toBe(0);
      const report = out.trim().split('\n').pop() ?? '';
      expect(report, `the runner printed no pids; its error output:\n${err}`).toMatch(/^\{"pids"/);
      const { pids, root } = JSON.parse(report) as { pids: number[]; root: string };
      expect(pids).toHaveLength(3);
      // SIGKILL is sent by the hooks, but the kernel may take a moment to end each one.
      await waitFor(() => pids.filter(isAlive).length === 0, { description: 'the runner\'s processes to be gone', timeoutMs: 10_000 });
      expect(existsSync(root)).toBe(false);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('display, bus and home of a harness', () => {
  let harness: Harness;
  beforeAll(async () => {
    harness = await Harness.start({ screen: '1280x720x24' });
  });
  afterAll(async () => {
    await harness?.teardown();
  });

  it('gives every process a private home and runtime directory', () => {
    const { env, dirs } = harness;
    expect(env.HOME).toBe(dirs.home);
    for (const name of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME', 'XDG_RUNTIME_DIR']) {
      expect(env[name]?.startsWith(dirs.root)).toBe(true);
      expect(existsSync(env[name]!)).toBe(true);
    }
    expect(statSync(dirs.runtime).mode & 0o777).toBe(0o700);
    expect(env.DISPLAY).toBe(harness.x.name);
    expect(env.DBUS_SESSION_BUS_ADDRESS).toBe(harness.bus.address);
    expect(harness.bus.address).toContain(dirs.root);
  });

  it('runs an X server that admits only holders of its cookie, managed by openbox', async () => {
    expect(await harness.xdotool('getdisplaygeometry')).toBe('1280 720');
    const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: harness.env });
    expect(stdout.toString()).toMatch(/window id #/);
    const withoutCookie = { ...harness.env, XAUTHORITY: join(harness.dirs.root, 'no-such-file') };
    await expect(run('xdpyinfo', [], { env: withoutCookie })).rejects.toThrow(/unable to open display/);
  });

  it('runs a session bus of its own', async () => {
    const { stdout } = await run(
      'dbus-send',
      ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames'],
      { env: harness.env },
    );
    expect(stdout.toString()).toContain('"org.freedesktop.DBus"');
  });

  it('owns and reads the clipboard on its display', async () => {
    const text = 'harness clipboard ✓ "quoted"';
    const owner = await harness.tools.own(text);
    expect(await harness.tools.readText()).toBe(text);
    expect(await harness.tools.targets()).toContain('UTF8_STRING');
    await owner.stop();
    await expect(harness.tools.readSelection('clipboard', 'UTF8_STRING')).rejects.toThrow();
  });
});

describe('teardown', () => {
  it('stops every process by pid, removes the display socket and the temporary directory', async () => {
    const harness = await Harness.start();
    await harness.tools.own('left behind');
    const pids = [harness.x.process.pid, harness.bus.daemon.pid, harness.openbox.pid, (await harness.driver()).process.pid];
    const socket = `/tmp/.X11-unix/X${harness.x.number}`;
    expect(existsSync(socket)).toBe(true);
    await harness.teardown();
    expect(pids.filter(isAlive)).toEqual([]);
    expect(existsSync(socket)).toBe(false);
    expect(existsSync(harness.dirs.root)).toBe(false);
  });
});

// The driver and the client against WebKit's own sample browser, so that the
// client is checked independently of the app.
describe.skipIf(!existsSync(MINIBROWSER))('WebDriver client', () => {
  let harness: Harness;
  beforeAll(async () => {
    harness = await Harness.start();
  });
  afterAll(async () => {
    await harness?.teardown();
  });

  it('drives a session: scripts, elements, errors, processes, close', async () => {
    const browser = await harness.launchApp({ binary: MINIBROWSER, args: ['--automation'] });
    expect(procInfo(browser.pid)?.exe).toBe(MINIBROWSER);
    await browser.session.navigateTo('data:text/html,<ul><li class="x">one</li><li class="x">two</li></ul>');

    expect(await browser.executeScript('return arguments[0] + arguments[1].n', ['a', { n: 1 }])).toBe('a1');
    expect(await browser.executeAsyncScript('const done = arguments[1]; setTimeout(() => done(arguments[0] * 2), 0);', [21])).toBe(42);
    expect(await browser.evalAsync('return await Promise.resolve([arguments[0], "b"])', ['a'])).toEqual(['a', 'b']);
    await expect(browser.evalAsync('throw new TypeError("bad")')).rejects.toThrow('TypeError: bad');

    const items = await browser.session.findElements('li.x');
    expect(await Promise.all(items.map((item) => item.text()))).toEqual(['one', 'two']);
    expect(await browser.executeScript('return arguments[0].textContent', [items[1]!.ref])).toBe('two');

    const failures = await Promise.all([
      browser.executeScript('throw new Error("boom")').catch((error: unknown) => error),
      browser.session.findElement('#missing').catch((error: unknown) => error),
    ]);
    expect(failures.map((error) => (error as WebDriverError).error)).toEqual(['javascript error', 'no such element']);

    await browser.session.setTimeouts({ script: 200 });
    const timeout = await browser.executeAsyncScript('/* never calls back */').catch((error: unknown) => error);
    expect((timeout as WebDriverError).error).toBe('script timeout');

    const processes = browser.processes();
    expect(processes.web.length).toBeGreaterThan(0);
    expect(processes.network.length).toBeGreaterThan(0);
    const all = [browser.pid, ...processes.web, ...processes.network];
    await harness.closeApp(browser);
    expect(all.filter(isAlive)).toEqual([]);
  });

  it('fails a launch whose binary dies at once, and launches again on a fresh driver', async () => {
    const firstDriver = await harness.driver();
    const failure = await harness.launchApp({ binary: '/bin/false' }).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(LaunchError);
    expect(firstDriver.process.running).toBe(false);
    const browser = await harness.launchApp({ binary: MINIBROWSER, args: ['--automation'] });
    expect(await browser.executeScript('return 6 * 7')).toBe(42);
    await harness.closeApp(browser);
  });

  it('signals the launched process and closes a session whose browser is gone', async () => {
    const browser = await harness.launchApp({ binary: MINIBROWSER, args: ['--automation'] });
    const helpers = [...browser.processes().web, ...browser.processes().network];
    expect(browser.signal('SIGKILL')).toBe(true);
    await browser.waitForExit(10_000);
    expect(browser.alive).toBe(false);
    await harness.closeApp(browser);
    await waitFor(() => helpers.every((pid) => !isAlive(pid)), { description: 'the WebKit helpers to go' });
  });
});
