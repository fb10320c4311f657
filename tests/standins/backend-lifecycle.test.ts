// The backend stand-in's PostgreSQL server: made for one start, reachable only
// through the Unix socket in its own directory, run unprivileged, and gone
// with its directory after stop().

import { existsSync, readFileSync, readdirSync } from 'node:fs';
import pg from 'pg';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createTestCa, type TestCa } from './tls';
import { startBackend, type Backend } from './backend/index';
import { createTrustingClient, trustingFetch } from './backend/client';

let ca: TestCa;

beforeAll(async () => {
  ca = await createTestCa();
});

afterAll(async () => {
  await ca?.dispose();
});

const alive = (pid: number) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    if ((error as NodeJS.ErrnoException).code === 'ESRCH') return false;
    throw error;
  }
};

async function superuserQuery(dir: string, text: string): Promise<Record<string, unknown>[]> {
  const client = new pg.Client({ host: dir, user: 'postgres', database: 'postgres' });
  await client.connect();
  try {
    return (await client.query(text)).rows;
  } finally {
    await client.end();
  }
}

describe('the PostgreSQL server of a backend', () => {
  let backend: Backend;

  it('runs from a fresh cluster on a socket in its directory only, as an unprivileged user', async () => {
    backend = await startBackend({ ca });
    const { pid, dir } = backend.postgres;
    expect(alive(pid)).toBe(true);
    expect(readdirSync(dir)).toContain('.s.PGSQL.5432');
    expect(await superuserQuery(dir, 'show listen_addresses')).toEqual([{ listen_addresses: '' }]);
    expect(await superuserQuery(dir, "select count(*)::int as n from pg_class where relname in ('synced_items', 'devices')")).toEqual([{ n: 2 }]);
    const uid = /^Uid:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))![1];
    if (process.getuid?.() === 0) expect(uid).not.toBe('0');
    else expect(uid).toBe(String(process.getuid?.()));

    const { client } = createTrustingClient(backend, ca);
    expect((await client.from('synced_items').select('*')).status).toBe(200);
  });

  it('stop() ends the server by pid, removes the directory and closes the port, and may be called again', async () => {
    const { pid, dir } = backend.postgres;
    await backend.stop();
    expect(alive(pid)).toBe(false);
    expect(existsSync(dir)).toBe(false);
    await expect(trustingFetch(ca)(`${backend.url}/rest/v1/synced_items`)).rejects.toThrow();
    await backend.stop();
  });

  it('two backends started together get their own clusters and ports', async () => {
    const [one, two] = await Promise.all([startBackend({ ca }), startBackend({ ca })]);
    try {
      expect(one.postgres.dir).not.toBe(two.postgres.dir);
      expect(one.url).not.toBe(two.url);
      const a = createTrustingClient(one, ca).client;
      const b = createTrustingClient(two, ca).client;
      expect((await a.from('synced_items').select('*')).status).toBe(200);
      expect((await b.from('synced_items').select('*')).status).toBe(200);
    } finally {
      await Promise.all([one.stop(), two.stop()]);
    }
    for (const backend of [one, two]) {
      expect(alive(backend.postgres.pid)).toBe(false);
      expect(existsSync(backend.postgres.dir)).toBe(false);
    }
  });

  it('a start that cannot take its port fails and leaves no server behind', async () => {
    const holder = await startBackend({ ca });
    const port = Number(new URL(holder.url).port);
    try {
      await expect(startBackend({ ca, port })).rejects.toThrow(/EADDRINUSE/);
    } finally {
      await holder.stop();
    }
    const ours = readdirSync('/proc')
      .filter((entry) => /^\d+$/.test(entry))
      .filter((pid) => {
        try {
          return readFileSync(`/proc/${pid}/status`, 'utf8').includes(`PPid:\t${process.pid}\n`) &&
            readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('postgres');
        } catch {
          return false;
        }
      });
    expect(ours).toEqual([]);
  });
});
