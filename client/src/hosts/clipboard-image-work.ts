// The page's side of the clipboard image worker: one worker for the page's
// life, asked for a digest, for the pixels' digest and thumbnail, or for the
// owner's PNG file as a data URL. Where no worker can start (a page bundled
// without its assets, a test environment), it fails to load, or it cannot
// draw off the page, the callers do the work on the page as before.
import { DEFAULT_THUMBNAIL_MAX_HEIGHT } from '../lib/image-encoding';

export type ImageWorkRequest =
  | { id: number; kind: 'digest'; bytes: ArrayBuffer }
  | { id: number; kind: 'pixels'; rgba: ArrayBuffer; width: number; height: number; maxHeight: number }
  | { id: number; kind: 'original'; png: ArrayBuffer };

export type DrawnThumbnail = { thumbnail: string } | { failure: string };

export type ImageWorkAnswer =
  | { id: number; kind: 'digest'; digest: ArrayBuffer }
  | { id: number; kind: 'pixels'; digest: ArrayBuffer; drawn: DrawnThumbnail }
  | { id: number; kind: 'original'; dataUrl: string }
  /** The worker cannot draw; the page does it. */
  | { id: number; kind: 'declined' }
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

export type PixelWork =
  | { kind: 'done'; digest: ArrayBuffer; drawn: DrawnThumbnail }
  /** The worker cannot draw: the page does it all. */
  | { kind: 'declined' };

/**
 * The pixels' digest and thumbnail, worked out off the page on a copy made a
 * turn after the reply landed (the caller keeps its bytes, for the page's
 * road when the owner's file turns out unusable); null without a worker.
 * `handed` settles once the copy has gone; `work` rejects when the digest
 * fails or the worker dies.
 */
export function pixelsOffThePage(
  rgba: Uint8Array,
  width: number,
  height: number,
  maxHeight = DEFAULT_THUMBNAIL_MAX_HEIGHT,
): { handed: Promise<void>; work: Promise<PixelWork> } | null {
  if (imageWorker() === null) return null;
  let handedOver!: () => void;
  const handed = new Promise<void>((resolve) => (handedOver = resolve));
  const work = (async (): Promise<PixelWork> => {
    try {
      await nextTurn();
      const copy = rgba.slice().buffer as ArrayBuffer;
      // A buffer of our own: it goes over at once, with the request.
      const asked = ask(([given]) => ({ kind: 'pixels', rgba: given!, width, height, maxHeight }), [copy]);
      handedOver();
      const answer = await asked;
      if (answer === null) throw new Error('the clipboard image worker stopped');
      switch (answer.kind) {
        case 'pixels':
          return { kind: 'done', digest: answer.digest, drawn: answer.drawn };
        case 'declined':
          return { kind: 'declined' };
        case 'failed':
          throw new Error(answer.error);
        default:
          throw new Error(`unexpected image worker answer ${answer.kind}`);
      }
    } finally {
      handedOver();
    }
  })();
  return { handed, work };
}

/**
 * The owner's PNG file as a data URL, made off the page; the bytes are
 * handed over where the engine lets them go, else copied a turn after the
 * reply landed, so the caller must not use them again. Rejects when the
 * worker dies.
 */
export async function originalOffThePage(png: Uint8Array): Promise<string> {
  await nextTurn();
  const answer = await ask(([handed]) => ({ kind: 'original', png: handed! }), [ownBuffer(png)]);
  if (answer === null) throw new Error('the clipboard image worker stopped');
  if (answer.kind === 'failed') throw new Error(answer.error);
  if (answer.kind !== 'original') throw new Error(`unexpected image worker answer ${answer.kind}`);
  return answer.dataUrl;
}
