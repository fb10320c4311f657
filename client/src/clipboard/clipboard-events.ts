// Clipboard monitoring: the host-event listeners, the first read, captured
// selections turned into notes, and the drain the shutdown waits for.
//
// The listeners stand before native polling starts, so no change is missed,
// and a change that arrives while the first read is still running wins over
// that read: a generation counter tells the finished read it is stale.
import type { HostClipboardSnapshot, HostEvent } from '@snipdock/client-app';
import {
  HostCapabilityRequestError,
  subscribeSnipDockRuntimeHostEvents,
  type SnipDockSourceEventBridge,
} from '../hosts/runtime-host';
import { acknowledgeSelectionCapture, getAppInfo, invokeCheckAccessibilityPermissions, invokeShowSelectionCaptureFeedback } from '../lib/host-facade';
import { ErrorDialogService } from '../lib/error-dialog-service';
import { toErrorMessage } from '../lib/error-utils';
import { throwIfStartupCancelled } from '../lib/startup-cancellation';
import { captureAccountLease } from '../auth/page-account';
import { runAuthExecutionBoundary } from '../auth/auth-execution-boundary';
import { flushScratchpadPersistence, getScratchpadStore, retryScratchpadPersistence, scratchpadEphemeralStore } from '../scratchpad/store';
import { queueScratchpadPersistenceRetry } from '../scratchpad/quick-add-retry';
import type { ClipboardSnapshot, ScratchpadNote } from '../scratchpad/types';
import { config } from '../config';
import { t } from '../i18n';
import logger from '../logger';
import { projectHostClipboardSnapshot, readChangedClipboardSnapshot, withoutFullSizeImage } from './clipboard-operations';
import { createPasteFailureNotice } from './paste-failure-notice';
import { handlePastePermissionError, PASTE_PERMISSION_DENIED_ERROR } from './paste-permission';
import { handleSelectionCapturePermissionError, SELECTION_CAPTURE_PERMISSION_DENIED_ERROR } from './selection-capture-permission';

export const INITIAL_CLIPBOARD_READ_TIMEOUT_MS = 1000;
export const INITIAL_CLIPBOARD_READ_TIMEOUT_MESSAGE = 'Initial clipboard read timed out.';
export const CLIPBOARD_READ_NOW_TIMEOUT_MS = 1000;
export const CLIPBOARD_READ_NOW_TIMEOUT_MESSAGE = 'Clipboard read timed out.';
/** A read with the full-size image may encode a large one first: a run or a note waits that long. */
export const CLIPBOARD_READ_FULL_IMAGE_TIMEOUT_MS = 10_000;
export const SOURCE_ATTRIBUTE = 'data-snipdock-source';

let sourceEventGeneration = 0;
// One read on focus at a time; a focus that comes while it runs asks for one more after it.
let focusReadRunning = false;
let focusReadAgain = false;
let unsubscribeHostEvents: (() => void) | null = null;
let unsubscribeSourceBridge: (() => void) | null = null;
const pendingSelectionCaptureHandlers = new Set<Promise<void>>();

export interface InitializeClipboardOptions {
  readonly startNativePolling?: () => Promise<void>;
  readonly signal?: AbortSignal;
  readonly sourceEvents?: SnipDockSourceEventBridge;
}

// ---------------------------------------------------------------------------
// Source changes

function describeContent(snapshot: ClipboardSnapshot | null): string {
  return snapshot === null ? 'empty' : snapshot.contentType;
}

function applySourceChange(hostSnapshot: HostClipboardSnapshot | null): void {
  sourceEventGeneration += 1;
  const snapshot = hostSnapshot === null ? null : withoutFullSizeImage(projectHostClipboardSnapshot(hostSnapshot));
  scratchpadEphemeralStore.setCurrentClipboard(snapshot);
  logger.debug(`[CLIPBOARD_EVENTS] Updated clipboard-changed clipboard (${describeContent(snapshot)})`);
  // Read from the projection's source: the projection drops the origin.
  const source = hostSnapshot === null ? 'unavailable' : (hostSnapshot.metadata?.origin ?? 'clipboard');
  document.documentElement.setAttribute(SOURCE_ATTRIBUTE, source);
}

