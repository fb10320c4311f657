// Digests clipboard images for the page: a 4K screenshot's 33 MB of pixels
// kept the page's event loop busy for hundreds of milliseconds in the engine's
// own digest, on a loaded two-core machine most of a second.
self.onmessage = (event: MessageEvent<{ id: number; bytes: ArrayBuffer }>) => {
  const { id, bytes } = event.data;
  crypto.subtle.digest('SHA-256', bytes).then(
    (digest) => self.postMessage({ id, digest }, { transfer: [digest] }),
    (error: unknown) => self.postMessage({ id, error: error instanceof Error ? error.message : String(error) }),
  );
};
