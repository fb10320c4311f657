// A backend client double for the realtime side: channels whose statuses,
// system messages and change events a test sends by hand, the one-row read
// that a change event triggers, and the session the auth client holds. Like
// the real client library, `channel` hands back an existing channel of the
// same topic instead of making a new one.
import type { SnipDockSupabaseClient } from '../lib/supabase';

type Listener = { type: string; filter: unknown; callback: (payload: never) => void };

export class FakeChannel {
  readonly listeners: Listener[] = [];
  statusCallback: ((status: string, error?: Error) => void) | undefined;
  subscribeCalls = 0;
  left = false;
  constructor(
    readonly topic: string,
    readonly options: unknown,
    private readonly owner: FakeRealtimeClient,
  ) {}

  on(type: string, filter: unknown, callback: (payload: never) => void): this {
    this.listeners.push({ type, filter, callback });
    return this;
  }
  subscribe(callback: (status: string, error?: Error) => void): this {
    this.subscribeCalls += 1;
    this.statusCallback = callback;
    const answer = this.owner.joinAnswers.length > 0 ? this.owner.joinAnswers.shift() : this.owner.autoJoin;
    if (answer !== null && answer !== undefined) queueMicrotask(() => this.status(answer));
    return this;
  }
  async unsubscribe(): Promise<string> {
    this.left = true;
    if (this.owner.leaveHeld !== null) await this.owner.leaveHeld;
    const answer = this.owner.leaveAnswer;
    if (answer === 'ok') this.owner.forget(this);
    return answer;
  }

  status(status: string, error?: Error): void {
    this.statusCallback?.(status, error);
  }
  system(payload: Record<string, unknown>): void {
    for (const l of this.listeners.filter((x) => x.type === 'system')) l.callback(payload as never);
  }
  change(payload: Record<string, unknown>): void {
    for (const l of this.listeners.filter((x) => x.type === 'postgres_changes')) l.callback(payload as never);
  }
}

export interface RowRead {
  filters: Array<[string, unknown]>;
  headers: Record<string, string>;
}

export class FakeRealtimeClient {
  channels: FakeChannel[] = [];
  created: FakeChannel[] = [];
  leaveAnswer: 'ok' | 'error' = 'ok';
  /** While set, a leave waits for it. */
  leaveHeld: Promise<void> | null = null;
  /** What a join answers by itself: the next of `joinAnswers`, else `autoJoin`; null leaves it to the test. */
  joinAnswers: string[] = [];
  autoJoin: string | null = null;
  session: { user: { id: string }; access_token: string } | null;
  sessionError: unknown = null;
  sessionThrows = false;
  /** Rows by id that the one-row read answers. */
  rows = new Map<string, Record<string, unknown>>();
  readError: { message: string; code?: string } | null = null;
  reads: RowRead[] = [];

  constructor(userId: string | null = 'user-1') {
    this.session = userId === null ? null : { user: { id: userId }, access_token: `token-of-${userId}` };
  }

  forget(channel: FakeChannel): void {
    this.channels = this.channels.filter((c) => c !== channel);
  }

  get last(): FakeChannel {
    const channel = this.created.at(-1);
    if (channel === undefined) throw new Error('no channel was created');
    return channel;
  }

  asClient(): SnipDockSupabaseClient {
    const self = this;
    const client = {
      channel(name: string, options: unknown) {
        const topic = `realtime:${name}`;
        const existing = self.channels.find((c) => c.topic === topic);
        if (existing !== undefined) return existing;
        const made = new FakeChannel(topic, options, self);
        self.channels.push(made);
        self.created.push(made);
        return made;
      },
      getChannels: () => self.channels,
      removeChannel: (channel: FakeChannel) => channel.unsubscribe(),
      auth: {
        async getSession() {
          if (self.sessionThrows) throw new TypeError('fetch failed');
          return { data: { session: self.session }, error: self.sessionError };
        },
      },
      from(table: string) {
        const read: RowRead = { filters: [], headers: {} };
        const builder: Record<string, unknown> = {
          select: () => builder,
          limit: () => builder,
          maybeSingle: () => builder,
          eq: (column: string, value: unknown) => (read.filters.push([column, value]), builder),
          setHeader: (name: string, value: string) => ((read.headers[name] = value), builder),
          then(resolve: (value: unknown) => unknown, reject: (error: unknown) => unknown) {
            self.reads.push(read);
            if (table !== 'synced_items') return Promise.reject(new Error(`unexpected table ${table}`)).then(resolve, reject);
            if (self.readError !== null) return Promise.resolve({ data: null, error: self.readError, status: 500 }).then(resolve, reject);
            const id = read.filters.find(([column]) => column === 'id')?.[1];
            const row = self.rows.get(String(id)) ?? null;
            return Promise.resolve({ data: row, error: null, status: 200 }).then(resolve, reject);
          },
        };
        return builder;
      },
    };
    return client as unknown as SnipDockSupabaseClient;
  }
}

/** Highest applied commit per row, as the row application keeps it. */
export class MapWatermarks {
  readonly applied = new Map<string, bigint>();
  canApply(id: string, revision: bigint): boolean {
    const seen = this.applied.get(id);
    return seen === undefined || revision >= seen;
  }
  markApplied(id: string, revision: bigint): void {
    const seen = this.applied.get(id);
    if (seen === undefined || revision > seen) this.applied.set(id, revision);
  }
}
