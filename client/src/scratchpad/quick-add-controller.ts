// The dock under the notes list: one click saves the current clipboard as a
// note. A note whose save did not become durable takes over the dock until a
// retry succeeds, so the user is never left believing an unsaved note is kept.
// The page keeps only an image's thumbnail; the note of an image keeps the
// image itself, read again at the click.
import { captureAccountLease, pageAccountIdentity } from '../auth/page-account';
import { runAuthExecutionBoundary } from '../auth/auth-execution-boundary';
import { AUTH_STATE_CHANGED_EVENT } from '../app-subscriptions';
import { readCurrentClipboardWithFullImage } from '../clipboard/clipboard-events';
import { renderCurrentClipboardPreview, type CurrentClipboardPreviewElements } from '../clipboard/current-preview';
import { t } from '../i18n';
import { syncAppDockHeight } from '../lib/app-scroll';
import logger, { type Logger } from '../logger';
import { LANGUAGE_CHANGED_EVENT } from '../settings/settings-side-effects';
import type { SharedClientAccountLease } from '../shared-account-lease';
import type { NotesStore } from './notes-store';
import {
  enqueuePendingPersistenceRetry,
  findPendingPersistenceRetry,
  getPendingPersistenceRetries,
  onPendingPersistenceRetryQueued,
  setPendingPersistenceRetries,
  type PendingPersistenceRetry,
} from './quick-add-retry';
import type { ScratchpadEphemeralStore } from './ephemeral-store';
import { flushScratchpadPersistence, getScratchpadStore, retryScratchpadPersistence, scratchpadEphemeralStore } from './store';
import type { ClipboardSnapshot } from './types';

export interface QuickAddDependencies {
  readonly doc: Document;
  readonly notes: () => Pick<NotesStore, 'getNoteById' | 'getVisibleNotesForUser' | 'addClipboardSnapshotAsNote' | 'subscribe' | 'onSaveStatus'>;
  readonly ephemeral: Pick<ScratchpadEphemeralStore, 'getCurrentClipboard' | 'subscribe'>;
  /** The clipboard now with an image at full size; the current clipboard follows it. Rejects when it cannot be read. */
  readonly readFullImage: () => Promise<ClipboardSnapshot | null>;
  readonly captureAccountLease: () => SharedClientAccountLease;
  readonly getCachedUserId: () => string | null;
  readonly runAuthExecutionBoundary: <T>(operation: () => Promise<T>, options: { accountLease: SharedClientAccountLease }) => Promise<T>;
  readonly flush: () => Promise<void>;
  readonly retry: () => Promise<void>;
  readonly retries: {
    get(): readonly PendingPersistenceRetry[];
    set(list: readonly PendingPersistenceRetry[]): void;
    onQueued(listener: () => void): () => void;
  };
  readonly renderPreview: (elements: CurrentClipboardPreviewElements, snapshot: ClipboardSnapshot | null, emptyKey: string) => void;
  readonly syncDockHeight: () => void;
  readonly translate: (key: string) => string;
  readonly logger: Pick<Logger, 'warn' | 'error'>;
}

interface DockElements {
  readonly container: HTMLElement;
  readonly preview: HTMLElement;
  readonly previewContent: HTMLElement;
  readonly status: HTMLElement;
  readonly form: HTMLFormElement;
  readonly submit: HTMLButtonElement;
  readonly label: HTMLElement;
}

const hasContent = (snapshot: ClipboardSnapshot | null) =>
  snapshot !== null && (snapshot.contentType === 'image' ? snapshot.content !== '' : snapshot.content.trim() !== '');

const needsFullImage = (snapshot: ClipboardSnapshot) =>
  snapshot.contentType === 'image' && snapshot.metadata?.isThumbnail === true && (snapshot.metadata.originalImageData ?? '') === '';

/** The read found the image the preview showed: the same thumbnail of the same sizes, now with the image itself. */
function isShownImage(read: ClipboardSnapshot | null, shown: ClipboardSnapshot): read is ClipboardSnapshot {
  if (read === null || read.contentType !== 'image' || read.content !== shown.content) return false;
  const [now, then] = [read.metadata ?? {}, shown.metadata ?? {}];
  return (
    (now.originalImageData ?? '') !== '' &&
    now.imageWidth === then.imageWidth &&
    now.imageHeight === then.imageHeight &&
    now.originalSize === then.originalSize
  );
}

