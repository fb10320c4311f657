// One read of the system clipboard as the desktop adapter sees it: the image
// first, then the text, the same fingerprint as the native poller's, and the
// snapshot the client keeps (an image wins over text copied with it). An image
// snapshot carries its thumbnail; the full-size image only when the read asks
// for it, since a held photo's data URL is tens of megabytes.
import { hostFailure, hostSuccess, type HostClipboardSnapshot, type HostResult } from '@snipdock/client-app/host';
import {
  imageProcessingFailed,
  isPngOfSize,
  originalImageOf,
  ownerFileOriginal,
  processedImage,
  processRgbaImage,
  MAX_IMAGE_SIDE,
  MIN_IMAGE_SIDE,
  type OriginalImage,
  type ProcessedImage,
} from '../lib/image-processing';
import { bufferOffThePage, pixelsOffThePage, type PixelWork } from './clipboard-image-work';
import {
  combineClipboardSourceFingerprints,
  computeClipboardImageFingerprint,
  computeClipboardTextFingerprint,
  imageFingerprintPart,
} from './clipboard-source-fingerprint';
import { readClipboardImage, readText, type NativeImageHandle } from './desktop-native';

export const DESKTOP_SOURCE_READ_TIMEOUT_MS = 1000;
/**
 * A read for the full-size image may have to encode the pixels here, which
 * for a 4K screenshot without the owner's file takes longer than a read of
 * the thumbnail may; a run or a note waits for it rather than failing.
 */
export const DESKTOP_ORIGINAL_READ_TIMEOUT_MS = 10_000;
export const DESKTOP_SOURCE_READ_TIMEOUT_MESSAGE = 'Desktop clipboard read timed out.';
export const CLIPBOARD_HELD_MESSAGE = 'The native clipboard is not accessible due to being held by another party.';
/** The clipboard facility's answer when its lock was not free in time. */
export const CLIPBOARD_LOCK_BUSY_MESSAGE = 'clipboard is busy with another operation';
export const CLIPBOARD_BUSY_FAILURE_MESSAGE = 'The clipboard is temporarily busy.';
export const CLIPBOARD_IMAGE_UNREADABLE_MESSAGE = 'The clipboard image could not be read.';

export interface DesktopSourceReadOptions {
  /** The image's full-size PNG too, as `originalContent`. */
  readonly original?: boolean;
}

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
  /** The native file's name (see `NativeImageHandle.size`); 0 when not known. */
  readonly content: number;
  readonly part: Promise<string | null>;
  readonly processed: Promise<ProcessedImage | null>;
}

const noImage = (complete: boolean): ImageRead => ({ complete, content: 0, part: Promise.resolve(null), processed: Promise.resolve(null) });

/**
 * The last image worked out, by the native file it came from: its digest,
 * thumbnail and full-size length, never the full-size image itself. Every
 * show of the window reads the clipboard again, and a held photo's bytes,
 * digest and thumbnail cost far more than the read's limit allows; the same
 * file gives the same of each. Only the newest read sets it, and one that
 * finds no such image clears it: a photo the clipboard no longer holds is not
 * kept for nothing.
 */
interface WorkedImage {
  readonly content: number;
  readonly width: number;
  readonly height: number;
  readonly part: string;
  readonly processed: ProcessedImage;
}
let workedImage: WorkedImage | null = null;
let readsStarted = 0;

type Detachable = ArrayBuffer & { readonly detached?: boolean; transfer?: (length: number) => ArrayBuffer };

/**
 * Lets the memory of bytes taken from the native side go now, not at the
 * engine's next collection: a page left idle after a copy collects late, and
 * a 4K photo's file and pixels, tens of megabytes each, stayed in the web
 * process while the photo was held. Where the engine cannot detach a buffer
 * it is left to the collector.
 */
function letGo(...taken: Array<Uint8Array | null>): void {
  for (const bytes of taken) {
    const buffer = bytes?.buffer as Detachable | undefined;
    if (buffer === undefined || buffer.detached === true || typeof buffer.transfer !== 'function') continue;
    try {
      buffer.transfer(0);
    } catch {
      // Not detachable (a view of memory the engine pins): the collector takes it.
    }
  }
}

