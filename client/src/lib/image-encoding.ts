// What the page and the clipboard image worker share: the thumbnail's size,
// the PNG header check and the engine's Base64 encoder. Nothing here may need
// a document, since the worker has none.

const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

export const DEFAULT_THUMBNAIL_MAX_HEIGHT = 150;

/** The thumbnail is exactly maxHeight high; its width keeps the aspect, halves rounded up. */
export function thumbnailDimensions(width: number, height: number, maxHeight = DEFAULT_THUMBNAIL_MAX_HEIGHT) {
  return { width: Math.max(1, Math.round((width * maxHeight) / height)), height: maxHeight };
}

/** True when the bytes start as a PNG file whose header gives this size. */
export function isPngOfSize(png: Uint8Array, width: number, height: number): boolean {
  // Signature, then the IHDR chunk: length, type, width, height.
  if (png.length < 24 || PNG_SIGNATURE.some((byte, i) => png[i] !== byte)) return false;
  const header = new DataView(png.buffer, png.byteOffset, 24);
  const type = String.fromCharCode(png[12]!, png[13]!, png[14]!, png[15]!);
  return type === 'IHDR' && header.getUint32(16) === width && header.getUint32(20) === height;
}

type WithBase64 = Uint8Array & { toBase64?: () => string };

/**
 * The engine's own Base64 encoder, tens of milliseconds for a 40 MB
 * screenshot; null where the engine has none.
 */
export function engineBase64(bytes: Uint8Array): string | null {
  const toBase64 = (bytes as WithBase64).toBase64;
  return typeof toBase64 === 'function' ? toBase64.call(bytes) : null;
}

/** A PNG data URL through the engine's encoder, else `btoa` over slices. */
export function pngDataUrlOf(png: Uint8Array): string {
  const engine = engineBase64(png);
  if (engine !== null) return `data:image/png;base64,${engine}`;
  // Slices of a multiple of 3 bytes encode to Base64 that joins without padding inside.
  const parts: string[] = [];
  for (let at = 0; at < png.length; at += 0x6000) parts.push(btoa(String.fromCharCode(...png.subarray(at, at + 0x6000))));
  return `data:image/png;base64,${parts.join('')}`;
}
