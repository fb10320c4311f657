import { describe, expect, it, vi } from 'vitest';
import { defineSnipDockHostFactory, instantiateSnipDockHost, MAX_TRACKED_EVENTS } from './factory';
import type { HostConnection, HostEventListener, HostResult, SnipDockHost } from './protocol';
import { hostFailure, hostSuccess } from './results';
import { scripted, type Script } from './test-support/scripted-host';

const shown = { windowControls: 'shown' } as const;

async function connected(script: Script = {}, onEvent?: HostEventListener) {
  const s = scripted(script);
  const result = await instantiateSnipDockHost(s.factory, onEvent ? { onEvent } : {});
  if (!result.ok) throw new Error(`instantiation failed: ${result.error.message}`);
  return { ...s, host: result.value as SnipDockHost };
}

const failure = (code: string, message: string) => ({ ok: false, error: expect.objectContaining({ code, message }) });

describe('defineSnipDockHostFactory', () => {
  it.each([
    ['a bad profile', { profile: { windowControls: 'none' }, createAdapter: () => ({}) }, 'SnipDock host profile must declare shown or hidden-reserve-space window controls.'],
    ['no profile', { createAdapter: () => ({}) }, 'SnipDock host profile must declare shown or hidden-reserve-space window controls.'],
    ['no createAdapter', { profile: shown }, 'SnipDock host factory requires createAdapter().'],
  ])('throws a type error for %s', (_label, definition, message) => {
    expect(() => defineSnipDockHostFactory(definition as never)).toThrow(new TypeError(message));
  });

  it('answers a frozen factory that does not share the caller profile', () => {
    const profile = { windowControls: 'shown' as 'shown' | 'hidden-reserve-space' };
    const factory = defineSnipDockHostFactory({ profile, createAdapter: () => ({}) as never });
    profile.windowControls = 'hidden-reserve-space';
    expect(factory.profile).toEqual({ windowControls: 'shown' });
    expect(Object.isFrozen(factory)).toBe(true);
    expect(Object.isFrozen(factory.profile)).toBe(true);
  });
});

