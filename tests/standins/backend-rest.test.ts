// The backend stand-in's REST routes and row policies, driven by the official
// JS client with the queries sync makes: owner-filtered reads paged by id,
// upserts on id asking for the stored row back, and fenced deletions.

import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { createTestCa, type TestCa } from './tls';
import { startBackend, type Backend } from './backend/index';
import { createTrustingClient, signInThroughBrowser, trustingFetch, trustingWebSocket } from './backend/client';
import { signJwt } from './jwt';

let ca: TestCa;
let backend: Backend;
let alice: { client: SupabaseClient; id: string };
let bob: { client: SupabaseClient; id: string };

async function signedIn(email: string) {
  const account = backend.control.seedAccount({ email });
  backend.control.signInNextAs(account.id);
  const { client } = createTrustingClient(backend, ca);
  await signInThroughBrowser(client, ca);
  backend.control.signInNextAs(undefined);
  return { client, id: account.id };
}

beforeAll(async () => {
  ca = await createTestCa();
  backend = await startBackend({ ca });
  alice = await signedIn('alice@snipdock.test');
  bob = await signedIn('bob@snipdock.test');
});

afterAll(async () => {
  await backend?.stop();
  await ca?.dispose();
});

beforeEach(async () => {
  // Each case starts from empty tables; the superuser sees past the policies.
  for (const who of [alice, bob]) {
    await who.client.from('synced_items').delete().eq('user_id', who.id);
  }
});

const note = (id: string, userId: string, content = `{"id":"${id}"}`, deviceId = 'device-1') => ({
  id,
  user_id: userId,
  device_id: deviceId,
  type: 'scratchpad-note',
  content,
});

/** How the hosted REST server prints a timestamptz of a UTC session. */
const TIMESTAMPTZ = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,6})?\+00:00$/;

const revision = (text: string) => {
  const [, seconds, fraction = ''] = /^(.*:\d\d)(?:\.(\d+))?\+00:00$/.exec(text)!;
  return BigInt(Date.parse(`${seconds}Z`)) * 1_000_000n + BigInt(fraction.padEnd(6, '0')) * 1000n;
};

describe('upsert', () => {
  it('of one object answers the stored row with both timestamps, and a rewrite moves only updated_at', async () => {
    const first = await alice.client.from('synced_items').upsert(note('n-1', alice.id), { onConflict: 'id' }).select().single();
    expect(first.error).toBeNull();
    expect(first.status).toBe(201);
    expect(first.data).toMatchObject(note('n-1', alice.id));
    expect(first.data!.created_at).toMatch(TIMESTAMPTZ);
    expect(first.data!.updated_at).toBe(first.data!.created_at);

    // The backend owns both timestamps, whatever a writer sends.
    const forged = { created_at: '2000-01-01T00:00:00+00:00', updated_at: '2999-01-01T00:00:00+00:00' };

    let previous = first.data!.updated_at as string;
    for (const [content, extra] of [['{"v":2}', {}], ['{"v":2}', {}], ['{"v":3}', forged]] as const) {
      const row = { ...note('n-1', alice.id, content, 'device-2'), ...extra };
      const next = await alice.client.from('synced_items').upsert(row, { onConflict: 'id' }).select().single();
      expect(next.error).toBeNull();
      expect(next.data).toMatchObject({ content, device_id: 'device-2', created_at: first.data!.created_at });
      expect(next.data!.updated_at).toMatch(TIMESTAMPTZ);
      expect(revision(next.data!.updated_at)).toBeGreaterThan(revision(previous));
      previous = next.data!.updated_at;
    }
  });

  it('of an array writes every row in one request and answers them all', async () => {
    const rows = [note('a-1', alice.id), { ...note('a-2', alice.id), type: 'ai-prompt' }];
    const { data, error, status } = await alice.client.from('synced_items').upsert(rows, { onConflict: 'id' }).select();
    expect(error).toBeNull();
    expect(status).toBe(201);
    expect(data!.map((r) => [r.id, r.type])).toEqual([
      ['a-1', 'scratchpad-note'],
      ['a-2', 'ai-prompt'],
    ]);
    const upserts = backend.control.requests().filter((r) => r.method === 'POST' && r.path === '/rest/v1/synced_items');
    expect(upserts.at(-1)!.rawQuery).toContain('on_conflict=id');
  });

  it('answers 201 without a body when no representation is asked for', async () => {
    const { data, error, status } = await alice.client.from('devices').upsert(
      { device_id: 'dev-1', user_id: alice.id, name: 'host (linux)', platform: 'linux', last_sync_at: '2026-01-02T03:04:05.678Z' },
      { onConflict: 'device_id' },
    );
    expect(error).toBeNull();
    expect(status).toBe(201);
    expect(data).toBeNull();
    expect((await backend.control.rows('devices')).find((d) => d.device_id === 'dev-1')).toMatchObject({
      user_id: alice.id,
      last_sync_at: '2026-01-02T03:04:05.678+00:00',
    });
  });
});

