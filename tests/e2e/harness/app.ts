// One launch of the real executable through the driver: the WebDriver session,
// the app's pid (a child of the driver), its WebKit helper processes, its
// output, and the page-side bridge.

import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, realpathSync, statSync } from 'node:fs';
import { basename, join } from 'node:path';
import { adoptPid, childrenOf, descendantsOf, isAlive, procInfo, releasePid, signalPid, stopPid, waitForPidExit } from './procs.js';
import type { Driver } from './driver.js';
import type { RunDirs } from './environment.js';
import { GiveUp, waitFor } from './wait.js';
import { WebDriverError, type WebDriverSession } from './webdriver.js';

export const APP_ORIGIN = 'app://localhost';
export const APP_IDENTIFIER = 'dev.snipdock.app';

/** The test build of the app: SNIPDOCK_E2E_EXE, or build/bin/snipdock-e2e of this checkout. */
export function e2eExecutable(): string {
  return process.env.SNIPDOCK_E2E_EXE ?? join(new URL('../../..', import.meta.url).pathname, 'build', 'bin', 'snipdock-e2e');
}

/** What the page's bridge answered: a value, or the rejection as it arrived. */
export type InvokeResult<T = unknown> =
  | { ok: true; value: T }
  | { ok: false; error: unknown; errorType: string };

export interface LaunchOptions {
  /** The executable; e2eExecutable() when left out. */
  binary?: string;
  args?: string[];
  /** Bound on the session's asynchronous scripts. */
  scriptTimeoutMs?: number;
}

export interface ProcessSet {
  ui: number;
  web: number[];
  network: number[];
}

export interface Memory {
  rssKb: number;
  pssKb: number;
}

export class App {
  private closed = false;

  private constructor(
    readonly driver: Driver,
    readonly session: WebDriverSession,
    /** The app's own process. */
    readonly pid: number,
    readonly binary: string,
    private readonly dirs: RunDirs,
    private readonly outputOffset: number,
    /** Date.now() when the session was requested. */
    readonly launchedAt: number,
  ) {}

  static async launch(driver: Driver, dirs: RunDirs, options: LaunchOptions = {}): Promise<App> {
    const binary = options.binary ?? e2eExecutable();
    if (!existsSync(binary)) throw new Error(`the executable ${binary} does not exist (build it, or point SNIPDOCK_E2E_EXE at it)`);
    const realBinary = realpathSync(binary);
    const before = new Set(childrenOf(driver.process.pid));
    const outputOffset = fileSize(driver.process.logFile);
    const launchedAt = Date.now();
    const scriptTimeoutMs = options.scriptTimeoutMs ?? 120_000;
    // The driver waits forever for a browser that died before connecting, so
    // the launch is watched: no live process of the binary for a while while
    // the session request is pending means the app did not come up.
    const fresh = (): number[] => childrenOf(driver.process.pid).filter((child) => !before.has(child) && isAlive(child));
    const pick = (): number | undefined => {
      const candidates = fresh();
      return candidates.find((child) => procInfo(child)?.exe === realBinary) ?? (candidates.length === 1 ? candidates[0] : undefined);
    };
    const abandon = new AbortController();
    let seen: number | undefined;
    let absentSince = Date.now();
    const watch = setInterval(() => {
      const pid = pick();
      if (pid !== undefined) {
        seen = pid;
        absentSince = Date.now();
      } else if (Date.now() - absentSince > LAUNCH_GRACE_MS) {
        abandon.abort(
          new LaunchError(
            `${binary} ${seen === undefined ? 'did not start' : `(pid ${seen}) exited`} while the session was being created; its output:\n${readFrom(driver.process.logFile, outputOffset)}`,
          ),
        );
      }
    }, 20);
    let session: WebDriverSession;
    try {
      session = await driver.client.newSession(
        {
          'webkitgtk:browserOptions': { binary, args: options.args ?? [] },
          timeouts: { script: scriptTimeoutMs, pageLoad: 60_000, implicit: 0 },
        },
        { signal: abandon.signal },
      );
    } finally {
      clearInterval(watch);
    }
    let pid: number;
    try {
      pid = await waitFor(pick, { description: `the process of ${binary} under WebKitWebDriver`, timeoutMs: 10_000 });
    } catch (error) {
      await session.delete().catch(() => undefined);
      throw error;
    }
    adoptPid(pid);
    return new App(driver, session, pid, binary, dirs, outputOffset, launchedAt);
  }

  /** Waits until the web client has mounted its shell into #snipdock-root. */
  async waitForShell(timeoutMs = 30_000): Promise<void> {
    await waitFor(
      () => this.executeScript<boolean>("return document.getElementById('snipdock-root')?.getAttribute('data-snipdock-shared-shell') === 'true';"),
      { description: 'the shell to mount into #snipdock-root', timeoutMs },
    );
  }

