// Host factories, the per-host event tracker and the validated host that
// stands between an adapter and application code. Nothing here throws into the
// caller except defineSnipDockHostFactory; every adapter fault becomes a result.
import {
  isHostResult,
  isRecord,
  isSnipDockPresentationProfile,
  validateHostEvent,
  validateHostRequest,
  validateSuccessfulReply,
} from './factory-validation';
import type {
  HostAdapter,
  HostConnection,
  HostEvent,
  HostEventListener,
  HostEventType,
  HostFailure,
  HostLifecycle,
  HostRequest,
  HostRequestOptions,
  HostResult,
  SnipDockHost,
  SnipDockHostFactoryDefinition,
  SnipDockPresentationProfile,
} from './protocol';
import { hostFailure, hostSuccess, thrownMessage } from './results';

const FACTORY_BRAND = Symbol('snipdock.host-factory.brand');
const FACTORY_CREATE = Symbol('snipdock.host-factory.create');

export interface SnipDockHostFactory {
  readonly profile: SnipDockPresentationProfile;
  readonly [FACTORY_BRAND]: true;
  readonly [FACTORY_CREATE]: () => HostAdapter | Promise<HostAdapter>;
}

export function defineSnipDockHostFactory(definition: SnipDockHostFactoryDefinition): SnipDockHostFactory {
  const profile = isRecord(definition) ? definition.profile : undefined;
  if (!isSnipDockPresentationProfile(profile)) {
    throw new TypeError('SnipDock host profile must declare shown or hidden-reserve-space window controls.');
  }
  const createAdapter = definition.createAdapter;
  if (typeof createAdapter !== 'function') {
    throw new TypeError('SnipDock host factory requires createAdapter().');
  }
  return Object.freeze({
    profile: Object.freeze({ windowControls: profile.windowControls }),
    [FACTORY_BRAND]: true as const,
    [FACTORY_CREATE]: createAdapter,
  });
}

export const MAX_TRACKED_EVENTS = 8;

interface TrackedEvent {
  readonly ordinal: number;
  readonly type: HostEventType;
  readonly sequence: number;
}

export interface EventTracker {
  readonly emit: HostEventListener;
  lifecycle(): HostLifecycle;
  setLifecycle(state: HostLifecycle): void;
  /** Moves to "disposing" and answers the marker for eventTypesSince. */
  beginDisposal(): number;
  violation(): string | null;
  count(): number;
  /** The types accepted after the marker, oldest first; null when some were already forgotten. */
  eventTypesSince(marker: number): HostEventType[] | null;
}

export function createEventTracker(onEvent?: HostEventListener): EventTracker {
  let lifecycle: HostLifecycle = 'connecting';
  let count = 0;
  let lastSequence = 0;
  let violation: string | null = null;
  const recent: TrackedEvent[] = [];

  const admissionError = (event: HostEvent): string | null => {
    if (event.sequence <= lastSequence) return 'Host event sequence must increase monotonically.';
    switch (event.type) {
      case 'host.connected':
        return lifecycle === 'connecting' && count === 0
          ? null
          : 'Host adapter emitted host.connected outside initial connection.';
      case 'host.disposing':
      case 'host.disposed':
        if (lifecycle !== 'disposing') return `Host adapter emitted ${event.type} outside disposal.`;
        if (event.type === 'host.disposed' && recent[recent.length - 1]?.type !== 'host.disposing') {
          return 'Host adapter emitted host.disposed before host.disposing.';
        }
        return null;
      default:
        return lifecycle === 'connected' ? null : `Host adapter emitted ${event.type} while not connected.`;
    }
  };

  const emit: HostEventListener = (event) => {
    if (violation !== null) return;
    try {
      const malformed = validateHostEvent(event);
      if (malformed !== null) {
        violation = malformed;
        return;
      }
      const refused = admissionError(event);
      if (refused !== null) {
        violation = refused;
        return;
      }
      count += 1;
      lastSequence = event.sequence;
      recent.push({ ordinal: count, type: event.type, sequence: event.sequence });
      if (recent.length > MAX_TRACKED_EVENTS) recent.shift();
    } catch (error) {
      // Only an object whose properties change between reads gets here.
      violation = `Host adapter emitted an unreadable event: ${thrownMessage(error)}`;
      return;
    }
    try {
      onEvent?.(event);
    } catch {
      // A listener's fault is its own; the host carries on.
    }
  };

  return {
    emit,
    lifecycle: () => lifecycle,
    setLifecycle: (state) => {
      lifecycle = state;
    },
    beginDisposal: () => {
      lifecycle = 'disposing';
      return count;
    },
    violation: () => violation,
    count: () => count,
    eventTypesSince: (marker) => {
      if (marker < count - recent.length) return null;
      return recent.filter((entry) => entry.ordinal > marker).map((entry) => entry.type);
    },
  };
}

