import { execFile } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { answered, call } from './client';
import { createTestCa, type TestCa } from './tls';
import { LINUX_PLATFORM, startUpdateHost, type Manifest, type MalformedManifest, type Release, type UpdateHost } from './update-host';

const run = promisify(execFile);

// Large enough that a cut download and a flipped byte are not at the edges.
const artifact = Buffer.from(Array.from({ length: 200_000 }, (_, i) => (i * 31 + 7) % 251));
const release: Release = { version: '0.5.0', notes: 'Faster paste', pub_date: '2026-12-01T10:00:00Z', artifacts: { [LINUX_PLATFORM]: artifact } };

describe('update host stand-in', () => {
  let ca: TestCa;
  let host: UpdateHost;
  let dir: string;

  beforeAll(async () => {
    ca = await createTestCa();
    host = await startUpdateHost({ ca, release });
    dir = await mkdtemp(join(tmpdir(), 'snipdock-update-test-'));
    await writeFile(join(dir, 'key.pub'), host.publicKey);
  });
  afterAll(async () => {
    await host?.stop();
    await ca?.dispose();
    if (dir) await rm(dir, { recursive: true, force: true });
  });
  beforeEach(() => {
    host.control.reset();
    host.control.publish(release);
  });

  const fetchManifest = async () => {
    const answer = answered(await call(host.manifestUrl, { ca: ca.caPem }));
    expect(answer.status).toBe(200);
    return answer;
  };
  const download = (url: string) => call(url, { ca: ca.caPem });

  /** Checks a downloaded artifact against the manifest's signature with minisign itself. */
  async function minisignVerifies(data: Buffer, signatureBase64: string): Promise<boolean> {
    await writeFile(join(dir, 'artifact'), data);
    await writeFile(join(dir, 'artifact.minisig'), Buffer.from(signatureBase64, 'base64'));
    try {
      await run('minisign', ['-V', '-q', '-p', join(dir, 'key.pub'), '-m', join(dir, 'artifact'), '-x', join(dir, 'artifact.minisig')]);
      return true;
    } catch {
      return false;
    }
  }

  it('serves a manifest whose artifact verifies against the published public key', async () => {
    const manifest = (await fetchManifest()).json() as Manifest;
    expect(manifest).toMatchObject({ version: '0.5.0', notes: 'Faster paste', pub_date: '2026-12-01T10:00:00Z' });
    expect(Object.keys(manifest.platforms)).toEqual([LINUX_PLATFORM]);
    const entry = manifest.platforms[LINUX_PLATFORM]!;
    expect(entry.url.startsWith(`${host.url}/artifacts/`)).toBe(true);
    const body = answered(await download(entry.url)).body;
    expect(body.equals(artifact)).toBe(true);
    expect(await minisignVerifies(body, entry.signature)).toBe(true);
    // The signature file is also served beside the artifact, as released.
    const sidecar = answered(await download(`${entry.url}.minisig`));
    expect(sidecar.text).toBe(Buffer.from(entry.signature, 'base64').toString('utf8'));
    expect(Buffer.from(host.publicKeyBase64, 'base64').toString('utf8')).toBe(host.publicKey);
    expect(host.publicKey).toMatch(/^untrusted comment: minisign public key [0-9A-F]{16}\n[A-Za-z0-9+/]{56}\n$/);
  });

  it.each<[string, (data: Buffer) => Buffer, boolean]>([
    ['the artifact as served', (d) => d, true],
    ['one flipped bit', (d) => Buffer.concat([d.subarray(0, 10), Buffer.from([d[10]! ^ 1]), d.subarray(11)]), false],
    ['a truncated artifact', (d) => d.subarray(0, d.length - 1), false],
  ])('minisign accepts only the signed bytes: %s', async (_name, change, ok) => {
    const entry = ((await fetchManifest()).json() as Manifest).platforms[LINUX_PLATFORM]!;
    const body = answered(await download(entry.url)).body;
    expect(await minisignVerifies(change(body), entry.signature)).toBe(ok);
  });

  it('serves a tampered artifact under its original signature', async () => {
    host.control.tamperArtifact(LINUX_PLATFORM, 1234);
    const entry = ((await fetchManifest()).json() as Manifest).platforms[LINUX_PLATFORM]!;
    const body = answered(await download(entry.url)).body;
    expect(body.length).toBe(artifact.length);
    expect(body[1234]).toBe(artifact[1234]! ^ 0xff);
    expect(body.subarray(0, 1234).equals(artifact.subarray(0, 1234))).toBe(true);
    expect(await minisignVerifies(body, entry.signature)).toBe(false);
    expect(() => host.control.tamperArtifact(LINUX_PLATFORM, artifact.length)).toThrow(/outside/);
    expect(() => host.control.tamperArtifact('windows-x86_64')).toThrow(/no artifact/);
  });

  /** The trusted comment of a signature file given as Base64, as minisign prints it. */
  const trustedCommentOf = (signatureBase64: string) =>
    /^trusted comment: (.*)$/m.exec(Buffer.from(signatureBase64, 'base64').toString('utf8'))?.[1];

  it('signs the version and the file name into the trusted comment, also under another label', async () => {
    const name = 'snipdock-0.5.0-linux-x86_64.AppImage';
    let entry = ((await fetchManifest()).json() as Manifest).platforms[LINUX_PLATFORM]!;
    expect(trustedCommentOf(entry.signature)).toBe(`timestamp:1796119200\tversion:0.5.0\tfile:${name}`);
    host.control.publishRelabelled(release, '9.9.9');
    const relabelled = (await fetchManifest()).json() as Manifest;
    expect(relabelled.version).toBe('9.9.9');
    entry = relabelled.platforms[LINUX_PLATFORM]!;
    expect(entry.url).toBe(`${host.url}/artifacts/${name}`);
    expect(trustedCommentOf(entry.signature)).toBe(`timestamp:1796119200\tversion:0.5.0\tfile:${name}`);
    // Still a valid signature of the served bytes: only the label lies.
    expect(await minisignVerifies(answered(await download(entry.url)).body, entry.signature)).toBe(true);
  });

  it('signs with another key on demand, which the published key refuses', async () => {
    host.control.publishSignedByAnotherKey(release);
    const entry = ((await fetchManifest()).json() as Manifest).platforms[LINUX_PLATFORM]!;
    const body = answered(await download(entry.url)).body;
    expect(body.equals(artifact)).toBe(true);
    expect(await minisignVerifies(body, entry.signature)).toBe(false);
  });

  it('makes a new key for every run', async () => {
    const other = await startUpdateHost({ ca, release });
    try {
      expect(other.publicKey).not.toBe(host.publicKey);
    } finally {
      await other.stop();
    }
  });

  it.each<[MalformedManifest, (text: string) => void]>([
    ['not-json', (text) => expect(() => JSON.parse(text)).toThrow()],
    ['missing-fields', (text) => {
      const body = JSON.parse(text) as Partial<Manifest>;
      expect(body.version).toBeUndefined();
      expect(body.platforms).toBeUndefined();
    }],
    ['bad-signature-field', (text) => {
      const body = JSON.parse(text) as Manifest;
      expect(body.version).toBe('0.5.0');
      expect(body.platforms[LINUX_PLATFORM]!.signature).toBe('not a signature');
    }],
  ])('serves a malformed manifest of the kind %s until the next publish', async (kind, check) => {
    host.control.serveMalformedManifest(kind);
    check((await fetchManifest()).text);
    host.control.publish(release);
    expect(((await fetchManifest()).json() as Manifest).version).toBe('0.5.0');
  });

  it('cuts downloads short after the bytes asked for, having announced the full length', async () => {
    host.control.cutDownloadsAfter(50_000);
    const entry = ((await fetchManifest()).json() as Manifest).platforms[LINUX_PLATFORM]!;
    const cut = await download(entry.url);
    expect(cut).toHaveProperty('failed');
    expect((cut as { failed: string }).failed).toMatch(/after \d+ bytes/);
    const received = Number(/after (\d+) bytes/.exec((cut as { failed: string }).failed)![1]);
    expect(received).toBeLessThan(artifact.length);
    // The manifest itself is not cut.
    expect(((await fetchManifest()).json() as Manifest).version).toBe('0.5.0');
    host.control.cutDownloadsAfter(undefined);
    expect(answered(await download(entry.url)).body.equals(artifact)).toBe(true);
  });

  it('holds artifact downloads, and only those, until released', async () => {
    const release = host.control.holdDownloads();
    const entry = ((await fetchManifest()).json() as Manifest).platforms[LINUX_PLATFORM]!;
    expect(answered(await download(`${entry.url}.minisig`)).status).toBe(200);
    const pending = download(entry.url);
    await expect.poll(() => host.control.heldDownloads()).toBe(1);
    release();
    expect(answered(await pending).body.equals(artifact)).toBe(true);
    expect(host.control.heldDownloads()).toBe(0);
    // Released for good: the next download is not held.
    expect(answered(await download(entry.url)).body.equals(artifact)).toBe(true);
  });

  it('refuses connections while unreachable and serves again afterwards', async () => {
    await host.control.unreachable();
    expect(await call(host.manifestUrl, { ca: ca.caPem })).toEqual({ failed: 'ECONNREFUSED' });
    await host.control.reachable();
    expect(((await fetchManifest()).json() as Manifest).version).toBe('0.5.0');
  });

  it('answers 5xx, drops the socket, and logs each request', async () => {
    host.control.failNext(1, 500);
    expect(answered(await call(host.manifestUrl, { ca: ca.caPem })).status).toBe(500);
    host.control.dropNext(1);
    expect(await call(host.manifestUrl, { ca: ca.caPem })).toHaveProperty('failed');
    await fetchManifest();
    expect(host.control.requests().map((r) => [r.method, r.path, r.outcome])).toEqual([
      ['GET', '/releases/latest.json', 500],
      ['GET', '/releases/latest.json', 'dropped'],
      ['GET', '/releases/latest.json', 200],
    ]);
  });

  it.each([
    ['an unknown artifact', '/artifacts/snipdock-9.9.9-linux-x86_64.AppImage'],
    ['a path outside the routes', '/etc/passwd'],
  ])('answers 404 for %s', async (_name, path) => {
    expect(answered(await call(`${host.url}${path}`, { ca: ca.caPem })).status).toBe(404);
  });

  it('answers 404 for the manifest before anything is published', async () => {
    const empty = await startUpdateHost({ ca });
    try {
      expect(answered(await call(empty.manifestUrl, { ca: ca.caPem })).status).toBe(404);
    } finally {
      await empty.stop();
    }
  });
});