describe('instantiateSnipDockHost', () => {
  const valid = defineSnipDockHostFactory({ profile: shown, createAdapter: () => ({}) as never });
  it.each<readonly [string, unknown, string, string]>([
    ['a look-alike record', { profile: shown, createAdapter: () => ({}) }, 'invalid-input', 'Host factory must be created with defineSnipDockHostFactory().'],
    ['null', null, 'invalid-input', 'Host factory must be created with defineSnipDockHostFactory().'],
    [
      'a derived factory with a broken profile',
      Object.create(valid, { profile: { value: { windowControls: 'x' } } }),
      'invalid-input',
      'Host factory contains an invalid presentation profile.',
    ],
  ])('refuses %s', async (_label, factory, code, message) => {
    expect(await instantiateSnipDockHost(factory)).toEqual(failure(code, message));
  });

  const adapterCases: ReadonlyArray<readonly [string, () => unknown, string, string, boolean]> = [
    ['a throwing constructor', () => { throw new Error('no bridge'); }, 'internal', 'Host adapter construction failed: no bridge', false],
    ['a rejecting constructor', () => Promise.reject('plain text'), 'internal', 'Host adapter construction failed: plain text', false],
    ['an adapter without connect', () => ({ profile: shown }), 'contract-violation', 'Host factory created an invalid adapter.', false],
    ['an adapter with a bad profile', () => ({ profile: {}, connect: async () => ({}) }), 'contract-violation', 'Host adapter has an invalid presentation profile.', false],
    [
      'an adapter whose profile differs',
      () => ({ profile: { windowControls: 'hidden-reserve-space' }, connect: async () => ({}) }),
      'contract-violation',
      'Host factory and adapter presentation profiles do not match.',
      false,
    ],
    [
      'an adapter whose profile getter throws',
      () => ({ connect: async () => ({}), get profile(): never { throw new Error('trap'); } }),
      'contract-violation',
      'Host factory created an invalid adapter.',
      false,
    ],
    ['a throwing connect', () => ({ profile: shown, connect: () => { throw new Error('socket'); } }), 'internal', 'Host adapter connection failed: socket', true],
    ['connect answering no result', () => ({ profile: shown, connect: async () => ({ ok: true }) }), 'contract-violation', 'Host adapter connect() returned no explicit HostResult.', false],
    [
      'connect answering a failure',
      () => ({ profile: shown, connect: async () => hostFailure('unavailable', 'native side missing', true) }),
      'unavailable',
      'native side missing',
      true,
    ],
  ];
  it.each(adapterCases)('answers %s', async (_label, createAdapter, code, message, retryable) => {
    const factory = defineSnipDockHostFactory({ profile: shown, createAdapter: createAdapter as never });
    expect(await instantiateSnipDockHost(factory)).toEqual({ ok: false, error: { code, message, retryable } });
  });

  it('disposes a value that is not a connection', async () => {
    const dispose = vi.fn(async () => hostSuccess(undefined));
    const factory = defineSnipDockHostFactory({
      profile: shown,
      createAdapter: () => ({ profile: shown, connect: async () => hostSuccess({ dispose }) as never }),
    });
    expect(await instantiateSnipDockHost(factory)).toEqual(failure('contract-violation', 'Host adapter connect() returned an invalid connection.'));
    expect(dispose).toHaveBeenCalledOnce();
  });

  const connectCases: ReadonlyArray<readonly [string, Script['onConnect'], string]> = [
    ['emits nothing', () => {}, 'Host adapter must emit host.connected exactly once during connect().'],
    [
      'emits host.connected twice',
      (emit, next) => {
        emit({ type: 'host.connected', sequence: next() });
        emit({ type: 'host.connected', sequence: next() });
      },
      'Host adapter emitted host.connected outside initial connection.',
    ],
    [
      'emits another event first',
      (emit, next) => {
        emit({ type: 'window.focus-changed', sequence: next(), focused: true });
        emit({ type: 'host.connected', sequence: next() });
      },
      'Host adapter emitted window.focus-changed while not connected.',
    ],
    [
      'emits a malformed event',
      (emit) => emit({ type: 'host.connected', sequence: 0 }),
      'Host event host.connected requires a positive safe-integer sequence.',
    ],
  ];
  it.each(connectCases)('fails and disposes at once when connect %s', async (_label, onConnect, message) => {
    const s = scripted({ onConnect });
    expect(await instantiateSnipDockHost(s.factory)).toEqual(failure('contract-violation', message));
    expect(s.connection.dispose).toHaveBeenCalledOnce();
  });

  it('hands host.connected to onEvent before answering, and a throwing listener does not matter', async () => {
    const seen: string[] = [];
    const s = scripted();
    const pending = instantiateSnipDockHost(s.factory, {
      onEvent: (event) => {
        seen.push(event.type);
        throw new Error('listener fault');
      },
    });
    const result = await pending;
    expect(result.ok).toBe(true);
    expect(seen).toEqual(['host.connected']);
  });
});

