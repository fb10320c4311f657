// The update host: a release manifest and its artifacts, signed when the
// stand-in starts with an Ed25519 key made for this run. Signatures and the
// public key are written in minisign's text formats, so the updater checks
// them exactly as it checks a real release. The secret key only ever lives
// in this process's memory.
//
// Routes: GET /releases/latest.json (the manifest), GET /artifacts/<name>
// (an artifact), GET /artifacts/<name>.minisig (its signature file).

import { createHash, generateKeyPairSync, randomBytes, sign, type KeyObject } from 'node:crypto';
import { sendJson, startHttpsService, type FaultControl, type LoggedRequest } from './https-service.js';
import type { TestCa } from './tls.js';

export const MANIFEST_PATH = '/releases/latest.json';
/** The platform key of the only platform this product ships for. */
export const LINUX_PLATFORM = 'linux-x86_64';

export interface Release {
  version: string;
  notes: string;
  /** RFC 3339 date-time. */
  pub_date: string;
  /** platform key → the artifact's bytes. */
  artifacts: Record<string, Buffer>;
}

export interface Manifest {
  version: string;
  notes: string;
  pub_date: string;
  platforms: Record<string, { url: string; signature: string }>;
}

export type MalformedManifest = 'not-json' | 'missing-fields' | 'bad-signature-field';

export interface UpdateHostControl extends FaultControl {
  /** Serves `release` from now on, signed with this run's key. */
  publish(release: Release): void;
  /** Serves `release` signed with another key than the one the public key names. */
  publishSignedByAnotherKey(release: Release): void;
  /**
   * Serves `release`'s artifacts, validly signed as what they are (their own
   * version and file), in a manifest that labels them `version`: an older
   * image offered as a newer one.
   */
  publishRelabelled(release: Release, version: string): void;
  /** Flips one byte of a served artifact; its signature stays the original one. */
  tamperArtifact(platform?: string, offset?: number): void;
  /** Serves a broken manifest until the next publish. */
  serveMalformedManifest(kind: MalformedManifest): void;
  /** Downloads of artifacts announce their full length and end after `bytes`. */
  cutDownloadsAfter(bytes: number | undefined): void;
  /**
   * Artifact downloads (not the manifest, not signature files) wait before they
   * are answered until the returned function is called, or until `reset`; a
   * test sees the state of a client whose download is under way for as long
   * as it needs.
   */
  holdDownloads(): () => void;
  /** How many artifact downloads are waiting on a hold right now. */
  heldDownloads(): number;
  /** Stops listening: connections are refused until `reachable()`. */
  unreachable(): Promise<void>;
  reachable(): Promise<void>;
}

export interface UpdateHost {
  url: string;
  manifestUrl: string;
  port: number;
  /** The public key as minisign writes its key file. */
  publicKey: string;
  /** Base64 of `publicKey`, the form of the updater's built-in key setting. */
  publicKeyBase64: string;
  control: UpdateHostControl;
  stop(): Promise<void>;
}

export interface UpdateHostOptions {
  ca: TestCa;
  port?: number;
  /** Published at start; without it the manifest route answers 404 until a publish. */
  release?: Release;
}

interface SigningKey {
  id: Buffer;
  secret: KeyObject;
  publicRaw: Buffer;
}

function newSigningKey(): SigningKey {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const jwk = publicKey.export({ format: 'jwk' }) as { x: string };
  return { id: randomBytes(8), secret: privateKey, publicRaw: Buffer.from(jwk.x, 'base64url') };
}

/** minisign prints a key id as the little-endian number it stores, in upper-case hex. */
const keyIdText = (id: Buffer) => Buffer.from(id).reverse().toString('hex').toUpperCase();

export function minisignPublicKey(key: Pick<SigningKey, 'id' | 'publicRaw'>): string {
  const body = Buffer.concat([Buffer.from('Ed'), key.id, key.publicRaw]).toString('base64');
  return `untrusted comment: minisign public key ${keyIdText(key.id)}\n${body}\n`;
}

/** A signature file of the pre-hashed kind (BLAKE2b-512 of the file is what is signed). */
function minisignSignature(key: SigningKey, data: Buffer, trustedComment: string): string {
  const digest = createHash('blake2b512').update(data).digest();
  const signature = sign(null, digest, key.secret);
  const global = sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), key.secret);
  return [
    `untrusted comment: signature from the stand-in update key ${keyIdText(key.id)}`,
    Buffer.concat([Buffer.from('ED'), key.id, signature]).toString('base64'),
    `trusted comment: ${trustedComment}`,
    global.toString('base64'),
    '',
  ].join('\n');
}

const artifactName = (version: string, platform: string) => `snipdock-${version}-${platform}.AppImage`;

/** What the signature vouches for besides the bytes: the release's version and the artifact's file name. */
export function trustedComment(release: Pick<Release, 'version' | 'pub_date'>, file: string): string {
  return `timestamp:${Math.floor(Date.parse(release.pub_date) / 1000)}\tversion:${release.version}\tfile:${file}`;
}

