import { createServer } from 'node:https';
import { request } from 'node:https';
import type { AddressInfo } from 'node:net';
import { existsSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createTestCa, type TestCa } from './tls';

function get(port: number, host: string, ca?: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', servername: host === '127.0.0.1' ? undefined : host, port, path: '/', ca, headers: { host } }, (res) => {
      let body = '';
      res.on('data', (chunk) => (body += chunk));
      res.on('end', () => resolve(body));
    });
    req.on('error', reject);
    req.end();
  });
}

describe('test CA', () => {
  let ca: TestCa;
  let port: number;
  let close: () => void;
  beforeAll(async () => {
    ca = await createTestCa();
    const server = createServer({ cert: ca.certPem, key: ca.keyPem }, (_req, res) => res.end('hello'));
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    port = (server.address() as AddressInfo).port;
    close = () => server.close();
  });
  afterAll(async () => {
    close();
    await ca.dispose();
  });

  it('is trusted by a client that is given it, for the loopback address', async () => {
    await expect(get(port, '127.0.0.1', ca.caPem)).resolves.toBe('hello');
  });

  it('is refused by a client that relies on the system store', async () => {
    await expect(get(port, '127.0.0.1')).rejects.toThrow(/self-signed|unable to verify|certificate/i);
  });

  it('keeps no authority key on disk, and disposing removes its files', async () => {
    const other = await createTestCa();
    expect(other.caPem).toContain('BEGIN CERTIFICATE');
    expect(existsSync(other.caFile.replace(/ca\.pem$/, 'ca.key'))).toBe(false);
    await other.dispose();
    expect(existsSync(other.caFile)).toBe(false);
  });
});