describe('row policies', () => {
  it('account B neither sees nor overwrites account A\'s row, which is never re-owned', async () => {
    await alice.client.from('synced_items').upsert(note('shared-id', alice.id, '{"by":"alice"}'), { onConflict: 'id' });

    const seen = await bob.client.from('synced_items').select('*').eq('id', 'shared-id');
    expect(seen.error).toBeNull();
    expect(seen.data).toEqual([]);

    for (const owner of [bob.id, alice.id]) {
      const write = await bob.client.from('synced_items').upsert(note('shared-id', owner, '{"by":"bob"}'), { onConflict: 'id' }).select().single();
      expect(write.status).toBe(403);
      expect(write.error?.code).toBe('42501');
      expect(write.data).toBeNull();
    }
    const deleted = await bob.client.from('synced_items').delete().eq('id', 'shared-id').select();
    expect(deleted.data).toEqual([]);

    const stored = (await backend.control.rows('synced_items')).filter((r) => r.id === 'shared-id');
    expect(stored).toEqual([expect.objectContaining({ user_id: alice.id, content: '{"by":"alice"}' })]);
  });

  it('an anonymous client sees no row and writes nothing', async () => {
    await alice.client.from('synced_items').upsert(note('private', alice.id), { onConflict: 'id' });
    const { client: anon } = createTrustingClient(backend, ca);

    const read = await anon.from('synced_items').select('*');
    expect(read.error).toBeNull();
    expect(read.data).toEqual([]);

    const write = await anon.from('synced_items').upsert(note('anon-row', alice.id), { onConflict: 'id' }).select();
    expect(write.status).toBe(401);
    expect(write.error?.code).toBe('42501');
    const removed = await anon.from('synced_items').delete().eq('id', 'private').select();
    expect(removed.data).toEqual([]);
    expect((await backend.control.rows('synced_items')).map((r) => r.id)).toEqual(['private']);
  });
});

describe('reads', () => {
  it('pages by id in byte order until a page comes back empty', async () => {
    const ids = ['b', 'B', '_x', 'a', 'Z', '0', 'a-b', 'ä'];
    await alice.client.from('synced_items').upsert(ids.map((id) => note(id, alice.id)), { onConflict: 'id' });
    await bob.client.from('synced_items').upsert(note('bob-only', bob.id), { onConflict: 'id' });

    const pages: string[][] = [];
    let after: string | null = null;
    for (;;) {
      let query = alice.client.from('synced_items').select('*').eq('user_id', alice.id).order('id', { ascending: true }).limit(3);
      if (after !== null) query = query.gt('id', after);
      const { data, error } = await query;
      expect(error).toBeNull();
      pages.push(data!.map((r) => r.id));
      if (data!.length === 0) break;
      after = data!.at(-1)!.id;
    }
    const bytewise = [...ids].sort((x, y) => Buffer.compare(Buffer.from(x), Buffer.from(y)));
    expect(pages.flat()).toEqual(bytewise);
    expect(pages.map((p) => p.length)).toEqual([3, 3, 2, 0]);
  });

  it('answers a single object only for exactly one row', async () => {
    await alice.client.from('synced_items').upsert([note('one', alice.id), note('two', alice.id)], { onConflict: 'id' });
    const cases: Array<[string, string[], number, number | null]> = [
      ['no row', ['missing'], 406, 0],
      ['one row', ['one'], 200, null],
      ['two rows', ['one', 'two'], 406, 2],
    ];
    for (const [name, match, status, rows] of cases) {
      const { data, error, status: got } = await alice.client.from('synced_items').select('*').in('id', match).single();
      expect(got, name).toBe(status);
      if (rows === null) {
        expect(error, name).toBeNull();
        expect(data?.id, name).toBe('one');
      } else {
        expect(error?.code, name).toBe('PGRST116');
        expect(error?.details, name).toBe(`The result contains ${rows} rows`);
      }
    }
    // A write that asked for one object and touched two is undone.
    const pair = await alice.client.from('synced_items').upsert([note('three', alice.id), note('four', alice.id)], { onConflict: 'id' }).select().single();
    expect(pair.status).toBe(406);
    expect(pair.error?.code).toBe('PGRST116');
    expect((await backend.control.rows('synced_items')).map((r) => r.id)).toEqual(['one', 'two']);
    const absent = await alice.client.from('synced_items').select('*').eq('id', 'missing').eq('user_id', alice.id).maybeSingle();
    expect(absent).toMatchObject({ data: null, error: null });
  });
});