// ---------------------------------------------------------------------------
// The clipboard at the moment of use
//
// The poller announces a copy only at its next poll, and the change reaches
// the page after one more read: up to an interval and a read behind the
// system clipboard. Whoever acts on the clipboard, or shows it, reads it now.

async function readNow(fullImage: boolean): Promise<ClipboardSnapshot | null> {
  const generation = sourceEventGeneration;
  // Only over an image already shown: a run on text, or on a copy not yet
  // announced, falls back on the kept snapshot as soon as it did before.
  const overImage = fullImage && scratchpadEphemeralStore.getCurrentClipboard()?.contentType === 'image';
  const limit = overImage ? CLIPBOARD_READ_FULL_IMAGE_TIMEOUT_MS : CLIPBOARD_READ_NOW_TIMEOUT_MS;
  const snapshot = await readWithinLimit(limit, CLIPBOARD_READ_NOW_TIMEOUT_MESSAGE, fullImage);
  if (sourceEventGeneration === generation) {
    sourceEventGeneration += 1;
    scratchpadEphemeralStore.setCurrentClipboard(withoutFullSizeImage(snapshot));
    logger.debug(`[CLIPBOARD_EVENTS] Updated read-now clipboard (${describeContent(snapshot)})`);
  }
  return snapshot;
}

/**
 * What the clipboard holds at this moment, read within the limit, an image
 * as its thumbnail. The current clipboard follows the read, unless a change
 * was delivered while it ran: that one is kept, as it is for the first read.
 * Rejects when the read fails.
 */
export function readCurrentClipboardNow(): Promise<ClipboardSnapshot | null> {
  return readNow(false);
}

/**
 * The same read with an image's full-size data URL, for what sends or keeps
 * the image itself (a run on it, a note of it). The current clipboard follows
 * it as above, with the thumbnail only.
 */
export function readCurrentClipboardWithFullImage(): Promise<ClipboardSnapshot | null> {
  return readNow(true);
}

function isUnsupportedRead(error: unknown): boolean {
  return error instanceof HostCapabilityRequestError && error.capability === 'source.read' && error.code === 'unsupported';
}

/** The window came to the front: the preview shows what is on the clipboard now, not at the last poll. */
async function readOnFocus(): Promise<void> {
  if (focusReadRunning) {
    focusReadAgain = true;
    return;
  }
  focusReadRunning = true;
  try {
    do {
      focusReadAgain = false;
      try {
        await readCurrentClipboardNow();
      } catch (error) {
        // Only the failure's own text: it never carries clipboard content.
        if (!isUnsupportedRead(error)) logger.warn(`[CLIPBOARD_EVENTS] Clipboard read on window focus failed; keeping the last snapshot: ${toErrorMessage(error)}`);
      }
    } while (focusReadAgain);
  } finally {
    focusReadRunning = false;
  }
}

// ---------------------------------------------------------------------------
// Captured selections

async function saveCapturedSelection(text: string): Promise<boolean> {
  const lease = captureAccountLease();
  if (!lease.isCurrent()) return false;
  let created: ScratchpadNote | null = null;
  try {
    created = await runAuthExecutionBoundary(
      async () => {
        if (!lease.isCurrent()) return null;
        const note = getScratchpadStore().addClipboardSnapshotAsNote({ contentType: 'text', content: text }, lease.userId);
        // Remembered before the flush, so a failed flush still knows which note to offer again.
        created = note;
        if (note !== null) await flushScratchpadPersistence();
        else await retryScratchpadPersistence();
        return note;
      },
      { accountLease: lease },
    );
  } catch (error) {
    logger.error(`[CLIPBOARD_EVENTS] Selection Note persistence failed: ${toErrorMessage(error)}`);
    const unsaved = created as ScratchpadNote | null;
    if (unsaved !== null) {
      queueScratchpadPersistenceRetry(unsaved.id, lease.userId);
      ErrorDialogService.showError(t('errors.clipboardError'), t('quickAdd.saveFailed')).catch((dialogError: unknown) =>
        logger.error(`[CLIPBOARD_EVENTS] Selection Note failure dialog failed: ${toErrorMessage(dialogError)}`),
      );
    }
    return false;
  }
  if (created === null) {
    // Already a note of this account: saved once its failed writes went through.
    return lease.isCurrent();
  }
  const note = created as ScratchpadNote;
  logger.info(`[CLIPBOARD_EVENTS] Captured selection as Note (${note.id})`);
  try {
    await invokeShowSelectionCaptureFeedback();
  } catch (error) {
    logger.error(`[CLIPBOARD_EVENTS] Selection Note was created but tray feedback failed: ${toErrorMessage(error)}`);
  }
  return true;
}