export async function startUpdateHost({ ca, port = 0, release }: UpdateHostOptions): Promise<UpdateHost> {
  const key = newSigningKey();
  let manifestBody: string | undefined;
  const files = new Map<string, { data: Buffer; signature: string }>();
  let cutAfter: number | undefined;
  let baseUrl = '';
  let hold: { released: Promise<void>; release: () => void } | undefined;
  let waiting = 0;

  const sendArtifact = (res: import('node:http').ServerResponse, data: Buffer): number => {
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(data.length) });
    if (cutAfter === undefined || cutAfter >= data.length) {
      res.end(data);
      return 200;
    }
    // The length was promised; ending the socket early is what a broken
    // transfer looks like to the client.
    res.write(data.subarray(0, cutAfter), () => res.socket?.destroy());
    return 200;
  };

  const service = await startHttpsService(ca, port, async (req, _body, res) => {
    const path = new URL(req.url ?? '/', 'https://update-host').pathname;
    if (req.method !== 'GET') return sendJson(res, 405, { error: 'only GET' });
    if (path === MANIFEST_PATH) {
      if (manifestBody === undefined) return sendJson(res, 404, { error: 'nothing published' });
      res.writeHead(200, { 'content-type': 'application/json' }).end(manifestBody);
      return 200;
    }
    const match = /^\/artifacts\/([^/]+?)(\.minisig)?$/.exec(path);
    const file = match ? files.get(match[1]!) : undefined;
    if (!match || !file) return sendJson(res, 404, { error: 'no such file' });
    if (match[2]) {
      res.writeHead(200, { 'content-type': 'text/plain' }).end(file.signature);
      return 200;
    }
    if (hold) {
      waiting += 1;
      await hold.released;
      waiting -= 1;
    }
    return sendArtifact(res, file.data);
  });
  baseUrl = service.url;

  const publishWith = (signer: SigningKey, r: Release, label = r.version) => {
    files.clear();
    const platforms: Manifest['platforms'] = {};
    for (const [platform, data] of Object.entries(r.artifacts)) {
      const name = artifactName(r.version, platform);
      const signature = minisignSignature(signer, data, trustedComment(r, name));
      files.set(name, { data: Buffer.from(data), signature });
      platforms[platform] = { url: `${baseUrl}/artifacts/${name}`, signature: Buffer.from(signature).toString('base64') };
    }
    const manifest: Manifest = { version: label, notes: r.notes, pub_date: r.pub_date, platforms };
    manifestBody = JSON.stringify(manifest, null, 2);
  };

  if (release) publishWith(key, release);

  const publicKey = minisignPublicKey(key);
  const control: UpdateHostControl = {
    failNext: service.failNext,
    dropNext: service.dropNext,
    delayNext: service.delayNext,
    requests: (): LoggedRequest[] => service.requests(),
    tlsFailures: service.tlsFailures,
    reset() {
      service.reset();
      cutAfter = undefined;
      hold?.release();
      hold = undefined;
    },
    publish: (r) => publishWith(key, r),
    publishSignedByAnotherKey: (r) => publishWith(newSigningKey(), r),
    publishRelabelled: (r, version) => publishWith(key, r, version),
    tamperArtifact(platform = LINUX_PLATFORM, offset = 0) {
      const manifest = manifestBody ? (JSON.parse(manifestBody) as Manifest) : undefined;
      const url = manifest?.platforms[platform]?.url;
      const file = url ? files.get(url.slice(url.lastIndexOf('/') + 1)) : undefined;
      if (!file) throw new Error(`no artifact published for ${platform}`);
      if (offset < 0 || offset >= file.data.length) throw new Error(`offset ${offset} is outside the artifact`);
      file.data[offset] = file.data[offset]! ^ 0xff;
    },
    serveMalformedManifest(kind) {
      const current = manifestBody ? (JSON.parse(manifestBody) as Manifest) : undefined;
      if (kind === 'not-json') manifestBody = '{"version": "9.9.9", "platforms": ';
      else if (kind === 'missing-fields') manifestBody = JSON.stringify({ notes: current?.notes ?? '', pub_date: current?.pub_date ?? '' });
      else {
        const platforms = Object.fromEntries(
          Object.entries(current?.platforms ?? {}).map(([p, entry]) => [p, { url: entry.url, signature: 'not a signature' }]),
        );
        manifestBody = JSON.stringify({ ...current, platforms });
      }
    },
    cutDownloadsAfter(bytes) {
      cutAfter = bytes;
    },
    holdDownloads() {
      let release: () => void = () => undefined;
      const released = new Promise<void>((resolve) => (release = resolve));
      const current = { released, release };
      hold = current;
      return () => {
        current.release();
        if (hold === current) hold = undefined;
      };
    },
    heldDownloads: () => waiting,
    unreachable: service.unlisten,
    reachable: service.listen,
  };

  return {
    url: service.url,
    manifestUrl: `${service.url}${MANIFEST_PATH}`,
    port: service.port,
    publicKey,
    publicKeyBase64: Buffer.from(publicKey).toString('base64'),
    control,
    stop: service.close,
  };
}
