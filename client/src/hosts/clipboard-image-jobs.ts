// The clipboard image's heavy work, away from the page's only thread: the
// digest of a 4K screenshot's pixels and its thumbnail each held the page's
// event loop long enough to be felt. Run by the image
// worker (clipboard-image-worker.ts); a module of its own so that it can be
// tried without one.
import { averageDown, pngDataUrlOf, shrinksInto, thumbnailDimensions } from '../lib/image-encoding';
import type { ImageWorkAnswer, ImageWorkRequest } from './clipboard-image-work';

export type Post = (message: ImageWorkAnswer, transfer?: Transferable[]) => void;

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

async function encodedThumbnail(canvas: OffscreenCanvas): Promise<string> {
  let blob: Blob;
  try {
    blob = await canvas.convertToBlob({ type: 'image/png' });
  } catch {
    throw new Error('Failed to generate thumbnail blob');
  }
  return pngDataUrlOf(new Uint8Array(await blob.arrayBuffer()));
}

async function thumbnailDataUrl(rgba: ArrayBuffer, width: number, height: number, maxHeight: number): Promise<string> {
  const size = thumbnailDimensions(width, height, maxHeight);
  const canvas = new OffscreenCanvas(size.width, size.height);
  const context = canvas.getContext('2d');
  if (!context) throw new Error('Failed to get canvas 2D context for thumbnail');
  if (shrinksInto(width, height, size)) {
    // Averaged from the pixels: the bitmap of a whole screenshot, and drawing it scaled, cost far more.
    context.putImageData(new ImageData(averageDown(new Uint8Array(rgba), width, height, size.width, size.height), size.width, size.height), 0, 0);
    return encodedThumbnail(canvas);
  }
  const bitmap = await createImageBitmap(new ImageData(new Uint8ClampedArray(rgba), width, height));
  try {
    context.drawImage(bitmap, 0, 0, size.width, size.height);
  } finally {
    bitmap.close();
  }
  return encodedThumbnail(canvas);
}

/** The engine may lack a 2D context off the page; the page then does the work itself. */
function canDraw(): boolean {
  try {
    return typeof createImageBitmap === 'function' && typeof OffscreenCanvas === 'function' && new OffscreenCanvas(1, 1).getContext('2d') !== null;
  } catch {
    return false;
  }
}

/** Answers one request through `post`, handing its buffers over, the pixels back among them. */
export function handleImageWork(request: ImageWorkRequest, post: Post): void {
  const failed = (error: unknown) => post({ id: request.id, kind: 'failed', error: message(error) });
  switch (request.kind) {
    case 'digest':
      crypto.subtle.digest('SHA-256', request.bytes).then((digest) => post({ id: request.id, kind: 'digest', digest }, [digest]), failed);
      return;
    case 'buffer': {
      let buffer: ArrayBuffer;
      try {
        buffer = new ArrayBuffer(request.size);
      } catch (error) {
        failed(error);
        return;
      }
      post({ id: request.id, kind: 'buffer', buffer }, [buffer]);
      return;
    }
    case 'pixels': {
      const { id, rgba, width, height, maxHeight } = request;
      if (!canDraw()) {
        post({ id, kind: 'declined', rgba }, [rgba]);
        return;
      }
      const digest = crypto.subtle.digest('SHA-256', rgba);
      // The thumbnail settles into a value either way: a drawing failure costs
      // the image its preview, not its fingerprint.
      const drawn = thumbnailDataUrl(rgba, width, height, maxHeight).then(
        (thumbnail) => ({ thumbnail }),
        (error: unknown) => ({ failure: message(error) }),
      );
      Promise.all([digest, drawn]).then(
        ([digested, thumbnail]) => post({ id, kind: 'pixels', digest: digested, drawn: thumbnail, rgba }, [digested, rgba]),
        failed,
      );
    }
  }
}
