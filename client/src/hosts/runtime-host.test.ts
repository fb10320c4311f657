import { afterEach, describe, expect, it, vi } from 'vitest';
import { hostFailure, hostSuccess, type HostEvent, type HostResult, type SnipDockHost } from '@snipdock/client-app';
import { hostAnswering, type Handler } from '../test-support/host-answering';
import {
  bindSnipDockRuntimeHost,
  commitRuntimeTextOutputWithCopyFallback,
  createSnipDockSourceEventBridge,
  HostCapabilityRequestError,
  publishSnipDockRuntimeHostEvent,
  requestSnipDockRuntimeHostOrThrow,
  showRuntimeDialogAlert,
  subscribeSnipDockRuntimeHostEvents,
} from './runtime-host';

const releases: Array<() => void> = [];
function bind(host: SnipDockHost) {
  const release = bindSnipDockRuntimeHost(host);
  releases.push(release);
  return release;
}
afterEach(() => {
  for (const release of releases.splice(0)) release();
});

const event = (sequence: number, type: HostEvent['type'] = 'window.focus-changed'): HostEvent =>
  (type === 'source.changed' ? { type, sequence, snapshot: null } : { type, sequence, focused: true }) as HostEvent;

describe('bindSnipDockRuntimeHost', () => {
  it('counts bindings of one host and clears only on the last release; a release acts once', async () => {
    const { host } = await hostAnswering(() => hostSuccess(null));
    const first = bind(host);
    const second = bind(host);
    first();
    first();
    expect(await requestSnipDockRuntimeHostOrThrow({ type: 'storage.read', key: 'k' })).toBeNull();
    second();
    await expect(requestSnipDockRuntimeHostOrThrow({ type: 'storage.read', key: 'k' })).rejects.toMatchObject({ code: 'unavailable' });
  });

  it('refuses a different host and keeps the bound one', async () => {
    const a = await hostAnswering(() => hostSuccess('from a'));
    const b = await hostAnswering(() => hostSuccess('from b'));
    bind(a.host);
    expect(() => bindSnipDockRuntimeHost(b.host)).toThrow('A different SnipDock runtime host is already bound.');
    expect(await requestSnipDockRuntimeHostOrThrow({ type: 'storage.read', key: 'k' })).toBe('from a');
  });

  it('ignores a stale release after another host was bound', async () => {
    const a = await hostAnswering(() => hostSuccess('from a'));
    const b = await hostAnswering(() => hostSuccess('from b'));
    const releaseA = bindSnipDockRuntimeHost(a.host);
    releaseA();
    bind(b.host);
    releaseA();
    expect(await requestSnipDockRuntimeHostOrThrow({ type: 'storage.read', key: 'k' })).toBe('from b');
  });
});