  /** Waits until the client has started far enough to lift its loading overlay. */
  async waitForClient(timeoutMs = 30_000): Promise<void> {
    await waitFor(
      async () => {
        if (!isAlive(this.pid)) throw new GiveUp(`the app (pid ${this.pid}) is gone; its output:\n${this.output()}`);
        return this.executeScript<boolean>("return document.getElementById('loading-overlay')?.classList.contains('hidden') === true;");
      },
      { description: 'the client to hide its loading overlay', timeoutMs },
    );
  }

  /**
   * Waits until the client has run its start-up to the end. The shell is
   * interactive before the account manager starts, and that start applies
   * the signed-out state, closing an account dialog opened before it.
   */
  async waitForStartupComplete(timeoutMs = 30_000): Promise<void> {
    await waitFor(
      async () => {
        if (!isAlive(this.pid)) throw new GiveUp(`the app (pid ${this.pid}) is gone; its output:\n${this.output()}`);
        return this.executeScript<boolean>(
          "return (window.__SNIPDOCK_E2E_CONSOLE__ ?? []).some((line) => line.text.startsWith('[MAIN] Shared client startup complete'));",
        );
      },
      { description: 'the client to log that its start-up is complete', timeoutMs },
    );
  }

  /** The status the test executable printed as it ended, once it has. */
  async exitStatus(timeoutMs = 15_000): Promise<number> {
    await this.waitForExit(timeoutMs);
    const status = await waitFor(() => /\[E2E\] snipdock-e2e exiting with status (-?\d+)/.exec(this.output())?.[1], {
      description: 'the exit status line',
      timeoutMs: 10_000,
    });
    return Number(status);
  }

  /** Waits until the main page is loaded from our origin and its bridge is defined. */
  async waitForPage(timeoutMs = 30_000): Promise<void> {
    await waitFor(
      async () => {
        if (!isAlive(this.pid)) throw new GiveUp(`the app (pid ${this.pid}) is gone; its output:\n${this.output()}`);
        const state = await this.session.executeScript<{ href: string; ready: string; bridge: string }>(
          'return { href: document.location.href, ready: document.readyState, bridge: typeof window.__SNIPDOCK_INTERNALS__ };',
          [],
          { timeoutMs: 5_000 },
        );
        return state.href.startsWith(`${APP_ORIGIN}/`) && state.ready === 'complete' && state.bridge === 'object';
      },
      { description: 'the main page to load from app://localhost with its bridge', timeoutMs },
    );
  }

  executeScript<T = unknown>(script: string, args: unknown[] = []): Promise<T> {
    return this.session.executeScript<T>(script, args);
  }

  executeAsyncScript<T = unknown>(script: string, args: unknown[] = []): Promise<T> {
    return this.session.executeAsyncScript<T>(script, args);
  }

  /**
   * Runs `body` as an async function in the page and answers its result. A
   * rejection inside the page becomes a PageError here, with its text.
   */
  async evalAsync<T = unknown>(body: string, args: unknown[] = []): Promise<T> {
    const outcome = await this.session.executeAsyncScript<{ ok: boolean; value?: T; error?: string }>(
      `const done = arguments[arguments.length - 1];
       const args = Array.prototype.slice.call(arguments, 0, arguments.length - 1);
       (async function () { ${body} }).apply(null, args).then(
         (value) => done({ ok: true, value: value === undefined ? null : value }),
         (error) => done({ ok: false, error: error instanceof Error ? error.name + ': ' + error.message : String(error) }));`,
      args,
    );
    if (!outcome.ok) throw new PageError(outcome.error ?? 'unknown page error');
    return outcome.value as T;
  }

  /** Calls `__SNIPDOCK_INTERNALS__.invoke` in the page and reports how it settled. */
  invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<InvokeResult<T>> {
    return this.settle<T>('window.__SNIPDOCK_INTERNALS__.invoke(cmd, payload)', [command, args]);
  }

  /** Calls `__SNIPDOCK_INTERNALS__.invokeRaw`, sending `body` as it is. */
  invokeRaw<T = unknown>(command: string, body: string): Promise<InvokeResult<T>> {
    return this.settle<T>('window.__SNIPDOCK_INTERNALS__.invokeRaw(cmd, payload)', [command, body]);
  }

  private settle<T>(call: string, args: unknown[]): Promise<InvokeResult<T>> {
    return this.session.executeAsyncScript<InvokeResult<T>>(
      `const [cmd, payload, done] = arguments;
       let pending;
       try { pending = Promise.resolve(${call}); } catch (thrown) { pending = Promise.reject(thrown); }
       pending.then(
         (value) => done({ ok: true, value: value === undefined ? null : value }),
         (error) => done({ ok: false, errorType: typeof error, error: typeof error === 'string' ? error : (error instanceof Error ? error.name + ': ' + error.message : String(error)) }));`,
      args,
    );
  }

