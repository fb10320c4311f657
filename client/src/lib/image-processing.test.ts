import { afterEach, describe, expect, it, vi } from 'vitest';
import { processRgbaImage, thumbnailDimensions, validateImageDimensions, validateRgbaData } from './image-processing';

describe('image processing', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    { size: [1, 1], thumbnail: { width: 150, height: 150 } },
    { size: [300, 600], thumbnail: { width: 75, height: 150 } },
    { size: [1920, 1080], thumbnail: { width: 267, height: 150 } },
    // 150 / 4 * 1 = 37.5: halves go up.
    { size: [1, 4], thumbnail: { width: 38, height: 150 } },
    { size: [1, 8000], thumbnail: { width: 1, height: 150 } },
    { size: [8000, 1], thumbnail: { width: 1200000, height: 150 } },
  ])('a $size.0 x $size.1 image gets a $thumbnail.width x $thumbnail.height thumbnail', ({ size, thumbnail }) => {
    expect(thumbnailDimensions(size[0]!, size[1]!)).toEqual(thumbnail);
  });

  it.each([
    [0, 1],
    [1, 0],
    [8001, 1],
    [1, 8001],
    [1.5, 2],
    [-1, 1],
    [Number.NaN, 1],
  ])('refuses %d x %d before drawing anything', (width, height) => {
    expect(() => validateImageDimensions(width, height)).toThrow(/Invalid image dimensions/);
  });

  it('refuses a buffer that does not hold exactly the pixels', () => {
    expect(() => validateRgbaData(new Uint8Array(8), 2, 1)).not.toThrow();
    expect(() => validateRgbaData(new Uint8Array(7), 2, 1)).toThrow(/Invalid RGBA data length: 7/);
    expect(() => validateRgbaData(new Uint8Array(12), 2, 1)).toThrow(/expected 8/);
  });

  it('answers null and logs when the image cannot be drawn', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(await processRgbaImage(new Uint8Array(4), 1, 1)).toBeNull();
    expect(await processRgbaImage(new Uint8Array(4), 0, 1)).toBeNull();
    expect(error.mock.calls.map((call) => String(call[0]))).toEqual([
      expect.stringMatching(/^\[IMAGE_PROCESSING\] Failed to process image: /),
      expect.stringMatching(/^\[IMAGE_PROCESSING\] Failed to process image: Invalid image dimensions/),
    ]);
  });
});
