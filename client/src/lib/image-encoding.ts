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

// A multiple of 3, so that the slices' Base64 joins with no padding inside.
const BTOA_SLICE_BYTES = 0x6000;
/**
 * Bytes made Base64 per turn of the page's loop: a multiple of 3 too, and a
 * small share of a frame for the engine's encoder. A 4K screenshot's file in
 * one go held the loop too long, and handing it to the worker instead cost
 * more than that in copies: of the file there, and of the long string back.
 */
export const BASE64_BYTES_PER_TURN = 3 << 20;

function base64Of(bytes: Uint8Array): string {
  const engine = engineBase64(bytes);
  if (engine !== null) return engine;
  const parts: string[] = [];
  for (let at = 0; at < bytes.length; at += BTOA_SLICE_BYTES) parts.push(btoa(String.fromCharCode(...bytes.subarray(at, at + BTOA_SLICE_BYTES))));
  return parts.join('');
}

const PNG_DATA_URL_PREFIX = 'data:image/png;base64,';

/** The length of the PNG data URL of a file of `byteLength` bytes, without making it. */
export function pngDataUrlLength(byteLength: number): number {
  return PNG_DATA_URL_PREFIX.length + 4 * Math.ceil(byteLength / 3);
}

/** A PNG data URL through the engine's encoder, else `btoa` over slices. */
export function pngDataUrlOf(png: Uint8Array): string {
  return `${PNG_DATA_URL_PREFIX}${base64Of(png)}`;
}

/**
 * The same data URL, made a slice at a time with `between` awaited between
 * slices. It is left as the engine's string of pieces, not joined: a flat
 * string of a 4K screenshot's tens of megabytes holds the page's loop for a
 * long stretch, most of it the first touch of that much new memory. The first reader of
 * its characters joins it (a paste of the image, where the write to the
 * clipboard costs more); a check of its prefix with `substring` does not.
 */
export async function pngDataUrlInTurns(png: Uint8Array, between: () => Promise<void>): Promise<string> {
  let url = PNG_DATA_URL_PREFIX;
  for (let at = 0; at < png.length; at += BASE64_BYTES_PER_TURN) {
    if (at > 0) await between();
    url += base64Of(png.subarray(at, at + BASE64_BYTES_PER_TURN));
  }
  return url;
}

/** True when the thumbnail is no larger than the image either way, so it can be averaged down from the pixels. */
export function shrinksInto(width: number, height: number, thumbnail: { width: number; height: number }): boolean {
  return thumbnail.width <= width && thumbnail.height <= height;
}

/**
 * The pixels averaged down to `outWidth` x `outHeight`, each target pixel the
 * mean of the block of source pixels it covers, weighted by their alpha as a
 * canvas blends them (a transparent pixel lends no colour). One pass over the
 * source and no bitmap of it: making a bitmap of a 4K screenshot and drawing
 * it scaled cost many times what this pass does.
 * Only for shrinking; the sides must not exceed the source's.
 */
export function averageDown(rgba: Uint8Array | Uint8ClampedArray, width: number, height: number, outWidth: number, outHeight: number): Uint8ClampedArray<ArrayBuffer> {
  // Where each target column starts in the source; the last one ends at its edge.
  const columnStart = new Uint32Array(outWidth + 1);
  for (let column = 0; column <= outWidth; column++) columnStart[column] = column === outWidth ? width : Math.floor((column * width) / outWidth);
  const out = new Uint8ClampedArray(outWidth * outHeight * 4);
  // Per target column of the row being gathered: alpha-weighted red, green,
  // blue, then alpha. A block is at most about 53 x 53 pixels (an 8000-pixel
  // side into 150), so the sums stay well inside 32 bits.
  const sums = new Uint32Array(outWidth * 4);
  // Whole pixels at a time, where the bytes start on a pixel boundary of their buffer.
  const aligned = rgba.byteOffset % 4 === 0;
  const words = aligned ? new Uint32Array(rgba.buffer, rgba.byteOffset, width * height) : null;
  let y = 0;
  for (let row = 0; row < outHeight; row++) {
    const end = row === outHeight - 1 ? height : Math.floor(((row + 1) * height) / outHeight);
    const rows = end - y;
    sums.fill(0);
    for (; y < end; y++) {
      const line = y * width;
      for (let column = 0; column < outWidth; column++) {
        let r = 0;
        let g = 0;
        let b = 0;
        let a = 0;
        const last = line + columnStart[column + 1]!;
        for (let x = line + columnStart[column]!; x < last; x++) {
          let pr: number, pg: number, pb: number, pa: number;
          if (words !== null) {
            // Little-endian words: red in the lowest byte.
            const v = words[x]!;
            pr = v & 0xff;
            pg = (v >>> 8) & 0xff;
            pb = (v >>> 16) & 0xff;
            pa = v >>> 24;
          } else {
            pr = rgba[x * 4]!;
            pg = rgba[x * 4 + 1]!;
            pb = rgba[x * 4 + 2]!;
            pa = rgba[x * 4 + 3]!;
          }
          r += pr * pa;
          g += pg * pa;
          b += pb * pa;
          a += pa;
        }
        const s = column * 4;
        sums[s] = sums[s]! + r;
        sums[s + 1] = sums[s + 1]! + g;
        sums[s + 2] = sums[s + 2]! + b;
        sums[s + 3] = sums[s + 3]! + a;
      }
    }
    for (let column = 0; column < outWidth; column++) {
      const s = column * 4;
      const o = (row * outWidth + column) * 4;
      const alpha = sums[s + 3]!;
      if (alpha > 0) {
        out[o] = Math.round(sums[s]! / alpha);
        out[o + 1] = Math.round(sums[s + 1]! / alpha);
        out[o + 2] = Math.round(sums[s + 2]! / alpha);
        out[o + 3] = Math.round(alpha / (rows * (columnStart[column + 1]! - columnStart[column]!)));
      }
    }
  }
  return out;
}
