// A clipboard image as the client keeps it: a thumbnail 150 pixels high as a
// data URL, and of the full-size PNG only the length its data URL would have.
// The full-size data URL is made only for a read that asks for it (a run on
// the image, a note of it): a held 4K photo's is tens of megabytes the page
// would otherwise carry for as long as the photo stays on the clipboard. The
// full-size PNG is the clipboard owner's own file when there is one; only
// without it do the pixels go through our own encoder, in slices (see
// png-encoder), which for a 4K screenshot takes longer than a whole clipboard
// read may. The thumbnail comes from a canvas. The RGBA bytes come from the
// native side; sizes outside 1..8000 per side are refused before anything is
// drawn, since a canvas of a hostile size would take the page's memory with it.
import logger from '../logger';
import { DEFAULT_THUMBNAIL_MAX_HEIGHT, isPngOfSize, pngDataUrlInTurns, pngDataUrlLength, thumbnailDimensions } from './image-encoding';
import { nextTurn } from './next-turn';
import { encodeRgbaPng } from './png-encoder';

export { DEFAULT_THUMBNAIL_MAX_HEIGHT, isPngOfSize, thumbnailDimensions };
export const MIN_IMAGE_SIDE = 1;
export const MAX_IMAGE_SIDE = 8000;

export interface ProcessedImage {
  readonly thumbnailDataUrl: string;
  /** Only when the read asked for the full-size image. */
  readonly originalDataUrl?: string;
  readonly dimensions: { readonly width: number; readonly height: number };
  readonly thumbnailSize: number;
  readonly originalSize: number;
}

const isSide = (value: number) => Number.isInteger(value) && value >= MIN_IMAGE_SIDE && value <= MAX_IMAGE_SIDE;

/** Throws unless both sides are whole numbers from 1 to 8000. */
export function validateImageDimensions(width: number, height: number): void {
  if (!isSide(width) || !isSide(height)) {
    throw new Error(`Invalid image dimensions: ${width}x${height} (each side must be ${MIN_IMAGE_SIDE} to ${MAX_IMAGE_SIDE} pixels)`);
  }
}

/** Throws unless the buffer holds exactly width × height RGBA pixels. */
export function validateRgbaData(rgba: Uint8Array, width: number, height: number): void {
  validateImageDimensions(width, height);
  const expected = width * height * 4;
  if (rgba.length !== expected) {
    throw new Error(`Invalid RGBA data length: ${rgba.length} bytes for ${width}x${height} (expected ${expected})`);
  }
}

function pngBlob(canvas: HTMLCanvasElement, failure: string): Promise<Blob> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error(failure))), 'image/png');
  });
}

function dataUrlOf(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('Failed to read image data')));
    reader.onerror = () => reject(reader.error ?? new Error('Failed to read image data'));
    reader.readAsDataURL(blob);
  });
}

function cleanup(canvas: HTMLCanvasElement): void {
  try {
    canvas.getContext('2d')?.clearRect(0, 0, canvas.width, canvas.height);
    canvas.width = 0;
    canvas.height = 0;
  } catch (error) {
    let detail: string;
    try {
      detail = JSON.stringify(error) ?? String(error);
    } catch {
      detail = String(error);
    }
    logger.error(`[IMAGE_PROCESSING] Error during canvas cleanup: ${detail}`);
  }
}

/** The full-size PNG of a read: always the length of its data URL, the data URL itself only when asked for. */
export interface OriginalImage {
  readonly size: number;
  readonly dataUrl?: string;
}

/** The owner's file as the full-size PNG: its data URL made a slice a turn, or only its length. */
export async function ownerFileOriginal(png: Uint8Array, withDataUrl: boolean): Promise<OriginalImage> {
  if (!withDataUrl) return { size: pngDataUrlLength(png.length) };
  // In slices: the file reader took over half a second for a 4K screenshot, most of it on the page's event loop.
  const dataUrl = await pngDataUrlInTurns(png, nextTurn);
  return { size: dataUrl.length, dataUrl };
}

/**
 * The full-size PNG: the owner's file unchanged when it is a PNG of this size
 * (the native side decoded these very bytes into the pixels), else the pixels
 * encoded here. Our encoder gives the same file for the same pixels, so the
 * length worked out by a read that did not ask for the data URL is the one a
 * later read that asks will make.
 */
