// A clipboard image as the client keeps it: the full-size PNG and a thumbnail
// 150 pixels high, both as data URLs. The RGBA bytes come from the native
// side; sizes outside 1..8000 per side are refused before anything is drawn,
// since a canvas of a hostile size would take the page's memory with it.
import logger from '../logger';

export const DEFAULT_THUMBNAIL_MAX_HEIGHT = 150;
export const MIN_IMAGE_SIDE = 1;
export const MAX_IMAGE_SIDE = 8000;

export interface ProcessedImage {
  readonly thumbnailDataUrl: string;
  readonly originalDataUrl: string;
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

/** The thumbnail is exactly maxHeight high; its width keeps the aspect, halves rounded up. */
export function thumbnailDimensions(width: number, height: number, maxHeight = DEFAULT_THUMBNAIL_MAX_HEIGHT) {
  return { width: Math.max(1, Math.round((width * maxHeight) / height)), height: maxHeight };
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

/** The full-size PNG and its thumbnail, or null (logged) when the image cannot be encoded. */
export async function processRgbaImage(
  rgba: Uint8Array,
  width: number,
  height: number,
  maxHeight = DEFAULT_THUMBNAIL_MAX_HEIGHT,
): Promise<ProcessedImage | null> {
  const canvas = document.createElement('canvas');
  try {
    validateRgbaData(rgba, width, height);
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    if (!context) throw new Error('Failed to get canvas 2D context');
    // A view, not a copy: the buffer can be a quarter of a gigabyte.
    const pixels = new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length) as Uint8ClampedArray<ArrayBuffer>;
    context.putImageData(new ImageData(pixels, width, height), 0, 0);
    const originalDataUrl = await dataUrlOf(await pngBlob(canvas, 'Failed to generate original image blob'));

    const size = thumbnailDimensions(width, height, maxHeight);
    const thumbnail = document.createElement('canvas');
    thumbnail.width = size.width;
    thumbnail.height = size.height;
    const thumbnailContext = thumbnail.getContext('2d');
    if (!thumbnailContext) throw new Error('Failed to get canvas 2D context for thumbnail');
    thumbnailContext.drawImage(canvas, 0, 0, size.width, size.height);
    const thumbnailDataUrl = await dataUrlOf(await pngBlob(thumbnail, 'Failed to generate thumbnail blob'));
    thumbnail.width = 0;
    thumbnail.height = 0;

    const processed: ProcessedImage = {
      thumbnailDataUrl,
      originalDataUrl,
      dimensions: { width, height },
      thumbnailSize: thumbnailDataUrl.length,
      originalSize: originalDataUrl.length,
    };
    logger.debug(
      `[IMAGE_PROCESSING] Processed image: ${width}x${height} → thumbnail ~${(processed.thumbnailSize / 1024).toFixed(1)}KB (from ${(processed.originalSize / 1048576).toFixed(1)}MB)`,
    );
    return processed;
  } catch (error) {
    logger.error(`[IMAGE_PROCESSING] Failed to process image: ${error instanceof Error ? error.message : String(error)}`);
    return null;
  } finally {
    cleanup(canvas);
  }
}