describe('fenced deletion', () => {
  it.each([
    ['the fence is the stored version', 'fence', 'device-other', ['fenced']],
    ['another device rewrote the row after the fence', 'stale', 'device-other', []],
    ['this device wrote the row last', 'stale', 'device-1', ['fenced']],
  ])('when %s', async (_name, fenceKind, deviceId, deleted) => {
    const written = await alice.client.from('synced_items').upsert(note('fenced', alice.id), { onConflict: 'id' }).select().single();
    const fence = written.data!.updated_at as string;
    if (fenceKind === 'stale') {
      await alice.client.from('synced_items').upsert(note('fenced', alice.id, '{"v":2}', deviceId === 'device-1' ? 'device-1' : 'device-2'), { onConflict: 'id' });
    }
    expect(fence).toContain('+00:00');
    const { data, error } = await alice.client
      .from('synced_items')
      .delete()
      .eq('id', 'fenced')
      .eq('user_id', alice.id)
      .eq('type', 'scratchpad-note')
      .or(`updated_at.eq.${fence},device_id.eq.${deviceId}`)
      .select('id,updated_at');
    expect(error).toBeNull();
    expect(data!.map((r) => r.id)).toEqual(deleted);
    const sent = backend.control.requests().filter((r) => r.method === 'DELETE').at(-1)!;
    // The offset's "+" travels encoded; sent bare it would read as a blank.
    expect(sent.rawQuery).toContain(encodeURIComponent(`updated_at.eq.${fence}`));
    expect(sent.rawQuery).toContain('%2B00%3A00');
    const left = (await backend.control.rows('synced_items')).map((r) => r.id);
    expect(left).toEqual(deleted.length ? [] : ['fenced']);
  });
});

describe('errors in the hosted server\'s shape', () => {
  const clientWithToken = (token: string) =>
    createClient(backend.url, backend.anonKey, {
      accessToken: async () => token,
      global: { fetch: trustingFetch(ca) },
      realtime: { transport: trustingWebSocket(ca) as never },
    });

  it.each([
    ['an expired token', () => signJwt({ sub: alice.id, role: 'authenticated', exp: 1_000 }, backend.jwtSecret), 401, 'PGRST303'],
    ['a token signed with another secret', () => signJwt({ sub: alice.id, role: 'authenticated', exp: 4_000_000_000 }, 'not the secret'), 401, 'PGRST301'],
  ])('%s is refused with 401', async (_name, token, status, code) => {
    const { data, error, status: got } = await clientWithToken(token()).from('synced_items').select('*');
    expect(got).toBe(status);
    expect(data).toBeNull();
    expect(error).toMatchObject({ code });
    expect(Object.keys(error!).sort()).toEqual(['code', 'details', 'hint', 'message']);
  });

  it.each([
    ['the bearer token alone', 401, (token: string) => ({ authorization: `Bearer ${token}` })],
    ['nothing at all', 401, () => ({})],
    ['the key beside the bearer token', 200, (token: string) => ({ apikey: backend.anonKey, authorization: `Bearer ${token}` })],
  ])('the gateway asks for the key: a request with %s answers %i', async (_name, status, headers) => {
    const token = (await alice.client.auth.getSession()).data.session!.access_token;
    const answer = await trustingFetch(ca)(`${backend.url}/rest/v1/synced_items?select=id`, { headers: headers(token) });
    expect(answer.status).toBe(status);
    if (status === 401) expect(await answer.json()).toMatchObject({ message: 'No API key found in request' });
  });

  it('a token that ran out on the server\'s clock is refused, and works again in time', async () => {
    backend.control.advanceClock(7200);
    try {
      const expired = await alice.client.from('synced_items').select('*');
      expect(expired.status).toBe(401);
      expect(expired.error).toMatchObject({ code: 'PGRST303', message: 'JWT expired' });
    } finally {
      backend.control.advanceClock(-7200);
    }
    expect((await alice.client.from('synced_items').select('*')).status).toBe(200);
  });

  it.each([
    ['an or-filter that does not parse', (c: SupabaseClient) => c.from('synced_items').select('*').or('id.eq.a,broken'), 400, 'PGRST100'],
    ['an unknown operator', (c: SupabaseClient) => c.from('synced_items').select('*').filter('id', 'almost', 'a'), 400, 'PGRST100'],
    ['an unknown column', (c: SupabaseClient) => c.from('synced_items').select('*').eq('owner', 'a'), 400, '42703'],
    ['an unknown table', (c: SupabaseClient) => c.from('nothing_here').select('*'), 404, 'PGRST205'],
    ['a timestamp that is no date', (c: SupabaseClient) => c.from('synced_items').select('*').gt('updated_at', 'yesterday-ish'), 400, '22007'],
    ['an unsupported item type', (c: SupabaseClient) => c.from('synced_items').upsert({ ...note('t', alice.id), type: 'photo' }).select(), 400, '23514'],
  ])('%s answers its status and code', async (_name, request, status, code) => {
    const { error, status: got } = await request(alice.client);
    expect(got).toBe(status);
    expect(error?.code).toBe(code);
    expect(typeof error?.message).toBe('string');
  });

  it('values never reach the SQL text: a quote in a filter is only a value', async () => {
    await alice.client.from('synced_items').upsert(note("it's", alice.id), { onConflict: 'id' });
    const hostile = "x' or '1'='1";
    const none = await alice.client.from('synced_items').select('*').eq('id', hostile);
    expect(none).toMatchObject({ error: null, data: [] });
    const exact = await alice.client.from('synced_items').select('id').or(`id.eq."it's",id.eq.${encodeURIComponent('a')}`);
    expect(exact.data).toEqual([{ id: "it's" }]);
  });
});
