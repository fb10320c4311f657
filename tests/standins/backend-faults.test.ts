// Every fault switch of the backend stand-in, each seen through the official
// client: failed and dropped requests, a delay, a hold, refused and late joins,
// phx_error and a dropped realtime socket.

import type { SupabaseClient } from '@supabase/supabase-js';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { waitFor } from '../e2e/harness/wait';
import { createTestCa, type TestCa } from './tls';
import { startBackend, type Backend } from './backend/index';
import { createTrustingClient, signInThroughBrowser } from './backend/client';

let ca: TestCa;
let backend: Backend;
let client: SupabaseClient;
let userId: string;

beforeAll(async () => {
  ca = await createTestCa();
  backend = await startBackend({ ca });
  ({ client } = createTrustingClient(backend, ca));
  userId = (await signInThroughBrowser(client, ca)).session.user.id;
});

beforeEach(() => backend.control.clearLog());

afterEach(async () => {
  backend.control.clearFaults();
  await client.removeAllChannels();
});

afterAll(async () => {
  await backend?.stop();
  await ca?.dispose();
});

const read = () => client.from('synced_items').select('*').eq('user_id', userId);

describe('HTTP faults', () => {
  it.each([500, 502, 504])('the next requests fail with %i, then the service answers again', async (status) => {
    backend.control.failNextRequests(2, { status });
    const first = await read();
    const second = await read();
    const third = await read();
    expect([first.status, second.status, third.status]).toEqual([status, status, 200]);
    expect(first.error?.message).toBe('Injected failure');
    expect(backend.control.requests().map((r) => r.fault ?? null)).toEqual(['status', 'status', null]);
  });

  it('a failure scoped to auth leaves REST alone; the client retries the refresh with the same token', async () => {
    const before = (await client.auth.getSession()).data.session!.refresh_token;
    backend.control.failNextRequests(1, { status: 500, kinds: ['auth'] });
    expect((await read()).status).toBe(200);
    const refreshed = await client.auth.refreshSession();
    expect(refreshed.error).toBeNull();
    expect(refreshed.data.session!.refresh_token).not.toBe(before);
    const grants = backend.control.requests().filter((r) => r.path === '/auth/v1/token');
    expect(grants.map((r) => [r.status, r.fault ?? null])).toEqual([
      [500, 'status'],
      [200, null],
    ]);
  });

  it('a dropped write reaches the client as a network failure and writes nothing; a dropped read is retried', async () => {
    backend.control.dropNextRequests(1);
    const dropped = await client.from('synced_items').upsert({ id: 'dropped', user_id: userId, device_id: 'd', type: 'ai-prompt', content: '{}' }).select();
    expect(dropped.status).toBe(0);
    expect(dropped.error?.message).toMatch(/fetch failed|FetchError|TypeError|socket/i);
    expect(await backend.control.rows('synced_items')).toEqual([]);

    backend.control.dropNextRequests(1);
    expect((await read()).status).toBe(200);
    expect(backend.control.requests().map((r) => [r.method, r.status, r.fault ?? null])).toEqual([
      ['POST', 0, 'drop'],
      ['GET', 0, 'drop'],
      ['GET', 200, null],
    ]);
  });

  it('a delayed request is answered after a later one', async () => {
    backend.control.delayNextRequests(1, 1500);
    const order: string[] = [];
    const slow = read().then((r) => order.push(`slow ${r.status}`));
    await waitFor(() => backend.control.requests().length === 1, { description: 'the delayed request to arrive' });
    const fast = read().then((r) => order.push(`fast ${r.status}`));
    await Promise.all([slow, fast]);
    expect(order).toEqual(['fast 200', 'slow 200']);
    expect(backend.control.requests().map((r) => r.fault ?? null)).toEqual(['delay', null]);
  });

  it('a held request waits for its release while a later one is answered, then gets its answer', async () => {
    const release = backend.control.holdNextRequests(1, { kinds: ['rest'] });
    const order: string[] = [];
    const held = read().then((r) => order.push(`held ${r.status}`));
    await waitFor(() => backend.control.requests().length === 1, { description: 'the held request to arrive' });
    await read().then((r) => order.push(`later ${r.status}`));
    expect(order).toEqual(['later 200']);
    release();
    await held;
    expect(order).toEqual(['later 200', 'held 200']);
    expect(backend.control.requests().map((r) => r.fault ?? null)).toEqual(['hold', null]);
  });
});

interface Watched {
  statuses: string[];
  errors: string[];
}

function watch(): Watched {
  const watched: Watched = { statuses: [], errors: [] };
  client
    .channel('synced_items_changes', { config: { postgres_changes_options: { wait: true } } } as never)
    .on('postgres_changes' as never, { event: '*', schema: 'public', table: 'synced_items', filter: `user_id=eq.${userId}` } as never, () => undefined)
    .subscribe((status: string, error?: Error) => {
      watched.statuses.push(status);
      if (error) watched.errors.push(error.message);
    });
  return watched;
}

const joins = () => backend.control.realtimeMessages().filter((m) => m.direction === 'in' && m.event === 'phx_join').length;

describe('realtime faults', () => {
  it('a refused join reports CHANNEL_ERROR with the reason, and the rejoin succeeds', async () => {
    backend.control.refuseNextJoins(1, 'Too many joins');
    const w = watch();
    await waitFor(() => w.statuses.includes('SUBSCRIBED'), { description: 'SUBSCRIBED after the rejoin', timeoutMs: 20_000 });
    expect(w.statuses[0]).toBe('CHANNEL_ERROR');
    expect(w.errors[0]).toContain('Too many joins');
    expect(joins()).toBe(2);
  });

  it('a late join holds SUBSCRIBED back until the listener is registered', async () => {
    backend.control.delayNextJoins(1, 700);
    const w = watch();
    await waitFor(() => joins() === 1, { description: 'the join to arrive' });
    expect(w.statuses).toEqual([]);
    expect(backend.control.activeTopics()).toEqual([]);
    await waitFor(() => w.statuses.includes('SUBSCRIBED'), { description: 'SUBSCRIBED' });
    expect(backend.control.activeTopics()).toEqual(['realtime:synced_items_changes']);
  });

  it.each([
    ['phx_error on the channel', () => backend.control.sendChannelErrors()],
    ['a dropped socket', () => backend.control.dropRealtimeSockets()],
  ])('%s reports CHANNEL_ERROR, and the client joins again', async (_name, inject) => {
    const w = watch();
    await waitFor(() => w.statuses.includes('SUBSCRIBED'), { description: 'SUBSCRIBED' });
    expect(inject()).toBe(1);
    await waitFor(() => w.statuses.includes('CHANNEL_ERROR'), { description: 'CHANNEL_ERROR' });
    await waitFor(() => joins() === 2 && backend.control.activeTopics().length === 1, {
      description: 'the second join registered',
      timeoutMs: 20_000,
    });
  });

  it('a refused socket upgrade keeps the channel from joining until the client reconnects', async () => {
    backend.control.dropNextRequests(1, { kinds: ['realtime'] });
    const w = watch();
    await waitFor(() => w.statuses.includes('SUBSCRIBED'), { description: 'SUBSCRIBED after reconnecting', timeoutMs: 20_000 });
    const upgrades = backend.control.requests().filter((r) => r.path === '/realtime/v1/websocket');
    expect(upgrades.map((r) => r.fault ?? null)).toEqual(['drop', null]);
  });
});
