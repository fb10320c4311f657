// The page's side of the clipboard image worker: one worker for the page's
// life, asked for a digest, or for the pixels' digest and thumbnail. Where no
// worker can start (a page bundled without its assets, a test environment),
// it fails to load, or it cannot draw off the page, the callers do the work
// on the page as before.
import { DEFAULT_THUMBNAIL_MAX_HEIGHT } from '../lib/image-encoding';

export type ImageWorkRequest =
  | { id: number; kind: 'digest'; bytes: ArrayBuffer }
  | { id: number; kind: 'buffer'; size: number }
  | { id: number; kind: 'pixels'; rgba: ArrayBuffer; width: number; height: number; maxHeight: number };

export type DrawnThumbnail = { thumbnail: string } | { failure: string };

/** The pixels' answers hand the pixels back: the page kept no copy of its own. */
export type ImageWorkAnswer =
  | { id: number; kind: 'digest'; digest: ArrayBuffer }
  | { id: number; kind: 'buffer'; buffer: ArrayBuffer }
  | { id: number; kind: 'pixels'; digest: ArrayBuffer; drawn: DrawnThumbnail; rgba: ArrayBuffer }
  /** The worker cannot draw; the page does it. */
  | { id: number; kind: 'declined'; rgba: ArrayBuffer }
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
 * Posts the request built around `buffers`, which go over with it (the engine's
 * clone of a 4K image's pixels holds the page's loop for many times as long
 * as a copy); `refused` when the engine would not hand them over, else the
 * worker's answer, null when there is no worker or it died on the way.
 */
function post(request: (buffers: ArrayBuffer[]) => Omitted<ImageWorkRequest>, buffers: ArrayBuffer[]): Promise<ImageWorkAnswer | null> | 'refused' {
  const worker = imageWorker();
  if (worker === null) return Promise.resolve(null);
  const id = worker.next++;
  const answered = new Promise<ImageWorkAnswer | null>((resolve) => worker.waiting.set(id, resolve));
  try {
    worker.worker.postMessage({ ...request(buffers), id }, buffers);
  } catch {
    worker.waiting.delete(id);
    return 'refused';
  }
  return answered;
}

/** The worker's answer; null without a worker, when it died, or when the engine would not hand `buffers` over. */
async function ask(request: (buffers: ArrayBuffer[]) => Omitted<ImageWorkRequest>, buffers: ArrayBuffer[]): Promise<ImageWorkAnswer | null> {
  const posted = post(request, buffers);
  return posted === 'refused' ? null : posted;
}

/**
 * The pixels go over once the reply's own handling has run. One hop, never a
 * chain, so a zero timer serves; `nextTurn` (lib/next-turn) is for work that
 * yields slice after slice.
 */
const afterZeroTimer = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * A zeroed buffer of `size` bytes made by the worker and handed over, for a
 * binary reply to be taken into; null without a worker. Zeroing a new buffer
 * of a 4K screenshot's size touches every page of it, a long stretch of the
 * page's loop; the worker does it beside the page.
 */
export async function bufferOffThePage(size: number): Promise<ArrayBuffer | null> {
  const answer = await ask(() => ({ kind: 'buffer', size }), []);
  return answer?.kind === 'buffer' && answer.buffer.byteLength === size ? answer.buffer : null;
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
  | { kind: 'done'; digest: ArrayBuffer; drawn: DrawnThumbnail; rgba: Uint8Array }
  /** The worker cannot draw: the page does it all. */
  | { kind: 'declined'; rgba: Uint8Array };

/** A buffer of its own for these bytes: the view's buffer when it spans all of it, else a copy. */
const ownBuffer = (bytes: Uint8Array): ArrayBuffer =>
  bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? (bytes.buffer as ArrayBuffer) : (bytes.slice().buffer as ArrayBuffer);

/**
 * The pixels' digest and thumbnail, worked out off the page, a turn after the
 * reply landed; null without a worker. The pixels themselves go over, not a
 * copy (a 4K screenshot's copy is a stretch of the page's loop), and the
 * worker hands them back with its answer, for the page's road when the
 * owner's file turns out unusable; only a buffer the engine will not hand over
 * is copied first. The caller must not touch `rgba` once `handed` settled.
 * `work` rejects when the digest fails or the worker dies.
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
      await afterZeroTimer();
      const request = ([given]: ArrayBuffer[]) => ({ kind: 'pixels' as const, rgba: given!, width, height, maxHeight });
      let asked = post(request, [ownBuffer(rgba)]);
      if (asked === 'refused') asked = ask(request, [rgba.slice().buffer as ArrayBuffer]);
      handedOver();
      const answer = await asked;
      if (answer === null) throw new Error('the clipboard image worker stopped');
      switch (answer.kind) {
        case 'pixels':
          return { kind: 'done', digest: answer.digest, drawn: answer.drawn, rgba: new Uint8Array(answer.rgba) };
        case 'declined':
          return { kind: 'declined', rgba: new Uint8Array(answer.rgba) };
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
