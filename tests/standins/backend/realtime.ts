// The realtime websocket (/realtime/v1/websocket, protocol 2.0.0: every text
// frame is [join_ref, ref, topic, event, payload]). Postgres changes come from
// the change log the table trigger writes and announces with NOTIFY. As on the
// hosted service, an insert or update reaches only channels whose token's
// subject owns the row and whose filter matches it, while a delete (known by
// its key alone) reaches every channel listening to the table.

import type { IncomingMessage } from 'node:http';
import type { Duplex } from 'node:stream';
import pg from 'pg';
import { WebSocketServer, type WebSocket } from 'ws';
import { verifyJwt, type Claims } from '../jwt';
import type { Clock, Faults, RealtimeMessage } from './control';
import { CHANGE_CHANNEL, TABLES } from './schema';

type Frame = [string | null, string | null, string, string, unknown];

interface Binding {
  id: number;
  event: string;
  schema: string;
  table: string;
  filter?: string;
  match?: { column: string; op: 'eq' | 'neq' | 'in'; values: string[] };
}

interface Channel {
  topic: string;
  joinRef: string | null;
  claims: Claims;
  bindings: Binding[];
  registered: boolean;
  closed: boolean;
}

interface Connection {
  socket: WebSocket;
  channels: Map<string, Channel>;
  /** The upgrade request's query, so a fault can pick one client's socket. */
  query: URLSearchParams;
}

interface ChangeEntry {
  type: 'INSERT' | 'UPDATE' | 'DELETE';
  schema: string;
  table: string;
  commit_timestamp: string;
  record: Record<string, unknown>;
  old_record: Record<string, unknown>;
}

const COLUMN_TYPES: Record<string, string> = {
  created_at: 'timestamptz',
  updated_at: 'timestamptz',
  last_sync_at: 'timestamptz',
};

const FEED_TABLES = ['synced_items'];

function parseFilter(filter: string | undefined, table: string): Binding['match'] | 'invalid' | undefined {
  if (filter === undefined || filter === '') return undefined;
  const found = /^([a-z_]+)=(eq|neq|in)\.(.*)$/s.exec(filter);
  const columns = TABLES[table as keyof typeof TABLES]?.columns as readonly string[] | undefined;
  if (!found || !columns?.includes(found[1]!)) return 'invalid';
  const op = found[2] as 'eq' | 'neq' | 'in';
  const raw = found[3]!;
  const values = op === 'in' ? raw.replace(/^\(|\)$/g, '').split(',') : [raw];
  return { column: found[1]!, op, values };
}

function matches(match: Binding['match'], row: Record<string, unknown>): boolean {
  if (!match) return true;
  const value = row[match.column];
  const text = value === null || value === undefined ? undefined : String(value);
  if (match.op === 'neq') return text !== undefined && text !== match.values[0];
  return text !== undefined && match.values.includes(text);
}

export interface RealtimeServer {
  handleUpgrade(request: IncomingMessage, socket: Duplex, head: Buffer): void;
  /** Ends every open socket (or those whose upgrade query `which` picks) without a close handshake. */
  dropSockets(which?: (query: URLSearchParams) => boolean): number;
  /** Sends phx_error to every joined channel. */
  sendChannelErrors(): number;
  /** Topics joined and registered for changes right now. */
  activeTopics(): string[];
  close(): Promise<void>;
}