export async function originalImageOf(
  rgba: Uint8Array,
  width: number,
  height: number,
  ownerPng: Uint8Array | null,
  withDataUrl: boolean,
): Promise<OriginalImage> {
  if (ownerPng !== null && isPngOfSize(ownerPng, width, height)) return ownerFileOriginal(ownerPng, withDataUrl);
  let png: Blob;
  try {
    png = await encodeRgbaPng(rgba, width, height);
  } catch (error) {
    throw new Error(`Failed to generate original image blob: ${error instanceof Error ? error.message : String(error)}`);
  }
  if (!withDataUrl) return { size: pngDataUrlLength(png.size) };
  const dataUrl = await dataUrlOf(png);
  return { size: dataUrl.length, dataUrl };
}

/** The processed image from its thumbnail and its full-size PNG, wherever they were made. */
export function processedImage(thumbnailDataUrl: string, original: OriginalImage, width: number, height: number): ProcessedImage {
  const processed: ProcessedImage = {
    thumbnailDataUrl,
    ...(original.dataUrl === undefined ? {} : { originalDataUrl: original.dataUrl }),
    dimensions: { width, height },
    thumbnailSize: thumbnailDataUrl.length,
    originalSize: original.size,
  };
  logger.debug(
    `[IMAGE_PROCESSING] Processed image: ${width}x${height} → thumbnail ~${(processed.thumbnailSize / 1024).toFixed(1)}KB (from ${(processed.originalSize / 1048576).toFixed(1)}MB)`,
  );
  return processed;
}

/** Logged; the image is then not offered. */
export function imageProcessingFailed(message: string): null {
  logger.error(`[IMAGE_PROCESSING] Failed to process image: ${message}`);
  return null;
}

export interface ProcessImageOptions {
  readonly maxHeight?: number;
  /** The PNG file the pixels were decoded from, when the clipboard owner gave one. */
  readonly png?: Uint8Array | null;
  /** Whether the full-size data URL is made, or only its length worked out. */
  readonly withOriginal?: boolean;
  /** The full-size PNG, when the caller has already begun it. */
  readonly original?: Promise<OriginalImage>;
}

/** The thumbnail and the full-size PNG (see `ProcessImageOptions`), or null (logged) when the image cannot be encoded. */
export async function processRgbaImage(
  rgba: Uint8Array,
  width: number,
  height: number,
  { maxHeight = DEFAULT_THUMBNAIL_MAX_HEIGHT, png = null, withOriginal = false, original }: ProcessImageOptions = {},
): Promise<ProcessedImage | null> {
  // Only drawn on when the page cannot make a bitmap off its event loop.
  const canvas = document.createElement('canvas');
  try {
    validateRgbaData(rgba, width, height);
    // A view, not a copy: the buffer can be a quarter of a gigabyte.
    const pixels = new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length) as Uint8ClampedArray<ArrayBuffer>, width, height);
    const source = async (): Promise<CanvasImageSource> => {
      if (typeof createImageBitmap === 'function') return createImageBitmap(pixels);
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext('2d');
      if (!context) throw new Error('Failed to get canvas 2D context');
      context.putImageData(pixels, 0, 0);
      return canvas;
    };
    const thumbnailOf = async () => {
      const image = await source();
      const size = thumbnailDimensions(width, height, maxHeight);
      const thumbnail = document.createElement('canvas');
      try {
        thumbnail.width = size.width;
        thumbnail.height = size.height;
        const thumbnailContext = thumbnail.getContext('2d');
        if (!thumbnailContext) throw new Error('Failed to get canvas 2D context for thumbnail');
        thumbnailContext.drawImage(image, 0, 0, size.width, size.height);
        return await dataUrlOf(await pngBlob(thumbnail, 'Failed to generate thumbnail blob'));
      } finally {
        if ('close' in image && typeof image.close === 'function') image.close();
        thumbnail.width = 0;
        thumbnail.height = 0;
      }
    };
    const [full, thumbnailDataUrl] = await Promise.all([original ?? originalImageOf(rgba, width, height, png, withOriginal), thumbnailOf()]);

    return processedImage(thumbnailDataUrl, full, width, height);
  } catch (error) {
    return imageProcessingFailed(error instanceof Error ? error.message : String(error));
  } finally {
    cleanup(canvas);
  }
}
