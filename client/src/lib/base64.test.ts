import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { dataUrlToBase64, dataUrlToBytes } from './base64';

// A fixed seed: every run tries the same cases, so a failure is repeatable.
fc.configureGlobal({ seed: 20261216 });

// The only failures a caller may see: it shows their text to the user.
const DOCUMENTED_FAILURES = [
  'Invalid image data URL format',
  'Base64 data missing from image URL',
  'Invalid Base64 data in image URL',
];

function encode(bytes: Uint8Array): string {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

function failureOf(run: () => unknown): string | null {
  try {
    run();
    return null;
  } catch (error) {
    expect(error).toBeInstanceOf(Error);
    expect(Object.getPrototypeOf(error)).toBe(Error.prototype);
    return (error as Error).message;
  }
}

// Standard-alphabet text of any length with up to three pad characters: the
// shapes a truncated or hand-edited payload takes.
const alphabetChar = fc.constantFrom(...'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'.split(''));
const base64ish = fc
  .tuple(fc.array(alphabetChar, { maxLength: 12 }), fc.integer({ min: 0, max: 3 }))
  .map(([chars, pads]) => chars.join('') + '='.repeat(pads));

describe('image data URL properties', () => {
  it('gives back exactly the bytes that were encoded', () => {
    fc.assert(
      fc.property(fc.uint8Array({ maxLength: 256 }), fc.constantFrom('png', 'jpeg', 'svg+xml'), (bytes, kind) => {
        const text = encode(bytes);
        fc.pre(text !== '');
        const url = `data:image/${kind};base64,${text}`;
        expect(dataUrlToBase64(url)).toBe(text);
        expect([...dataUrlToBytes(url)]).toEqual([...bytes]);
      }),
    );
  });

  it('refuses a malformed payload with one of its own messages, never another exception', () => {
    fc.assert(
      fc.property(base64ish, (payload) => {
        const message = failureOf(() => dataUrlToBytes(`data:image/png;base64,${payload}`));
        if (message !== null) expect(DOCUMENTED_FAILURES).toContain(message);
      }),
    );
  });

  it('refuses any text with one of its own messages, never another exception', () => {
    const prefixes = fc.constantFrom('', 'data:', 'data:image/', 'data:image/png;base64,', 'data:text/plain;base64,');
    fc.assert(
      fc.property(prefixes, fc.string({ unit: 'binary', maxLength: 40 }), (prefix, rest) => {
        const message = failureOf(() => dataUrlToBytes(prefix + rest));
        if (message !== null) expect(DOCUMENTED_FAILURES).toContain(message);
      }),
    );
  });
});
