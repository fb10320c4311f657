// One read of the system clipboard as the desktop adapter sees it: the image
// first, then the text, the same fingerprint as the native poller's, and the
// snapshot the client keeps (an image wins over text copied with it).
import { hostFailure, hostSuccess, type HostClipboardSnapshot, type HostResult } from '@snipdock/client-app/host';
import {
  imageProcessingFailed,
  isPngOfSize,
  processedImage,
  processRgbaImage,
  MAX_IMAGE_SIDE,
  MIN_IMAGE_SIDE,
  type ProcessedImage,
} from '../lib/image-processing';
import { workImageOffThePage } from './clipboard-image-work';
import {
  combineClipboardSourceFingerprints,
  computeClipboardImageFingerprint,
  computeClipboardTextFingerprint,
  imageFingerprintPart,
} from './clipboard-source-fingerprint';
import { readClipboardImage, readText, type NativeImageHandle } from './desktop-native';

export const DESKTOP_SOURCE_READ_TIMEOUT_MS = 1000;
export const DESKTOP_SOURCE_READ_TIMEOUT_MESSAGE = 'Desktop clipboard read timed out.';
export const CLIPBOARD_HELD_MESSAGE = 'The native clipboard is not accessible due to being held by another party.';
/** The clipboard facility's answer when its lock was not free in time. */
export const CLIPBOARD_LOCK_BUSY_MESSAGE = 'clipboard is busy with another operation';
export const CLIPBOARD_BUSY_FAILURE_MESSAGE = 'The clipboard is temporarily busy.';
export const CLIPBOARD_IMAGE_UNREADABLE_MESSAGE = 'The clipboard image could not be read.';

export interface DesktopSourceReadResult {
  readonly snapshot: HostClipboardSnapshot | null;
  /** The image part was read without an unexpected failure. */
  readonly complete: boolean;
  readonly fingerprint: string;
}

/** Both mean another reader holds the clipboard right now: worth a retry, never fatal. */
export function isClipboardBusy(message: string): boolean {
  return message === CLIPBOARD_HELD_MESSAGE || message === CLIPBOARD_LOCK_BUSY_MESSAGE;
}

class ClipboardBusyError extends Error {}

/**
 * Settles like `promise` when it settles first, else rejects with `message`.
 * The promise runs on regardless; only its outcome is ignored.
 */
export function withTimeout<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(message)), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

const TEXT_MISSES = ['requested format', 'clipboard is empty', 'contents were not available'];

/**
 * The image as read; its fingerprint and its encoding may still be running,
 * so that they overlap the text read instead of following it.
 */
interface ImageRead {
  readonly complete: boolean;
  readonly part: Promise<string | null>;
  readonly processed: Promise<ProcessedImage | null>;
}

const noImage = (complete: boolean): ImageRead => ({ complete, part: Promise.resolve(null), processed: Promise.resolve(null) });

// Without the owner's file the pixels are encoded here: slower, not wrong.
// An image that cannot be encoded is not offered, but it was read: the
// fingerprint still names it, so the announcement is acknowledged.
function workedHere(rgba: Uint8Array, png: Uint8Array | null, width: number, height: number): ImageRead {
  return {
    complete: true,
    part: computeClipboardImageFingerprint(rgba, width, height),
    processed: processRgbaImage(rgba, width, height, { png }),
  };
}

/**
 * The worker digests, draws and encodes while the text is read; the page only
 * waits, or does it all itself when the worker cannot draw. A failed digest
 * makes the read incomplete, as it does on the page.
 */
function workedOffThePage(rgba: Uint8Array, png: Uint8Array, width: number, height: number): ImageRead {
  const byteLength = rgba.length;
  const work = workImageOffThePage(rgba, png, width, height).then((done): Omit<ImageRead, 'complete'> => {
    if (done.kind === 'here') return workedHere(done.rgba, done.png, width, height);
    const drawn = done.processed;
    return {
      part: Promise.resolve(imageFingerprintPart(width, height, byteLength, done.digest)),
      processed: Promise.resolve(
        'failure' in drawn ? imageProcessingFailed(drawn.failure) : processedImage(drawn.thumbnail, drawn.originalDataUrl, width, height),
      ),
    };
  });
  return {
    complete: true,
    part: work.then((read) => read.part),
    processed: work.then(
      (read) => read.processed,
      () => null,
    ),
  };
}