describe('validated host requests', () => {
  it('passes a valid request and its answer through unchanged', async () => {
    const answer = hostSuccess('stored');
    const { host, connection } = await connected({ request: async () => answer });
    const signal = new AbortController().signal;
    const request = { type: 'storage.read', key: 'k' } as const;
    expect(await host.request(request, { signal })).toBe(answer);
    expect(connection.request).toHaveBeenCalledWith(request, { signal });
  });

  it('passes an adapter failure through unchanged', async () => {
    const answer = hostFailure('unavailable', 'clipboard is busy with another operation', true);
    const { host } = await connected({ request: async () => answer });
    expect(await host.request({ type: 'source.read' })).toBe(answer);
  });

  const badAnswers: ReadonlyArray<readonly [string, HostConnection['request'], string, string, boolean]> = [
    ['throws an error', async () => { throw new Error('ipc down'); }, 'internal', 'Host request failed: ipc down', true],
    ['throws a string', async () => { throw 'Command read not found'; }, 'internal', 'Host request failed: Command read not found', true],
    ['answers a bare value', async () => 'v' as never, 'contract-violation', 'Host capability storage.read returned no explicit HostResult.', false],
    ['answers a malformed reply', async () => hostSuccess(42), 'contract-violation', 'Host capability storage.read returned a non-string storage value.', false],
    [
      'answers a failure with a bad code',
      async () => ({ ok: false, error: { code: 'oops', message: 'x', retryable: false } }) as never,
      'contract-violation',
      'Host capability storage.read returned no explicit HostResult.',
      false,
    ],
  ];
  it.each(badAnswers)('turns an adapter that %s into a result, never a throw', async (_label, request, code, message, retryable) => {
    const { host } = await connected({ request });
    await expect(host.request({ type: 'storage.read', key: 'k' })).resolves.toEqual({ ok: false, error: { code, message, retryable } });
  });

  it('refuses a malformed request without reaching the adapter', async () => {
    const { host, connection } = await connected();
    expect(await host.request({ type: 'storage.read', key: '' })).toEqual(failure('invalid-input', 'storage.read requires a non-empty key.'));
    expect(await host.request({ type: 'nope' } as never)).toEqual(failure('invalid-input', 'Host request is missing a known capability type.'));
    expect(connection.request).not.toHaveBeenCalled();
  });

  it('refuses a request whose signal already fired', async () => {
    const { host, connection } = await connected();
    const controller = new AbortController();
    controller.abort();
    expect(await host.request({ type: 'tray.feedback' }, { signal: controller.signal })).toEqual(
      failure('cancelled', 'Host request was cancelled before it started.'),
    );
    expect(connection.request).not.toHaveBeenCalled();
  });

  it('answers a violation recorded during a request instead of its answer, and keeps answering it', async () => {
    let emitLate: () => void = () => {};
    const { host, connection, emit } = await connected({ request: async () => { emitLate(); return hostSuccess(undefined); } });
    emitLate = () => emit({ type: 'output.paste-error', message: '' } as never);
    const expected = failure('contract-violation', 'Host event output.paste-error requires a non-empty message.');
    expect(await host.request({ type: 'tray.feedback' })).toEqual(expected);
    expect(await host.request({ type: 'tray.feedback' })).toEqual(expected);
    expect(connection.request).toHaveBeenCalledOnce();
  });
});