export async function startRealtime(options: {
  connection: pg.ClientConfig;
  pool: pg.Pool;
  secret: string;
  clock: Clock;
  faults: Faults;
  messages: RealtimeMessage[];
}): Promise<RealtimeServer> {
  const { pool, secret, clock, faults, messages } = options;
  const connections = new Set<Connection>();
  const wss = new WebSocketServer({ noServer: true });
  let nextBindingId = 1;

  const send = (connection: Connection, frame: Frame) => {
    if (connection.socket.readyState !== connection.socket.OPEN) return;
    messages.push({ direction: 'out', topic: frame[2], event: frame[3], payload: frame[4] });
    connection.socket.send(JSON.stringify(frame));
  };
  const reply = (connection: Connection, frame: Frame, status: 'ok' | 'error', response: unknown) =>
    send(connection, [frame[0], frame[1], frame[2], 'phx_reply', { status, response }]);

  const closeChannel = (connection: Connection, channel: Channel, why: string) => {
    channel.closed = true;
    connection.channels.delete(channel.topic);
    send(connection, [channel.joinRef, null, channel.topic, 'system', {
      channel: channel.topic.replace(/^realtime:/, ''),
      extension: 'system',
      message: why,
      status: 'error',
    }]);
    send(connection, [channel.joinRef, null, channel.topic, 'phx_close', {}]);
  };

  /** False (and the channel closed) once its token ran out. */
  const stillAuthorized = (connection: Connection, channel: Channel): boolean => {
    const exp = channel.claims.exp;
    if (typeof exp === 'number' && exp <= clock.nowSeconds()) {
      closeChannel(connection, channel, `Token has expired ${clock.nowSeconds() - exp} seconds ago`);
      return false;
    }
    return true;
  };

  const verify = (tokenText: unknown): { ok: true; claims: Claims } | { ok: false; why: string } => {
    if (typeof tokenText !== 'string' || tokenText === '') return { ok: false, why: 'Invalid JWT Token' };
    const verified = verifyJwt(tokenText, secret, clock.nowSeconds());
    if (verified.ok) return verified;
    return { ok: false, why: verified.reason === 'expired' ? 'Token has expired' : 'Invalid JWT Token' };
  };

  async function join(connection: Connection, frame: Frame, apikeyClaims: Claims) {
    const [joinRef, , topic, , payload] = frame;
    const body = (payload ?? {}) as { config?: Record<string, unknown>; access_token?: unknown };
    // A rejoin on the same topic replaces the channel it had.
    const previous = connection.channels.get(topic);
    if (previous) previous.closed = true;
    connection.channels.delete(topic);
    const refused = faults.takeRefusedJoin();
    if (refused !== undefined) return reply(connection, frame, 'error', { reason: refused });
    const verified = body.access_token === undefined ? { ok: true as const, claims: apikeyClaims } : verify(body.access_token);
    if (!verified.ok) return reply(connection, frame, 'error', { reason: verified.why });
    const config = body.config ?? {};
    const wanted = Array.isArray(config.postgres_changes) ? (config.postgres_changes as Array<Record<string, unknown>>) : [];
    const bindings: Binding[] = [];
    for (const w of wanted) {
      const table = String(w.table ?? '');
      const schema = String(w.schema ?? '');
      const filter = typeof w.filter === 'string' ? w.filter : undefined;
      const match = parseFilter(filter, table);
      const event = String(w.event ?? '*');
      if (schema !== 'public' || !FEED_TABLES.includes(table) || match === 'invalid' || !['*', 'INSERT', 'UPDATE', 'DELETE'].includes(event.toUpperCase())) {
        return reply(connection, frame, 'error', {
          reason: `Unable to subscribe to changes with given parameters. Please check Realtime is enabled for the given connect parameters: [schema: ${schema}, table: ${table}, filters: [${filter ?? ''}]]`,
        });
      }
      const binding: Binding = { id: nextBindingId++, event: w.event as string, schema, table, match };
      if (filter !== undefined) binding.filter = filter;
      bindings.push(binding);
    }
    const channel: Channel = { topic, joinRef, claims: verified.claims, bindings, registered: false, closed: false };
    connection.channels.set(topic, channel);
    const waitForListener = (config.postgres_changes_options as { wait?: unknown } | undefined)?.wait === true;
    const echoed = bindings.map(({ id, event, schema, table, filter }) => ({ id, event, schema, table, ...(filter !== undefined ? { filter } : {}) }));
    const late = faults.takeLateJoin();
    const register = async () => {
      if (late !== undefined) await new Promise((resolve) => setTimeout(resolve, late));
      if (channel.closed || connection.channels.get(topic) !== channel) return false;
      channel.registered = true;
      return true;
    };
    if (!waitForListener) reply(connection, frame, 'ok', { postgres_changes: echoed });
    const registered = await register();
    if (!registered) return;
    if (waitForListener) reply(connection, frame, 'ok', { postgres_changes: echoed });
    if (bindings.length > 0) {
      send(connection, [joinRef, null, topic, 'system', {
        channel: topic.replace(/^realtime:/, ''),
        extension: 'postgres_changes',
        message: 'Subscribed to PostgreSQL',
        status: 'ok',
      }]);
    }
  }

  function accessToken(connection: Connection, frame: Frame) {
    const channel = connection.channels.get(frame[2]);
    if (!channel) return;
    const verified = verify((frame[4] as { access_token?: unknown } | undefined)?.access_token);
    if (!verified.ok) return closeChannel(connection, channel, verified.why);
    if (verified.claims.sub !== channel.claims.sub) return closeChannel(connection, channel, 'Token subject does not match the subscription');
    channel.claims = verified.claims;
  }

  function onMessage(connection: Connection, data: string, apikeyClaims: Claims) {
    let frame: Frame;
    try {
      frame = JSON.parse(data) as Frame;
      if (!Array.isArray(frame) || frame.length !== 5 || typeof frame[2] !== 'string' || typeof frame[3] !== 'string') throw new Error('shape');
    } catch {
      return;
    }
    messages.push({ direction: 'in', topic: frame[2], event: frame[3], payload: frame[4] });
    const [, , topic, event] = frame;
    if (topic === 'phoenix' && event === 'heartbeat') {
      for (const channel of [...connection.channels.values()]) stillAuthorized(connection, channel);
      return reply(connection, frame, 'ok', {});
    }
    switch (event) {
      case 'phx_join':
        void join(connection, frame, apikeyClaims);
        return;
      case 'access_token':
        return accessToken(connection, frame);
      case 'phx_leave': {
        const channel = connection.channels.get(topic);
        if (channel) channel.closed = true;
        connection.channels.delete(topic);
        reply(connection, frame, 'ok', {});
        send(connection, [channel?.joinRef ?? frame[0], null, topic, 'phx_close', {}]);
        return;
      }
      default:
        if (frame[1] !== null) reply(connection, frame, 'ok', {});
    }
  }

  // One session listens for the whole server; its LISTEN is in place before
  // the first socket can join, so a registered channel never misses a change.
  const listener = new pg.Client(options.connection);
  listener.on('error', () => undefined);
  await listener.connect();
  listener.on('notification', (note) => {
    if (note.channel !== CHANGE_CHANNEL || !note.payload) return;
    void deliver(note.payload);
  });
  await listener.query(`listen ${CHANGE_CHANNEL}`);

  let delivery = Promise.resolve();
  function deliver(seq: string) {
    // Changes go out in commit order, one after the other.
    delivery = delivery.then(async () => {
      const found = await pool.query<{ owner: string; payload: ChangeEntry }>('select owner, payload from realtime.changes where seq = $1', [seq]);
      const entry = found.rows[0];
      if (!entry) return;
      const change = entry.payload;
      const spec = TABLES[change.table as keyof typeof TABLES];
      const columns = spec.columns.map((name) => ({ name, type: COLUMN_TYPES[name] ?? 'text' }));
      const visible = { ...change.old_record, ...change.record, user_id: entry.owner };
      // The hosted feed can check neither a filter nor a row policy against a row that is gone.
      const unfiltered = change.type === 'DELETE';
      for (const connection of connections) {
        for (const channel of [...connection.channels.values()]) {
          if (!channel.registered || channel.closed) continue;
          if (!unfiltered && (channel.claims.role !== 'authenticated' || channel.claims.sub !== entry.owner)) continue;
          const ids = channel.bindings
            .filter((b) => b.table === change.table && (b.event === '*' || b.event.toUpperCase() === change.type) && (unfiltered || matches(b.match, visible)))
            .map((b) => b.id);
          if (ids.length === 0) continue;
          if (!stillAuthorized(connection, channel)) continue;
          send(connection, [channel.joinRef, null, channel.topic, 'postgres_changes', {
            ids,
            data: {
              schema: change.schema,
              table: change.table,
              commit_timestamp: change.commit_timestamp,
              type: change.type,
              columns,
              record: change.record,
              old_record: change.old_record,
              errors: null,
            },
          }]);
        }
      }
    }).catch(() => undefined);
  }

  return {
    handleUpgrade(request, socket, head) {
      const url = new URL(request.url ?? '/', 'https://localhost');
      const apikey = verifyJwt(url.searchParams.get('apikey') ?? '', secret, clock.nowSeconds());
      if (!apikey.ok) {
        socket.end('HTTP/1.1 401 Unauthorized\r\ncontent-type: application/json\r\n\r\n{"message":"Invalid API key"}');
        return;
      }
      wss.handleUpgrade(request, socket, head, (ws) => {
        const connection: Connection = { socket: ws, channels: new Map(), query: url.searchParams };
        connections.add(connection);
        ws.on('message', (data) => onMessage(connection, data.toString(), apikey.claims));
        ws.on('close', () => {
          for (const channel of connection.channels.values()) channel.closed = true;
          connections.delete(connection);
        });
        ws.on('error', () => undefined);
      });
    },
    dropSockets(which) {
      let count = 0;
      for (const connection of connections) {
        if (which !== undefined && !which(connection.query)) continue;
        connection.socket.terminate();
        count += 1;
      }
      return count;
    },
    sendChannelErrors() {
      let count = 0;
      for (const connection of connections) {
        for (const channel of [...connection.channels.values()]) {
          channel.closed = true;
          connection.channels.delete(channel.topic);
          send(connection, [channel.joinRef, channel.joinRef, channel.topic, 'phx_error', {}]);
          count += 1;
        }
      }
      return count;
    },
    activeTopics() {
      return [...connections].flatMap((c) => [...c.channels.values()].filter((ch) => ch.registered && !ch.closed).map((ch) => ch.topic));
    },
    async close() {
      for (const connection of connections) connection.socket.terminate();
      await new Promise<void>((resolve) => wss.close(() => resolve()));
      await delivery;
      await listener.end();
    },
  };
}
