import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HostEvent, SnipDockHost } from '@snipdock/client-app/host';
import { instantiateSnipDockHost } from '@snipdock/client-app';
import { installFakeBridge, type FakeBridge } from '../test-support/fake-bridge';
import { createDesktopHostFactory, createSourceReadScheduler, parseClipboardSourceEvent } from './desktop-host';
import { CLIPBOARD_LOCK_BUSY_MESSAGE, type DesktopSourceReadResult } from './desktop-source';

interface PendingRead {
  resolve(result: DesktopSourceReadResult): void;
  reject(error: Error): void;
}

/** A scheduler over reads the test finishes by hand; it records how many run at once. */
function scheduledReads() {
  const pending: PendingRead[] = [];
  let running = 0;
  let mostAtOnce = 0;
  const delivered: unknown[] = [];
  const acknowledged: Array<[number, string]> = [];
  const unreadable: Array<[number, string]> = [];
  let disposed = false;
  const scheduler = createSourceReadScheduler({
    read: () =>
      new Promise<DesktopSourceReadResult>((resolve, reject) => {
        running += 1;
        mostAtOnce = Math.max(mostAtOnce, running);
        const end = () => (running -= 1);
        pending.push({
          resolve: (result) => {
            end();
            resolve(result);
          },
          reject: (error) => {
            end();
            reject(error);
          },
        });
      }),
    deliver: (snapshot) => delivered.push(snapshot),
    acknowledge: (eventId, fingerprint) => acknowledged.push([eventId, fingerprint]),
    unreadable: (eventId, reason) => unreadable.push([eventId, reason]),
    isDisposed: () => disposed,
    timeoutMs: 1000,
  });
  return {
    scheduler,
    pending,
    delivered,
    acknowledged,
    unreadable,
    mostAtOnce: () => mostAtOnce,
    dispose: () => (disposed = true),
  };
}

const TEXT = { contentType: 'text', content: 'a', metadata: { origin: 'clipboard' } } as const;
const read = (fingerprint: string, complete = true): DesktopSourceReadResult => ({ snapshot: TEXT, complete, fingerprint });

