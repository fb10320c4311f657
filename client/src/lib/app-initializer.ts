// The client's start-up phases and its teardown before exit.
//
// Each phase is a list of steps run in order, each checking the start-up's
// cancellation before it begins and after it returns. A feature joins start-up
// by adding its step to the phase where it belongs, and its teardown to the
// lists of `cleanupApp`; a feature that is not built has no entry at all.
import { flushHostStorage } from './host-facade';
import { loadCrashReportSdk } from './sentry';
import { loadSupabaseClient } from './supabase';
import { runRendererSpan } from './observability';
import { startStartupWatchdog } from './observability';
import { runStartupSequence } from './startup-sequence';
import { throwIfStartupCancelled } from './startup-cancellation';
import { onTimeline, STARTUP_STEP_PREFIX } from './startup-timeline';
import { hideLoadingOverlay } from './loading-overlay';
import { initializePlatform, getRuntimePlatformKind } from './platform';
import { waitForAllStoresHydrated } from '../store-init';
import { getSettingsStore } from '../settings/settings-store';
import { cleanupSettingsSideEffects, initializeSettingsSideEffects } from '../settings/settings-side-effects';
import { cacheAccessibilityStatus, cleanupSettingsUI, initializeSettings } from '../settings/settings-ui';
import { areAutomaticUpdatesAllowedByBuild, initializeAppUpdater } from './app-updater';
import { cleanupDOMTranslations, initDOMTranslations, initI18n } from '../i18n';
import type { SnipDockSourceEventBridge } from '../hosts/runtime-host';
import logger from '../logger';
import { flushScratchpadPersistence } from '../scratchpad/store';
import { flushPromptsPersistence, getPromptsStore, retryPromptsPersistence } from '../prompts/store';
import { cleanupClipboardListeners, drainClipboardEventHandlers as drainSelectionCaptureHandlers, initializeClipboard } from '../clipboard/clipboard-events';
import { bindCurrentClipboardPreview } from '../clipboard/current-preview';
import { cleanupAppScroll, initializeAppScroll } from './app-scroll';
import { viewManager } from '../views/view-manager';
import { uiStateStore } from '../views/store';
import { registerSettingsViewRefresh } from '../views/view-hooks';
import { setupStoreSubscriptions } from '../app-subscriptions';
import { refreshSettingsView } from '../settings/settings-ui';
import { cleanupSearch, initializeSearch } from './search-utils';
import { eventManager } from './event-manager';
import { registerSessionCheck } from './registration-seams';
import { keyboardHandler } from './keyboard-handler';
import { cleanupQuickHelp, initializeQuickHelp } from './quick-help';
import { initializeEntryActionsDialog } from '../entries/dialog';
import { startNoteActions } from '../scratchpad/note-action-handler';
import { quickAddController } from '../scratchpad/quick-add-controller';
import { saveFailureNotice } from './save-failure-notice';
import { registerPromptActions } from '../prompts/prompt-action-handler';
import { promptModalController } from '../prompts/prompt-modal-controller';
import { quickPromptHandler } from '../prompts/quick-prompt-handler';
import { authService } from '../auth/auth-service';
import { registerSyncChangeDetection, syncManager } from '../sync';
import { accountManager } from '../auth/account-manager';
import { cleanupAccountDialog } from '../auth/account-dialog';
import { closeErrorAlerts } from '../ui/error-alert';
import { deepLinkHandler } from '../auth/deep-link-handler';

export interface InitializeAppOptions {
  readonly startNativePolling?: () => Promise<void>;
  readonly takePendingDeepLinks?: () => Promise<string[]>;
  readonly sourceEvents?: SnipDockSourceEventBridge;
}

export interface StartupContext {
  readonly signal?: AbortSignal;
  readonly options: InitializeAppOptions;
  /** Settles when the interactive shell has finished, or failed. */
  readonly shellInteractive: Promise<void>;
}

export interface StartupStep {
  readonly name: string;
  /** Runs the step inside this performance span. */
  readonly span?: string;
  run(context: StartupContext): Promise<void> | void;
}

