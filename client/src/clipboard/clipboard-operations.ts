// Reading the clipboard and writing to it, through the bound host only. Every
// write chooses its mode at the moment it is made, from the settings as they
// are then: pasting into the other application needs both "hide on select"
// and "paste on select".
import type { HostClipboardMetadata, HostClipboardSnapshot, HostOutputMode, HostPasteTarget } from '@snipdock/client-app';
import {
  commitRuntimeOutput,
  commitRuntimeTextOutputWithCopyFallback,
  readRuntimePasteTarget,
  requestSnipDockRuntimeHostOrThrow,
} from '../hosts/runtime-host';
import { captureAccountLease } from '../auth/page-account';
import { runAuthExecutionBoundary } from '../auth/auth-execution-boundary';
import { getSettingsStore } from '../settings/settings-store';
import { getScratchpadStore, scratchpadEphemeralStore } from '../scratchpad/store';
import type { ClipboardMetadata, ClipboardSnapshot, ScratchpadNote } from '../scratchpad/types';
import { toErrorMessage } from '../lib/error-utils';
import logger from '../logger';

export const ACCOUNT_CHANGED_ERROR = 'SnipDock account changed while copying this Note. Try again.';
export const NO_HOST_FOR_TEXT = 'No SnipDock host is available to copy text.';
export const NO_HOST_FOR_IMAGE = 'No SnipDock host is available to copy image content.';
export const NO_HOST_FOR_CONTENT = 'No SnipDock host is available to copy content.';
export const INVALID_CONTENT_ERROR = 'Invalid clipboard content provided to writeClipboardContent';
export const DIRECT_PASTE_FALLBACK_WARNING = '[CLIPBOARD] Host does not support direct paste; copied the result instead';

/** What a note write puts on the clipboard. */
export type ClipboardWriteContent = Pick<ScratchpadNote, 'content' | 'contentType' | 'metadata'>;

export function projectHostClipboardSnapshot(snapshot: HostClipboardSnapshot): ClipboardSnapshot {
  if (snapshot.contentType === 'text') return { contentType: 'text', content: snapshot.content };
  const source = snapshot.metadata ?? {};
  const metadata: ClipboardMetadata = {
    mimeType: source.mimeType,
    imageWidth: source.width,
    imageHeight: source.height,
    ...(source.originalContent === undefined ? {} : { originalImageData: source.originalContent }),
    isThumbnail: source.isThumbnail,
    thumbnailSize: source.thumbnailSize,
    originalSize: source.originalSize,
  };
  return { contentType: 'image', content: snapshot.content, metadata };
}

/**
 * The snapshot as the page keeps it between reads: an image's thumbnail and
 * sizes, never its full-size data URL, which for a held photo is tens of
 * megabytes. Whatever needs the full image reads it again.
 */
export function withoutFullSizeImage(snapshot: ClipboardSnapshot | null): ClipboardSnapshot | null {
  if (snapshot?.metadata?.originalImageData === undefined) return snapshot;
  const { originalImageData: _full, ...metadata } = snapshot.metadata;
  return { ...snapshot, metadata };
}

const present = <T>(value: T | undefined | null | '' | 0): value is T => value !== undefined && value !== null && value !== '' && value !== 0;

function projectClipboardContent(content: ClipboardWriteContent): HostClipboardSnapshot {
  if (content.contentType === 'text') return { contentType: 'text', content: content.content };
  const source = content.metadata ?? {};
  const metadata: { -readonly [K in keyof HostClipboardMetadata]: HostClipboardMetadata[K] } = {};
  if (present(source.mimeType)) metadata.mimeType = source.mimeType;
  if (present(source.imageWidth)) metadata.width = source.imageWidth;
  if (present(source.imageHeight)) metadata.height = source.imageHeight;
  if (present(source.originalImageData)) metadata.originalContent = source.originalImageData;
  if (present(source.thumbnailSize)) metadata.thumbnailSize = source.thumbnailSize;
  if (present(source.originalSize)) metadata.originalSize = source.originalSize;
  if (source.isThumbnail !== undefined) metadata.isThumbnail = source.isThumbnail;
  return { contentType: 'image', content: content.content, metadata };
}

