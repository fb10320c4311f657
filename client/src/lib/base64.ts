// Image data URLs to the Base64 text and the bytes they carry.

export function dataUrlToBase64(dataUrl: string): string {
  if (!dataUrl.startsWith('data:image/') || !dataUrl.includes(';base64,')) {
    throw new Error('Invalid image data URL format');
  }
  const start = dataUrl.indexOf(',') + 1;
  const end = dataUrl.indexOf(',', start);
  const data = dataUrl.slice(start, end === -1 ? undefined : end);
  if (data === '') throw new Error('Base64 data missing from image URL');
  return data;
}

const STANDARD_ALPHABET = /^[A-Za-z0-9+/]*={0,2}$/;
const INVALID_BASE64 = 'Invalid Base64 data in image URL';

export function dataUrlToBytes(dataUrl: string): Uint8Array {
  const data = dataUrlToBase64(dataUrl);
  if (!STANDARD_ALPHABET.test(data) || data.length % 4 === 1) throw new Error(INVALID_BASE64);
  let binary: string;
  try {
    binary = atob(data);
  } catch {
    // Padding in the wrong place ("AB=", "=="): atob's own exception is not ours to pass on.
    throw new Error(INVALID_BASE64);
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