export interface StartupPhase {
  /** The span around the whole phase, named after it. */
  readonly span?: string;
  readonly steps: readonly StartupStep[];
}

export const CLIENT_INTERACTIVE_MARK = 'snipdock-client-interactive';

export { throwIfStartupCancelled };

const spanPhase = (span: string) => span.replace(/^app\.startup\./, '');

function inSpan<T>(span: string | undefined, step: () => Promise<T>): Promise<T> {
  if (span === undefined) return step();
  return runRendererSpan(span, { operation: 'startup', phase: spanPhase(span) }, step);
}

async function runSteps(steps: readonly StartupStep[], context: StartupContext): Promise<void> {
  for (const step of steps) {
    throwIfStartupCancelled(context.signal);
    await inSpan(step.span, () => onTimeline(STARTUP_STEP_PREFIX, step.name, () => step.run(context)));
    throwIfStartupCancelled(context.signal);
  }
}

const runPhase = (phase: StartupPhase, context: StartupContext) => inSpan(phase.span, () => runSteps(phase.steps, context));

// ---------------------------------------------------------------------------
// Phases, in their order

export const platformAndLanguagePhase: StartupPhase = {
  span: 'app.startup.platform_i18n',
  steps: [
    { name: 'platform', run: () => initializePlatform() },
    { name: 'host kind', run: () => logger.info(`[APP_INIT] Running in semantic ${getRuntimePlatformKind()} host`) },
    { name: 'scroll container', run: () => initializeAppScroll() },
    { name: 'stores', run: () => waitForAllStoresHydrated() },
    {
      name: 'translations',
      run: () => {
        initI18n(getSettingsStore().getLanguage());
        initDOMTranslations();
      },
    },
    { name: 'quick help', run: () => initializeQuickHelp() },
  ],
};

export const storesAndManagersPhase: StartupPhase = {
  span: 'app.startup.stores_managers',
  steps: [
    { name: 'settings side effects', run: () => initializeSettingsSideEffects() },
    { name: 'view manager', run: () => initializeViews() },
    { name: 'dock previews', run: () => bindDockPreviews() },
    { name: 'inline search', run: () => initializeSearch() },
    { name: 'entry actions dialog', run: () => startEntryActionsDialog() },
    { name: 'prompt actions', run: () => startPromptActions() },
  ],
};

// The handler itself starts once per process, from the event routing's start.
let unregisterPromptActions: () => void = () => undefined;

function startPromptActions(): void {
  unregisterPromptActions();
  unregisterPromptActions = registerPromptActions();
}

function stopPromptActions(): void {
  unregisterPromptActions();
  unregisterPromptActions = () => undefined;
}

let unregisterSettingsView: () => void = () => undefined;

function initializeViews(): void {
  // The settings view is drawn by the settings screen, every time it is shown.
  unregisterSettingsView();
  unregisterSettingsView = registerSettingsViewRefresh(() => refreshSettingsView());
  viewManager.initialize();
}

function cleanupViews(): void {
  viewManager.cleanup();
  unregisterSettingsView();
  unregisterSettingsView = () => undefined;
}

// Kept from start-up for the clean-up, which removes them first.
let storeSubscriptionsCleanup: () => void = () => undefined;

function runStoreSubscriptionsCleanup(): void {
  const cleanup = storeSubscriptionsCleanup;
  storeSubscriptionsCleanup = () => undefined;
  cleanup();
}

// The docks' preview boxes follow the current clipboard from here on. The
// quick add dock draws its own: it shows a note awaiting a retry instead.
const DOCK_PREVIEWS = [
  { preview: 'quick-prompt-preview', content: 'quick-prompt-preview-content', emptyKey: 'quickPrompt.previewEmpty' },
] as const;

let dockPreviewUnbinds: Array<() => void> = [];

function bindDockPreviews(): void {
  unbindDockPreviews();
  for (const dock of DOCK_PREVIEWS) {
    const preview = document.getElementById(dock.preview);
    const previewContent = document.getElementById(dock.content);
    if (preview === null || previewContent === null) continue;
    dockPreviewUnbinds.push(bindCurrentClipboardPreview({ preview, previewContent }, dock.emptyKey));
  }
}

