// The clipboard fingerprint, computed exactly as the native poller computes it:
// the adapter acknowledges an announcement only when its own read gives the
// same text, so one differing byte here means no change is ever delivered.

const HEX = Array.from({ length: 256 }, (_, byte) => byte.toString(16).padStart(2, '0'));

function hex(digest: ArrayBuffer): string {
  const bytes = new Uint8Array(digest);
  let out = '';
  for (const byte of bytes) out += HEX[byte];
  return out;
}

async function sha256Hex(bytes: Uint8Array): Promise<string> {
  return hex(await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>));
}

type Digested = { id: number; digest: ArrayBuffer } | { id: number; error: string };

/**
 * The image digests go to a worker, so the page stays responsive while tens
 * of megabytes are digested. Where no worker can start (a page bundled
 * without its assets, a test environment) or it fails to load, they are
 * digested here as before.
 */
let digests: { worker: Worker; waiting: Map<number, (answer: Digested | null) => void>; next: number } | null | undefined;

function digestWorker(): NonNullable<typeof digests> | null {
  if (digests !== undefined) return digests;
  try {
    const worker = new Worker(new URL('./image-digest-worker.ts', import.meta.url), { type: 'module' });
    const started = { worker, waiting: new Map<number, (answer: Digested | null) => void>(), next: 1 };
    const fail = () => {
      digests = null;
      worker.terminate();
      for (const settle of started.waiting.values()) settle(null);
      started.waiting.clear();
    };
    worker.onmessage = (event: MessageEvent<Digested>) => {
      const settle = started.waiting.get(event.data.id);
      started.waiting.delete(event.data.id);
      settle?.(event.data);
    };
    worker.onerror = fail;
    worker.onmessageerror = fail;
    digests = started;
  } catch {
    digests = null;
  }
  return digests;
}

async function sha256HexOffThePage(bytes: Uint8Array): Promise<string> {
  const digester = digestWorker();
  if (digester === null) return sha256Hex(bytes);
  const id = digester.next++;
  // A copy goes over: the page still draws the thumbnail from the original.
  const copy = bytes.slice();
  const answer = await new Promise<Digested | null>((resolve) => {
    digester.waiting.set(id, resolve);
    digester.worker.postMessage({ id, bytes: copy.buffer }, [copy.buffer]);
  });
  if (answer === null) return sha256Hex(bytes);
  if ('error' in answer) throw new Error(answer.error);
  return hex(answer.digest);
}

/** "text:<UTF-8 byte length>:<sha256>". */
export async function computeClipboardTextFingerprint(text: string): Promise<string> {
  const bytes = new TextEncoder().encode(text);
  return `text:${bytes.length}:${await sha256Hex(bytes)}`;
}

/** "image:<w>x<h>:<RGBA byte length>:<sha256>", or "image:empty" for no bytes. */
export async function computeClipboardImageFingerprint(rgba: Uint8Array, width: number, height: number): Promise<string> {
  if (rgba.length === 0) return 'image:empty';
  return `image:${width}x${height}:${rgba.length}:${await sha256HexOffThePage(rgba)}`;
}

/** The parts that exist, text first, joined by "_"; "" when neither does. */
export function combineClipboardSourceFingerprints(textPart: string | null, imagePart: string | null): string {
  return [textPart, imagePart].filter((part): part is string => part !== null && part !== '').join('_');
}
