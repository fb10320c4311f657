// The host the desktop shell offers: native events become sequenced host
// events, each clipboard announcement becomes one clipboard read whose
// fingerprint must match before the change is raised and acknowledged, and
// requests go to the desktop request handler.
import {
  defineSnipDockHostFactory,
  hostFailure,
  hostSuccess,
  type HostAdapter,
  type HostClipboardSnapshot,
  type HostConnection,
  type HostEvent,
  type HostEventListener,
  type HostEventMap,
  type HostEventType,
  type SnipDockHostFactory,
} from '@snipdock/client-app/host';
import {
  acknowledgeClipboardChange,
  acknowledgeSelectionCapture,
  flushDesktopStore,
  getCurrentWindow,
  invokeUpdateTrayLanguage,
  listen,
  nativeLog,
  onDeepLinkOpen,
} from './desktop-native';
import type { UnlistenFn } from './native-bridge';
import { handleDesktopRequest, type DesktopAppModules, type InstallableUpdates } from './desktop-requests';
import {
  DESKTOP_SOURCE_READ_TIMEOUT_MESSAGE,
  DESKTOP_SOURCE_READ_TIMEOUT_MS,
  isClipboardBusy,
  readDesktopSourceResult,
  withTimeout,
  type DesktopSourceReadResult,
} from './desktop-source';

const PROFILE = { windowControls: 'shown' } as const;
export const DEFAULT_PASTE_ERROR_MESSAGE = 'The desktop host could not paste the copied content.';
export const REQUEST_CANCELLED_MESSAGE = 'Desktop host request was cancelled.';
const DEEP_LINK_SCHEME = 'snipdock:';
const TRAY_LANGUAGES = ['en', 'es', 'pt'] as const;

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

export interface ClipboardSourceEvent {
  readonly eventId: number;
  readonly fingerprint: string;
}

export function parseClipboardSourceEvent(payload: unknown): ClipboardSourceEvent | null {
  if (!isRecord(payload)) return null;
  const { eventId, fingerprint } = payload;
  if (typeof eventId !== 'number' || !Number.isSafeInteger(eventId) || eventId <= 0) return null;
  if (typeof fingerprint !== 'string') return null;
  return { eventId, fingerprint };
}

export function shouldAcknowledgeClipboardSourceDelivery(
  complete: boolean,
  requestGeneration: number,
  currentGeneration: number,
  disposed: boolean,
  expectedFingerprint: string | undefined,
  observedFingerprint: string,
): boolean {
  return (
    complete &&
    !disposed &&
    requestGeneration === currentGeneration &&
    (expectedFingerprint === undefined || expectedFingerprint === observedFingerprint)
  );
}

interface SourceReadRequest {
  readonly generation: number;
  readonly eventId: number;
  readonly fingerprint: string;
}

export interface SourceReadSchedulerDeps {
  read(): Promise<DesktopSourceReadResult>;
  deliver(snapshot: HostClipboardSnapshot | null): void;
  acknowledge(eventId: number, fingerprint: string): void;
  /** Once per announcement whose content could not be read. */
  unreadable?(eventId: number, reason: string): void;
  isDisposed(): boolean;
  readonly timeoutMs?: number;
}

export interface SourceReadScheduler {
  announce(event: ClipboardSourceEvent): void;
  /** A read still running delivers nothing from now on; the queued one is dropped. */
  invalidate(): void;
}

/**
 * At most one read at a time, the newest announcement next. A read that ran
 * out of time keeps its slot until it really ends, so an abandoned read and
 * a new one never hold the clipboard together.
 *
 * An announcement is read once: the poller re-sends it until it is
 * acknowledged, and a large image that took too long once takes too long
 * every time, each try costing the page and the native side a whole read. A
 * read that runs out of time is waited for, and delivered when it ends
 * complete and still the newest; one that fails or comes back incomplete
 * gives its announcement up. A busy clipboard is another reader's doing and
 * says nothing of the content, so its re-send is read; so is one whose read
 * found other content. The next copy is a new announcement, read afresh.
 * A re-send of the announcement last delivered crossed its acknowledgement
 * on the way (a read longer than a poll), or the acknowledgement was lost:
 * it is acknowledged again, and not read a second time.
 */