function unbindDockPreviews(): void {
  for (const unbind of dockPreviewUnbinds) unbind();
  dockPreviewUnbinds = [];
}

/**
 * The background update: started, not awaited, so the shell never waits for
 * the network. Its span covers the whole run.
 */
function startAppUpdater(): void {
  void runRendererSpan('app.startup.updater', { operation: 'startup', phase: 'updater' }, () =>
    initializeAppUpdater({
      isAutomaticUpdatesEnabled: () => areAutomaticUpdatesAllowedByBuild() && getSettingsStore().getAutomaticUpdates(),
    }),
  ).catch((error: unknown) => logger.error('[APP_INIT] Updater run failed', error));
}

let entryActionsDialogCleanup: () => void = () => undefined;

function startEntryActionsDialog(): void {
  runEntryActionsDialogCleanup();
  entryActionsDialogCleanup = initializeEntryActionsDialog();
}

function runEntryActionsDialogCleanup(): void {
  const cleanup = entryActionsDialogCleanup;
  entryActionsDialogCleanup = () => undefined;
  cleanup();
}

let noteActionsCleanup: () => void = () => undefined;

function startNoteActionsStep(): void {
  runNoteActionsCleanup();
  noteActionsCleanup = startNoteActions();
}

function runNoteActionsCleanup(): void {
  const cleanup = noteActionsCleanup;
  noteActionsCleanup = () => undefined;
  cleanup();
}

// A session revoked on the website ends here when the window next gains the focus.
let unregisterSessionCheck: () => void = () => undefined;

function startSessionCheckOnFocus(): void {
  unregisterSessionCheck();
  unregisterSessionCheck = registerSessionCheck(() => authService.checkSession());
}

function stopSessionCheckOnFocus(): void {
  unregisterSessionCheck();
  unregisterSessionCheck = () => undefined;
}

/** Until these have run the loading overlay stays up. */
export const interactiveShellSteps: StartupStep[] = [
  { name: 'settings screen', span: 'app.startup.settings', run: () => initializeSettings() },
  {
    name: 'clipboard listeners',
    span: 'app.startup.clipboard_listeners',
    run: ({ signal, options }) =>
      initializeClipboard({ startNativePolling: options.startNativePolling, signal, sourceEvents: options.sourceEvents }),
  },
  { name: 'event routing', run: () => eventManager.initialize() },
  { name: 'session check on focus', run: () => startSessionCheckOnFocus() },
  { name: 'note actions', run: () => startNoteActionsStep() },
  { name: 'quick add dock', run: () => quickAddController.initialize() },
  { name: 'save failure notice', run: () => saveFailureNotice.initialize() },
  { name: 'keyboard handling', run: () => keyboardHandler.initialize() },
  { name: 'quick prompt box', run: () => quickPromptHandler.initialize() },
  { name: 'updater', run: () => startAppUpdater() },
  {
    name: 'store subscriptions',
    run: () => {
      runStoreSubscriptionsCleanup();
      storeSubscriptionsCleanup = setupStoreSubscriptions();
    },
  },
  { name: 'sync change detection', run: () => startSyncChangeDetection() },
];

/** Runs beside the interactive shell; the overlay does not wait for it. */
export const coreAuthSteps: StartupStep[] = [
  // Sign-in is the backend client's first user. Its library is the largest
  // chunk, and parsing it would take the page's one thread from the shell's
  // steps, so it loads once the overlay is gone.
  { name: 'shell interactive', run: ({ shellInteractive }) => shellInteractive },
  { name: 'backend client', run: async () => void (await loadSupabaseClient()) },
  { name: 'auth service', span: 'app.startup.auth', run: () => authService.initialize() },
  { name: 'built-in prompts', run: () => getPromptsStore().ensureBuiltInPrompts() },
];