async function readImageFrom(handle: NativeImageHandle): Promise<ImageRead> {
  try {
    const size = await handle.size();
    if (!size.success) return noImage(false);
    const { width, height } = size.data;
    // An image the native poller does not count is no failure: neither side
    // puts it in the fingerprint, so the announcement still matches.
    const inRange = (side: number) => side >= MIN_IMAGE_SIDE && side <= MAX_IMAGE_SIDE;
    if (!inRange(width) || !inRange(height)) return noImage(true);
    // Both asked at once; the owner's file is fetched while the pixels arrive.
    const file = handle.png();
    const rgba = await handle.rgba();
    if (!rgba.success || rgba.data.length === 0 || rgba.data.length !== width * height * 4) {
      await file;
      return noImage(rgba.success);
    }
    const png = await file;
    const ownerPng = png.success ? png.data : null;
    if (ownerPng !== null && isPngOfSize(ownerPng, width, height)) return workedOffThePage(rgba.data, ownerPng, width, height);
    return workedHere(rgba.data, ownerPng, width, height);
  } catch {
    return noImage(false);
  } finally {
    // The bytes are ours now: the native image can go before they are encoded.
    await handle.close().catch(() => undefined);
  }
}

async function readImage(): Promise<ImageRead> {
  const answered = await readClipboardImage();
  if (!answered.success) {
    if (isClipboardBusy(answered.error)) throw new ClipboardBusyError(answered.error);
    return noImage(false);
  }
  if (answered.data === null) return noImage(true);
  return readImageFrom(answered.data);
}

async function readClipboardText(): Promise<string | null> {
  const answered = await readText();
  if (answered.success) return answered.data;
  const lower = answered.error.toLowerCase();
  if (TEXT_MISSES.some((miss) => lower.includes(miss))) return null;
  if (isClipboardBusy(answered.error)) throw new ClipboardBusyError(answered.error);
  throw new Error(answered.error);
}

function imageSnapshot(image: ProcessedImage): HostClipboardSnapshot {
  return {
    contentType: 'image',
    content: image.thumbnailDataUrl,
    metadata: {
      mimeType: 'image/png',
      width: image.dimensions.width,
      height: image.dimensions.height,
      origin: 'clipboard',
      originalContent: image.originalDataUrl,
      isThumbnail: true,
      thumbnailSize: image.thumbnailSize,
      originalSize: image.originalSize,
    },
  };
}

/** One clipboard read; rejects when the clipboard is held by another reader or the text read fails. */
export async function readDesktopSourceResult(): Promise<DesktopSourceReadResult> {
  const image = await readImage();
  let text: string | null;
  try {
    text = await readClipboardText();
  } catch (error) {
    image.part.catch(() => undefined);
    throw error;
  }
  let complete = image.complete;
  let imagePart: string | null = null;
  try {
    imagePart = await image.part;
  } catch {
    complete = false;
  }
  const processed = complete ? await image.processed : null;
  const textPart = text !== null && text !== '' ? await computeClipboardTextFingerprint(text) : null;
  const fingerprint = combineClipboardSourceFingerprints(textPart, imagePart);
  let snapshot: HostClipboardSnapshot | null = null;
  if (processed !== null) snapshot = imageSnapshot(processed);
  else if (text !== null && text.trim() !== '') snapshot = { contentType: 'text', content: text, metadata: { origin: 'clipboard' } };
  return { snapshot, complete, fingerprint };
}

/**
 * `source.read`: the snapshot now on the clipboard, or null. A read whose
 * image failed answers a retryable failure, not the text or null beside it:
 * an image is there, and a caller told "nothing" would show the clipboard
 * as empty (as a second reader meeting another's work on the clipboard was).
 */
export async function readDesktopSource(): Promise<HostResult<HostClipboardSnapshot | null>> {
  try {
    const read = await withTimeout(readDesktopSourceResult(), DESKTOP_SOURCE_READ_TIMEOUT_MS, DESKTOP_SOURCE_READ_TIMEOUT_MESSAGE);
    if (!read.complete) return hostFailure('unavailable', CLIPBOARD_IMAGE_UNREADABLE_MESSAGE, true);
    return hostSuccess(read.snapshot);
  } catch (error) {
    if (error instanceof ClipboardBusyError) return hostFailure('unavailable', CLIPBOARD_BUSY_FAILURE_MESSAGE, true);
    throw error;
  }
}