export function createSourceReadScheduler(deps: SourceReadSchedulerDeps): SourceReadScheduler {
  const timeoutMs = deps.timeoutMs ?? DESKTOP_SOURCE_READ_TIMEOUT_MS;
  let generation = 0;
  let active: SourceReadRequest | null = null;
  let queued: SourceReadRequest | null = null;
  // The announcement read once already (given up, or still being waited for
  // past its time): the poller's re-sends of it start no read.
  let readingEventId: number | null = null;
  let delivered: { readonly eventId: number; readonly fingerprint: string } | null = null;

  const giveUp = (request: SourceReadRequest, reason: string) => {
    if (request.generation !== generation || deps.isDisposed()) return;
    readingEventId = request.eventId;
    deps.unreadable?.(request.eventId, reason);
  };

  const complete = (request: SourceReadRequest) => {
    if (active !== request) return;
    active = null;
    if (deps.isDisposed()) {
      queued = null;
      return;
    }
    const next = queued;
    queued = null;
    if (next) start(next);
  };

  const start = (request: SourceReadRequest) => {
    active = request;
    if (deps.isDisposed()) {
      queueMicrotask(() => complete(request));
      return;
    }
    let reading: Promise<DesktopSourceReadResult>;
    try {
      reading = deps.read();
    } catch (error) {
      reading = Promise.reject(error);
    }
    const settle = (result: DesktopSourceReadResult) => {
      if (
        shouldAcknowledgeClipboardSourceDelivery(result.complete, request.generation, generation, deps.isDisposed(), request.fingerprint, result.fingerprint)
      ) {
        deps.deliver(result.snapshot);
        delivered = { eventId: request.eventId, fingerprint: result.fingerprint };
        deps.acknowledge(request.eventId, result.fingerprint);
      } else if (!result.complete) {
        giveUp(request, 'the clipboard image could not be read');
      }
    };
    const fail = (error: unknown) => {
      const message = error instanceof Error ? error.message : String(error);
      if (!isClipboardBusy(message)) giveUp(request, message);
    };
    withTimeout(reading, timeoutMs, DESKTOP_SOURCE_READ_TIMEOUT_MESSAGE).then(
      (result) => {
        settle(result);
        complete(request);
      },
      (error: unknown) => {
        if (!(error instanceof Error && error.message === DESKTOP_SOURCE_READ_TIMEOUT_MESSAGE)) {
          fail(error);
          complete(request);
          return;
        }
        // Out of time: its re-sends start nothing, and its own end decides.
        if (request.generation === generation) readingEventId = request.eventId;
        reading.then(settle, fail).finally(() => complete(request));
      },
    );
  };

  return {
    announce(event) {
      if (active?.eventId === event.eventId || queued?.eventId === event.eventId) return;
      if (readingEventId === event.eventId) return;
      if (delivered?.eventId === event.eventId && delivered.fingerprint === event.fingerprint) {
        if (!deps.isDisposed()) deps.acknowledge(delivered.eventId, delivered.fingerprint);
        return;
      }
      generation += 1;
      const request = { generation, eventId: event.eventId, fingerprint: event.fingerprint };
      if (active) queued = request;
      else start(request);
    },
    invalidate() {
      generation += 1;
      queued = null;
    },
  };
}

type Payload<T extends HostEventType> = HostEventMap[T];

function deepLinkUrl(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  try {
    return new URL(value).protocol === DEEP_LINK_SCHEME ? value : null;
  } catch {
    return null;
  }
}

function isTrayLanguage(value: unknown): value is (typeof TRAY_LANGUAGES)[number] {
  return typeof value === 'string' && (TRAY_LANGUAGES as readonly string[]).includes(value);
}

export interface DesktopAdapterOptions {
  readonly modules?: DesktopAppModules;
}

