// The backend stand-in's realtime websocket, driven by the official JS client
// with the channel sync opens: postgres changes of synced_items filtered on
// the account, with the option that makes the join wait for the listener.

import type { RealtimeChannel, SupabaseClient } from '@supabase/supabase-js';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { waitFor } from '../e2e/harness/wait';
import { createTestCa, type TestCa } from './tls';
import { startBackend, type Backend } from './backend/index';
import { createTrustingClient, signInThroughBrowser } from './backend/client';
import { signJwt } from './jwt';

let ca: TestCa;
let backend: Backend;
const clients: SupabaseClient[] = [];

beforeAll(async () => {
  ca = await createTestCa();
  backend = await startBackend({ ca });
});

afterEach(async () => {
  backend.control.clearFaults();
  await Promise.all(clients.splice(0).map((c) => c.removeAllChannels()));
  backend.control.clearLog();
});

afterAll(async () => {
  await backend?.stop();
  await ca?.dispose();
});

async function signedIn(email: string) {
  const account = backend.control.seedAccount({ email });
  backend.control.signInNextAs(account.id);
  const { client } = createTrustingClient(backend, ca);
  clients.push(client);
  const { session } = await signInThroughBrowser(client, ca);
  backend.control.signInNextAs(undefined);
  return { client, id: account.id, session };
}

interface Watched {
  channel: RealtimeChannel;
  statuses: string[];
  errors: Array<Error | undefined>;
  system: Array<Record<string, unknown>>;
  changes: Array<{ eventType: string; new: Record<string, unknown>; old: Record<string, unknown>; commit_timestamp: string }>;
  /** The topics the stand-in had registered at the moment each status arrived. */
  registeredAtStatus: string[][];
}

function watch(client: SupabaseClient, userId: string, options: { wait?: boolean } = { wait: true }): Watched {
  const watched: Watched = { channel: undefined as never, statuses: [], errors: [], system: [], changes: [], registeredAtStatus: [] };
  const config = options.wait ? { postgres_changes_options: { wait: true } } : {};
  watched.channel = client
    .channel('synced_items_changes', { config } as never)
    .on('system' as never, {} as never, (payload: Record<string, unknown>) => watched.system.push(payload))
    .on(
      'postgres_changes' as never,
      { event: '*', schema: 'public', table: 'synced_items', filter: `user_id=eq.${userId}` } as never,
      (payload: Watched['changes'][number]) => watched.changes.push(payload),
    )
    .subscribe((status: string, error?: Error) => {
      watched.statuses.push(status);
      watched.errors.push(error);
      watched.registeredAtStatus.push(backend.control.activeTopics());
    });
  return watched;
}

const subscribed = (w: Watched) => waitFor(() => w.statuses.includes('SUBSCRIBED'), { description: 'SUBSCRIBED' });

const note = (id: string, userId: string, content = '{}') => ({ id, user_id: userId, device_id: 'device-1', type: 'scratchpad-note', content });

describe('joining', () => {
  it('reports SUBSCRIBED only once its listener is registered, even when registration is late', async () => {
    const alice = await signedIn('late-join@snipdock.test');
    backend.control.delayNextJoins(1, 400);
    const w = watch(alice.client, alice.id);
    await subscribed(w);
    expect(w.registeredAtStatus[w.statuses.indexOf('SUBSCRIBED')]).toEqual(['realtime:synced_items_changes']);
    // A write right after SUBSCRIBED is not lost.
    await alice.client.from('synced_items').upsert(note('right-after', alice.id), { onConflict: 'id' });
    await waitFor(() => w.changes.some((c) => c.new.id === 'right-after'), { description: 'the insert event' });
    await waitFor(() => w.system.length > 0, { description: 'the system message' });
    expect(w.system[0]).toEqual({ channel: 'synced_items_changes', extension: 'postgres_changes', message: 'Subscribed to PostgreSQL', status: 'ok' });

    const join = backend.control.realtimeMessages().find((m) => m.direction === 'in' && m.event === 'phx_join')!;
    expect(join.payload).toMatchObject({
      config: { postgres_changes: [{ event: '*', schema: 'public', table: 'synced_items', filter: `user_id=eq.${alice.id}` }], postgres_changes_options: { wait: true } },
      access_token: alice.session.access_token,
    });
  });

  it('without the wait option the reply comes before a late listener exists', async () => {
    const alice = await signedIn('no-wait@snipdock.test');
    backend.control.delayNextJoins(1, 400);
    const w = watch(alice.client, alice.id, { wait: false });
    await subscribed(w);
    expect(w.registeredAtStatus[w.statuses.indexOf('SUBSCRIBED')]).toEqual([]);
    await waitFor(() => w.system.length > 0, { description: 'the system message after the late registration' });
    expect(backend.control.activeTopics()).toEqual(['realtime:synced_items_changes']);
  });

  it.each([
    ['a filter on a column the table lacks', 'owner=eq.x'],
    ['a filter operator the feed does not offer', 'user_id=like.x'],
  ])('is refused for %s', async (name, filter) => {
    const alice = await signedIn(`${name.replace(/\W+/g, '-')}@snipdock.test`);
    const errors: string[] = [];
    const statuses: string[] = [];
    alice.client
      .channel('synced_items_changes', { config: { postgres_changes_options: { wait: true } } } as never)
      .on('postgres_changes' as never, { event: '*', schema: 'public', table: 'synced_items', filter } as never, () => undefined)
      .subscribe((status: string, error?: Error) => {
        statuses.push(status);
        if (error) errors.push(error.message);
      });
    await waitFor(() => statuses.includes('CHANNEL_ERROR'), { description: 'CHANNEL_ERROR' });
    expect(errors[0]).toContain('Unable to subscribe to changes with given parameters');
    expect(statuses).not.toContain('SUBSCRIBED');
  });
});

