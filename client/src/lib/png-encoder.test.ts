import { inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { encodeRgbaPng } from './png-encoder';

interface Chunk {
  type: string;
  data: Buffer;
  crcOk: boolean;
}

function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const byte of bytes) {
    c ^= byte;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return (c ^ 0xffffffff) >>> 0;
}

function chunks(png: Buffer): Chunk[] {
  expect([...png.subarray(0, 8)]).toEqual([137, 80, 78, 71, 13, 10, 26, 10]);
  const out: Chunk[] = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const typeAndData = png.subarray(at + 4, at + 8 + length);
    out.push({ type: typeAndData.subarray(0, 4).toString('latin1'), data: typeAndData.subarray(4), crcOk: png.readUInt32BE(at + 8 + length) === crc32(typeAndData) });
    at += 12 + length;
  }
  return out;
}

/** Decodes what a PNG reader would: inflate the IDAT stream and undo each row's filter. */
function decode(png: Buffer): { width: number; height: number; rgba: Uint8Array } {
  const all = chunks(png);
  expect(all.every((c) => c.crcOk)).toBe(true);
  expect(all[0]!.type).toBe('IHDR');
  expect(all.at(-1)!.type).toBe('IEND');
  const ihdr = all[0]!.data;
  const width = ihdr.readUInt32BE(0);
  const height = ihdr.readUInt32BE(4);
  expect([...ihdr.subarray(8)]).toEqual([8, 6, 0, 0, 0]);
  const raw = inflateSync(Buffer.concat(all.filter((c) => c.type === 'IDAT').map((c) => c.data)));
  const stride = width * 4;
  expect(raw.length).toBe(height * (stride + 1));
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]!;
    for (let i = 0; i < stride; i++) {
      const value = raw[y * (stride + 1) + 1 + i]!;
      const left = i >= 4 ? rgba[y * stride + i - 4]! : 0;
      const up = y > 0 ? rgba[(y - 1) * stride + i]! : 0;
      rgba[y * stride + i] = filter === 0 ? value : filter === 1 ? (value + left) & 255 : filter === 2 ? (value + up) & 255 : NaN;
    }
  }
  return { width, height, rgba };
}

function pixels(width: number, height: number): Uint8Array {
  const rgba = new Uint8Array(width * height * 4);
  let x = 7;
  for (let i = 0; i < rgba.length; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    rgba[i] = x >>> 24;
  }
  return rgba;
}

describe('the PNG encoder', () => {
  it.each([
    { width: 1, height: 1 },
    { width: 3, height: 2 },
    // Taller than one slice: rows cross the slices and the zlib stream spans them.
    { width: 700, height: 900 },
  ])('a reader gets back the exact $width x $height pixels', async ({ width, height }) => {
    const rgba = pixels(width, height);
    let turns = 0;
    const png = Buffer.from(await (await encodeRgbaPng(rgba, width, height, async () => void (turns += 1))).arrayBuffer());
    const decoded = decode(png);
    expect({ width: decoded.width, height: decoded.height }).toEqual({ width, height });
    // Compared as buffers: an element-wise diff of megabytes takes the test's time.
    expect(Buffer.from(decoded.rgba).equals(Buffer.from(rgba))).toBe(true);
    if (width * height * 4 > 2 * 1024 * 1024) expect(turns).toBeGreaterThan(0);
  });

  it('refuses a buffer that is not width x height pixels', async () => {
    await expect(encodeRgbaPng(new Uint8Array(7), 1, 2)).rejects.toThrow(/7 bytes, not 8/);
  });
});