describe('the source-read scheduler', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('starts one read for an announcement sent three times, and acknowledges what it read', async () => {
    const s = scheduledReads();
    for (let i = 0; i < 3; i++) s.scheduler.announce({ eventId: 1, fingerprint: 'f1' });
    expect(s.pending).toHaveLength(1);
    s.pending[0]!.resolve(read('f1'));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.delivered).toEqual([TEXT]);
    expect(s.acknowledged).toEqual([[1, 'f1']]);
  });

  it('a re-send of the announcement just delivered, crossing its acknowledgement, is acknowledged again and not read again', async () => {
    const s = scheduledReads();
    s.scheduler.announce({ eventId: 1, fingerprint: 'f1' });
    s.pending[0]!.resolve(read('f1'));
    await vi.advanceTimersByTimeAsync(0);
    // The poller re-sent before the acknowledgement reached it, or the acknowledgement was lost.
    s.scheduler.announce({ eventId: 1, fingerprint: 'f1' });
    s.scheduler.announce({ eventId: 1, fingerprint: 'f1' });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.pending).toHaveLength(1);
    expect(s.delivered).toEqual([TEXT]);
    expect(s.acknowledged).toEqual([[1, 'f1'], [1, 'f1'], [1, 'f1']]);
    // The next copy is read as ever, and so is the clipboard coming back to the first content under a new id.
    s.scheduler.announce({ eventId: 2, fingerprint: 'f2' });
    s.pending.at(-1)!.resolve(read('f2'));
    await vi.advanceTimersByTimeAsync(0);
    s.scheduler.announce({ eventId: 3, fingerprint: 'f1' });
    s.pending.at(-1)!.resolve(read('f1'));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.pending).toHaveLength(3);
    expect(s.acknowledged.slice(3)).toEqual([[2, 'f2'], [3, 'f1']]);
  });

  it('queues only the newest of two announcements; the stale read delivers nothing', async () => {
    const s = scheduledReads();
    s.scheduler.announce({ eventId: 1, fingerprint: 'f1' });
    s.scheduler.announce({ eventId: 2, fingerprint: 'f2' });
    s.scheduler.announce({ eventId: 3, fingerprint: 'f3' });
    expect(s.pending).toHaveLength(1);
    s.pending[0]!.resolve(read('f1'));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.delivered).toEqual([]);
    expect(s.pending).toHaveLength(2);
    s.pending[1]!.resolve(read('f3'));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.acknowledged).toEqual([[3, 'f3']]);
    expect(s.mostAtOnce()).toBe(1);
  });

  it.each([
    { name: 'a read that found other content', settle: (p: PendingRead) => p.resolve(read('other')), readsAgain: true },
    { name: 'a busy clipboard', settle: (p: PendingRead) => p.reject(new Error(CLIPBOARD_LOCK_BUSY_MESSAGE)), readsAgain: true },
    { name: 'an incomplete read', settle: (p: PendingRead) => p.resolve(read('f1', false)), readsAgain: false },
    { name: 'a failed read', settle: (p: PendingRead) => p.reject(new Error('the clipboard owner stopped sending')), readsAgain: false },
  ])('after $name nothing is raised or acknowledged, a re-send is read again: $readsAgain, and the next copy is read', async ({ settle, readsAgain }) => {
    const s = scheduledReads();
    s.scheduler.announce({ eventId: 1, fingerprint: 'f1' });
    settle(s.pending[0]!);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.delivered).toEqual([]);
    expect(s.acknowledged).toEqual([]);
    for (let poll = 0; poll < 3; poll++) {
      s.scheduler.announce({ eventId: 1, fingerprint: 'f1' });
      if (readsAgain) s.pending.at(-1)!.resolve(read('other'));
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(s.pending).toHaveLength(readsAgain ? 4 : 1);
    expect(s.unreadable.map(([eventId]) => eventId)).toEqual(readsAgain ? [] : [1]);
    s.scheduler.announce({ eventId: 2, fingerprint: 'f2' });
    s.pending.at(-1)!.resolve(read('f2'));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.acknowledged).toEqual([[2, 'f2']]);
  });

  it('keeps a timed-out read in its slot until it ends, then runs the next and never stalls', async () => {
    const s = scheduledReads();
    s.scheduler.announce({ eventId: 1, fingerprint: 'f1' });
    await vi.advanceTimersByTimeAsync(1000);
    s.scheduler.announce({ eventId: 2, fingerprint: 'f2' });
    // The abandoned read still holds the clipboard: nothing else starts.
    expect(s.pending).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(s.pending).toHaveLength(1);
    s.pending[0]!.resolve(read('f1'));
    await vi.advanceTimersByTimeAsync(0);
    // Too late to count, but its end lets the queued read run.
    expect(s.delivered).toEqual([]);
    expect(s.pending).toHaveLength(2);
    s.pending[1]!.resolve(read('f2'));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.acknowledged).toEqual([[2, 'f2']]);
    expect(s.mostAtOnce()).toBe(1);
  });

  it.each([
    { name: 'ends complete', end: (p: PendingRead) => p.resolve(read('f1')), delivered: [TEXT], unreadable: [] as unknown[] },
    { name: 'fails', end: (p: PendingRead) => p.reject(new Error('late failure')), delivered: [], unreadable: [[1, 'late failure']] },
  ])('a read past its time is read once: its re-sends start nothing, and it is decided when it $name', async ({ end, delivered, unreadable }) => {
    const s = scheduledReads();
    s.scheduler.announce({ eventId: 1, fingerprint: 'f1' });
    await vi.advanceTimersByTimeAsync(1000);
    for (let poll = 0; poll < 3; poll++) {
      s.scheduler.announce({ eventId: 1, fingerprint: 'f1' });
      await vi.advanceTimersByTimeAsync(500);
    }
    end(s.pending[0]!);
    await vi.advanceTimersByTimeAsync(0);
    s.scheduler.announce({ eventId: 1, fingerprint: 'f1' });
    expect(s.pending).toHaveLength(1);
    expect(s.delivered).toEqual(delivered);
    expect(s.acknowledged).toEqual(delivered.length > 0 ? [[1, 'f1']] : []);
    expect(s.unreadable).toEqual(unreadable);
  });

  it('a read overtaken by a newer copy is not given up: the newer one is read', async () => {
    const s = scheduledReads();
    s.scheduler.announce({ eventId: 1, fingerprint: 'f1' });
    s.scheduler.announce({ eventId: 2, fingerprint: 'f2' });
    s.pending[0]!.reject(new Error('the clipboard owner went away during the transfer'));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.unreadable).toEqual([]);
    s.pending[1]!.resolve(read('f2'));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.acknowledged).toEqual([[2, 'f2']]);
  });

  it('after invalidation a running read delivers nothing and the queued one never starts', async () => {
    const s = scheduledReads();
    s.scheduler.announce({ eventId: 1, fingerprint: 'f1' });
    s.scheduler.announce({ eventId: 2, fingerprint: 'f2' });
    s.dispose();
    s.scheduler.invalidate();
    s.pending[0]!.resolve(read('f1'));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.pending).toHaveLength(1);
    expect(s.delivered).toEqual([]);
  });
});