/** The bytes go once everything worked from them has settled. */
function lettingGo<T extends Pick<ImageRead, 'part' | 'processed'>>(read: T, ...taken: Array<Uint8Array | null>): T {
  void Promise.allSettled([read.part, read.processed]).then(() => letGo(...taken));
  return read;
}

// Without the owner's file the pixels are encoded here: slower, not wrong.
// An image that cannot be encoded is not offered, but it was read: the
// fingerprint still names it, so the announcement is acknowledged.
function workedHere(
  rgba: Uint8Array,
  png: Uint8Array | null,
  width: number,
  height: number,
  content: number,
  withOriginal: boolean,
  original?: Promise<OriginalImage>,
): ImageRead {
  return {
    complete: true,
    content,
    part: computeClipboardImageFingerprint(rgba, width, height),
    processed: processRgbaImage(rgba, width, height, { png, withOriginal, original }),
  };
}

/**
 * The worker digests the pixels and draws their thumbnail while the page asks
 * for the owner's file and the text, and, when the read asks for the
 * full-size image, makes the file a data URL a slice per turn meanwhile. The
 * page only waits, or does the rest itself, on the pixels the worker hands
 * back, when the worker cannot draw or the owner's file is of no use. A
 * failed digest makes the read incomplete, as it does on the page.
 */
function workedOffThePage(
  pixels: Promise<PixelWork>,
  byteLength: number,
  png: Uint8Array | null,
  width: number,
  height: number,
  content: number,
  withOriginal: boolean,
): ImageRead {
  const original = png !== null && isPngOfSize(png, width, height) ? ownerFileOriginal(png, withOriginal) : null;
  // Settled by whoever takes the image; a thumbnail that failed leaves it unused.
  original?.catch(() => undefined);
  const rest = (done: PixelWork): Pick<ImageRead, 'part' | 'processed'> => {
    if (done.kind === 'declined') return workedHere(done.rgba, png, width, height, content, withOriginal, original ?? undefined);
    const part = Promise.resolve(imageFingerprintPart(width, height, byteLength, done.digest));
    if (original === null) return { part, processed: processRgbaImage(done.rgba, width, height, { png, withOriginal }) };
    const drawn = done.drawn;
    if ('failure' in drawn) return { part, processed: Promise.resolve(imageProcessingFailed(drawn.failure)) };
    return { part, processed: original.then((full) => processedImage(drawn.thumbnail, full, width, height)) };
  };
  const work = pixels.then(
    (done) => lettingGo(rest(done), done.rgba, png),
    (error: unknown) => {
      // The pixels died with the worker; the file is of no use without them.
      void (original ?? Promise.resolve()).catch(() => undefined).finally(() => letGo(png));
      throw error;
    },
  );
  return {
    complete: true,
    content,
    part: work.then((read) => read.part),
    processed: work.then(
      (read) => read.processed,
      () => null,
    ),
  };
}

/**
 * The full-size image of an image worked out already: its digest and
 * thumbnail stand, only the owner's file is asked of the same native image
 * (the pixels too when the file is of no use). A full image that cannot be
 * made leaves the image unoffered.
 */
async function originalOfWorked(handle: NativeImageHandle, worked: WorkedImage): Promise<ImageRead> {
  const { content, width, height } = worked;
  const completed = (original: Promise<OriginalImage>): ImageRead => ({
    complete: true,
    content,
    part: Promise.resolve(worked.part),
    processed: original.then(
      (full) => ({ ...worked.processed, originalDataUrl: full.dataUrl, originalSize: full.size }),
      (error: unknown) => imageProcessingFailed(error instanceof Error ? error.message : String(error)),
    ),
  });
  const png = await handle.png(bufferOffThePage);
  const file = png.success ? png.data : null;
  if (file !== null && isPngOfSize(file, width, height)) return lettingGo(completed(ownerFileOriginal(file, true)), file);
  letGo(file);
  const rgba = await handle.rgba(bufferOffThePage);
  if (!rgba.success || rgba.data.length !== width * height * 4) {
    if (rgba.success) letGo(rgba.data);
    return noImage(rgba.success);
  }
  return lettingGo(completed(originalImageOf(rgba.data, width, height, null, true)), rgba.data);
}

