// A scripted host adapter for tests: it records what reached it and emits what
// the test tells it to, so the validated host can be driven into every branch.
import { vi } from 'vitest';
import { defineSnipDockHostFactory } from '../factory';
import type { HostConnection, HostEvent, HostEventListener, HostResult, SnipDockPresentationProfile } from '../protocol';
import { hostSuccess } from '../results';

export interface Script {
  /** Runs inside connect(); defaults to one host.connected. */
  onConnect?: (emit: HostEventListener, next: () => number) => void;
  connectResult?: (connection: HostConnection) => unknown;
  request?: HostConnection['request'];
  /** Runs inside dispose(); defaults to host.disposing then host.disposed and success. */
  dispose?: (emit: HostEventListener, next: () => number) => unknown;
}

/** A scripted adapter that records what reached it, for driving the validated host. */
export function scripted(script: Script = {}, profile: SnipDockPresentationProfile = { windowControls: 'shown' }) {
  let sequence = 0;
  const next = () => ++sequence;
  let emit: HostEventListener = () => {};
  const connection: HostConnection = {
    request: vi.fn(script.request ?? (async () => hostSuccess(undefined))),
    dispose: vi.fn(async () => {
      if (script.dispose) return script.dispose(emit, next) as HostResult<undefined>;
      emit({ type: 'host.disposing', sequence: next() });
      emit({ type: 'host.disposed', sequence: next() });
      return hostSuccess(undefined);
    }),
  };
  const createAdapter = vi.fn(() => ({
      profile,
      connect: async (e: HostEventListener) => {
        emit = e;
        if (script.onConnect) script.onConnect(e, next);
        else e({ type: 'host.connected', sequence: next() });
        return (script.connectResult ? script.connectResult(connection) : hostSuccess(connection)) as HostResult<HostConnection>;
      },
    }));
  const factory = defineSnipDockHostFactory({ profile, createAdapter });
  return { factory, createAdapter, connection, emit: (event: Omit<HostEvent, 'sequence'> & { sequence?: number }) => emit({ sequence: next(), ...event } as HostEvent), next };
}

