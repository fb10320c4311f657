/** Width and height from the header of a PNG data URL. */
export function pngSize(dataUrl: string): { width: number; height: number } {
  const comma = dataUrl.indexOf(',');
  const bytes = Buffer.from(dataUrl.slice(comma + 1, comma + 1 + 44), 'base64');
  if (bytes.subarray(1, 4).toString('latin1') !== 'PNG') throw new Error(`not a PNG data URL: ${dataUrl.slice(0, 60)}`);
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}
