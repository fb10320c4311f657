import { spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { describe, expect, it } from 'vitest';
import { answered, call } from './client';
import { signJwt } from './jwt';
import { start, TEST_BUILD_PORTS, type Service } from './index';

// The backend stand-in runs PostgreSQL and has its own contract tests; these
// cover the composition of the others.
const inProcess: Service[] = ['website', 'updateHost', 'crashReceiver'];

/** Pids whose parent is `pid`, read from /proc. */
function childrenOf(pid: number): number[] {
  return readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .filter((name) => {
      try {
        const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
        return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid;
      } catch {
        return false;
      }
    })
    .map(Number);
}

describe('composed stand-ins', () => {
  it('starts each stand-in on the one CA and answers their URLs and secrets', async () => {
    const standIns = await start({ services: inProcess, release: { version: '0.5.0', notes: 'n', pub_date: '2026-12-01T00:00:00Z', artifacts: {} } });
    try {
      expect(Object.keys(standIns.urls).sort()).toEqual(['crashReceiver', 'updateHost', 'website']);
      expect(standIns.backend).toBeUndefined();
      const token = signJwt({ sub: 'u', session_id: '00000000-0000-4000-8000-000000000001', exp: Math.floor(Date.now() / 1000) + 60 }, standIns.jwtSecret);
      const session = answered(await call(`${standIns.urls.website}/api/auth/session/`, { ca: standIns.ca.caPem, headers: { authorization: `Bearer ${token}` } }));
      expect(session.status).toBe(200);
      const manifest = answered(await call(standIns.urls.updateHost!, { ca: readFileSync(standIns.caFile, 'utf8') }));
      expect((manifest.json() as { version: string }).version).toBe('0.5.0');
      expect(standIns.urls.crashReceiver).toMatch(/^http:\/\/[0-9a-f]+@127\.0\.0\.1:\d+\/42$/);
      expect(readFileSync(standIns.certFile, 'utf8')).toBe(standIns.ca.certPem);
    } finally {
      await standIns.stop();
    }
  });

  it('uses the test build ports when asked', async () => {
    const standIns = await start({ services: inProcess, fixedPorts: true });
    try {
      expect(new URL(standIns.urls.website!).port).toBe(String(TEST_BUILD_PORTS.website));
      expect(new URL(standIns.urls.updateHost!).port).toBe(String(TEST_BUILD_PORTS.updateHost));
      expect(new URL(standIns.urls.crashReceiver!).port).toBe(String(TEST_BUILD_PORTS.crashReceiver));
    } finally {
      await standIns.stop();
    }
  });

  it('leaves no listener, process or temporary directory after stop()', async () => {
    const before = childrenOf(process.pid);
    const standIns = await start({ services: inProcess });
    const caDir = dirname(standIns.caFile);
    expect(existsSync(caDir)).toBe(true);
    await standIns.stop();
    expect(existsSync(caDir)).toBe(false);
    for (const url of [standIns.urls.website!, standIns.urls.updateHost!]) {
      expect(await call(url, { ca: standIns.ca.caPem })).toEqual({ failed: 'ECONNREFUSED' });
    }
    expect(await call(standIns.urls.crashReceiver!.replace(/^http:\/\/[^@]+@/, 'https://'), { ca: standIns.ca.caPem })).toEqual({ failed: 'ECONNREFUSED' });
    expect(childrenOf(process.pid).filter((pid) => !before.includes(pid))).toEqual([]);
  });

  it('stops what it had started when a later stand-in cannot start', async () => {
    // Hold the update host's fixed port so that stand-in fails to listen.
    const blocker = await start({ services: ['updateHost'], fixedPorts: true });
    try {
      await expect(start({ services: ['website', 'updateHost'], fixedPorts: true })).rejects.toThrow(/EADDRINUSE/);
      expect(await call(`https://127.0.0.1:${TEST_BUILD_PORTS.website}/`, { ca: blocker.ca.caPem })).toEqual({ failed: 'ECONNREFUSED' });
    } finally {
      await blocker.stop();
    }
  });

  it('refuses an unknown stand-in', async () => {
    await expect(start({ services: ['mailer' as Service] })).rejects.toThrow('unknown stand-in "mailer"');
  });

  it('runs by hand until SIGTERM, printing the URLs, and exits cleanly', async () => {
    // Only the in-process stand-ins: the backend's own tests start PostgreSQL.
    const child = spawn(process.execPath, ['--import', 'tsx', 'tests/standins/cli.ts'], {
      env: { ...process.env, SNIPDOCK_STANDINS: inProcess.join(',') },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (chunk: Buffer) => (output += chunk.toString()));
    child.stderr.on('data', (chunk: Buffer) => (output += chunk.toString()));
    const exited = new Promise<number | null>((resolve) => child.on('exit', (code) => resolve(code)));
    await expect.poll(() => output, { timeout: 60_000 }).toContain('Ctrl-C stops them');
    expect(output).toContain(`https://127.0.0.1:${TEST_BUILD_PORTS.website}`);
    expect(output).toContain(`https://127.0.0.1:${TEST_BUILD_PORTS.updateHost}/releases/latest.json`);
    const caFile = /CA file\s+(\S+)/.exec(output)![1]!;
    expect(existsSync(caFile)).toBe(true);
    process.kill(child.pid!, 'SIGTERM');
    expect(await exited).toBe(0);
    expect(existsSync(caFile)).toBe(false);
    expect(await call(`https://127.0.0.1:${TEST_BUILD_PORTS.website}/`, { ca: '' })).toEqual({ failed: 'ECONNREFUSED' });
  });
});