describe('requestSnipDockRuntimeHostOrThrow', () => {
  it('rejects with unavailable when no host is bound', async () => {
    const error = await requestSnipDockRuntimeHostOrThrow({ type: 'app.info' }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(HostCapabilityRequestError);
    expect(error).toMatchObject({
      name: 'HostCapabilityRequestError',
      capability: 'app.info',
      code: 'unavailable',
      retryable: false,
      message: 'app.info failed (unavailable): SnipDock host is not bound for app.info.',
    });
  });

  it.each<readonly [string, Handler, string, boolean, string]>([
    ['a host failure', () => hostFailure('unavailable', 'clipboard is busy with another operation', true), 'unavailable', true, 'source.read failed (unavailable): clipboard is busy with another operation'],
    ['a throwing adapter', () => { throw new Error('bridge gone'); }, 'internal', true, 'source.read failed (internal): Host request failed: bridge gone'],
    ['a malformed reply', () => hostSuccess({ contentType: 'pdf', content: '' }), 'contract-violation', false, 'source.read failed (contract-violation): Host capability source.read returned an invalid source snapshot.'],
  ])('turns %s into HostCapabilityRequestError', async (_label, handler, code, retryable, message) => {
    const { host } = await hostAnswering(handler);
    bind(host);
    await expect(requestSnipDockRuntimeHostOrThrow({ type: 'source.read' })).rejects.toMatchObject({ capability: 'source.read', code, retryable, message });
  });

  it('keeps in-flight requests alive when the last binding is released, and refuses new ones', async () => {
    let answer: ((r: HostResult<unknown>) => void) | null = null;
    const { host, requests } = await hostAnswering(() => new Promise((resolve) => (answer = resolve)));
    const release = bindSnipDockRuntimeHost(host);
    const pending = requestSnipDockRuntimeHostOrThrow({ type: 'storage.read', key: 'k' });
    release();
    await expect(requestSnipDockRuntimeHostOrThrow({ type: 'storage.read', key: 'k' })).rejects.toMatchObject({ code: 'unavailable' });
    await vi.waitFor(() => expect(requests).toHaveLength(1));
    answer!(hostSuccess('late'));
    expect(await pending).toBe('late');
  });
});

describe('event fan-out', () => {
  it('delivers in subscription order, survives a throwing subscriber, and unsubscribes once', () => {
    const heard: string[] = [];
    const offA = subscribeSnipDockRuntimeHostEvents((e) => heard.push(`a${e.sequence}`));
    const offThrow = subscribeSnipDockRuntimeHostEvents(() => {
      throw new Error('subscriber fault');
    });
    const offB = subscribeSnipDockRuntimeHostEvents((e) => heard.push(`b${e.sequence}`));
    publishSnipDockRuntimeHostEvent(event(1));
    offA();
    offA();
    publishSnipDockRuntimeHostEvent(event(2));
    offThrow();
    offB();
    publishSnipDockRuntimeHostEvent(event(3));
    expect(heard).toEqual(['a1', 'b1', 'b2']);
  });

  it('lets a listener added during delivery hear only the next event', () => {
    const heard: number[] = [];
    let offLate: () => void = () => {};
    const off = subscribeSnipDockRuntimeHostEvents(() => {
      offLate();
      offLate = subscribeSnipDockRuntimeHostEvents((e) => heard.push(e.sequence));
    });
    publishSnipDockRuntimeHostEvent(event(1));
    publishSnipDockRuntimeHostEvent(event(2));
    off();
    offLate();
    expect(heard).toEqual([2]);
  });
});

describe('createSnipDockSourceEventBridge', () => {
  it('replays the latest source.changed to late subscribers and forwards everything to the fan-out', () => {
    const bridge = createSnipDockSourceEventBridge();
    const fanOut: string[] = [];
    const offFanOut = subscribeSnipDockRuntimeHostEvents((e) => fanOut.push(e.type));
    const early: number[] = [];
    const offEarly = bridge.subscribe((e) => early.push(e.sequence));
    expect(early).toEqual([]);
    bridge.onHostEvent(event(1, 'window.focus-changed'));
    bridge.onHostEvent(event(2, 'source.changed'));
    bridge.onHostEvent(event(3, 'source.changed'));
    const late: number[] = [];
    const offLate = bridge.subscribe((e) => late.push(e.sequence));
    expect(early).toEqual([2, 3]);
    expect(late).toEqual([3]);
    expect(fanOut).toEqual(['window.focus-changed', 'source.changed', 'source.changed']);
    offEarly();
    offLate();
    offFanOut();
  });
});

describe('output commits', () => {
  it('answers false without a bound host', async () => {
    expect(await showRuntimeDialogAlert('T', 'M', 'error')).toBe(false);
    expect(await commitRuntimeTextOutputWithCopyFallback('x', 'copy')).toEqual({ committed: false, copiedAndPasted: false, fallbackFromUnsupported: false });
  });

  it('shows an alert through the host', async () => {
    const { host, requests } = await hostAnswering(() => hostSuccess(undefined));
    bind(host);
    expect(await showRuntimeDialogAlert('Sync failed', 'Try again', 'error')).toBe(true);
    expect(requests).toEqual([{ type: 'dialog.alert', title: 'Sync failed', message: 'Try again', kind: 'error' }]);
  });

  const unsupportedPaste: Handler = (r) =>
    r.type === 'output.commit' && r.mode === 'copy-and-paste' ? hostFailure('unsupported', 'cannot paste here') : hostSuccess(undefined);

  it.each<readonly [string, Handler, 'copy' | 'copy-and-paste', object, string[]]>([
    ['a pasting host', () => hostSuccess(undefined), 'copy-and-paste', { committed: true, copiedAndPasted: true, fallbackFromUnsupported: false }, ['copy-and-paste']],
    ['plain copy', () => hostSuccess(undefined), 'copy', { committed: true, copiedAndPasted: false, fallbackFromUnsupported: false }, ['copy']],
    ['a host that cannot paste', unsupportedPaste, 'copy-and-paste', { committed: true, copiedAndPasted: false, fallbackFromUnsupported: true }, ['copy-and-paste', 'copy']],
  ])('commits text on %s', async (_label, handler, mode, expected, modes) => {
    const { host, requests } = await hostAnswering(handler);
    bind(host);
    expect(await commitRuntimeTextOutputWithCopyFallback('answer', mode)).toEqual(expected);
    expect(requests).toEqual(modes.map((m) => ({ type: 'output.commit', snapshot: { content: 'answer', contentType: 'text' }, mode: m })));
  });

  it.each<readonly [string, Handler, 'copy' | 'copy-and-paste', string]>([
    ['unsupported plain copy', () => hostFailure('unsupported', 'no clipboard'), 'copy', 'unsupported'],
    ['a refused paste', () => hostFailure('permission-denied', 'Text was copied, but the desktop host could not paste it.'), 'copy-and-paste', 'permission-denied'],
  ])('passes on %s', async (_label, handler, mode, code) => {
    const { host, requests } = await hostAnswering(handler);
    bind(host);
    await expect(commitRuntimeTextOutputWithCopyFallback('answer', mode)).rejects.toMatchObject({ capability: 'output.commit', code });
    expect(requests).toHaveLength(1);
  });
});