/** `original`: an image with its full-size data URL too, else its thumbnail only. */
export async function readChangedClipboardSnapshot(original = false): Promise<ClipboardSnapshot | null> {
  const snapshot = await requestSnipDockRuntimeHostOrThrow(original ? { type: 'source.read', original: true } : { type: 'source.read' });
  return snapshot === null ? null : projectHostClipboardSnapshot(snapshot);
}

export function isHideAndPasteEnabled(): boolean {
  const settings = getSettingsStore();
  return settings.getHideOnSelect() && settings.getAutoPasteOnSelect();
}

const pasteMode = (): HostOutputMode => (isHideAndPasteEnabled() ? 'copy-and-paste' : 'copy');

/** Null: no application may be pasted into. Undefined: the host's own rule, the application the window was last shown over. */
export type PasteTargetPin = HostPasteTarget | null | undefined;

/**
 * The application a later paste may go into, named when a run starts: the
 * user may have moved on, and brought the window up over another
 * application, by the time the answer arrives. A failed read pins none, so
 * the answer is copied and never pasted into an application it was not for.
 */
export async function takePasteTarget(): Promise<PasteTargetPin> {
  try {
    return await readRuntimePasteTarget();
  } catch (error) {
    logger.warn(`[CLIPBOARD] The paste target could not be read; the answer will only be copied: ${toErrorMessage(error)}`);
    return null;
  }
}

async function commitTextWithFallback(text: string, mode: HostOutputMode, target?: PasteTargetPin): Promise<boolean> {
  const commit = await commitRuntimeTextOutputWithCopyFallback(text, mode, target);
  if (!commit.committed) throw new Error(NO_HOST_FOR_TEXT);
  if (commit.fallbackFromUnsupported) logger.warn(DIRECT_PASTE_FALLBACK_WARNING);
  return commit.copiedAndPasted;
}

/** Answers whether the text was also pasted into the other application (only into `target`, when one is pinned). */
export function copyTextAndPaste(text: string, target?: PasteTargetPin): Promise<boolean> {
  return commitTextWithFallback(text, pasteMode(), target);
}

export async function writeTextDirect(text: string): Promise<void> {
  const committed = await commitRuntimeOutput({ contentType: 'text', content: text }, 'copy');
  if (!committed) throw new Error(NO_HOST_FOR_TEXT);
}

async function writeWithPaste(content: ClipboardWriteContent): Promise<void> {
  const mode = pasteMode();
  if (content.contentType === 'text') {
    await commitTextWithFallback(content.content, mode);
    return;
  }
  // No copy fallback for images: a host that cannot paste one says so.
  if (!(await commitRuntimeOutput(projectClipboardContent(content), mode))) throw new Error(NO_HOST_FOR_IMAGE);
}

async function writeCopyOnly(content: ClipboardWriteContent): Promise<void> {
  if (content.content === '') throw new Error(INVALID_CONTENT_ERROR);
  if (!(await commitRuntimeOutput(projectClipboardContent(content), 'copy'))) throw new Error(NO_HOST_FOR_CONTENT);
}

async function writeNote(id: string, write: (content: ClipboardWriteContent) => Promise<void>, warnWhenMissing: boolean): Promise<void> {
  try {
    const lease = captureAccountLease();
    const note = getScratchpadStore().getNoteById(id, lease.userId);
    if (note === undefined) {
      if (warnWhenMissing) logger.warn(`[CLIPBOARD] No note found for id: ${id}`);
      return;
    }
    await runAuthExecutionBoundary(
      async () => {
        if (!lease.isCurrent()) throw new Error(ACCOUNT_CHANGED_ERROR);
        await write(note);
        if (!lease.isCurrent()) throw new Error(ACCOUNT_CHANGED_ERROR);
        scratchpadEphemeralStore.setCurrentClipboard({
          content: note.content,
          contentType: note.contentType,
          ...(note.metadata === undefined ? {} : { metadata: note.metadata }),
        });
      },
      { accountLease: lease },
    );
  } catch (error) {
    logger.error(`[CLIPBOARD] Error writing note to clipboard: ${toErrorMessage(error)}`);
    throw error;
  }
}

/** A note's main action: copies it, and pastes it where the settings allow. */
export function writeNoteToClipboardAndHide(id: string): Promise<void> {
  return writeNote(id, writeWithPaste, false);
}

export function writeNoteToClipboardOnly(id: string): Promise<void> {
  return writeNote(id, writeCopyOnly, true);
}
