// A PNG encoder for clipboard images, fast enough for a 4K screenshot inside
// the clipboard read's time limit: the canvas encoder compresses as hard as
// it can and took over a second for one 1920x1080 screenshot here, on the
// page's event loop. This one uses the Sub filter and fast deflate, and works
// in slices that give the event loop back in between.
import { Zlib } from 'fflate';
import { nextTurn } from './next-turn';

const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];
/** Work between two turns of the event loop, in filtered bytes. */
const SLICE_BYTES = 2 * 1024 * 1024;

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(parts: Uint8Array[]): number {
  let c = 0xffffffff;
  for (const part of parts) {
    for (let i = 0; i < part.length; i++) c = CRC_TABLE[(c ^ part[i]!) & 0xff]! ^ (c >>> 8);
  }
  return (c ^ 0xffffffff) >>> 0;
}

function u32(value: number): Uint8Array {
  return new Uint8Array([value >>> 24, (value >>> 16) & 0xff, (value >>> 8) & 0xff, value & 0xff]);
}

function chunk(type: string, data: Uint8Array): Uint8Array[] {
  const name = new Uint8Array([...type].map((ch) => ch.charCodeAt(0)));
  return [u32(data.length), name, data, u32(crc32([name, data]))];
}

/** The RGBA pixels as a PNG file (8-bit RGBA, no interlace). */
export async function encodeRgbaPng(
  rgba: Uint8Array,
  width: number,
  height: number,
  yieldTurn: () => Promise<void> = nextTurn,
): Promise<Blob> {
  const stride = width * 4;
  if (rgba.length !== stride * height) throw new Error(`RGBA data holds ${rgba.length} bytes, not ${stride * height}`);
  const header = new Uint8Array(13);
  header.set(u32(width), 0);
  header.set(u32(height), 4);
  header.set([8, 6, 0, 0, 0], 8);

  const compressed: Uint8Array[] = [];
  const deflate = new Zlib({ level: 1 }, (data) => compressed.push(data));
  const rowsPerSlice = Math.max(1, Math.floor(SLICE_BYTES / (stride + 1)));
  for (let first = 0; first < height; first += rowsPerSlice) {
    const rows = Math.min(rowsPerSlice, height - first);
    const filtered = new Uint8Array(rows * (stride + 1));
    for (let r = 0; r < rows; r++) {
      const from = (first + r) * stride;
      const to = r * (stride + 1);
      // Sub: each byte minus the same channel of the pixel to its left.
      filtered[to] = 1;
      for (let i = 0; i < 4 && i < stride; i++) filtered[to + 1 + i] = rgba[from + i]!;
      for (let i = 4; i < stride; i++) filtered[to + 1 + i] = (rgba[from + i]! - rgba[from + i - 4]!) & 0xff;
    }
    deflate.push(filtered, first + rows >= height);
    if (first + rows < height) await yieldTurn();
  }
  const parts: Uint8Array[] = [new Uint8Array(SIGNATURE), ...chunk('IHDR', header)];
  for (const data of compressed) {
    parts.push(...chunk('IDAT', data));
  }
  parts.push(...chunk('IEND', new Uint8Array(0)));
  return new Blob(parts as Uint8Array<ArrayBuffer>[], { type: 'image/png' });
}
