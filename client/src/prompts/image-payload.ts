// The clipboard image as the completion service takes it: checked, scaled to
// its longest side, flattened on white and encoded once as JPEG. There is no
// second, smaller attempt: an image still too large is refused.
import { t } from '../i18n';
import type { ClipboardSnapshot } from '../scratchpad/types';
import type { CompletionImagePayload } from './completion-config';

export const MAX_IMAGE_DIMENSION = 1568;
export const MAX_IMAGE_BYTES = 4 * 1024 * 1024;
export const OUTPUT_MIME_TYPE = 'image/jpeg';
export const OUTPUT_QUALITY = 0.82;

export const VALID_IMAGE_MIME_TYPES: readonly string[] = Object.freeze([
  'image/png',
  'image/jpeg',
  'image/jpg',
  'image/gif',
  'image/webp',
  'image/avif',
  'image/bmp',
  'image/svg+xml',
]);

export interface ImageContext {
  readonly source: 'current-clipboard';
  readonly dataUrl: string;
  readonly mimeType: string;
  readonly width?: number;
  readonly height?: number;
}

export type ImageContextError =
  | { readonly type: 'MISSING_CLIPBOARD'; readonly message: string }
  | { readonly type: 'NON_IMAGE_CLIPBOARD'; readonly contentType: string; readonly message: string }
  | { readonly type: 'MISSING_BYTES'; readonly message: string }
  /** Only the thumbnail is at hand: sending it would answer about another, smaller picture. */
  | { readonly type: 'THUMBNAIL_ONLY'; readonly message: string }
  | { readonly type: 'MISSING_MIME_TYPE'; readonly message: string }
  | { readonly type: 'INVALID_MIME_TYPE'; readonly mimeType: string; readonly message: string };

export type Result<T, E> = { readonly ok: true; readonly value: T } | { readonly ok: false; readonly error: E };

/** Throws for data that is not a Base64 image data URL: that is a fault of the snapshot, not of the user's choice. */
function assertBase64ImageDataUrl(data: string): void {
  if (!data.startsWith('data:image/') || !data.includes(';base64,')) throw new Error('Invalid image data URL format');
  const comma = data.indexOf(',');
  if (data.slice(comma + 1) === '') throw new Error('Base64 data missing from image URL');
}

export function resolveImageContext(snapshot: ClipboardSnapshot | null | undefined): Result<ImageContext, ImageContextError> {
  if (snapshot === null || snapshot === undefined) {
    return { ok: false, error: { type: 'MISSING_CLIPBOARD', message: 'The current clipboard is empty' } };
  }
  if (snapshot.contentType !== 'image') {
    return {
      ok: false,
      error: { type: 'NON_IMAGE_CLIPBOARD', contentType: snapshot.contentType, message: `Current clipboard is not an image (contentType: ${snapshot.contentType})` },
    };
  }
  const metadata = snapshot.metadata;
  const full = metadata?.originalImageData;
  const hasFull = typeof full === 'string' && full !== '';
  if (!hasFull && metadata?.isThumbnail === true) {
    return { ok: false, error: { type: 'THUMBNAIL_ONLY', message: 'Current clipboard image has only its thumbnail' } };
  }
  const data = hasFull ? full : snapshot.content;
  if (typeof data !== 'string' || data === '') {
    return { ok: false, error: { type: 'MISSING_BYTES', message: 'Current clipboard image has no bytes' } };
  }
  assertBase64ImageDataUrl(data);
  const mimeType = metadata?.mimeType;
  if (typeof mimeType !== 'string' || mimeType === '') {
    return { ok: false, error: { type: 'MISSING_MIME_TYPE', message: 'Current clipboard image has no MIME type' } };
  }
  if (!VALID_IMAGE_MIME_TYPES.includes(mimeType.toLowerCase())) {
    return { ok: false, error: { type: 'INVALID_MIME_TYPE', mimeType, message: `Current clipboard image has invalid MIME type: ${mimeType}` } };
  }
  return {
    ok: true,
    value: {
      source: 'current-clipboard',
      dataUrl: data,
      mimeType: mimeType.toLowerCase(),
      ...(typeof metadata?.imageWidth === 'number' ? { width: metadata.imageWidth } : {}),
      ...(typeof metadata?.imageHeight === 'number' ? { height: metadata.imageHeight } : {}),
    },
  };
}

