// The desktop entry: mounts the shell on the desktop host, pairs the client's
// durable shutdown with the native exit protocol, and starts the client.
//
// The order is load-bearing. The exit listener is in place before the pending
// exit is taken, so a request made while the page loaded is never lost; the
// client (and with it clipboard polling) starts only when no exit is pending;
// the shortcuts are registered only once the client can answer them.
import type { mountSnipDock, SnipDockHostFactory } from '@snipdock/client-app';
import type * as DesktopNative from './hosts/desktop-native';
import { bindSnipDockRuntimeHost, publishSnipDockRuntimeHostEvent } from './hosts/runtime-host';
import type { StartSnipDockClientOptions } from './client-startup';
import { createShutdownCoordinator, type ShutdownCoordinator } from './lib/shutdown-coordinator';
import { ENTRY_STEP_PREFIX, onTimeline } from './lib/startup-timeline';
import logger from './logger';

export type DesktopWrappers = Pick<
  typeof DesktopNative,
  | 'invokeAuthorizedExitApp'
  | 'listen'
  | 'quiesceNativeSelectionCapture'
  | 'registerGlobalShortcuts'
  | 'startClipboardPolling'
  | 'takePendingAppExit'
  | 'takePendingDeepLinks'
>;

export interface ClientStartupModule {
  startSnipDockClient(options: StartSnipDockClientOptions): Promise<void>;
  stopSnipDockClient(): Promise<void>;
}

export interface DesktopEntryDependencies {
  readonly document: Document;
  readonly window: Window;
  readonly developmentBuild: boolean;
  readonly mount: typeof mountSnipDock;
  loadWrappers(): Promise<DesktopWrappers>;
  loadHostFactory(): Promise<SnipDockHostFactory>;
  loadClientStartup(): Promise<ClientStartupModule>;
  /** Waits for the clipboard client's selection-capture handlers still running. */
  drainClipboardEvents(): Promise<void>;
}

export const ROOT_ELEMENT_ID = 'snipdock-root';
export const REQUEST_APP_EXIT_EVENT = 'request-app-exit';

/** A wrapper's failure as a thrown error, for the steps that stop on it. */
async function must<T>(answer: Promise<DesktopNative.NativeResult<T>>): Promise<T> {
  const result = await answer;
  if (!result.success) throw new Error(result.error);
  return result.data;
}

/** Exits at once, for failures before anything durable exists. */
async function exitNow(wrappers: DesktopWrappers, failureText: string): Promise<void> {
  try {
    await must(wrappers.invokeAuthorizedExitApp());
  } catch (error) {
    console.error(failureText, error);
  }
}

export interface DesktopEntry {
  /** Present once the host is mounted; tests and the bench look at it. */
  coordinator: ShutdownCoordinator | null;
}

const onEntryTimeline = <T>(name: string, step: () => Promise<T>) => onTimeline(ENTRY_STEP_PREFIX, name, step);

