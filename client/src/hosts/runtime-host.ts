// The page-wide binding of the mounted host. Application modules never hold the
// host object: they request through this module, which turns a failed result
// into a HostCapabilityRequestError they can branch on by code.
import type {
  HostCapability,
  HostClipboardSnapshot,
  HostDialogKind,
  HostEvent,
  HostEventListener,
  HostFailure,
  HostFailureCode,
  HostOutputMode,
  HostPasteTarget,
  HostReplyFor,
  HostRequest,
  HostRequestOptions,
  SnipDockHost,
} from '@snipdock/client-app';

export class HostCapabilityRequestError extends Error {
  override readonly name = 'HostCapabilityRequestError';
  readonly capability: HostCapability;
  readonly code: HostFailureCode;
  readonly retryable: boolean;

  constructor(capability: HostCapability, failure: HostFailure) {
    super(`${capability} failed (${failure.code}): ${failure.message}`);
    this.capability = capability;
    this.code = failure.code;
    this.retryable = failure.retryable;
  }
}

let boundHost: SnipDockHost | null = null;
let bindingCount = 0;
const subscribers = new Set<HostEventListener>();

export function bindSnipDockRuntimeHost(host: SnipDockHost): () => void {
  if (boundHost !== null && boundHost !== host) {
    throw new Error('A different SnipDock runtime host is already bound.');
  }
  boundHost = host;
  bindingCount += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    if (boundHost !== host) return;
    bindingCount -= 1;
    if (bindingCount === 0) boundHost = null;
  };
}

export function publishSnipDockRuntimeHostEvent(event: HostEvent): void {
  for (const listener of [...subscribers]) {
    try {
      listener(event);
    } catch {
      // One subscriber's fault must not keep the event from the others.
    }
  }
}

export function subscribeSnipDockRuntimeHostEvents(listener: HostEventListener): () => void {
  // A set: a listener subscribed twice still hears each event once.
  subscribers.add(listener);
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    subscribers.delete(listener);
  };
}

export async function requestSnipDockRuntimeHostOrThrow<R extends HostRequest>(
  request: R,
  options?: HostRequestOptions,
): Promise<HostReplyFor<R>> {
  const host = boundHost;
  if (host === null) {
    throw new HostCapabilityRequestError(request.type, {
      code: 'unavailable',
      message: `SnipDock host is not bound for ${request.type}.`,
      retryable: false,
    });
  }
  const result = await host.request(request, options);
  if (!result.ok) throw new HostCapabilityRequestError(request.type, result.error);
  return result.value;
}

export async function showRuntimeDialogAlert(title: string, message: string, kind: HostDialogKind): Promise<boolean> {
  if (boundHost === null) return false;
  await requestSnipDockRuntimeHostOrThrow({ type: 'dialog.alert', title, message, kind });
  return true;
}

/** `target`: the application a paste may go into, as `readRuntimePasteTarget` answered it; only for a paste. */
export async function commitRuntimeOutput(snapshot: HostClipboardSnapshot, mode: HostOutputMode, target?: HostPasteTarget | null): Promise<boolean> {
  if (boundHost === null) return false;
  await requestSnipDockRuntimeHostOrThrow({ type: 'output.commit', snapshot, mode, ...(target === undefined ? {} : { target }) });
  return true;
}

export function commitRuntimeTextOutput(text: string, mode: HostOutputMode, target?: HostPasteTarget | null): Promise<boolean> {
  return commitRuntimeOutput({ content: text, contentType: 'text' }, mode, target);
}

/** The application a later paste may go into, named now; undefined where the host has no such notion or none is bound. */
export async function readRuntimePasteTarget(): Promise<HostPasteTarget | null | undefined> {
  const host = boundHost;
  if (host === null) return undefined;
  const result = await host.request({ type: 'output.target' });
  if (result.ok) return result.value;
  if (result.error.code === 'unsupported') return undefined;
  throw new HostCapabilityRequestError('output.target', result.error);
}

export interface RuntimeTextOutputCommit {
  readonly committed: boolean;
  readonly copiedAndPasted: boolean;
  readonly fallbackFromUnsupported: boolean;
}

export async function commitRuntimeTextOutputWithCopyFallback(
  text: string,
  mode: HostOutputMode,
  target?: HostPasteTarget | null,
): Promise<RuntimeTextOutputCommit> {
  try {
    const committed = await commitRuntimeTextOutput(text, mode, mode === 'copy-and-paste' ? target : undefined);
    return { committed, copiedAndPasted: committed && mode === 'copy-and-paste', fallbackFromUnsupported: false };
  } catch (error) {
    const unsupported = error instanceof HostCapabilityRequestError && error.code === 'unsupported';
    if (!unsupported || mode !== 'copy-and-paste') throw error;
  }
  const copied = await commitRuntimeTextOutput(text, 'copy');
  return { committed: copied, copiedAndPasted: false, fallbackFromUnsupported: copied };
}

export interface SnipDockSourceEventBridge {
  readonly onHostEvent: HostEventListener;
  subscribe(listener: HostEventListener): () => void;
}

/** Replays the latest clipboard change to listeners that subscribe after it arrived. */
export function createSnipDockSourceEventBridge(): SnipDockSourceEventBridge {
  let latest: HostEvent | null = null;
  const listeners = new Set<HostEventListener>();
  const deliver = (listener: HostEventListener, event: HostEvent) => {
    try {
      listener(event);
    } catch {
      // Same rule as the page-wide fan-out.
    }
  };
  return {
    onHostEvent: (event) => {
      publishSnipDockRuntimeHostEvent(event);
      if (event.type !== 'source.changed') return;
      latest = event;
      for (const listener of [...listeners]) deliver(listener, event);
    },
    subscribe: (listener) => {
      listeners.add(listener);
      if (latest !== null) deliver(listener, latest);
      let active = true;
      return () => {
        if (!active) return;
        active = false;
        listeners.delete(listener);
      };
    },
  };
}