/** After the user can already work. */
export const postInteractiveSteps: StartupStep[] = [
  // Not awaited: reports wait for it, nothing else does.
  { name: 'crash-report client', run: () => void loadCrashReportSdk() },
  { name: 'accessibility status', span: 'app.startup.accessibility', run: () => cacheAccessibilityStatus() },
  { name: 'sync manager', span: 'app.startup.sync', run: () => syncManager.initialize() },
  { name: 'account manager', span: 'app.startup.account', run: () => accountManager.initialize() },
  {
    name: 'deep links',
    span: 'app.startup.deep_link',
    run: ({ options }) => deepLinkHandler.initialize({ takePendingDeepLinks: options.takePendingDeepLinks }),
  },
];

export async function initializeApp(signal?: AbortSignal, options: InitializeAppOptions = {}): Promise<void> {
  let settleShell: (failure?: unknown) => void = () => undefined;
  const shellInteractive = new Promise<void>((resolve, reject) => {
    settleShell = (failure) => (failure === undefined ? resolve() : reject(failure));
  });
  // Only the core authentication waits on it, and may not have reached that step when the shell fails.
  shellInteractive.catch(() => undefined);
  const context: StartupContext = { signal, options, shellInteractive };
  const disarmWatchdog = startStartupWatchdog();
  logger.debug('[APP_INIT] Starting application initialization...');
  try {
    await runRendererSpan('app.startup.initialize', { operation: 'startup', phase: 'initialize' }, async () => {
      await runPhase(platformAndLanguagePhase, context);
      await runPhase(storesAndManagersPhase, context);
      await runStartupSequence({
        initializeInteractiveShell: async () => {
          try {
            await runSteps(interactiveShellSteps, context);
          } catch (error) {
            settleShell(error);
            throw error;
          }
        },
        markInteractive: () => {
          if (signal?.aborted) settleShell(signal.reason);
          throwIfStartupCancelled(signal);
          // Draws the current view through the store subscriptions.
          uiStateStore.setIsLoading(false);
          hideLoadingOverlay();
          // Read by the bench: the moment the user can work.
          performance.mark(CLIENT_INTERACTIVE_MARK);
          logger.info('[APP_INIT] Loading overlay hidden');
          settleShell();
        },
        initializeCoreAuth: async () => {
          logger.info('[APP_INIT] Initializing core auth state');
          await runSteps(coreAuthSteps, context);
        },
        initializePostInteractiveServices: async () => {
          logger.info('[APP_INIT] Initializing post-interactive services');
          await runSteps(postInteractiveSteps, context);
        },
      });
    });
    throwIfStartupCancelled(signal);
    logger.info('[APP_INIT] Application initialization complete');
  } finally {
    disarmWatchdog();
  }
}

// ---------------------------------------------------------------------------
// Shutdown and clean-up

/** Waits for selection-capture handlers still running, so none is cut off by the exit. */
export const clipboardEventDrainSteps: Array<() => Promise<void>> = [drainSelectionCaptureHandlers];

export async function drainClipboardEventHandlers(): Promise<void> {
  for (const drain of clipboardEventDrainSteps) await drain();
}

/** Quiescence of the services that talk to the network (account, sync); run together. */
export const quiescenceSteps: Array<() => Promise<void>> = [() => authService.cleanup(), () => syncManager.shutdown()];

/**
 * The synchronous teardown, in order. Each entry tolerates a second call:
 * a failed clean-up runs the whole list again.
 */
export const teardownSteps: Array<() => void> = [
  runStoreSubscriptionsCleanup,
  cleanupSettingsSideEffects,
  cleanupSettingsUI,
  cleanupDOMTranslations,
  cleanupQuickHelp,
  runWindowControlsCleanup,
  stopSyncChangeDetection,
  () => eventManager.cleanup(),
  stopSessionCheckOnFocus,
  runNoteActionsCleanup,
  () => quickAddController.cleanup(),
  () => saveFailureNotice.cleanup(),
  () => keyboardHandler.cleanup(),
  cleanupViews,
  cleanupSearch,
  unbindDockPreviews,
  runEntryActionsDialogCleanup,
  cleanupAppScroll,
  cleanupAccountDialog,
  () => deepLinkHandler.cleanup(),
  closeErrorAlerts,
  () => quickPromptHandler.cleanup(),
  () => promptModalController.cleanup(),
  stopPromptActions,
];

