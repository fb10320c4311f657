// A stand-in for the crash-report service's envelope endpoint,
// POST /api/<project id>/envelope/ with the X-Sentry-Auth header, as the
// native client and the web client's SDK send it. It keeps every event it
// accepted for the tests to read.
//
// Plain HTTP on loopback: the test CA and TLS stand-ins do not exist yet, and
// the DSN the clients read names the scheme, so moving to TLS changes only it.

import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { gunzipSync } from 'node:zlib';
import type { AddressInfo } from 'node:net';

export interface ReceivedEnvelope {
  header: Record<string, unknown>;
  items: Array<{ header: Record<string, unknown>; payload: unknown }>;
  /** The sender's key, from X-Sentry-Auth (or the query form). */
  key: string | undefined;
  project: string;
}

export interface CrashReceiver {
  /** A DSN naming this receiver for `project` with `key`. */
  dsn: string;
  envelopes: ReceivedEnvelope[];
  /** Every item of type "event", in the order they came. */
  events(): Array<Record<string, unknown>>;
  /** Requests it refused, with why. */
  refused: string[];
  close(): Promise<void>;
}

export const RECEIVER_KEY = '0123456789abcdef0123456789abcdef';

function authKey(req: IncomingMessage, url: URL): string | undefined {
  const header = req.headers['x-sentry-auth'];
  const text = Array.isArray(header) ? header[0] : header;
  const fromHeader = text ? /sentry_key=([0-9a-f]+)/.exec(text)?.[1] : undefined;
  return fromHeader ?? url.searchParams.get('sentry_key') ?? undefined;
}

/** Splits an envelope: a header line, then for each item a header line and its payload (`length` bytes, or one line). */
export function parseEnvelope(body: Buffer): Pick<ReceivedEnvelope, 'header' | 'items'> {
  let at = 0;
  const line = (): Buffer => {
    const end = body.indexOf(0x0a, at);
    const slice = body.subarray(at, end === -1 ? body.length : end);
    at = end === -1 ? body.length : end + 1;
    return slice;
  };
  const header = JSON.parse(line().toString('utf8')) as Record<string, unknown>;
  const items: ReceivedEnvelope['items'] = [];
  while (at < body.length) {
    const headerLine = line();
    if (headerLine.length === 0) continue;
    const itemHeader = JSON.parse(headerLine.toString('utf8')) as Record<string, unknown>;
    let payload: Buffer;
    if (typeof itemHeader.length === 'number') {
      payload = body.subarray(at, at + itemHeader.length);
      at += itemHeader.length;
      if (body[at] === 0x0a) at += 1;
    } else {
      payload = line();
    }
    const text = payload.toString('utf8');
    let parsed: unknown = text;
    try {
      parsed = JSON.parse(text);
    } catch {
      // attachments are not JSON
    }
    items.push({ header: itemHeader, payload: parsed });
  }
  return { header, items };
}

export async function startCrashReceiver({ project = '42', key = RECEIVER_KEY, port = 0 } = {}): Promise<CrashReceiver> {
  const envelopes: ReceivedEnvelope[] = [];
  const refused: string[] = [];
  const server: Server = createServer((req: IncomingMessage, res: ServerResponse) => {
    const chunks: Buffer[] = [];
    req.on('data', (chunk: Buffer) => chunks.push(chunk));
    req.on('end', () => {
      const url = new URL(req.url ?? '/', 'http://receiver');
      const refuse = (status: number, why: string) => {
        refused.push(why);
        res.writeHead(status, { 'content-type': 'application/json' }).end(JSON.stringify({ detail: why }));
      };
      const match = /^\/api\/(\d+)\/envelope\/$/.exec(url.pathname);
      if (req.method !== 'POST' || !match) return refuse(404, `${req.method} ${url.pathname}`);
      if (match[1] !== project) return refuse(404, `unknown project ${match[1]}`);
      const sender = authKey(req, url);
      if (sender !== key) return refuse(401, `bad key ${sender}`);
      let body = Buffer.concat(chunks);
      if (req.headers['content-encoding'] === 'gzip') body = gunzipSync(body);
      try {
        const envelope = { ...parseEnvelope(body), key: sender, project: match[1] };
        envelopes.push(envelope);
        res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ id: envelope.header.event_id ?? null }));
      } catch (error) {
        refuse(400, `unparsable envelope: ${(error as Error).message}`);
      }
    });
  });
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve());
  });
  const bound = (server.address() as AddressInfo).port;
  return {
    dsn: `http://${key}@127.0.0.1:${bound}/${project}`,
    envelopes,
    refused,
    events: () =>
      envelopes.flatMap((e) => e.items.filter((i) => i.header.type === 'event').map((i) => i.payload as Record<string, unknown>)),
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