describe('change events', () => {
  // The hosted feed applies neither the listener's filter nor the row policies to a delete: it cannot read the gone row.
  it('carry insert and update of the own rows only, and every delete of the table to every subscriber with the key alone', async () => {
    const alice = await signedIn('events-a@snipdock.test');
    const bob = await signedIn('events-b@snipdock.test');
    const { client: anon } = createTrustingClient(backend, ca);
    clients.push(anon);
    // Bob on a second device, subscribing with a filter that names Alice.
    const bobSession = backend.control.createSession(bob.id);
    const { client: bobSpy } = createTrustingClient(backend, ca);
    clients.push(bobSpy);
    await bobSpy.auth.setSession({ access_token: bobSession.access_token, refresh_token: bobSession.refresh_token });
    const a = watch(alice.client, alice.id);
    const b = watch(bob.client, bob.id);
    const spy = watch(bobSpy, alice.id);
    const anonymous = watch(anon, alice.id);
    await Promise.all([a, b, spy, anonymous].map(subscribed));

    const written = await alice.client.from('synced_items').upsert(note('a-row', alice.id, '{"v":1}'), { onConflict: 'id' }).select().single();
    await alice.client.from('synced_items').upsert(note('a-row', alice.id, '{"v":2}'), { onConflict: 'id' });
    await alice.client.from('synced_items').delete().eq('id', 'a-row');
    await bob.client.from('synced_items').upsert(note('b-row', bob.id), { onConflict: 'id' });
    // Events go out in commit order: once B's own row arrived, A's would have come first.
    await waitFor(() => b.changes.some((c) => c.new.id === 'b-row'), { description: "B's own insert" });
    await waitFor(() => a.changes.length === 3, { description: "A's three events" });

    expect(a.changes.map((c) => c.eventType)).toEqual(['INSERT', 'UPDATE', 'DELETE']);
    expect(a.changes[0]!.new).toEqual(written.data);
    expect(a.changes[1]!.new).toMatchObject({ id: 'a-row', content: '{"v":2}', user_id: alice.id });
    expect(a.changes[2]!.old).toEqual({ id: 'a-row' });
    expect(a.changes[2]!.new).toEqual({});
    for (const change of a.changes) expect(Number.isNaN(Date.parse(change.commit_timestamp))).toBe(false);
    expect(Date.parse(a.changes[2]!.commit_timestamp)).toBeGreaterThanOrEqual(Date.parse(a.changes[0]!.commit_timestamp));

    const keyOnlyDelete = { eventType: 'DELETE', old: { id: 'a-row' }, new: {}, commit_timestamp: a.changes[2]!.commit_timestamp };
    expect(b.changes.map((c) => c.eventType === 'DELETE' ? c : c.new.id)).toEqual([expect.objectContaining(keyOnlyDelete), 'b-row']);
    await waitFor(() => spy.changes.length === 1 && anonymous.changes.length === 1, { description: 'the delete on the other listeners' });
    expect(spy.changes).toEqual([expect.objectContaining(keyOnlyDelete)]);
    expect(anonymous.changes).toEqual([expect.objectContaining(keyOnlyDelete)]);
  });
});