/** After the network services are quiet and before the flushes: no new source event is taken in. */
export const listenerCleanupSteps: Array<() => void> = [cleanupClipboardListeners];

/** Durable flushes after the teardown, in order, before the host storage is flushed. */
export const durableFlushSteps: Array<() => Promise<void>> = [flushScratchpadPersistence, flushPromptsForExit];

// A prompt flush that failed during one clean-up is retried first by the next.
let promptPersistenceRetryRequired = false;

async function flushPromptsForExit(): Promise<void> {
  if (promptPersistenceRetryRequired) {
    await retryPromptsPersistence();
    promptPersistenceRetryRequired = false;
  }
  try {
    await flushPromptsPersistence();
  } catch (error) {
    promptPersistenceRetryRequired = true;
    throw error;
  }
}

let windowControlsCleanup: () => void = () => undefined;

// Local edits reach the sync manager only while this is registered.
let syncChangeDetectionCleanup: () => void = () => undefined;

function startSyncChangeDetection(): void {
  syncChangeDetectionCleanup();
  syncChangeDetectionCleanup = registerSyncChangeDetection();
}

function stopSyncChangeDetection(): void {
  const cleanup = syncChangeDetectionCleanup;
  syncChangeDetectionCleanup = () => undefined;
  cleanup();
}

function runWindowControlsCleanup(): void {
  const cleanup = windowControlsCleanup;
  windowControlsCleanup = () => undefined;
  cleanup();
}
let appCleanupFinalizer: () => void | Promise<void> = () => undefined;
let appCleanupFinalizerCompleted = false;
let appCleanupPromise: Promise<void> | null = null;
let appShutdownQuiescence: Promise<void> | null = null;
let unloadHandler: (() => void) | null = null;

export function beginAppShutdown(): Promise<void> {
  if (appShutdownQuiescence !== null) return appShutdownQuiescence;
  const running = (async () => {
    const outcomes = await Promise.allSettled(quiescenceSteps.map((step) => step()));
    const failure = outcomes.find((outcome): outcome is PromiseRejectedResult => outcome.status === 'rejected');
    if (failure) throw failure.reason;
  })().catch((error: unknown) => {
    appShutdownQuiescence = null;
    throw error;
  });
  appShutdownQuiescence = running;
  return running;
}

async function runFinalizerOnce(): Promise<void> {
  if (appCleanupFinalizerCompleted) return;
  appCleanupFinalizerCompleted = true;
  await appCleanupFinalizer();
}

export function cleanupApp(): Promise<void> {
  if (appCleanupPromise !== null) return appCleanupPromise;
  const running = (async () => {
    logger.info('[APP_INIT] Cleaning up resources before unload...');
    try {
      for (const step of teardownSteps) step();
      await beginAppShutdown();
      for (const step of listenerCleanupSteps) step();
      for (const flush of durableFlushSteps) await flush();
      await flushHostStorage();
    } catch (error) {
      try {
        await runFinalizerOnce();
      } catch (finalizerError) {
        logger.error('[APP_INIT] Cleanup finalizer failed after cleanup error.', finalizerError);
      }
      throw error;
    }
    await runFinalizerOnce();
    logger.info('[APP_INIT] Cleanup complete');
  })().catch((error: unknown) => {
    appCleanupPromise = null;
    throw error;
  });
  appCleanupPromise = running;
  return running;
}

export function setupAppCleanup(
  cleanupWindowControls: () => void,
  registerBeforeUnload = true,
  afterDurableCleanup: () => void | Promise<void> = () => undefined,
): void {
  windowControlsCleanup = cleanupWindowControls;
  appCleanupFinalizer = afterDurableCleanup;
  appCleanupFinalizerCompleted = false;
  if (!registerBeforeUnload || unloadHandler !== null) return;
  unloadHandler = () => {
    void cleanupApp().catch((error: unknown) => logger.error('[APP_INIT] Cleanup on unload failed', error));
  };
  window.addEventListener('beforeunload', unloadHandler, { once: true });
}
