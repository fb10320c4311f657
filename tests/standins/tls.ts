// A certificate authority made for one run, and a loopback server certificate
// it signed. Stand-ins serve HTTPS and WSS with it; Node clients trust it
// through their own options and the test executable through its build
// settings, so nothing ever goes into the system trust store.

import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export interface TestCa {
  /** PEM of the authority, for a client's `ca` option. */
  caPem: string;
  /** The same authority on disk, for clients that take a CA file. */
  caFile: string;
  /** The server certificate (valid for 127.0.0.1 and localhost) and its key, PEM. */
  certPem: string;
  keyPem: string;
  certFile: string;
  keyFile: string;
  /** Removes the directory holding the files. */
  dispose(): Promise<void>;
}

async function openssl(cwd: string, args: string[]): Promise<void> {
  try {
    await run('openssl', args, { cwd });
  } catch (error) {
    const failure = error as { stderr?: string; message: string };
    throw new Error(`openssl ${args[0]} failed: ${failure.stderr?.trim() || failure.message}`);
  }
}

export async function createTestCa(): Promise<TestCa> {
  const dir = await mkdtemp(join(tmpdir(), 'snipdock-test-ca-'));
  try {
    const days = '2';
    const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
    await openssl(dir, [
      'req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', days,
      '-subj', '/CN=SnipDock stand-in test CA',
      '-addext', 'basicConstraints=critical,CA:TRUE',
      '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
    ]);
    await openssl(dir, ['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1']);
    await writeFile(
      join(dir, 'server.ext'),
      [
        'basicConstraints=critical,CA:FALSE',
        'keyUsage=critical,digitalSignature',
        'extendedKeyUsage=serverAuth',
        'subjectAltName=IP:127.0.0.1,DNS:localhost',
      ].join('\n'),
    );
    await openssl(dir, [
      'x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
      '-out', 'server.pem', '-days', days, '-extfile', 'server.ext',
    ]);
    // The authority's key has done its work; only the certificates stay.
    await rm(join(dir, 'ca.key'));
    const [caPem, certPem, keyPem] = await Promise.all([
      readFile(join(dir, 'ca.pem'), 'utf8'),
      readFile(join(dir, 'server.pem'), 'utf8'),
      readFile(join(dir, 'server.key'), 'utf8'),
    ]);
    return {
      caPem,
      caFile: join(dir, 'ca.pem'),
      certPem,
      keyPem,
      certFile: join(dir, 'server.pem'),
      keyFile: join(dir, 'server.key'),
      dispose: () => rm(dir, { recursive: true, force: true }),
    };
  } catch (error) {
    await rm(dir, { recursive: true, force: true });
    throw error;
  }
}
