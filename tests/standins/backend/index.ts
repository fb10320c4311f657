// The hosted backend's stand-in: auth at /auth/v1, REST at /rest/v1 and the
// realtime websocket at /realtime/v1/websocket on one HTTPS port, over a
// PostgreSQL cluster made for this start and removed by stop().

import { randomBytes } from 'node:crypto';
import { createServer, type Server } from 'node:https';
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { AddressInfo, Socket } from 'node:net';
import pg from 'pg';
import { signJwt, verifyJwt, type Claims } from '../jwt';
import type { TestCa } from '../tls';
import { API_VERSION, AuthService, type Account, type EmailLink, type SessionJson } from './auth';
import { startCluster } from './cluster';
import { Clock, Faults, type LoggedRequest, type RealtimeMessage, type RequestKind } from './control';
import { handleRest } from './rest';
import { startRealtime } from './realtime';
import { SCHEMA_SQL, TABLES, type TableName } from './schema';

export type { Account, EmailLink, SessionJson, LoggedRequest, RealtimeMessage, RequestKind };

export interface BackendOptions {
  ca: TestCa;
  /** 0 (the default) takes any free port. */
  port?: number;
  jwtSecret?: string;
  accessTokenSeconds?: number;
}

export interface FaultScope {
  /** Which routes the fault hits; all HTTP routes when absent. */
  kinds?: RequestKind[];
}

export interface BackendControl {
  seedAccount(options?: { email?: string; id?: string; provider?: string }): Account;
  /** A signed-in session of the account, as the auth client stores it. */
  createSession(accountId: string): SessionJson;
  /** The same session as the text the client keeps under its storage key in app-store.json. */
  sessionStoreValue(session: SessionJson): string;
  /** The account the next browser sign-in (authorize) signs in. */
  signInNextAs(accountId: string | undefined): void;
  /** Links the stand-in would have mailed, oldest first. */
  sentEmails(): EmailLink[];
  emailLink(email: string, options?: { redirectTo?: string }): EmailLink;
  /** Ends a session as a sign-out elsewhere would; its refresh token stops working. */
  endSession(sessionId: string): void;
  setAccessTokenSeconds(seconds: number): void;
  /** Moves the stand-in's clock, so tokens expire without waiting. */
  advanceClock(seconds: number): void;
  /** Rows as stored, read past the row policies. */
  rows(table: TableName): Promise<Array<Record<string, unknown>>>;

  failNextRequests(count: number, options?: FaultScope & { status?: number }): void;
  dropNextRequests(count: number, options?: FaultScope): void;
  delayNextRequests(count: number, ms: number, options?: FaultScope): void;
  /** Holds the next requests until the answer is called, so a test can get ready while the client waits on them. */
  holdNextRequests(count: number, options?: FaultScope): () => void;
  refuseNextJoins(count: number, reason?: string): void;
  delayNextJoins(count: number, ms: number): void;
  /** Ends every open realtime socket at once, or those whose upgrade query `which` picks; answers how many. */
  dropRealtimeSockets(which?: (query: URLSearchParams) => boolean): number;
  /** Sends phx_error to every joined channel; answers how many. */
  sendChannelErrors(): number;
  /** Realtime topics joined and listening for changes. */
  activeTopics(): string[];
  clearFaults(): void;

  requests(): LoggedRequest[];
  realtimeMessages(): RealtimeMessage[];
  clearLog(): void;
}

export interface Backend {
  url: string;
  anonKey: string;
  jwtSecret: string;
  control: BackendControl;
  /** The PostgreSQL server's pid and cluster directory, so tests can check they are gone. */
  postgres: { pid: number; dir: string };
  stop(): Promise<void>;
}

function kindOf(path: string): RequestKind {
  if (path.startsWith('/auth/v1/')) return 'auth';
  if (path.startsWith('/rest/v1/')) return 'rest';
  if (path.startsWith('/realtime/v1/')) return 'realtime';
  return 'other';
}

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on('data', (chunk: Buffer) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-headers': 'authorization, apikey, content-type, prefer, accept, accept-profile, content-profile, x-client-info, x-supabase-api-version, range',
  'access-control-allow-methods': 'GET, POST, PATCH, DELETE, OPTIONS, HEAD',
  'access-control-expose-headers': 'content-range, x-supabase-api-version',
};

