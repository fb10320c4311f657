// The page's side of the clipboard image worker: one worker for the page's
// life, asked for a digest, or for an image's digest, thumbnail and PNG data
// URL at once. Where no worker can start (a page bundled without its assets,
// a test environment), it fails to load, or it cannot draw off the page, the
// callers do the work on the page as before.
import { DEFAULT_THUMBNAIL_MAX_HEIGHT } from '../lib/image-encoding';

export type ImageWorkRequest =
  | { id: number; kind: 'digest'; bytes: ArrayBuffer }
  | { id: number; kind: 'image'; rgba: ArrayBuffer; png: ArrayBuffer; width: number; height: number; maxHeight: number };

export type DrawnImage = { thumbnail: string; originalDataUrl: string } | { failure: string };

export type ImageWorkAnswer =
  | { id: number; kind: 'digest'; digest: ArrayBuffer }
  | { id: number; kind: 'image'; digest: ArrayBuffer; processed: DrawnImage }
  /** The worker cannot draw; the buffers come back untouched. */
  | { id: number; kind: 'declined'; rgba: ArrayBuffer; png: ArrayBuffer }
  | { id: number; kind: 'failed'; error: string };

type Pending = (answer: ImageWorkAnswer | null) => void;

let link: { worker: Worker; waiting: Map<number, Pending>; next: number } | null | undefined;

function imageWorker(): NonNullable<typeof link> | null {
  if (link !== undefined) return link;
  try {
    const worker = new Worker(new URL('./clipboard-image-worker.ts', import.meta.url), { type: 'module' });
    const started = { worker, waiting: new Map<number, Pending>(), next: 1 };
    const fail = () => {
      link = null;
      worker.terminate();
      for (const settle of started.waiting.values()) settle(null);
      started.waiting.clear();
    };
    worker.onmessage = (event: MessageEvent<ImageWorkAnswer>) => {
      const settle = started.waiting.get(event.data.id);
      started.waiting.delete(event.data.id);
      settle?.(event.data);
    };
    worker.onerror = fail;
    worker.onmessageerror = fail;
    link = started;
  } catch {
    link = null;
  }
  return link;
}

type Omitted<T> = T extends unknown ? Omit<T, 'id'> : never;

/**
 * The worker's answer; null when there is no worker (or it died on the way),
 * and the handed-over buffers are then gone. `request` builds the message
 * around the buffers it is given, which go over with it.
 */
async function ask(request: (buffers: ArrayBuffer[]) => Omitted<ImageWorkRequest>, buffers: ArrayBuffer[]): Promise<ImageWorkAnswer | null> {
  const worker = imageWorker();
  if (worker === null) return null;
  const id = worker.next++;
  const answered = new Promise<ImageWorkAnswer | null>((resolve) => worker.waiting.set(id, resolve));
  const post = (handed: ArrayBuffer[], transfer: ArrayBuffer[]) => worker.worker.postMessage({ ...request(handed), id }, transfer);
  try {
    post(buffers, buffers);
    return answered;
  } catch {
    // The bridge's binary replies are buffers the engine will not hand over.
    // A copy of our own can go: the engine's clone of a 4K image's 76 MB held
    // the page's loop for 250-500 ms, a copy is a tenth of that, and each is
    // made in a turn of its own, apart from the replies' own copies into the
    // page, so that the loop breathes between them.
  }
  const copies: ArrayBuffer[] = [];
  for (const buffer of buffers) {
    await nextTurn();
    copies.push(buffer.slice(0));
  }
  try {
    post(copies, copies);
  } catch {
    try {
      post(copies, []);
    } catch {
      worker.waiting.delete(id);
      return null;
    }
  }
  return answered;
}

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** A buffer holding exactly these bytes, to hand over: the bytes' own when they fill it, else a copy. */
function ownBuffer(bytes: Uint8Array): ArrayBuffer {
  const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength && bytes.buffer instanceof ArrayBuffer;
  return whole ? (bytes.buffer as ArrayBuffer) : (bytes.slice().buffer as ArrayBuffer);
}

/** The digest off the page, of a copy (the caller keeps its bytes); null without a worker. */
export async function digestOffThePage(bytes: Uint8Array): Promise<ArrayBuffer | null> {
  if (imageWorker() === null) return null;
  const copy = bytes.slice().buffer as ArrayBuffer;
  const answer = await ask(([handed]) => ({ kind: 'digest', bytes: handed! }), [copy]);
  if (answer === null) return null;
  if (answer.kind === 'failed') throw new Error(answer.error);
  if (answer.kind !== 'digest') throw new Error(`unexpected image worker answer ${answer.kind}`);
  return answer.digest;
}

export type ImageWork =
  | { kind: 'done'; digest: ArrayBuffer; processed: DrawnImage }
  /** Not done off the page: here are the bytes back to do it on the page. */
  | { kind: 'here'; rgba: Uint8Array; png: Uint8Array };

/**
 * The image's digest, thumbnail and PNG data URL, worked out off the page.
 * The pixels and the file are handed over where the engine lets them go, else
 * copied: either way the caller must not touch them again, and uses the bytes
 * given back when the answer is `here`.
 * Rejects when the digest fails.
 */
export async function workImageOffThePage(
  rgba: Uint8Array,
  png: Uint8Array,
  width: number,
  height: number,
  maxHeight = DEFAULT_THUMBNAIL_MAX_HEIGHT,
): Promise<ImageWork> {
  if (imageWorker() === null) return { kind: 'here', rgba, png };
  const pixels = ownBuffer(rgba);
  const file = pixels === png.buffer ? png.slice().buffer : ownBuffer(png);
  const answer = await ask(([handedPixels, handedFile]) => ({ kind: 'image', rgba: handedPixels!, png: handedFile!, width, height, maxHeight }), [pixels, file]);
  if (answer === null) throw new Error('the clipboard image worker stopped');
  switch (answer.kind) {
    case 'image':
      return { kind: 'done', digest: answer.digest, processed: answer.processed };
    case 'declined':
      return { kind: 'here', rgba: new Uint8Array(answer.rgba), png: new Uint8Array(answer.png) };
    case 'failed':
      throw new Error(answer.error);
    default:
      throw new Error(`unexpected image worker answer ${answer.kind}`);
  }
}
