import { afterEach, describe, expect, it } from 'vitest';
import { installEngineBase64, removeEngineBase64 } from '../test-support/engine-base64';
import { averageDown, BASE64_BYTES_PER_TURN, pngDataUrlInTurns, shrinksInto, thumbnailDimensions } from './image-encoding';

const px = (...values: number[][]) => new Uint8Array(values.flat());

describe('averaging an image down', () => {
  it.each([
    { name: 'a 2x2 block into one pixel', size: [2, 2, 1, 1], pixels: px([0, 0, 0, 255], [100, 0, 0, 255], [0, 200, 0, 255], [0, 0, 40, 255]), out: [[25, 50, 10, 255]] },
    // A transparent pixel keeps its colour out of the mix, as a canvas blends it.
    { name: 'a transparent pixel beside an opaque one', size: [2, 1, 1, 1], pixels: px([255, 0, 0, 0], [0, 0, 255, 255]), out: [[0, 0, 255, 128]] },
    { name: 'a half-transparent pixel weighs half', size: [2, 1, 1, 1], pixels: px([255, 0, 0, 255], [0, 0, 255, 85]), out: [[191, 0, 64, 170]] },
    { name: 'nothing but transparent pixels', size: [2, 1, 1, 1], pixels: px([9, 9, 9, 0], [7, 7, 7, 0]), out: [[0, 0, 0, 0]] },
    // 3 columns into 2: the first takes one, the second two.
    {
      name: 'blocks of unequal size',
      size: [3, 1, 2, 1],
      pixels: px([10, 10, 10, 255], [20, 20, 20, 255], [40, 40, 40, 255]),
      out: [[10, 10, 10, 255], [30, 30, 30, 255]],
    },
    { name: 'the same size, untouched', size: [2, 1, 2, 1], pixels: px([1, 2, 3, 4], [5, 6, 7, 8]), out: [[1, 2, 3, 4], [5, 6, 7, 8]] },
    { name: 'rows only', size: [1, 3, 1, 1], pixels: px([0, 0, 0, 255], [30, 0, 0, 255], [60, 0, 0, 255]), out: [[30, 0, 0, 255]] },
  ])('$name', ({ size, pixels, out }) => {
    const [width, height, outWidth, outHeight] = size as [number, number, number, number];
    expect([...averageDown(pixels, width, height, outWidth, outHeight)]).toEqual(out.flat());
  });

  it('takes the bytes a pixel at a time even where they do not start on a pixel boundary', () => {
    const pixels = px([0, 0, 0, 255], [100, 0, 0, 255], [0, 200, 0, 255], [0, 0, 40, 255]);
    const shifted = new Uint8Array(pixels.length + 1);
    shifted.set(pixels, 1);
    expect([...averageDown(shifted.subarray(1), 2, 2, 1, 1)]).toEqual([25, 50, 10, 255]);
  });

  it('every source row and column lands in exactly one target pixel', () => {
    // Each source pixel is opaque and 1 in red: a block's mean stays 1 only if no pixel is counted twice or dropped.
    const width = 3840;
    const height = 2160;
    const pixels = new Uint8Array(width * height * 4);
    for (let at = 0; at < pixels.length; at += 4) {
      pixels[at] = 1;
      pixels[at + 3] = 255;
    }
    const size = thumbnailDimensions(width, height);
    expect(size).toEqual({ width: 267, height: 150 });
    const out = averageDown(pixels, width, height, size.width, size.height);
    expect(out.length).toBe(267 * 150 * 4);
    expect(out.every((value, i) => value === (i % 4 === 0 ? 1 : i % 4 === 3 ? 255 : 0))).toBe(true);
  });

  it.each([
    { size: [3840, 2160], shrinks: true },
    { size: [267, 150], shrinks: true },
    { size: [300, 149], shrinks: false },
    // 1 x 8000 gets a 1 x 150 thumbnail; 8000 x 1 one wider than itself.
    { size: [1, 8000], shrinks: true },
    { size: [8000, 1], shrinks: false },
  ])('a $size.0 x $size.1 image shrinks into its thumbnail: $shrinks', ({ size, shrinks }) => {
    const [width, height] = size as [number, number];
    expect(shrinksInto(width, height, thumbnailDimensions(width, height))).toBe(shrinks);
  });
});

describe('a data URL made a slice per turn', () => {
  afterEach(removeEngineBase64);

  const slice = BASE64_BYTES_PER_TURN;
  it.each([
    { name: 'an empty file', bytes: 0 },
    { name: 'a small file', bytes: 5 },
    { name: 'one byte short of a slice', bytes: slice - 1 },
    { name: 'exactly one slice', bytes: slice },
    { name: 'one byte over a slice', bytes: slice + 1 },
    { name: 'a 4K screenshot', bytes: 2 * slice + 1234567 },
  ])('$name is the Base64 of the whole, with a turn between slices', async ({ bytes }) => {
    const png = new Uint8Array(bytes);
    for (let i = 0; i < bytes; i++) png[i] = (i * 131 + (i >> 8)) & 0xff;
    const expected = `data:image/png;base64,${Buffer.from(png).toString('base64')}`;
    const slices = Math.ceil(bytes / slice);
    for (const withEngine of [true, false]) {
      const calls: number[] = [];
      if (withEngine) installEngineBase64(calls);
      else removeEngineBase64();
      let turns = 0;
      expect(await pngDataUrlInTurns(png, async () => void (turns += 1))).toBe(expected);
      expect(turns).toBe(Math.max(0, slices - 1));
      if (withEngine) expect(calls.every((length) => length <= slice)).toBe(true);
    }
  });
});