describe('event sequencing', () => {
  it('forwards events whose sequence strictly increases, even with gaps', async () => {
    const seen: number[] = [];
    const { host, emit } = await connected({}, (event) => seen.push(event.sequence));
    emit({ type: 'window.focus-changed', focused: true, sequence: 5 } as never);
    emit({ type: 'source.changed', snapshot: null, sequence: 9 } as never);
    expect(seen).toEqual([1, 5, 9]);
    expect((await host.request({ type: 'tray.feedback' })).ok).toBe(true);
  });

  it.each([
    ['repeats', 1],
    ['goes back', 0.5],
  ])('records a violation when the sequence %s and forwards nothing more', async (_label, offset) => {
    const seen: number[] = [];
    const { host, emit } = await connected({}, (event) => seen.push(event.sequence));
    emit({ type: 'window.focus-changed', focused: true, sequence: 4 } as never);
    emit({ type: 'window.focus-changed', focused: false, sequence: offset === 1 ? 4 : 3 } as never);
    emit({ type: 'window.focus-changed', focused: false, sequence: 10 } as never);
    expect(seen).toEqual([1, 4]);
    expect(await host.request({ type: 'tray.feedback' })).toEqual(failure('contract-violation', 'Host event sequence must increase monotonically.'));
    expect(await host.dispose()).toEqual(failure('contract-violation', 'Host event sequence must increase monotonically.'));
  });

  it.each([
    ['host.connected after connecting', { type: 'host.connected' }, 'Host adapter emitted host.connected outside initial connection.'],
    ['host.disposing while connected', { type: 'host.disposing' }, 'Host adapter emitted host.disposing outside disposal.'],
    ['host.disposed while connected', { type: 'host.disposed' }, 'Host adapter emitted host.disposed outside disposal.'],
  ])('records %s as a violation', async (_label, event, message) => {
    const { host, emit } = await connected();
    emit(event as never);
    expect(await host.request({ type: 'tray.feedback' })).toEqual(failure('contract-violation', message));
  });
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('validated host disposal', () => {
  it('waits for requests in flight, refuses new ones meanwhile, then disposes once', async () => {
    const gate = deferred<HostResult<unknown>>();
    const { host, connection } = await connected({ request: () => gate.promise });
    const inFlight = host.request({ type: 'storage.read', key: 'k' });
    const disposal = host.dispose();
    expect(host.dispose()).toBe(disposal);
    expect(await host.request({ type: 'tray.feedback' })).toEqual(failure('disposed', 'SnipDock host is disposing and accepts no new requests.'));
    await Promise.resolve();
    expect(connection.dispose).not.toHaveBeenCalled();
    gate.resolve(hostSuccess('value'));
    expect(await inFlight).toEqual(hostSuccess('value'));
    expect(await disposal).toEqual(hostSuccess(undefined));
    expect(connection.dispose).toHaveBeenCalledOnce();
    expect(await host.request({ type: 'tray.feedback' })).toEqual(failure('disposed', 'SnipDock host has already been disposed.'));
    expect(await host.dispose()).toEqual(failure('disposed', 'SnipDock host has already been disposed.'));
  });

  it('stays usable after a disposal that failed without lifecycle events, and a second dispose retries', async () => {
    let attempts = 0;
    const { host, connection } = await connected({
      dispose: (emit, next) => {
        attempts += 1;
        if (attempts === 1) return hostFailure('internal', 'store file failed to flush', true);
        emit({ type: 'host.disposing', sequence: next() });
        emit({ type: 'host.disposed', sequence: next() });
        return hostSuccess(undefined);
      },
    });
    expect(await host.dispose()).toEqual(failure('internal', 'store file failed to flush'));
    expect((await host.request({ type: 'tray.feedback' })).ok).toBe(true);
    expect(await host.dispose()).toEqual(hostSuccess(undefined));
    expect(connection.dispose).toHaveBeenCalledTimes(2);
  });

  it('answers a throwing dispose as a retryable internal failure and stays usable', async () => {
    const { host } = await connected({ dispose: () => { throw new Error('flush'); } });
    expect(await host.dispose()).toEqual({ ok: false, error: { code: 'internal', message: 'Host disposal failed: flush', retryable: true } });
    expect((await host.request({ type: 'tray.feedback' })).ok).toBe(true);
  });

  const lifecycleCases: ReadonlyArray<readonly [string, Script['dispose'], string, boolean]> = [
    [
      'emits both lifecycle events but answers a failure',
      (emit, next) => {
        emit({ type: 'host.disposing', sequence: next() });
        emit({ type: 'host.disposed', sequence: next() });
        return hostFailure('internal', 'late failure');
      },
      'Failed disposal must not emit host.disposing or host.disposed lifecycle events.',
      true,
    ],
    [
      'emits only host.disposing and answers a failure',
      (emit, next) => {
        emit({ type: 'host.disposing', sequence: next() });
        return hostFailure('internal', 'late failure');
      },
      'Failed disposal must not emit host.disposing or host.disposed lifecycle events.',
      false,
    ],
    [
      'emits host.disposing twice before host.disposed',
      (emit, next) => {
        emit({ type: 'host.disposing', sequence: next() });
        emit({ type: 'host.disposing', sequence: next() });
        emit({ type: 'host.disposed', sequence: next() });
        return hostSuccess(undefined);
      },
      'Successful disposal must emit host.disposing followed by host.disposed.',
      true,
    ],
    [
      'emits more lifecycle events than are kept',
      (emit, next) => {
        for (let i = 0; i < MAX_TRACKED_EVENTS; i += 1) emit({ type: 'host.disposing', sequence: next() });
        emit({ type: 'host.disposed', sequence: next() });
        return hostSuccess(undefined);
      },
      'Successful disposal must emit host.disposing followed by host.disposed.',
      true,
    ],
    ['emits nothing and answers success', () => hostSuccess(undefined), 'Successful disposal must emit host.disposing followed by host.disposed.', true],
    [
      'emits host.disposed first',
      (emit, next) => {
        emit({ type: 'host.disposed', sequence: next() });
        return hostSuccess(undefined);
      },
      'Host adapter emitted host.disposed before host.disposing.',
      true,
    ],
    ['answers no result', () => undefined, 'Host dispose() returned no explicit HostResult.', true],
  ];
  it.each(lifecycleCases)('a connection that %s', async (_label, dispose, message, endsDisposed) => {
    const { host } = await connected({ dispose });
    expect(await host.dispose()).toEqual(failure('contract-violation', message));
    const after = await host.request({ type: 'tray.feedback' });
    if (endsDisposed) expect(after).toEqual(failure('disposed', 'SnipDock host has already been disposed.'));
    else expect(after.ok).toBe(true);
  });
});