export function getTargetDimensions(width: number, height: number): { width: number; height: number } {
  const longer = Math.max(width, height);
  if (longer <= MAX_IMAGE_DIMENSION) return { width, height };
  const scale = MAX_IMAGE_DIMENSION / longer;
  // Math.round rounds halves up, as the size rule wants.
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export interface DecodedImage {
  readonly width: number;
  readonly height: number;
  readonly source: CanvasImageSource;
}

export interface PreparationCanvas {
  width: number;
  height: number;
  getContext(kind: '2d'): Pick<CanvasRenderingContext2D, 'fillStyle' | 'fillRect' | 'drawImage'> | null;
  /** The encoded file, or null when the encoder gave nothing. */
  encode(mimeType: string, quality: number): Promise<Uint8Array | null>;
}

export interface ImagePreparationDeps {
  decode(dataUrl: string): Promise<DecodedImage>;
  createCanvas(width: number, height: number): PreparationCanvas;
}

function decodeWithImageElement(dataUrl: string): Promise<DecodedImage> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve({ width: image.naturalWidth, height: image.naturalHeight, source: image });
    image.onerror = () => reject(new Error('decode failed'));
    image.src = dataUrl;
  });
}

function documentCanvas(width: number, height: number): PreparationCanvas {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return {
    get width() {
      return canvas.width;
    },
    set width(value: number) {
      canvas.width = value;
    },
    get height() {
      return canvas.height;
    },
    set height(value: number) {
      canvas.height = value;
    },
    getContext: () => canvas.getContext('2d'),
    encode: (mimeType, quality) =>
      new Promise((resolve) =>
        canvas.toBlob(
          (blob) => {
            if (blob === null) resolve(null);
            else blob.arrayBuffer().then((buffer) => resolve(new Uint8Array(buffer)), () => resolve(null));
          },
          mimeType,
          quality,
        ),
      ),
  };
}

const defaultDeps: ImagePreparationDeps = { decode: decodeWithImageElement, createCanvas: documentCanvas };

function toBase64(bytes: Uint8Array): string {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(binary);
}

export async function prepareImagePayloadForCompletion(dataUrl: string, deps: ImagePreparationDeps = defaultDeps): Promise<CompletionImagePayload> {
  const preparationFailed = () => new Error(t('errors.imagePreparationFailedMessage'));
  if (dataUrl === '') throw preparationFailed();
  let image: DecodedImage;
  try {
    image = await deps.decode(dataUrl);
  } catch {
    throw preparationFailed();
  }
  if (!(image.width > 0 && image.height > 0)) throw preparationFailed();
  const target = getTargetDimensions(image.width, image.height);
  const canvas = deps.createCanvas(target.width, target.height);
  try {
    const context = canvas.getContext('2d');
    if (context === null) throw preparationFailed();
    // JPEG has no alpha: transparent areas would otherwise come out black.
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, target.width, target.height);
    context.drawImage(image.source, 0, 0, target.width, target.height);
    const encoded = await canvas.encode(OUTPUT_MIME_TYPE, OUTPUT_QUALITY);
    if (encoded === null || encoded.length === 0) throw preparationFailed();
    if (encoded.length > MAX_IMAGE_BYTES) {
      throw new Error(t('errors.imageTooLargeMessage', { maxSizeMB: MAX_IMAGE_BYTES / (1024 * 1024) }));
    }
    return { base64: toBase64(encoded), mimeType: OUTPUT_MIME_TYPE };
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
}