async function readImageFrom(handle: NativeImageHandle, withOriginal: boolean): Promise<ImageRead> {
  try {
    const size = await handle.size();
    if (!size.success) return noImage(false);
    const { width, height } = size.data;
    const content = size.data.content ?? 0;
    // An image the native poller does not count is no failure: neither side
    // puts it in the fingerprint, so the announcement still matches.
    const inRange = (side: number) => side >= MIN_IMAGE_SIDE && side <= MAX_IMAGE_SIDE;
    if (!inRange(width) || !inRange(height)) return noImage(true);
    const worked = workedImage;
    if (content !== 0 && worked?.content === content && worked.width === width && worked.height === height) {
      if (withOriginal) return await originalOfWorked(handle, worked);
      return { complete: true, content, part: Promise.resolve(worked.part), processed: Promise.resolve(worked.processed) };
    }
    // Both asked at once, each taken into a buffer the worker made (which it
    // can have again at no cost), a piece per turn: asked in turn, the file's
    // buffer waited behind the worker's work on the pixels.
    const rgbaAsked = handle.rgba(bufferOffThePage);
    const pngAsked = handle.png(bufferOffThePage);
    const rgba = await rgbaAsked;
    if (!rgba.success || rgba.data.length === 0 || rgba.data.length !== width * height * 4) {
      if (rgba.success) letGo(rgba.data);
      void pngAsked.then((png) => letGo(png.success ? png.data : null), () => undefined);
      return noImage(rgba.success);
    }
    const pixels = pixelsOffThePage(rgba.data, width, height);
    if (pixels === null) {
      const png = await pngAsked;
      const file = png.success ? png.data : null;
      return lettingGo(workedHere(rgba.data, file, width, height, content, withOriginal), rgba.data, file);
    }
    // Settled by whoever reads the image; a worker lost meanwhile is no unhandled failure.
    pixels.work.catch(() => undefined);
    const byteLength = rgba.data.length;
    await pixels.handed;
    const png = await pngAsked;
    return workedOffThePage(pixels.work, byteLength, png.success ? png.data : null, width, height, content, withOriginal);
  } catch {
    return noImage(false);
  } finally {
    // The bytes are ours now: the native image can go before they are encoded.
    await handle.close().catch(() => undefined);
  }
}

async function readImage(withOriginal: boolean): Promise<ImageRead> {
  const answered = await readClipboardImage();
  if (!answered.success) {
    if (isClipboardBusy(answered.error)) throw new ClipboardBusyError(answered.error);
    return noImage(false);
  }
  if (answered.data === null) return noImage(true);
  return readImageFrom(answered.data, withOriginal);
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
      ...(image.originalDataUrl === undefined ? {} : { originalContent: image.originalDataUrl }),
      isThumbnail: true,
      thumbnailSize: image.thumbnailSize,
      originalSize: image.originalSize,
    },
  };
}

/** What is kept of an image between reads: everything but the full-size data URL. */
function thumbnailOnly({ thumbnailDataUrl, dimensions, thumbnailSize, originalSize }: ProcessedImage): ProcessedImage {
  return { thumbnailDataUrl, dimensions, thumbnailSize, originalSize };
}

/** One clipboard read; rejects when the clipboard is held by another reader or the text read fails. */
export async function readDesktopSourceResult(options: DesktopSourceReadOptions = {}): Promise<DesktopSourceReadResult> {
  const ticket = ++readsStarted;
  const image = await readImage(options.original === true);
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
  if (ticket === readsStarted) {
    const worked = complete && image.content !== 0 && imagePart !== null && processed !== null;
    workedImage = worked ? { content: image.content, ...processed.dimensions, part: imagePart!, processed: thumbnailOnly(processed) } : null;
  }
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
export async function readDesktopSource(options: DesktopSourceReadOptions = {}): Promise<HostResult<HostClipboardSnapshot | null>> {
  try {
    const limit = options.original === true ? DESKTOP_ORIGINAL_READ_TIMEOUT_MS : DESKTOP_SOURCE_READ_TIMEOUT_MS;
    const read = await withTimeout(readDesktopSourceResult(options), limit, DESKTOP_SOURCE_READ_TIMEOUT_MESSAGE);
    if (!read.complete) return hostFailure('unavailable', CLIPBOARD_IMAGE_UNREADABLE_MESSAGE, true);
    return hostSuccess(read.snapshot);
  } catch (error) {
    if (error instanceof ClipboardBusyError) return hostFailure('unavailable', CLIPBOARD_BUSY_FAILURE_MESSAGE, true);
    throw error;
  }
}