// Adapters are foreign objects: a getter that throws counts as a missing member.
function isHostConnection(value: unknown): value is HostConnection {
  try {
    return isRecord(value) && typeof value.request === 'function' && typeof value.dispose === 'function';
  } catch {
    return false;
  }
}

function validateAdapter(adapter: unknown, factoryProfile: SnipDockPresentationProfile): string | null {
  try {
    if (!isRecord(adapter) || typeof adapter.connect !== 'function') return 'Host factory created an invalid adapter.';
    const profile = adapter.profile;
    if (!isSnipDockPresentationProfile(profile)) return 'Host adapter has an invalid presentation profile.';
    if (profile.windowControls !== factoryProfile.windowControls) {
      return 'Host factory and adapter presentation profiles do not match.';
    }
    return null;
  } catch {
    return 'Host factory created an invalid adapter.';
  }
}

async function bestEffortDispose(value: unknown, tracker: EventTracker): Promise<void> {
  let dispose: unknown;
  try {
    dispose = isRecord(value) ? value.dispose : undefined;
  } catch {
    return;
  }
  if (typeof dispose !== 'function') return;
  tracker.setLifecycle('disposing');
  try {
    await (dispose as () => unknown).call(value);
  } catch {
    // The instantiation already failed; this is only tidying up.
  }
  tracker.setLifecycle('disposed');
}

export interface InstantiateSnipDockHostOptions {
  readonly onEvent?: HostEventListener;
}

export async function instantiateSnipDockHost(
  factory: unknown,
  options: InstantiateSnipDockHostOptions = {},
): Promise<HostResult<SnipDockHost>> {
  if (!isRecord(factory) || (factory as Partial<SnipDockHostFactory>)[FACTORY_BRAND] !== true) {
    return hostFailure('invalid-input', 'Host factory must be created with defineSnipDockHostFactory().');
  }
  const branded = factory as unknown as SnipDockHostFactory;
  if (!isSnipDockPresentationProfile(branded.profile)) {
    return hostFailure('invalid-input', 'Host factory contains an invalid presentation profile.');
  }
  const create = branded[FACTORY_CREATE];
  if (typeof create !== 'function') {
    return hostFailure('invalid-input', 'Host factory contains no adapter constructor.');
  }
  const profile = branded.profile;

  let adapter: unknown;
  try {
    adapter = await create();
  } catch (error) {
    return hostFailure('internal', `Host adapter construction failed: ${thrownMessage(error)}`, false);
  }
  const adapterProblem = validateAdapter(adapter, profile);
  if (adapterProblem !== null) return hostFailure('contract-violation', adapterProblem);

  const tracker = createEventTracker(options.onEvent);
  let connected: unknown;
  try {
    connected = await (adapter as HostAdapter).connect(tracker.emit);
  } catch (error) {
    return hostFailure('internal', `Host adapter connection failed: ${thrownMessage(error)}`, true);
  }
  if (!isHostResult(connected)) {
    return hostFailure('contract-violation', 'Host adapter connect() returned no explicit HostResult.');
  }
  if (!connected.ok) return connected as HostResult<never>;
  const connection = connected.value;
  if (!isHostConnection(connection)) {
    await bestEffortDispose(connection, tracker);
    return hostFailure('contract-violation', 'Host adapter connect() returned an invalid connection.');
  }
  const since = tracker.eventTypesSince(0);
  const violation = tracker.violation();
  if (violation !== null || since === null || since.length !== 1 || since[0] !== 'host.connected') {
    await bestEffortDispose(connection, tracker);
    return hostFailure(
      'contract-violation',
      violation ?? 'Host adapter must emit host.connected exactly once during connect().',
    );
  }
  tracker.setLifecycle('connected');
  return hostSuccess(createValidatedHost(profile, connection, tracker));
}

type ValidatedState = 'active' | 'disposing' | 'disposed';

/** The member when it is a plain data property: a getter may answer differently each time it is read. */
function dataMember(record: object, key: string): { readonly value: unknown } | null {
  const descriptor = Object.getOwnPropertyDescriptor(record, key);
  return descriptor !== undefined && 'value' in descriptor ? { value: descriptor.value } : null;
}

/**
 * The adapter's answer when every member the contract reads is plain data, so
 * that it reads later as it read when it was checked; null otherwise.
 */
function settledResult(answer: HostResult<unknown>): HostResult<unknown> | null {
  try {
    const ok = dataMember(answer, 'ok');
    if (ok?.value === true) return dataMember(answer, 'value') === null ? null : answer;
    const error = dataMember(answer, 'error')?.value;
    if (typeof error !== 'object' || error === null) return null;
    const stable = ['code', 'message', 'retryable'].every((key) => dataMember(error, key) !== null);
    return stable && isHostResult(answer) ? answer : null;
  } catch {
    return null;
  }
}

