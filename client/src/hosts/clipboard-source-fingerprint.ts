// The clipboard fingerprint, computed exactly as the native poller computes it:
// the adapter acknowledges an announcement only when its own read gives the
// same text, so one differing byte here means no change is ever delivered.
import { digestOffThePage } from './clipboard-image-work';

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

async function sha256HexOffThePage(bytes: Uint8Array): Promise<string> {
  const digest = await digestOffThePage(bytes);
  return digest === null ? sha256Hex(bytes) : hex(digest);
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

/** The image part for a digest worked out elsewhere (`byteLength` is never 0 here). */
export function imageFingerprintPart(width: number, height: number, byteLength: number, digest: ArrayBuffer): string {
  return `image:${width}x${height}:${byteLength}:${hex(digest)}`;
}

/** The parts that exist, text first, joined by "_"; "" when neither does. */
export function combineClipboardSourceFingerprints(textPart: string | null, imagePart: string | null): string {
  return [textPart, imagePart].filter((part): part is string => part !== null && part !== '').join('_');
}