describe('parseClipboardSourceEvent', () => {
  it.each([
    { payload: { eventId: 4, fingerprint: 'text:1:x' }, parsed: { eventId: 4, fingerprint: 'text:1:x' } },
    { payload: { eventId: 1, fingerprint: '' }, parsed: { eventId: 1, fingerprint: '' } },
    { payload: { eventId: 0, fingerprint: 'f' }, parsed: null },
    { payload: { eventId: 1.5, fingerprint: 'f' }, parsed: null },
    { payload: { eventId: 2 ** 53, fingerprint: 'f' }, parsed: null },
    { payload: { eventId: '1', fingerprint: 'f' }, parsed: null },
    { payload: { eventId: 1 }, parsed: null },
    { payload: null, parsed: null },
  ])('$payload', ({ payload, parsed }) => {
    expect(parseClipboardSourceEvent(payload)).toEqual(parsed);
  });
});

describe('the desktop host', () => {
  let bridge: FakeBridge;
  let events: HostEvent[];
  const answers: Record<string, unknown> = {};

  beforeEach(() => {
    events = [];
    for (const key of Object.keys(answers)) delete answers[key];
    bridge = installFakeBridge((cmd) => {
      if (cmd in answers) {
        const answer = answers[cmd];
        if (answer instanceof Error) throw answer.message;
        return answer;
      }
      if (cmd === 'plugin:window|is_focused') return false;
      return null;
    });
  });
  const hosts: SnipDockHost[] = [];
  afterEach(async () => {
    for (const host of hosts.splice(0)) await host.dispose();
    bridge.remove();
  });

  async function mount() {
    const mounted = await instantiateSnipDockHost(createDesktopHostFactory(), { onEvent: (event: HostEvent) => events.push(event) });
    if (!mounted.ok) throw new Error(mounted.error.message);
    hosts.push(mounted.value);
    // Events that arrived while connecting are raised once connect has answered.
    await vi.waitFor(() => expect(events.some((e) => e.type === 'window.focus-changed')).toBe(true));
    return mounted.value;
  }

  const after = (type: string) => events.filter((e) => e.type === type);

  it('raises native events as sequenced host events', async () => {
    await mount();
    bridge.emit('paste-error', '  xdotool failed  ');
    bridge.emit('paste-error', '   ');
    bridge.emit('paste-error', null);
    bridge.emit('selection-capture-error', 'No selection');
    bridge.emit('selection-capture-error', ' ');
    bridge.emit('deep-link', 'snipdock://auth/callback?code=1');
    bridge.emit('deep-link', 'https://snipdock.dev/auth/callback');
    bridge.emit('deep-link://new-url', ['snipdock://auth/otp', 'not a url', 'snipdock://auth/jwt']);
    bridge.emit('window://blur', {});
    bridge.emit('permission-error', {});
    expect(events.map((e) => e.sequence)).toEqual(events.map((_, i) => i + 1));
    expect(after('output.paste-error').map((e) => ('message' in e ? e.message : ''))).toEqual([
      'xdotool failed',
      'The desktop host could not paste the copied content.',
      'The desktop host could not paste the copied content.',
    ]);
    expect(after('source.selection-capture-error')).toHaveLength(1);
    expect(after('deep-link.received').map((e) => ('url' in e ? e.url : ''))).toEqual([
      'snipdock://auth/callback?code=1',
      'snipdock://auth/otp',
      'snipdock://auth/jwt',
    ]);
    expect(after('window.focus-changed').at(-1)).toMatchObject({ focused: false });
    expect(after('source.permission-error')).toHaveLength(1);
  });

  it('raises a captured selection untrimmed, and answers a blank one at once with handled false', async () => {
    await mount();
    bridge.emit('capture-selection-as-note', '  note text \n');
    bridge.emit('capture-selection-as-note', '');
    expect(after('source.selection-captured')).toEqual([
      expect.objectContaining({ snapshot: { contentType: 'text', content: '  note text \n', metadata: { origin: 'selection' } } }),
    ]);
    expect(bridge.commands().filter((c) => c.cmd === 'acknowledge_selection_capture').map((c) => c.args)).toEqual([{ handled: false }]);
  });

  it('tells the tray a supported language only', async () => {
    await mount();
    window.dispatchEvent(new CustomEvent('language-changed', { detail: { language: 'de' } }));
    window.dispatchEvent(new CustomEvent('language-changed', { detail: { language: 'es' } }));
    expect(bridge.commands().filter((c) => c.cmd === 'update_tray_language').map((c) => c.args)).toEqual([{ language: 'es' }]);
  });

  it('a failed store flush keeps the host usable, and a later dispose succeeds and stops every listener', async () => {
    const host = await mount();
    await expect(host.request({ type: 'storage.write', key: 'settings-store', value: '{}', durability: 'eventual' })).resolves.toMatchObject({ ok: true });
    answers['plugin:store|save'] = new Error('disk full');
    bridge.emit('paste-error', 'first');
    await expect(host.dispose()).resolves.toMatchObject({ ok: false, error: { code: 'internal', message: expect.stringContaining('disk full') } });
    bridge.emit('paste-error', 'still connected');
    expect(after('output.paste-error')).toHaveLength(2);
    delete answers['plugin:store|save'];
    await expect(host.dispose()).resolves.toEqual({ ok: true, value: undefined });
    expect(events.slice(-2).map((e) => e.type)).toEqual(['host.disposing', 'host.disposed']);
    const count = events.length;
    bridge.emit('paste-error', 'after disposal');
    bridge.emit('clipboard-changed', { eventId: 9, fingerprint: '' });
    expect(events).toHaveLength(count);
  });

  it('holds a native event that arrives while connecting until connect has answered', async () => {
    const internals = window.__SNIPDOCK_INTERNALS__!;
    window.__SNIPDOCK_INTERNALS__ = {
      ...internals,
      listen: async (event, handler) => {
        const unlisten = await internals.listen(event, handler);
        // The user pastes while the later subscriptions are still being made.
        if (event === 'deep-link') bridge.emit('paste-error', 'early failure');
        return unlisten;
      },
    };
    const mounted = await instantiateSnipDockHost(createDesktopHostFactory(), { onEvent: (event: HostEvent) => events.push(event) });
    expect(mounted.ok).toBe(true);
    if (mounted.ok) hosts.push(mounted.value);
    await vi.waitFor(() => expect(after('output.paste-error')).toHaveLength(1));
    expect(after('output.paste-error')[0]).toMatchObject({ message: 'early failure' });
    expect(events[0]).toMatchObject({ type: 'host.connected', sequence: 1 });
  });

  it('a failed listener registration fails the mount and removes what was registered', async () => {
    let listens = 0;
    const internals = window.__SNIPDOCK_INTERNALS__!;
    const removed: string[] = [];
    window.__SNIPDOCK_INTERNALS__ = {
      ...internals,
      listen: async (event, handler) => {
        listens += 1;
        if (event === 'capture-selection-as-note') throw 'event bus refused';
        const unlisten = await internals.listen(event, handler);
        return () => {
          removed.push(event);
          unlisten();
        };
      },
    };
    const mounted = await instantiateSnipDockHost(createDesktopHostFactory(), { onEvent: (event: HostEvent) => events.push(event) });
    expect(mounted).toMatchObject({ ok: false, error: { code: 'internal', message: expect.stringContaining('event bus refused') } });
    expect(listens).toBe(4);
    expect(removed).toEqual(['clipboard-changed', 'permission-error', 'paste-error']);
  });
});