export async function runDesktopEntry(deps: DesktopEntryDependencies): Promise<DesktopEntry> {
  const entry: DesktopEntry = { coordinator: null };
  const { document: doc, window: win } = deps;

  // 1. No native context menu anywhere, outside development builds.
  if (!deps.developmentBuild) doc.addEventListener('contextmenu', (event) => event.preventDefault());

  // 2.
  const wrappers = await onEntryTimeline('wrappers', () => deps.loadWrappers());

  // 3.
  const root = doc.getElementById(ROOT_ELEMENT_ID);
  if (root === null) {
    await exitNow(wrappers, 'SnipDock could not exit after the desktop root was missing.');
    throw new Error(`SnipDock desktop requires #${ROOT_ELEMENT_ID}.`);
  }

  // 4. Our native log facility writes to standard output and its file only and
  // delivers nothing to a page, so there is no console to attach.

  // 5.
  let host;
  try {
    const hostFactory = await onEntryTimeline('host adapter', () => deps.loadHostFactory());
    const mounted = await onEntryTimeline('shell mount', () => deps.mount({ root, hostFactory, onHostEvent: publishSnipDockRuntimeHostEvent }));
    if (!mounted.ok) throw new Error(`SnipDock desktop host failed: ${mounted.error.message}`);
    host = mounted.value;
  } catch (error) {
    await exitNow(wrappers, 'SnipDock could not exit after desktop host startup failed.');
    throw error;
  }

  // 6.
  const releaseRuntimeHost = bindSnipDockRuntimeHost(host);

  // 7.
  const client = await onEntryTimeline('client start-up module', () => deps.loadClientStartup());

  // 8.
  let unlistenExitRequest: (() => void) | null = null;
  let shutdownRetryAttempted = false;
  const coordinator = createShutdownCoordinator({
    quiesceNativeCapture: async () => {
      // No user input reaches the client from here on, also if shutdown fails.
      (root as HTMLElement).inert = true;
      await must(wrappers.quiesceNativeSelectionCapture());
    },
    drainClipboardEvents: () => deps.drainClipboardEvents(),
    cleanupClient: () => client.stopSnipDockClient(),
    disposeHost: async () => {
      const disposed = await host.dispose();
      return disposed.ok ? { ok: true } : { ok: false, error: { code: disposed.error.code, message: disposed.error.message } };
    },
    releaseRuntimeHost,
    invokeAuthorizedExit: async () => {
      await must(wrappers.invokeAuthorizedExitApp());
      unlistenExitRequest?.();
      unlistenExitRequest = null;
    },
  });
  entry.coordinator = coordinator;

  const onShutdownFailure = (error: unknown) => {
    console.error('SnipDock durable shutdown failed.', error);
    if (!shutdownRetryAttempted && !coordinator.isHostDisposed()) {
      shutdownRetryAttempted = true;
      win.setTimeout(() => {
        coordinator.shutdown().catch((retryError: unknown) => console.error('SnipDock durable shutdown retry failed.', retryError));
      }, 0);
      return;
    }
    if (coordinator.isHostDisposed()) {
      // Only the release or the exit failed: what must be durable already is.
      must(wrappers.invokeAuthorizedExitApp()).then(
        () => {
          unlistenExitRequest?.();
          unlistenExitRequest = null;
        },
        (exitError: unknown) => console.error('SnipDock could not authorize exit after durable shutdown.', exitError),
      );
    }
    // Otherwise the root stays inert, the native side keeps its exit pending
    // and the next exit request resumes at the first unfinished step.
  };

  try {
    // 9.
    unlistenExitRequest = await must(
      wrappers.listen(REQUEST_APP_EXIT_EVENT, () => {
        coordinator.shutdown().catch(onShutdownFailure);
      }),
    );

    // 10.
    if (await onEntryTimeline('pending exit', () => must(wrappers.takePendingAppExit()))) {
      await coordinator.shutdown();
      return entry;
    }

    // 11.
    await onEntryTimeline('client start', () => client.startSnipDockClient({
      host,
      registerCleanupOnUnload: false,
      startNativePolling: () => must(wrappers.startClipboardPolling()),
      takePendingDeepLinks: () => must(wrappers.takePendingDeepLinks()),
    }));

    // 12.
    const shortcuts = await onEntryTimeline('shortcuts', () => wrappers.registerGlobalShortcuts());
    if (!shortcuts.success) {
      console.error('SnipDock could not register global shortcuts.', shortcuts.error);
    } else if (shortcuts.data !== null) {
      const unavailable = [shortcuts.data.showHide, shortcuts.data.captureSelection]
        .filter((registration) => !registration.registered)
        .map((registration) => registration.shortcut);
      if (unavailable.length > 0) logger.warn('[SHORTCUT] Unavailable global shortcuts.', { unavailable });
    }
  } catch (startupError) {
    // 13. A failed start always ends in an exit.
    try {
      await coordinator.shutdown();
    } catch (shutdownError) {
      console.error('SnipDock could not complete durable shutdown after startup failure.', shutdownError);
      await exitNow(wrappers, 'SnipDock could not exit after startup failure cleanup failed.');
    }
    throw startupError;
  }

  // 14.
  win.addEventListener(
    'beforeunload',
    () => {
      coordinator.shutdown().catch((error: unknown) => {
        console.error('SnipDock durable shutdown failed during unload.', error);
        onShutdownFailure(error);
      });
    },
    { once: true },
  );
  return entry;
}

/** Runs the entry and writes what escapes it where a developer finds it. */
export function startDesktopEntry(deps: DesktopEntryDependencies): Promise<DesktopEntry | null> {
  return runDesktopEntry(deps).catch((error: unknown) => {
    console.error('SnipDock desktop failed to start.', error);
    return null;
  });
}
