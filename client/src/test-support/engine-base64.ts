// The page's engine has its own Base64 encoder on byte arrays; Node 20 has
// none. Tests that need the engine's road put one in, and take it out again.

/** Gives byte arrays a `toBase64` that records the length of each array it encodes in `calls`. */
export function installEngineBase64(calls: number[] = []): number[] {
  Object.defineProperty(Uint8Array.prototype, 'toBase64', {
    configurable: true,
    value(this: Uint8Array) {
      calls.push(this.length);
      return Buffer.from(this.buffer, this.byteOffset, this.length).toString('base64');
    },
  });
  return calls;
}

export function removeEngineBase64(): void {
  delete (Uint8Array.prototype as { toBase64?: unknown }).toBase64;
}