export function createDesktopAdapter(options: DesktopAdapterOptions = {}): HostAdapter {
  const updates: InstallableUpdates = new Map();
  let sequence = 0;
  let disposed = false;

  return {
    profile: PROFILE,
    async connect(emit: HostEventListener) {
      const raise = <T extends HostEventType>(type: T, payload: Payload<T>) => {
        emit({ type, sequence: ++sequence, ...payload } as HostEvent);
      };
      // Until connect has answered, the validated host refuses every event but
      // host.connected: what arrives meanwhile waits for that answer.
      let open = false;
      let waiting: Array<() => void> = [];
      const fromNative = <T extends HostEventType>(type: T, payload: Payload<T>) => {
        if (disposed) return;
        if (open) raise(type, payload);
        else waiting.push(() => raise(type, payload));
      };

      const unlisteners: UnlistenFn[] = [];
      const timers = new Set<ReturnType<typeof setTimeout>>();
      let languageListener: ((event: Event) => void) | null = null;
      let cleanedUp = false;
      const cleanUp = () => {
        if (cleanedUp) return;
        cleanedUp = true;
        if (languageListener) window.removeEventListener('language-changed', languageListener);
        languageListener = null;
        for (const timer of timers) clearTimeout(timer);
        timers.clear();
        for (const unlisten of unlisteners.splice(0)) {
          try {
            unlisten();
          } catch {
            // Removing a listener is local; one that throws is already gone.
          }
        }
      };
      const later = (run: () => void) => {
        const timer = setTimeout(() => {
          timers.delete(timer);
          run();
        }, 0);
        timers.add(timer);
      };

      const scheduler = createSourceReadScheduler({
        read: readDesktopSourceResult,
        deliver: (snapshot) => fromNative('source.changed', { snapshot }),
        acknowledge: (eventId, fingerprint) => {
          // A lost acknowledgement only means the poller announces once more.
          void acknowledgeClipboardChange(eventId, fingerprint);
        },
        unreadable: (eventId, reason) =>
          nativeLog('warn', `[DESKTOP] Clipboard change ${eventId} could not be read; waiting for the next copy: ${reason}`),
        isDisposed: () => disposed,
      });

      const register = async (subscribed: Promise<{ success: true; data: UnlistenFn } | { success: false; error: string }>) => {
        const answered = await subscribed;
        if (!answered.success) throw new Error(answered.error);
        unlisteners.push(answered.data);
      };

      const deepLink = (value: unknown) => {
        const url = deepLinkUrl(value);
        if (url !== null) fromNative('deep-link.received', { url });
      };

      raise('host.connected', {});
      try {
        await register(
          listen<unknown>('clipboard-changed', (payload) => {
            if (disposed) return;
            const event = parseClipboardSourceEvent(payload);
            if (event) scheduler.announce(event);
          }),
        );
        await register(listen<unknown>('permission-error', () => fromNative('source.permission-error', {})));
        await register(
          listen<unknown>('paste-error', (payload) => {
            const text = typeof payload === 'string' ? payload.trim() : '';
            fromNative('output.paste-error', { message: text === '' ? DEFAULT_PASTE_ERROR_MESSAGE : text });
          }),
        );
        await register(
          listen<unknown>('capture-selection-as-note', (payload) => {
            if (disposed || typeof payload !== 'string' || payload.trim() === '') {
              acknowledgeSelectionCapture(false).then((answered) => {
                if (!answered.success) console.error(`[DESKTOP_HOST] Invalid selection capture result reporting failed: ${answered.error}`);
              });
              return;
            }
            fromNative('source.selection-captured', { snapshot: { contentType: 'text', content: payload, metadata: { origin: 'selection' } } });
          }),
        );
        await register(
          listen<unknown>('selection-capture-error', (payload) => {
            if (typeof payload === 'string' && payload.trim() !== '') fromNative('source.selection-capture-error', { message: payload });
          }),
        );
        const current = getCurrentWindow();
        await register(current.onFocusChanged((focused) => fromNative('window.focus-changed', { focused })));
        await register(listen<unknown>('deep-link', deepLink));
        await register(onDeepLinkOpen((urls) => urls.forEach(deepLink)));
        languageListener = (event: Event) => {
          if (disposed) return;
          const language: unknown = (event as CustomEvent<{ language?: unknown } | undefined>).detail?.language;
          if (isTrayLanguage(language)) void invokeUpdateTrayLanguage(language);
        };
        window.addEventListener('language-changed', languageListener);
        later(() => {
          current.isFocused().then((answered) => {
            if (answered.success) fromNative('window.focus-changed', { focused: answered.data });
          });
        });
        // Runs after the validated host has taken the connection.
        later(() => {
          open = true;
          const pending = waiting;
          waiting = [];
          for (const run of pending) if (!disposed) run();
        });
      } catch (error) {
        cleanUp();
        throw error;
      }

      const connection: HostConnection = {
        request: (request, requestOptions) => {
          if (requestOptions?.signal?.aborted) return Promise.resolve(hostFailure('cancelled', REQUEST_CANCELLED_MESSAGE));
          return handleDesktopRequest(request, updates, requestOptions?.signal, options.modules);
        },
        async dispose() {
          disposed = true;
          const flushed = await flushDesktopStore();
          if (!flushed.success) {
            disposed = false;
            return hostFailure('internal', `Desktop storage flush failed: ${flushed.error}`, true);
          }
          scheduler.invalidate();
          waiting = [];
          cleanUp();
          raise('host.disposing', {});
          raise('host.disposed', {});
          return hostSuccess(undefined);
        },
      };
      return hostSuccess(connection);
    },
  };
}

export function createDesktopHostFactory(options: DesktopAdapterOptions = {}): SnipDockHostFactory {
  return defineSnipDockHostFactory({ profile: PROFILE, createAdapter: () => createDesktopAdapter(options) });
}