/** Exactly one acknowledgement per captured text, however its handling ends. */
async function handleSelectionCapture(text: string): Promise<void> {
  let handled = false;
  try {
    if (text.trim() !== '') handled = await saveCapturedSelection(text);
  } finally {
    try {
      await acknowledgeSelectionCapture(handled);
    } catch (error) {
      logger.error(`[CLIPBOARD_EVENTS] Selection capture acknowledgement failed: ${toErrorMessage(error)}`);
    }
  }
}

export function trackSelectionCapture(text: string): Promise<void> {
  const tracked: Promise<void> = handleSelectionCapture(text)
    .catch((error: unknown) => logger.error(`[CLIPBOARD_EVENTS] Selection capture handling failed: ${toErrorMessage(error)}`))
    .finally(() => pendingSelectionCaptureHandlers.delete(tracked));
  pendingSelectionCaptureHandlers.add(tracked);
  return tracked;
}

export async function drainClipboardEventHandlers(): Promise<void> {
  while (pendingSelectionCaptureHandlers.size > 0) {
    await Promise.all([...pendingSelectionCaptureHandlers]);
  }
}

// ---------------------------------------------------------------------------
// The host-event listener

function showDialog(title: string, message: string): void {
  // Host events never wait for a dialog; the dialog service reports its own failure.
  ErrorDialogService.showError(title, message).catch((error: unknown) => logger.error('[CLIPBOARD_EVENTS] Error dialog failed', toErrorMessage(error)));
}

const pasteFailureNotice = createPasteFailureNotice({
  showError: (title, message) => ErrorDialogService.showError(title, message),
  logError: (message) => logger.error(message),
});

function onHostEvent(event: HostEvent, withBridge: boolean): void {
  switch (event.type) {
    case 'window.focus-changed':
      if (event.focused) void readOnFocus();
      pasteFailureNotice.windowFocusChanged(event.focused);
      return;
    case 'source.changed':
      if (!withBridge) applySourceChange(event.snapshot);
      return;
    case 'source.selection-captured':
      void trackSelectionCapture(event.snapshot.contentType === 'text' ? event.snapshot.content : '');
      return;
    case 'source.selection-capture-error':
      if (event.message.includes(SELECTION_CAPTURE_PERMISSION_DENIED_ERROR)) void handleSelectionCapturePermissionError().catch(logFailure);
      else if (event.message.includes(PASTE_PERMISSION_DENIED_ERROR)) void handlePastePermissionError().catch(logFailure);
      else showDialog(t('errors.clipboardError'), event.message);
      return;
    case 'source.permission-error':
      logger.error('[CLIPBOARD_EVENTS] Permission error detected - cannot access clipboard');
      ErrorDialogService.showFatalError(t('errors.permissionDenied'), t('errors.permissionDeniedMessage')).catch(logFailure);
      return;
    case 'output.paste-error':
      logger.error(`[CLIPBOARD_EVENTS] Paste failed after hide: ${event.message}`);
      if (event.message.includes(PASTE_PERMISSION_DENIED_ERROR)) void handlePastePermissionError().catch(logFailure);
      else pasteFailureNotice.pasteFailed(event.message);
      return;
    default:
      return;
  }
}

function logFailure(error: unknown): void {
  logger.error('[CLIPBOARD_EVENTS] Permission handling failed', toErrorMessage(error));
}

export function cleanupClipboardListeners(): void {
  sourceEventGeneration += 1;
  unsubscribeHostEvents?.();
  unsubscribeHostEvents = null;
  unsubscribeSourceBridge?.();
  unsubscribeSourceBridge = null;
}

