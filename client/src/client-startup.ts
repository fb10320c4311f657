// Starts the client once per page on one host, and stops it for the durable
// exit. Importing this module turns crash reports on (when the build names a
// destination), so start-up failures are reported.
import type { SnipDockHost } from '@snipdock/client-app';
import { bindSnipDockRuntimeHost, type SnipDockSourceEventBridge } from './hosts/runtime-host';
import { captureUnhandledError, initSentry } from './lib/sentry';
import { ErrorDialogService } from './lib/error-dialog-service';
import { toErrorMessage } from './lib/error-utils';
import { hideLoadingOverlay } from './lib/loading-overlay';
import { cleanupWindowControls, initializeWindowControls } from './lib/window-controls';
import { beginAppShutdown, cleanupApp, initializeApp, setupAppCleanup, throwIfStartupCancelled } from './lib/app-initializer';
import logger from './logger';

initSentry();

export const FATAL_STARTUP_TITLE = 'Application Error';
const SHUTTING_DOWN = 'SnipDock is shutting down';

export interface StartSnipDockClientOptions {
  readonly host: SnipDockHost;
  readonly startNativePolling?: () => Promise<void>;
  readonly takePendingDeepLinks?: () => Promise<string[]>;
  /** When true (the default) the client cleans up by itself when the page unloads. */
  readonly registerCleanupOnUnload?: boolean;
  readonly sourceEvents?: SnipDockSourceEventBridge;
}

let startupPromise: Promise<void> | null = null;
let startupHost: SnipDockHost | null = null;
let startupAbortController: AbortController | null = null;

function documentReady(): Promise<void> {
  if (document.readyState !== 'loading') return Promise.resolve();
  return new Promise((resolve) => document.addEventListener('DOMContentLoaded', () => resolve(), { once: true }));
}

async function startUp(options: StartSnipDockClientOptions, signal: AbortSignal): Promise<void> {
  const release = bindSnipDockRuntimeHost(options.host);
  let releaseOwnedByCleanup = false;
  try {
    logger.debug(`[MAIN] Starting shared client at timestamp: ${Date.now()}`);
    throwIfStartupCancelled(signal);
    const app = document.getElementById('app');
    if (app === null) throw new Error('The shared SnipDock shell did not render #app.');
    app.setAttribute('tabindex', '-1');
    await initializeWindowControls();
    setupAppCleanup(cleanupWindowControls, options.registerCleanupOnUnload ?? true, release);
    releaseOwnedByCleanup = true;
    throwIfStartupCancelled(signal);
    await initializeApp(signal, {
      startNativePolling: options.startNativePolling,
      takePendingDeepLinks: options.takePendingDeepLinks,
      sourceEvents: options.sourceEvents,
    });
    throwIfStartupCancelled(signal);
    logger.info('[MAIN] Shared client startup complete');
  } catch (error) {
    if (!releaseOwnedByCleanup) release();
    if (signal.aborted) throw error;
    captureUnhandledError(error);
    const message = toErrorMessage(error);
    logger.error(`[MAIN] Fatal error during application startup: ${message}`);
    hideLoadingOverlay();
    try {
      await ErrorDialogService.showFatalError(FATAL_STARTUP_TITLE, message);
    } catch (dialogError) {
      // The start-up failure is what the caller must see; the dialog's own
      // failure only goes to the log.
      logger.error('[MAIN] Fatal error dialog failed', dialogError);
    }
    throw error;
  }
}

export function startSnipDockClient(options: StartSnipDockClientOptions): Promise<void> {
  if (startupPromise !== null) {
    if (startupHost !== options.host) {
      return Promise.reject(new Error('SnipDock client already started with a different host.'));
    }
    return startupPromise;
  }
  const controller = new AbortController();
  startupHost = options.host;
  startupAbortController = controller;
  const running: Promise<void> = documentReady()
    .then(() => startUp(options, controller.signal))
    .catch((error: unknown) => {
      if (startupPromise === running) {
        startupPromise = null;
        startupHost = null;
        startupAbortController = null;
      }
      throw error;
    });
  startupPromise = running;
  return running;
}

export async function stopSnipDockClient(): Promise<void> {
  const running = startupPromise;
  startupAbortController?.abort(new Error(SHUTTING_DOWN));
  const quiescence = beginAppShutdown();
  // Awaited below; until then its failure must not count as unobserved.
  quiescence.catch(() => undefined);
  // A failure of the start has been reported by the start itself.
  if (running !== null) await running.catch(() => undefined);
  await quiescence;
  await cleanupApp();
}