describe('access tokens', () => {
  it('a channel survives a token update, and is closed when its token runs out without one', async () => {
    backend.control.setAccessTokenSeconds(600);
    const alice = await signedIn('token-update@snipdock.test');
    backend.control.setAccessTokenSeconds(3600);
    const w = watch(alice.client, alice.id);
    await subscribed(w);

    const refreshed = await alice.client.auth.refreshSession();
    expect(refreshed.error).toBeNull();
    const newToken = refreshed.data.session!.access_token;
    await waitFor(
      () => backend.control.realtimeMessages().some((m) => m.event === 'access_token' && (m.payload as { access_token?: string }).access_token === newToken),
      { description: 'the new token on the channel' },
    );
    // Past the first token's expiry on the server's clock, within the new one's.
    backend.control.advanceClock(900);
    await alice.client.from('synced_items').upsert(note('after-update', alice.id), { onConflict: 'id' });
    await waitFor(() => w.changes.some((c) => c.new.id === 'after-update'), { description: 'an event after the token update' });
    expect(w.statuses.filter((s) => s !== 'SUBSCRIBED')).toEqual([]);

    // Now let the new token run out too and write again: the channel is closed instead.
    backend.control.advanceClock(3700);
    try {
      const owner = backend.control.createSession(alice.id);
      const { client: writer } = createTrustingClient(backend, ca);
      clients.push(writer);
      await writer.auth.setSession({ access_token: owner.access_token, refresh_token: owner.refresh_token });
      await writer.from('synced_items').upsert(note('after-expiry', alice.id), { onConflict: 'id' });
      await waitFor(() => w.statuses.includes('CLOSED'), { description: 'the channel closed' });
      expect(w.system.at(-1)).toMatchObject({ extension: 'system', status: 'error' });
      expect(String(w.system.at(-1)!.message)).toMatch(/^Token has expired/);
      expect(w.changes.some((c) => c.new.id === 'after-expiry')).toBe(false);
    } finally {
      backend.control.advanceClock(-4600);
    }
  });

  it.each([
    ['an expired token', () => signJwt({ sub: 'whoever', role: 'authenticated', exp: 1_000 }, backend.jwtSecret), /^Token has expired/],
    ['a forged token', () => signJwt({ sub: 'whoever', role: 'authenticated', exp: 4_000_000_000 }, 'wrong'), /^Invalid JWT Token$/],
    ["another account's token", () => backend.control.createSession(backend.control.seedAccount({ email: 'other-sub@snipdock.test' }).id).access_token, /subject/],
  ])('an update to %s closes the channel', async (name, token, message) => {
    const alice = await signedIn(`${name.replace(/\W+/g, '-')}@snipdock.test`);
    const w = watch(alice.client, alice.id);
    await subscribed(w);
    await alice.client.realtime.setAuth(token());
    await waitFor(() => w.statuses.includes('CLOSED'), { description: 'the channel closed' });
    expect(w.system.at(-1)).toMatchObject({ extension: 'system', status: 'error' });
    expect(String(w.system.at(-1)!.message)).toMatch(message);
    expect(backend.control.activeTopics()).toEqual([]);
  });
});

describe('heartbeats', () => {
  it('are answered, and a heartbeat finds a channel whose token ran out', async () => {
    const alice = await signedIn('heartbeat@snipdock.test');
    const w = watch(alice.client, alice.id);
    await subscribed(w);
    const beats: string[] = [];
    alice.client.realtime.onHeartbeat((status) => beats.push(status));
    await alice.client.realtime.sendHeartbeat();
    await waitFor(() => beats.includes('ok'), { description: 'a heartbeat answered ok' });
    expect(w.statuses).toEqual(['SUBSCRIBED']);

    backend.control.advanceClock(7200);
    try {
      await alice.client.realtime.sendHeartbeat();
      await waitFor(() => w.statuses.includes('CLOSED'), { description: 'the channel closed at the heartbeat' });
      expect(String(w.system.at(-1)!.message)).toMatch(/^Token has expired/);
    } finally {
      backend.control.advanceClock(-7200);
    }
  });
});

describe('leaving', () => {
  it('unsubscribe leaves the channel, and the socket closes with the last channel', async () => {
    const alice = await signedIn('leave@snipdock.test');
    const w = watch(alice.client, alice.id);
    await subscribed(w);
    // The client reports the leave done as soon as it sent it.
    expect(await w.channel.unsubscribe()).toBe('ok');
    await waitFor(() => backend.control.activeTopics().length === 0, { description: 'the stand-in to drop the channel' });
    expect(backend.control.realtimeMessages().filter((m) => m.direction === 'in' && m.event === 'phx_leave').length).toBe(1);
    expect(backend.control.realtimeMessages().filter((m) => m.direction === 'out' && m.event === 'phx_close').at(-1)?.topic).toBe('realtime:synced_items_changes');
    await waitFor(() => w.statuses.includes('CLOSED'), { description: 'CLOSED' });
    await alice.client.removeAllChannels();
    await waitFor(() => alice.client.realtime.isConnected() === false, { description: 'the socket closed' });
  });
});
