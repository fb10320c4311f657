// A throwaway PostgreSQL cluster: initdb in a fresh temporary directory, the
// server listening only on a Unix socket in that directory, removed again on
// stop. The server refuses to run as root, so a root caller runs it as
// `nobody` with the directory handed over to that user.

import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { chown, mkdtemp, readdir, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import pg from 'pg';

const run = promisify(execFile);

export interface Cluster {
  dir: string;
  pid: number;
  /** Connection settings for the superuser over the socket. */
  connection: pg.ClientConfig;
  stop(): Promise<void>;
}

async function postgresBinDir(): Promise<string> {
  const root = '/usr/lib/postgresql';
  const versions = existsSync(root) ? (await readdir(root)).filter((v) => /^\d+$/.test(v)) : [];
  versions.sort((a, b) => Number(b) - Number(a));
  const found = versions.map((v) => join(root, v, 'bin')).find((dir) => existsSync(join(dir, 'postgres')));
  if (!found) throw new Error('PostgreSQL server binaries not found under /usr/lib/postgresql (scripts/bootstrap installs them)');
  return found;
}

interface RunAs {
  uid: number;
  gid: number;
}

async function unprivilegedUser(): Promise<RunAs | undefined> {
  if (process.getuid?.() !== 0) return undefined;
  const { stdout: uid } = await run('id', ['-u', 'nobody']);
  const { stdout: gid } = await run('id', ['-g', 'nobody']);
  return { uid: Number(uid.trim()), gid: Number(gid.trim()) };
}

function exited(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => child.once('exit', () => resolve()));
}

async function waitForSocket(child: ChildProcess, connection: pg.ClientConfig, log: () => string): Promise<void> {
  const deadline = Date.now() + 30_000;
  let lastError = '';
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`postgres exited during start-up (${child.exitCode}): ${log()}`);
    const client = new pg.Client(connection);
    try {
      await client.connect();
      await client.end();
      return;
    } catch (error) {
      lastError = (error as Error).message;
      await client.end().catch(() => undefined);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`postgres did not accept connections within 30 s: ${lastError}; ${log()}`);
}

export async function startCluster(): Promise<Cluster> {
  const bin = await postgresBinDir();
  const runAs = await unprivilegedUser();
  const dir = await mkdtemp(join(tmpdir(), 'snipdock-pg-'));
  const data = join(dir, 'data');
  let child: ChildProcess | undefined;
  try {
    if (runAs) await chown(dir, runAs.uid, runAs.gid);
    const env = { ...process.env, LC_ALL: 'C', LANG: 'C', HOME: dir };
    await new Promise<void>((resolve, reject) => {
      const init = spawn(
        join(bin, 'initdb'),
        ['-D', data, '-U', 'postgres', '-A', 'trust', '-E', 'UTF8', '--locale=C', '--no-sync'],
        { env, cwd: dir, ...runAs, stdio: ['ignore', 'ignore', 'pipe'] },
      );
      let stderr = '';
      init.stderr?.on('data', (chunk) => (stderr += chunk));
      init.once('error', reject);
      init.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`initdb failed (${code}): ${stderr.trim()}`))));
    });
    let serverLog = '';
    child = spawn(
      join(bin, 'postgres'),
      [
        '-D', data,
        '-k', dir,
        '-c', "listen_addresses=",
        '-c', 'fsync=off',
        '-c', 'timezone=UTC',
        '-c', 'max_connections=40',
      ],
      { env, cwd: dir, ...runAs, stdio: ['ignore', 'ignore', 'pipe'] },
    );
    child.stderr?.on('data', (chunk) => {
      serverLog = (serverLog + chunk).slice(-4000);
    });
    const connection: pg.ClientConfig = { host: dir, user: 'postgres', database: 'postgres' };
    await waitForSocket(child, connection, () => serverLog.trim());
    const server = child;
    const pid = server.pid!;
    return {
      dir,
      pid,
      connection,
      async stop() {
        // SIGINT is the fast shutdown: open sessions are ended, the postmaster
        // takes its own children down before it exits.
        if (server.exitCode === null && server.signalCode === null) process.kill(pid, 'SIGINT');
        await exited(server);
        await rm(dir, { recursive: true, force: true });
      },
    };
  } catch (error) {
    if (child?.pid && child.exitCode === null) {
      process.kill(child.pid, 'SIGINT');
      await exited(child);
    }
    await rm(dir, { recursive: true, force: true });
    throw error;
  }
}