// ---------------------------------------------------------------------------
// Start-up

function readWithinLimit(limitMs: number, timeoutMessage: string, fullImage = false): Promise<ClipboardSnapshot | null> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(timeoutMessage)), limitMs);
    readChangedClipboardSnapshot(fullImage).then(
      (snapshot) => {
        clearTimeout(timer);
        resolve(snapshot);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

/** The failures after which start-up goes on and waits for the next change. */
function tolerateInitialReadFailure(error: unknown): boolean {
  if (toErrorMessage(error).toLowerCase().includes('clipboard read timed out')) {
    logger.warn('[CLIPBOARD_EVENTS] Initial clipboard read timed out; continuing startup');
    return true;
  }
  if (!(error instanceof HostCapabilityRequestError) || error.capability !== 'source.read') return false;
  if (error.code === 'unavailable' && error.retryable) {
    logger.debug('[CLIPBOARD_EVENTS] Clipboard is temporarily unavailable; waiting for a source event');
    return true;
  }
  if (error.code === 'unsupported') {
    logger.debug('[CLIPBOARD_EVENTS] Host does not expose a readable source');
    return true;
  }
  return false;
}

async function checkInstallLocation(): Promise<void> {
  const info = await getAppInfo();
  const installation = info.installation;
  if (installation === undefined || !installation.isRemovableVolume) return;
  logger.warn(
    `[CLIPBOARD_EVENTS] Running from removable volume: ${installation.executablePath} (signing: ${installation.signingAuthority ?? 'unknown'})`,
  );
  // The dialog ends in the exit request, which cancels this start.
  await ErrorDialogService.showFatalError(t('errors.permissionDenied'), t('errors.permissionDeniedMessage'));
}

export async function initializeClipboard(options: InitializeClipboardOptions = {}): Promise<void> {
  const { startNativePolling, signal, sourceEvents } = options;
  logger.debug('[CLIPBOARD_EVENTS] Initializing host source monitoring...');
  throwIfStartupCancelled(signal);

  if (!config.developmentBuild) {
    await checkInstallLocation();
    throwIfStartupCancelled(signal);
  }

  cleanupClipboardListeners();
  const withBridge = sourceEvents !== undefined;
  unsubscribeHostEvents = subscribeSnipDockRuntimeHostEvents((event) => onHostEvent(event, withBridge));
  const generationAtSubscribe = sourceEventGeneration;
  if (sourceEvents !== undefined) {
    unsubscribeSourceBridge = sourceEvents.subscribe((event) => {
      if (event.type === 'source.changed') applySourceChange(event.snapshot);
    });
  }
  logger.debug('[CLIPBOARD_EVENTS] Semantic host listeners registered');

  if (startNativePolling !== undefined) await startNativePolling();
  throwIfStartupCancelled(signal);

  try {
    await invokeCheckAccessibilityPermissions();
  } catch (error) {
    if (!(error instanceof HostCapabilityRequestError && error.code === 'unsupported')) throw error;
    logger.debug('[CLIPBOARD_EVENTS] Host does not require accessibility permission');
  }

  logger.debug('[CLIPBOARD_EVENTS] Reading initial clipboard content...');
  let snapshot: ClipboardSnapshot | null;
  try {
    snapshot = await readWithinLimit(INITIAL_CLIPBOARD_READ_TIMEOUT_MS, INITIAL_CLIPBOARD_READ_TIMEOUT_MESSAGE);
  } catch (error) {
    if (tolerateInitialReadFailure(error)) return;
    throw error;
  }
  if (sourceEventGeneration !== generationAtSubscribe) {
    logger.debug('[CLIPBOARD_EVENTS] Ignoring stale initial clipboard read after a source event');
    return;
  }
  if (snapshot === null) {
    logger.debug('[CLIPBOARD_EVENTS] No initial clipboard content found');
    return;
  }
  scratchpadEphemeralStore.setCurrentClipboard(withoutFullSizeImage(snapshot));
  logger.info(`[CLIPBOARD_EVENTS] Updated initial clipboard (${describeContent(snapshot)})`);
}
