// The HTTPS plumbing the website and update-host stand-ins share: a loopback
// server with the run's certificate, a log of every request it saw, and the
// fault switches a test flips to see how a client copes with a bad network.

import { createServer, type Server } from 'node:https';
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { AddressInfo, Socket } from 'node:net';
import type { TestCa } from './tls.js';

export interface LoggedRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: string;
  /** The status answered, or "dropped" when the socket was cut instead. */
  outcome: number | 'dropped';
}

export type Handler = (req: IncomingMessage, body: Buffer, res: ServerResponse) => Promise<number | 'dropped'> | number | 'dropped';

/** Faults applied to the next requests, in the order they arrive, before the service answers. */
export interface FaultControl {
  /** The next `count` requests are answered with `status` (a 5xx) and a short body. */
  failNext(count: number, status?: number): void;
  /** The next `count` requests have their socket destroyed without an answer. */
  dropNext(count: number): void;
  /** The next `count` requests wait `ms` before they are handled. */
  delayNext(ms: number, count?: number): void;
  /** Every request so far, oldest first. */
  requests(): LoggedRequest[];
  /** Handshakes that failed (a client that does not trust the certificate), with the reason. */
  tlsFailures(): string[];
  /** Forgets the faults and the log. */
  reset(): void;
}

export interface HttpsService extends FaultControl {
  url: string;
  port: number;
  /** Stops listening and ends every open connection. */
  close(): Promise<void>;
  /** Stops listening (connections are refused) and reopens on the same port. */
  unlisten(): Promise<void>;
  listen(): Promise<void>;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function startHttpsService(ca: TestCa, port: number, handler: Handler): Promise<HttpsService> {
  let failures: { count: number; status: number } = { count: 0, status: 503 };
  let drops = 0;
  let delays: { count: number; ms: number } = { count: 0, ms: 0 };
  const log: LoggedRequest[] = [];
  const handshakeFailures: string[] = [];
  const sockets = new Set<Socket>();

  const server: Server = createServer({ cert: ca.certPem, key: ca.keyPem }, (req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (chunk: Buffer) => chunks.push(chunk));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const entry: LoggedRequest = {
        method: req.method ?? '',
        path: req.url ?? '/',
        headers: Object.fromEntries(Object.entries(req.headers).map(([k, v]) => [k, Array.isArray(v) ? v.join(', ') : (v ?? '')])),
        body: body.toString('utf8'),
        outcome: 0,
      };
      log.push(entry);
      void (async () => {
        if (delays.count > 0) {
          delays.count -= 1;
          await wait(delays.ms);
        }
        if (drops > 0) {
          drops -= 1;
          entry.outcome = 'dropped';
          req.socket.destroy();
          return;
        }
        if (failures.count > 0) {
          failures.count -= 1;
          entry.outcome = failures.status;
          res.writeHead(failures.status, { 'content-type': 'text/plain' }).end('stand-in fault');
          return;
        }
        try {
          entry.outcome = await handler(req, body, res);
        } catch (error) {
          entry.outcome = 500;
          if (!res.headersSent) res.writeHead(500, { 'content-type': 'text/plain' });
          res.end(`stand-in failure: ${(error as Error).message}`);
        }
      })();
    });
  });
  server.on('tlsClientError', (error: Error) => handshakeFailures.push(error.message));
  server.on('connection', (socket: Socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });

  const listen = () =>
    new Promise<void>((resolve, reject) => {
      const onError = (error: Error) => reject(error);
      server.once('error', onError);
      server.listen(boundPort, '127.0.0.1', () => {
        server.off('error', onError);
        resolve();
      });
    });
  const unlisten = () =>
    new Promise<void>((resolve) => {
      if (!server.listening) return resolve();
      server.close(() => resolve());
      for (const socket of sockets) socket.destroy();
    });

  let boundPort = port;
  await listen();
  boundPort = (server.address() as AddressInfo).port;

  return {
    url: `https://127.0.0.1:${boundPort}`,
    port: boundPort,
    failNext(count, status = 503) {
      if (status < 500 || status > 599) throw new Error(`failNext takes a 5xx status, not ${status}`);
      failures = { count, status };
    },
    dropNext(count) {
      drops = count;
    },
    delayNext(ms, count = 1) {
      delays = { count, ms };
    },
    requests: () => log.map((entry) => ({ ...entry })),
    tlsFailures: () => [...handshakeFailures],
    reset() {
      handshakeFailures.length = 0;
      failures = { count: 0, status: 503 };
      drops = 0;
      delays = { count: 0, ms: 0 };
      log.length = 0;
    },
    close: unlisten,
    unlisten,
    listen,
  };
}

export function sendJson(res: ServerResponse, status: number, body: unknown, headers: Record<string, string> = {}): number {
  res.writeHead(status, { 'content-type': 'application/json', ...headers }).end(JSON.stringify(body));
  return status;
}
