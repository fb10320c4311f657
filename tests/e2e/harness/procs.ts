// Processes the harness starts, and what /proc says about them and their
// descendants. Everything is stopped by pid: never by name, never by group, so
// another suite's processes on this machine are never touched.

import { spawn, type ChildProcess, type StdioOptions } from 'node:child_process';
import { closeSync, openSync, readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { createServer } from 'node:net';
import { waitFor, WaitTimeoutError } from './wait.js';

export interface ProcInfo {
  pid: number;
  ppid: number;
  /** One-letter state from /proc/<pid>/stat ("R", "S", "Z", ...). */
  state: string;
  comm: string;
  /** Resolved /proc/<pid>/exe, or "" when it cannot be read. */
  exe: string;
  argv: string[];
}

export function procInfo(pid: number): ProcInfo | undefined {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // comm sits in parentheses and may itself hold spaces or parentheses.
    const open = stat.indexOf('(');
    const close = stat.lastIndexOf(')');
    const comm = stat.slice(open + 1, close);
    const rest = stat.slice(close + 2).split(' ');
    let exe = '';
    try {
      exe = readlinkSync(`/proc/${pid}/exe`);
    } catch {
      // zombies and foreign processes have no readable exe
    }
    let argv: string[] = [];
    try {
      argv = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter((part) => part.length > 0);
    } catch {
      // gone meanwhile
    }
    return { pid, ppid: Number(rest[1]), state: rest[0] ?? '?', comm, exe, argv };
  } catch {
    return undefined;
  }
}

/** A process counts as alive while it exists and is not a zombie. */
export function isAlive(pid: number): boolean {
  const info = procInfo(pid);
  return info !== undefined && info.state !== 'Z' && info.state !== 'X';
}

/** Direct children, from every thread's children list (a child belongs to the thread that forked it). */
export function childrenOf(pid: number): number[] {
  const found = new Set<number>();
  let tasks: string[];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return [];
  }
  for (const task of tasks) {
    try {
      for (const word of readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(/\s+/)) {
        if (word) found.add(Number(word));
      }
    } catch {
      // the thread ended while we looked
    }
  }
  return [...found];
}

/** Every descendant, parents before their children. */
export function descendantsOf(pid: number): number[] {
  const out: number[] = [];
  const queue = childrenOf(pid);
  while (queue.length > 0) {
    const next = queue.shift()!;
    if (out.includes(next)) continue;
    out.push(next);
    queue.push(...childrenOf(next));
  }
  return out;
}

/** Sends a signal; a process that is already gone is not an error. */
export function signalPid(pid: number, signal: NodeJS.Signals): boolean {
  try {
    process.kill(pid, signal);
    return true;
  } catch (error) {
    if ((error as NodeJS.ErrnoException).code === 'ESRCH') return false;
    throw error;
  }
}

export async function waitForPidExit(pid: number, timeoutMs: number, description = `pid ${pid} to exit`): Promise<void> {
  await waitFor(() => !isAlive(pid), { description, timeoutMs, intervalMs: 20 });
}

/**
 * Stops one pid: `signal`, then SIGKILL when it outlives `graceMs`.
 * Answers how it ended: "gone" (already), "signal" or "killed".
 */
export async function stopPid(pid: number, signal: NodeJS.Signals = 'SIGTERM', graceMs = 5_000): Promise<'gone' | 'signal' | 'killed'> {
  if (!isAlive(pid)) return 'gone';
  signalPid(pid, signal);
  try {
    await waitForPidExit(pid, graceMs);
    return 'signal';
  } catch (error) {
    if (!(error instanceof WaitTimeoutError)) throw error;
    signalPid(pid, 'SIGKILL');
    await waitForPidExit(pid, 5_000, `pid ${pid} to die after SIGKILL`);
    return 'killed';
  }
}

/** A port that was free a moment ago on the loopback interface. Callers retry when they lose the race. */
export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => {
        if (address && typeof address === 'object') resolve(address.port);
        else reject(new Error('no port from the loopback listener'));
      });
    });
  });
}

export interface StartOptions {
  env: NodeJS.ProcessEnv;
  /** Standard output and error go to this file (appended), so they can be read while the process runs. */
  logFile: string;
  cwd?: string;
  /** Extra pipes after stdin/stdout/stderr, e.g. Xvfb's -displayfd. */
  extraPipes?: number;
  /** Keep stdout as a pipe (for programs that print their address there). */
  pipeStdout?: boolean;
  /** Written to standard input, which is then closed. */
  input?: string | Buffer;
}

/** A process the harness started and will stop. */
export class ManagedProcess {
  readonly pid: number;
  readonly exited: Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
  private exitStatus: { code: number | null; signal: NodeJS.Signals | null } | undefined;

  constructor(
    readonly name: string,
    readonly child: ChildProcess,
    readonly logFile: string,
  ) {
    if (child.pid === undefined) throw new Error(`${name} did not start`);
    this.pid = child.pid;
    this.exited = new Promise((resolve) => {
      child.once('exit', (code, signal) => {
        this.exitStatus = { code, signal };
        resolve(this.exitStatus);
      });
    });
  }

  get running(): boolean {
    return this.exitStatus === undefined;
  }