export async function startBackend(options: BackendOptions): Promise<Backend> {
  const jwtSecret = options.jwtSecret ?? randomBytes(32).toString('hex');
  const clock = new Clock();
  const faults = new Faults();
  const log: LoggedRequest[] = [];
  const messages: RealtimeMessage[] = [];

  const cluster = await startCluster();
  let pool: pg.Pool | undefined;
  let server: Server | undefined;
  let realtime: Awaited<ReturnType<typeof startRealtime>> | undefined;
  const sockets = new Set<Socket>();

  const teardown = async () => {
    if (server) {
      const closing = new Promise<void>((resolve) => server!.close(() => resolve()));
      for (const socket of sockets) socket.destroy();
      await closing;
    }
    await realtime?.close().catch(() => undefined);
    await pool?.end().catch(() => undefined);
    await cluster.stop();
  };

  try {
    const setup = new pg.Client(cluster.connection);
    await setup.connect();
    await setup.query(SCHEMA_SQL);
    await setup.end();
    pool = new pg.Pool({ ...cluster.connection, max: 10 });
    // An idle session ended by the server's shutdown is not a failure of the run.
    pool.on('error', () => undefined);
    realtime = await startRealtime({ connection: cluster.connection, pool, secret: jwtSecret, clock, faults, messages });

    const anonKey = signJwt({ iss: 'snipdock-standin', role: 'anon', iat: clock.nowSeconds(), exp: clock.nowSeconds() + 10 * 365 * 86400 }, jwtSecret);
    let auth: AuthService | undefined;
    const rtServer = realtime;
    const dbPool = pool;

    const answer = (res: ServerResponse, entry: LoggedRequest, status: number, headers: Record<string, string>, body: string) => {
      entry.status = status;
      res.writeHead(status, { ...CORS, ...headers });
      res.end(entry.method === 'HEAD' ? undefined : body);
    };
    const json = (res: ServerResponse, entry: LoggedRequest, status: number, body: unknown, headers: Record<string, string> = {}) =>
      answer(res, entry, status, { 'content-type': 'application/json; charset=utf-8', ...headers }, body === undefined ? '' : JSON.stringify(body));

    /** The caller's claims from the gateway's point of view: the key is required, the bearer token decides the role. */
    const callerClaims = (req: IncomingMessage): { ok: true; claims: Claims } | { ok: false; status: number; body: unknown } => {
      const apikey = String(req.headers.apikey ?? '');
      const authorization = String(req.headers.authorization ?? '');
      const bearer = /^Bearer (.+)$/i.exec(authorization)?.[1];
      // As the hosted gateway does: a bearer token is no substitute for the key.
      if (!apikey) {
        return { ok: false, status: 401, body: { message: 'No API key found in request', hint: 'No `apikey` request header or url param was found.' } };
      }
      if (!verifyJwt(apikey, jwtSecret, clock.nowSeconds()).ok) return { ok: false, status: 401, body: { message: 'Invalid API key' } };
      const verified = verifyJwt(bearer ?? apikey, jwtSecret, clock.nowSeconds());
      if (!verified.ok) {
        return verified.reason === 'expired'
          ? { ok: false, status: 401, body: { code: 'PGRST303', details: null, hint: null, message: 'JWT expired' } }
          : { ok: false, status: 401, body: { code: 'PGRST301', details: null, hint: null, message: 'No suitable key or wrong key type' } };
      }
      return { ok: true, claims: verified.claims };
    };

    const route = async (req: IncomingMessage, res: ServerResponse) => {
      const url = new URL(req.url ?? '/', 'https://127.0.0.1');
      const entry: LoggedRequest = {
        kind: kindOf(url.pathname),
        method: req.method ?? 'GET',
        path: url.pathname,
        rawQuery: (req.url ?? '').split('?')[1] ?? '',
        status: 0,
      };
      log.push(entry);
      const body = await readBody(req);
      if (entry.method === 'OPTIONS') return answer(res, entry, 204, {}, '');

      const held = faults.takeHold(entry.kind);
      if (held !== undefined) {
        entry.fault = 'hold';
        await held;
      }
      const delay = faults.takeDelay(entry.kind);
      if (delay !== undefined) {
        entry.fault = 'delay';
        await new Promise((resolve) => setTimeout(resolve, delay));
      }
      if (faults.takeDrop(entry.kind)) {
        entry.fault = 'drop';
        req.socket.destroy();
        return;
      }
      const failure = faults.takeStatus(entry.kind);
      if (failure !== undefined) {
        entry.fault = 'status';
        return json(res, entry, failure, { code: String(failure), details: null, hint: null, message: 'Injected failure' });
      }

      if (entry.kind === 'auth') {
        const routePath = url.pathname.slice('/auth/v1'.length);
        const browser = entry.method === 'GET' && (routePath === '/authorize' || routePath === '/verify');
        if (!browser) {
          const apikey = String(req.headers.apikey ?? '');
          if (!verifyJwt(apikey, jwtSecret, clock.nowSeconds()).ok) {
            return json(res, entry, 401, { message: 'Invalid API key' });
          }
        }
        let parsed: Record<string, unknown> = {};
        if (body) {
          try {
            parsed = JSON.parse(body) as Record<string, unknown>;
          } catch {
            return json(res, entry, 400, { code: 'bad_json', message: 'Could not parse request body as JSON' }, { 'x-supabase-api-version': API_VERSION });
          }
        }
        const result = auth!.handle(entry.method, routePath, url.searchParams, parsed, String(req.headers.authorization ?? ''));
        const headers = { 'x-supabase-api-version': API_VERSION, ...(result.headers ?? {}) };
        if (result.body === undefined) return answer(res, entry, result.status, headers, '');
        return json(res, entry, result.status, result.body, headers);
      }

      if (entry.kind === 'rest') {
        const caller = callerClaims(req);
        if (!caller.ok) return json(res, entry, caller.status, caller.body);
        const table = decodeURIComponent(url.pathname.slice('/rest/v1/'.length));
        const result = await handleRest(dbPool, {
          method: entry.method,
          table,
          params: url.searchParams,
          headers: req.headers,
          body,
          claims: caller.claims,
        });
        return answer(res, entry, result.status, result.headers, result.body);
      }
      return json(res, entry, 404, { message: 'no route matched with those values' });
    };

    server = createServer({ key: options.ca.keyPem, cert: options.ca.certPem }, (req, res) => {
      route(req, res).catch((error: Error) => {
        if (!res.headersSent) {
          res.writeHead(500, { 'content-type': 'application/json; charset=utf-8' });
          res.end(JSON.stringify({ code: 'XX000', details: null, hint: null, message: error.message }));
        }
      });
    });
    server.on('connection', (socket: Socket) => {
      sockets.add(socket);
      socket.once('close', () => sockets.delete(socket));
    });
    server.on('secureConnection', () => undefined);
    server.on('upgrade', (req: IncomingMessage, socket, head: Buffer) => {
      const url = new URL(req.url ?? '/', 'https://127.0.0.1');
      const entry: LoggedRequest = { kind: 'realtime', method: 'GET', path: url.pathname, rawQuery: (req.url ?? '').split('?')[1] ?? '', status: 101 };
      log.push(entry);
      if (url.pathname !== '/realtime/v1/websocket') {
        entry.status = 404;
        socket.end('HTTP/1.1 404 Not Found\r\n\r\n');
        return;
      }
      if (faults.takeDrop('realtime')) {
        entry.status = 0;
        entry.fault = 'drop';
        socket.destroy();
        return;
      }
      rtServer.handleUpgrade(req, socket, head);
    });
    await new Promise<void>((resolve, reject) => {
      server!.once('error', reject);
      server!.listen(options.port ?? 0, '127.0.0.1', () => resolve());
    });
    const { port } = server.address() as AddressInfo;
    const url = `https://127.0.0.1:${port}`;
    auth = new AuthService(url, jwtSecret, clock, options.accessTokenSeconds ?? 3600);
    const authService = auth;

    let stopped: Promise<void> | undefined;
    const control: BackendControl = {
      seedAccount: (o) => authService.seedAccount(o),
      createSession: (id) => authService.createSession(id),
      sessionStoreValue: (session) => JSON.stringify(session),
      signInNextAs: (id) => {
        authService.authorizeAs = id;
      },
      sentEmails: () => [...authService.sentEmails],
      emailLink: (email, o) => authService.emailLink(email, o),
      endSession: (id) => authService.endSession(id),
      setAccessTokenSeconds: (seconds) => {
        authService.accessTokenSeconds = seconds;
      },
      advanceClock: (seconds) => {
        clock.offsetSeconds += seconds;
      },
      rows: async (table) => {
        if (!Object.hasOwn(TABLES, table)) throw new Error(`unknown table ${table}`);
        const result = await dbPool.query<{ body: Array<Record<string, unknown>> }>(
          `select coalesce(json_agg(t order by ${TABLES[table].primaryKey}), '[]'::json) as body from public.${table} t`,
        );
        return result.rows[0]!.body;
      },
      failNextRequests: (count, o = {}) => faults.failNext(count, o.status ?? 500, o.kinds ?? ['auth', 'rest', 'other']),
      dropNextRequests: (count, o = {}) => faults.dropNext(count, o.kinds ?? ['auth', 'rest', 'other']),
      delayNextRequests: (count, ms, o = {}) => faults.delayNext(count, ms, o.kinds ?? ['auth', 'rest', 'other']),
      holdNextRequests: (count, o = {}) => faults.holdNext(count, o.kinds ?? ['auth', 'rest', 'other']),
      refuseNextJoins: (count, reason = 'Join refused by the test') => {
        faults.refusedJoins.push({ remaining: count, reason });
      },
      delayNextJoins: (count, ms) => {
        faults.lateJoins.push({ remaining: count, ms });
      },
      dropRealtimeSockets: (which) => rtServer.dropSockets(which),
      sendChannelErrors: () => rtServer.sendChannelErrors(),
      activeTopics: () => rtServer.activeTopics(),
      clearFaults: () => faults.clear(),
      requests: () => [...log],
      realtimeMessages: () => [...messages],
      clearLog: () => {
        log.splice(0);
        messages.splice(0);
      },
    };

    return {
      url,
      anonKey,
      jwtSecret,
      control,
      postgres: { pid: cluster.pid, dir: cluster.dir },
      stop: () => (stopped ??= teardown()),
    };
  } catch (error) {
    await teardown().catch(() => undefined);
    throw error;
  }
}
