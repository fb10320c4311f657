import { execFileSync } from 'node:child_process';

/** Width and height from the header of a PNG data URL. */
export function pngSize(dataUrl: string): { width: number; height: number } {
  const comma = dataUrl.indexOf(',');
  const bytes = Buffer.from(dataUrl.slice(comma + 1, comma + 1 + 44), 'base64');
  if (bytes.subarray(1, 4).toString('latin1') !== 'PNG') throw new Error(`not a PNG data URL: ${dataUrl.slice(0, 60)}`);
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

/**
 * A PNG drawn by ImageMagick from `image`, its drawing arguments
 * (`plasma:`, `gradient:<from>-<to>`, noise over a colour). The seed fixes
 * the noise, so every run copies the same pixels.
 */
export function drawPng(width: number, height: number, image: readonly string[], seed = 1): Buffer {
  return execFileSync('convert', ['-seed', String(seed), '-size', `${width}x${height}`, ...image, 'png:-'], { maxBuffer: 512 * 1024 * 1024 });
}