  get exitDescription(): string {
    if (!this.exitStatus) return 'running';
    return this.exitStatus.signal ? `killed by ${this.exitStatus.signal}` : `exited with code ${this.exitStatus.code}`;
  }

  /** Its output so far. */
  output(): string {
    try {
      return readFileSync(this.logFile, 'utf8');
    } catch {
      return '';
    }
  }

  /**
   * Stops this process and then any of its descendants still alive (children a
   * daemon activated, or a browser a driver launched), all by pid.
   */
  async stop(signal: NodeJS.Signals = 'SIGTERM', graceMs = 5_000): Promise<void> {
    const descendants = descendantsOf(this.pid);
    if (this.running) {
      signalPid(this.pid, signal);
      const ended = await Promise.race([
        this.exited.then(() => true),
        new Promise<false>((resolve) => setTimeout(() => resolve(false), graceMs).unref()),
      ]);
      if (!ended) {
        signalPid(this.pid, 'SIGKILL');
        await this.exited;
      }
    }
    for (const pid of descendants.reverse()) await stopPid(pid, 'SIGTERM', graceMs);
  }
}

export function startProcess(name: string, command: string, args: string[], options: StartOptions): ManagedProcess {
  const fd = openSync(options.logFile, 'a');
  const stdio: StdioOptions = [options.input === undefined ? 'ignore' : 'pipe', options.pipeStdout ? 'pipe' : fd, fd];
  for (let i = 0; i < (options.extraPipes ?? 0); i++) stdio.push('pipe');
  let child: ChildProcess;
  try {
    child = spawn(command, args, { env: options.env, cwd: options.cwd, stdio });
  } finally {
    closeSync(fd);
  }
  const started = new ManagedProcess(name, child, options.logFile);
  if (options.input !== undefined && child.stdin) {
    child.stdin.on('error', () => {
      // a program that exits without reading its input
    });
    child.stdin.end(options.input);
  }
  child.on('error', () => {
    // reported through `exited` and the caller's readiness wait
  });
  registry.add(started);
  started.exited.then(() => registry.delete(started));
  return started;
}

/**
 * Runs a short command to completion and answers its output; rejects on a
 * non-zero status or its deadline. The deadline is for a command that hangs,
 * not a slow one: on a machine loaded to three times its cores, xauth once
 * missed 10 s.
 */
export function run(
  command: string,
  args: string[],
  { env, input, timeoutMs = 30_000 }: { env: NodeJS.ProcessEnv; input?: string | Buffer; timeoutMs?: number },
): Promise<{ stdout: Buffer; stderr: string }> {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    const out: Buffer[] = [];
    const err: Buffer[] = [];
    child.stdout.on('data', (chunk: Buffer) => out.push(chunk));
    child.stderr.on('data', (chunk: Buffer) => err.push(chunk));
    const timer = setTimeout(() => {
      signalPid(child.pid!, 'SIGKILL');
      reject(new Error(`${command} ${args.join(' ')} did not finish within ${timeoutMs} ms`));
    }, timeoutMs);
    child.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      const stderr = Buffer.concat(err).toString('utf8');
      if (code === 0) resolve({ stdout: Buffer.concat(out), stderr });
      else reject(new Error(`${command} ${args.join(' ')} ${signal ? `killed by ${signal}` : `exited with ${code}`}: ${stderr.trim()}`));
    });
    child.stdin.on('error', () => {
      // a command that exits without reading its input
    });
    child.stdin.end(input ?? '');
  });
}

// Last resort when the test runner dies without running its hooks: every
// process the harness started (and every pid it adopted, such as the app the
// driver launched) gets SIGKILL, newest first, synchronously.
const registry = new Set<ManagedProcess>();
const adopted = new Set<number>();

/** Tracks a pid the harness did not spawn itself but is responsible for. */
export function adoptPid(pid: number): void {
  adopted.add(pid);
}

export function releasePid(pid: number): void {
  adopted.delete(pid);
}

const exitCleanups = new Set<() => void>();

/** A synchronous clean-up for the exit hooks (temporary directories); runs after the processes are killed. */
export function onHarshExit(cleanup: () => void): () => void {
  exitCleanups.add(cleanup);
  return () => exitCleanups.delete(cleanup);
}

function killEverythingNow(): void {
  for (const pid of [...adopted].reverse()) signalPid(pid, 'SIGKILL');
  for (const proc of [...registry].reverse()) {
    for (const pid of descendantsOf(proc.pid).reverse()) signalPid(pid, 'SIGKILL');
    signalPid(proc.pid, 'SIGKILL');
  }
  adopted.clear();
  registry.clear();
  for (const cleanup of exitCleanups) {
    try {
      cleanup();
    } catch {
      // best effort while the runner exits
    }
  }
  exitCleanups.clear();
}

let exitHooksInstalled = false;
export function installExitHooks(): void {
  if (exitHooksInstalled) return;
  exitHooksInstalled = true;
  process.on('exit', killEverythingNow);
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP'] as const) {
    process.once(signal, () => {
      killEverythingNow();
      process.exit(128 + ({ SIGINT: 2, SIGTERM: 15, SIGHUP: 1 } as const)[signal]);
    });
  }
}