  /** The app's process and its WebKit helpers. */
  processes(): ProcessSet {
    const set: ProcessSet = { ui: this.pid, web: [], network: [] };
    for (const pid of descendantsOf(this.pid)) {
      const info = procInfo(pid);
      if (!info || info.state === 'Z') continue;
      const names = [basename(info.exe), info.comm, basename(info.argv[0] ?? '')];
      // comm is cut at 15 bytes; sandboxed helpers may show a path of their own namespace.
      if (names.some((name) => name.startsWith('WebKitWebProces'))) set.web.push(pid);
      else if (names.some((name) => name.startsWith('WebKitNetworkPr'))) set.network.push(pid);
    }
    return set;
  }

  /**
   * Pins every thread of the app's processes (native, web, network) to the
   * given cores, as on a two-core laptop ("0,1"); null gives them all back.
   */
  pinTo(cores: string | null): void {
    const processes = this.processes();
    const online = execFileSync('nproc', ['--all']).toString().trim();
    for (const pid of [processes.ui, ...processes.web, ...processes.network]) {
      // taskset lists the threads, then pins them one by one, and fails when
      // one ended in between (the poller starts a thread per read): it is
      // asked again, and a helper that ended meanwhile is let go.
      for (let attempt = 1; ; attempt++) {
        try {
          execFileSync('taskset', ['-a', '-p', '-c', cores ?? `0-${Number(online) - 1}`, String(pid)], { stdio: 'ignore' });
          break;
        } catch (error) {
          if (!isAlive(pid)) break;
          if (attempt === 5) throw error;
        }
      }
    }
  }

  get alive(): boolean {
    return isAlive(this.pid);
  }

  signal(signal: NodeJS.Signals): boolean {
    return signalPid(this.pid, signal);
  }

  waitForExit(timeoutMs = 15_000): Promise<void> {
    return waitForPidExit(this.pid, timeoutMs, `the app (pid ${this.pid}) to exit`);
  }

  /** What the app wrote to standard output and error since its launch (the driver passes them through). */
  output(): string {
    return readFrom(this.driver.process.logFile, this.outputOffset);
  }

  /** Waits until the app's output (since launch) matches; answers the match. */
  waitForOutput(pattern: RegExp, timeoutMs = 15_000): Promise<RegExpExecArray> {
    return waitFor(() => pattern.exec(this.output()), { description: `app output matching ${pattern}`, timeoutMs });
  }

  /** Log files the app wrote below the run's home (its per-user log directory is named after the identifier), oldest first. */
  logFiles(): string[] {
    return findFiles(this.dirs.home, (path) => path.includes(APP_IDENTIFIER) && /\.log(\.\d+)?$/.test(path));
  }

  readLogs(): string {
    return this.logFiles()
      .map((file) => readFileSync(file, 'utf8'))
      .join('');
  }

  /** Deletes the session (the driver then ends the app) and makes sure the app and its helpers are gone. */
  async close(): Promise<void> {
    if (this.closed) return;
    this.closed = true;
    const helpers = descendantsOf(this.pid);
    try {
      await this.session.delete();
    } catch (error) {
      // An app that already died leaves a session the driver may refuse to delete.
      if (!(error instanceof WebDriverError)) throw error;
    }
    try {
      await this.waitForExit(10_000);
    } catch {
      await stopPid(this.pid, 'SIGTERM', 5_000);
    }
    for (const pid of helpers.reverse()) await stopPid(pid, 'SIGTERM', 5_000);
    releasePid(this.pid);
  }
}

export class PageError extends Error {
  override name = 'PageError';
}

/** The app did not come up; the driver is left waiting for it and should be replaced. */
export class LaunchError extends Error {
  override name = 'LaunchError';
}

/** How long the session request may go on without a live process of the binary. */
const LAUNCH_GRACE_MS = 5_000;

function readFrom(path: string, offset: number): string {
  try {
    return readFileSync(path).subarray(offset).toString('utf8');
  } catch {
    return '';
  }
}

/** RSS and PSS of one process, from /proc/<pid>/smaps_rollup. */
export function memoryOf(pid: number): Memory {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name: string): number => {
    const match = new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text);
    if (!match) throw new Error(`no ${name} in /proc/${pid}/smaps_rollup`);
    return Number(match[1]);
  };
  return { rssKb: field('Rss'), pssKb: field('Pss') };
}

function fileSize(path: string): number {
  try {
    return statSync(path).size;
  } catch {
    return 0;
  }
}

function findFiles(root: string, keep: (path: string) => boolean): string[] {
  const out: string[] = [];
  const walk = (dir: string): void => {
    let entries;
    try {
      entries = readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.isFile() && keep(path)) out.push(path);
    }
  };
  walk(root);
  return out.sort((a, b) => statSync(a).mtimeMs - statSync(b).mtimeMs);
}