export function createQuickAddController(deps: QuickAddDependencies) {
  let elements: DockElements | null = null;
  let saving = false;
  let teardown: Array<() => void> = [];
  let lastSave: Promise<void> = Promise.resolve();
  // The note of the save under way: queued for its retry in case the save
  // fails, but not failed yet, so the dock must not say it is.
  let unconfirmed: string | null = null;
  const lookup = (noteId: string) => deps.notes().getNoteById(noteId);

  function findElements(): DockElements | null {
    const byId = (id: string) => deps.doc.getElementById(id);
    const [container, preview, previewContent, status, form, submit, label] = [
      'quick-add-container',
      'quick-add-preview',
      'quick-add-preview-content',
      'quick-add-status',
      'quick-add-form',
      'quick-add-submit',
      'quick-add-submit-label',
    ].map(byId);
    if (!container || !preview || !previewContent || !status || !label) return null;
    if (!(form instanceof HTMLFormElement) || !(submit instanceof HTMLButtonElement)) return null;
    return { container, preview, previewContent, status, form, submit, label };
  }

  /** The reconciled list replaces the stored one, so a dropped entry is gone for good. */
  function retryFor(userId: string | null): PendingPersistenceRetry | undefined {
    const { list, retry } = findPendingPersistenceRetry(deps.retries.get(), userId, lookup);
    deps.retries.set(list);
    return retry;
  }

  function render(): void {
    const dock = elements;
    if (dock === null) return;
    const userId = deps.getCachedUserId();
    const queued = retryFor(userId);
    const retry = queued !== undefined && queued.noteId !== unconfirmed ? queued : undefined;
    const clipboard = deps.ephemeral.getCurrentClipboard();
    let preview: ClipboardSnapshot | null = clipboard;
    if (retry !== undefined) {
      const note = deps.notes().getNoteById(retry.noteId, retry.userId);
      preview = note === undefined ? null : { contentType: note.contentType, content: note.content, metadata: note.metadata };
    }
    deps.renderPreview({ preview: dock.preview, previewContent: dock.previewContent }, preview, 'quickAdd.previewEmpty');

    const alreadySaved =
      clipboard !== null &&
      deps.notes().getVisibleNotesForUser(userId).some((note) => note.content === clipboard.content && note.contentType === clipboard.contentType);
    const hidden = !hasContent(preview) || (alreadySaved && retry === undefined);
    const wasHidden = dock.container.hidden;
    dock.container.hidden = hidden;
    dock.submit.disabled = hidden || saving;
    dock.submit.classList.toggle('loading', saving);

    const label = retry !== undefined ? deps.translate('quickAdd.retry') : deps.translate('quickAdd.addHint');
    const title = retry !== undefined ? label : deps.translate('quickAdd.submit');
    dock.label.textContent = label;
    dock.label.setAttribute('data-i18n', retry !== undefined ? 'quickAdd.retry' : 'quickAdd.addHint');
    dock.submit.title = title;
    dock.submit.setAttribute('aria-label', title);
    dock.submit.setAttribute('data-i18n-title', retry !== undefined ? 'quickAdd.retry' : 'quickAdd.submit');
    dock.submit.setAttribute('data-i18n-aria', retry !== undefined ? 'quickAdd.retry' : 'quickAdd.submit');

    dock.status.hidden = retry === undefined;
    dock.status.textContent = retry === undefined ? '' : deps.translate('quickAdd.saveFailed');
    if (wasHidden !== hidden) deps.syncDockHeight();
  }

  /**
   * What the note is made of: the shown snapshot, or for an image shown as
   * its thumbnail the image read again at full size. An image the clipboard
   * no longer holds gives nothing: the note would keep a picture the user did
   * not choose, and the read has already set the preview to what is there.
   */
  async function noteContentOf(shown: ClipboardSnapshot): Promise<ClipboardSnapshot | null> {
    if (!needsFullImage(shown)) return shown;
    const read = await deps.readFullImage();
    if (isShownImage(read, shown)) return read;
    deps.logger.warn('[QUICK_ADD] The clipboard no longer holds the image shown; nothing saved');
    return null;
  }

  async function save(): Promise<void> {
    const lease = deps.captureAccountLease();
    const retry = findPendingPersistenceRetry(deps.retries.get(), lease.userId, lookup).retry;
    const shown = retry === undefined ? deps.ephemeral.getCurrentClipboard() : null;
    if (retry === undefined && shown === null) return;
    // Read outside the boundary: a full-size read can take seconds, and the boundary is the whole page's queue.
    const snapshot = shown === null ? null : await noteContentOf(shown);
    if (retry === undefined && snapshot === null) return;
    await deps.runAuthExecutionBoundary(
      async () => {
        if (!lease.isCurrent()) return;
        if (retry !== undefined) {
          if (deps.notes().getNoteById(retry.noteId, lease.userId) === undefined) {
            deps.retries.set(deps.retries.get().filter((entry) => entry !== retry && entry.noteId !== retry.noteId));
            return;
          }
          await deps.retry();
          deps.retries.set([]);
          return;
        }
        const note = deps.notes().addClipboardSnapshotAsNote(snapshot!, lease.userId);
        if (note === null) return;
        // Queued before the flush: a failed flush must find the note waiting for its retry.
        deps.retries.set(enqueuePendingPersistenceRetry(deps.retries.get(), note.id, lease.userId, lookup));
        unconfirmed = note.id;
        render();
        try {
          await deps.flush();
        } finally {
          unconfirmed = null;
        }
        deps.retries.set([]);
      },
      { accountLease: lease },
    );
  }

  async function onSubmit(event: Event): Promise<void> {
    event.preventDefault();
    if (saving) return;
    saving = true;
    render();
    try {
      await save();
    } catch (error) {
      deps.logger.error(`[QUICK_ADD] Failed to save current clipboard as a Note: ${String(error)}`);
    } finally {
      saving = false;
      render();
    }
  }

  return {
    initialize(): void {
      if (elements !== null) return;
      const found = findElements();
      if (found === null) {
        deps.logger.warn('[QUICK_ADD] Could not find Notes dock');
        return;
      }
      elements = found;
      const submit = (event: Event) => {
        lastSave = onSubmit(event);
      };
      const view = deps.doc.defaultView;
      found.form.addEventListener('submit', submit);
      view?.addEventListener(LANGUAGE_CHANGED_EVENT, render);
      view?.addEventListener(AUTH_STATE_CHANGED_EVENT, render);
      const unsubscribeNotes = deps.notes().subscribe((state, previous) => {
        if (state.notes !== previous.notes) render();
      });
      const unsubscribeClipboard = deps.ephemeral.subscribe(() => render());
      const unsubscribeQueued = deps.retries.onQueued(render);
      // A later save that succeeded wrote every note, those awaiting a retry
      // too: the dock stops asking, except for the save it is waiting for.
      const unsubscribeSaveStatus = deps.notes().onSaveStatus((failing) => {
        if (failing) return;
        deps.retries.set(deps.retries.get().filter((entry) => entry.noteId === unconfirmed));
        render();
      });
      teardown = [
        () => found.form.removeEventListener('submit', submit),
        () => view?.removeEventListener(LANGUAGE_CHANGED_EVENT, render),
        () => view?.removeEventListener(AUTH_STATE_CHANGED_EVENT, render),
        unsubscribeNotes,
        unsubscribeClipboard,
        unsubscribeQueued,
        unsubscribeSaveStatus,
      ];
      render();
    },
    cleanup(): void {
      for (const step of teardown) step();
      teardown = [];
      elements = null;
      saving = false;
      unconfirmed = null;
      deps.retries.set([]);
    },
    /** Draws the dock from the current state. */
    render,
    /** The run of the last submit, so callers and tests can wait for it. */
    settled: (): Promise<void> => lastSave,
  };
}

export type QuickAddController = ReturnType<typeof createQuickAddController>;

export const quickAddController: QuickAddController = createQuickAddController({
  doc: document,
  notes: getScratchpadStore,
  ephemeral: scratchpadEphemeralStore,
  readFullImage: readCurrentClipboardWithFullImage,
  captureAccountLease,
  getCachedUserId: () => pageAccountIdentity.publishedAccount()?.id ?? null,
  runAuthExecutionBoundary: (operation, options) => runAuthExecutionBoundary(operation, options),
  flush: flushScratchpadPersistence,
  retry: retryScratchpadPersistence,
  retries: { get: getPendingPersistenceRetries, set: setPendingPersistenceRetries, onQueued: onPendingPersistenceRetryQueued },
  renderPreview: renderCurrentClipboardPreview,
  syncDockHeight: syncAppDockHeight,
  translate: (key) => t(key),
  logger,
});