export function createValidatedHost(
  profile: SnipDockPresentationProfile,
  connection: HostConnection,
  tracker: EventTracker,
): SnipDockHost {
  let state: ValidatedState = 'active';
  let inFlight = 0;
  let drainWaiter: (() => void) | null = null;
  let attempt: Promise<HostResult<undefined>> | null = null;

  const drained = (): Promise<void> =>
    inFlight === 0
      ? Promise.resolve()
      : new Promise<void>((resolve) => {
          drainWaiter = resolve;
        });

  const request = async (req: HostRequest, options?: HostRequestOptions): Promise<HostResult<unknown>> => {
    if (state === 'disposing') {
      return hostFailure('disposed', 'SnipDock host is disposing and accepts no new requests.');
    }
    if (state === 'disposed') return hostFailure('disposed', 'SnipDock host has already been disposed.');
    const earlier = tracker.violation();
    if (earlier !== null) return hostFailure('contract-violation', earlier);
    const malformed = validateHostRequest(req);
    if (malformed !== null) return hostFailure('invalid-input', malformed);
    let aborted = false;
    try {
      aborted = options?.signal?.aborted === true;
    } catch {
      aborted = false;
    }
    if (aborted) return hostFailure('cancelled', 'Host request was cancelled before it started.');

    // The type validation read: a getter may answer differently, or throw, when read again.
    let type: unknown;
    try {
      type = req.type;
    } catch {
      return hostFailure('invalid-input', 'Host request is missing a known capability type.');
    }
    inFlight += 1;
    let answer: unknown;
    try {
      answer = await connection.request(req, options);
    } catch (error) {
      return hostFailure('internal', `Host request failed: ${thrownMessage(error)}`, true);
    } finally {
      inFlight -= 1;
      if (inFlight === 0 && drainWaiter !== null) {
        const wake = drainWaiter;
        drainWaiter = null;
        wake();
      }
    }
    const meanwhile = tracker.violation();
    if (meanwhile !== null) return hostFailure('contract-violation', meanwhile);
    const settled = isHostResult(answer) ? settledResult(answer) : null;
    if (settled === null) {
      return hostFailure('contract-violation', `Host capability ${String(type)} returned no explicit HostResult.`);
    }
    if (settled.ok) {
      const fragment = validateSuccessfulReply(req, settled.value);
      if (fragment !== null) return hostFailure('contract-violation', `Host capability ${String(type)} ${fragment}`);
    }
    return settled;
  };

  const finishFailedDisposal = (failure: HostFailure, marker: number): HostResult<undefined> => {
    const since = tracker.eventTypesSince(marker);
    if (since !== null && since.includes('host.disposed')) {
      state = 'disposed';
      tracker.setLifecycle('disposed');
    } else {
      state = 'active';
      tracker.setLifecycle('connected');
    }
    const violation = tracker.violation();
    if (violation !== null) return hostFailure('contract-violation', violation);
    if (since === null || since.length > 0) {
      return hostFailure('contract-violation', 'Failed disposal must not emit host.disposing or host.disposed lifecycle events.');
    }
    return { ok: false, error: failure };
  };

  const runDisposal = async (): Promise<HostResult<undefined>> => {
    await drained();
    const marker = tracker.beginDisposal();
    let answer: unknown;
    try {
      answer = await connection.dispose();
    } catch (error) {
      return finishFailedDisposal(
        { code: 'internal', message: `Host disposal failed: ${thrownMessage(error)}`, retryable: true },
        marker,
      );
    }
    if (!isHostResult(answer)) {
      state = 'disposed';
      tracker.setLifecycle('disposed');
      return hostFailure('contract-violation', 'Host dispose() returned no explicit HostResult.');
    }
    if (!answer.ok) return finishFailedDisposal(answer.error, marker);
    state = 'disposed';
    tracker.setLifecycle('disposed');
    const violation = tracker.violation();
    if (violation !== null) return hostFailure('contract-violation', violation);
    const since = tracker.eventTypesSince(marker);
    if (since === null || since.length !== 2 || since[0] !== 'host.disposing' || since[1] !== 'host.disposed') {
      return hostFailure('contract-violation', 'Successful disposal must emit host.disposing followed by host.disposed.');
    }
    return hostSuccess(undefined);
  };

  const dispose = (): Promise<HostResult<undefined>> => {
    if (state === 'disposed') return Promise.resolve(hostFailure('disposed', 'SnipDock host has already been disposed.'));
    if (attempt !== null) return attempt;
    state = 'disposing';
    const current = runDisposal().finally(() => {
      if (attempt === current) attempt = null;
    });
    attempt = current;
    return current;
  };

  return Object.freeze({
    profile,
    request: request as SnipDockHost['request'],
    dispose,
  });
}
