import { readFileSync } from 'node:fs';
import { crc32, deflateSync, inflateSync } from 'node:zlib';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { installEngineBase64, removeEngineBase64 } from '../test-support/engine-base64';
import { installFakeBridge, type FakeBridge } from '../test-support/fake-bridge';
import {
  combineClipboardSourceFingerprints,
  computeClipboardImageFingerprint,
  computeClipboardTextFingerprint,
} from './clipboard-source-fingerprint';
import type { ImageWorkAnswer, ImageWorkRequest } from './clipboard-image-work';
import { handleImageWork } from './clipboard-image-jobs';
import { readDesktopSource, readDesktopSourceResult, withTimeout } from './desktop-source';

interface Vector {
  name: string;
  text: string | null;
  image: { width: number; height: number; rgba: number[] } | null;
  textPart: string | null;
  imagePart?: string;
  imageValid?: boolean;
  fingerprint: string;
}

// The same file the native poller's tests read.
const VECTORS = (JSON.parse(readFileSync('tests/fixtures/fingerprints.json', 'utf8')) as { cases: Vector[] }).cases;
const EMPTY = 'The clipboard contents were not available in the requested format or the clipboard is empty.';
const HELD = 'The native clipboard is not accessible due to being held by another party.';
const LOCK_BUSY = 'clipboard is busy with another operation';

interface ClipboardState {
  text?: string | Error;
  image?: { width: number; height: number; rgba: Uint8Array } | Error;
  size?: Error;
  /** What `plugin:image|png` answers: the owner's file, null for none. */
  png?: Uint8Array | null | Error;
  /** The native name of the image's file; unanswered when not set. */
  content?: number;
  /** What `plugin:image|rgba` fails with, when it does. */
  pixels?: Error;
}

/** The buffers of the bridge's binary replies, which a test may have the engine refuse to hand over to a worker. */
let bridgeBuffers = new WeakSet<ArrayBuffer>();
/** Every buffer the bridge answered with, in order. */
let answeredBuffers: ArrayBuffer[] = [];
function answered(buffer: ArrayBuffer): ArrayBuffer {
  bridgeBuffers.add(buffer);
  answeredBuffers.push(buffer);
  return buffer;
}

/** The engine's `transfer`, which Node 20 lacks: it detaches the buffer, as the page's engine does. */
function installBufferTransfer(): void {
  Object.defineProperty(ArrayBuffer.prototype, 'transfer', {
    configurable: true,
    value(this: ArrayBuffer, length: number) {
      structuredClone(this, { transfer: [this] });
      return new ArrayBuffer(length);
    },
  });
}
const removeBufferTransfer = () => void delete (ArrayBuffer.prototype as { transfer?: unknown }).transfer;

/** The clipboard, image and resource facilities over one clipboard content. */
function clipboardFacilities(bridge: FakeBridge, state: ClipboardState) {
  bridge.handle((cmd) => {
    switch (cmd) {
      case 'plugin:clipboard-manager|read_image':
        if (state.image instanceof Error) throw state.image.message;
        if (!state.image) throw EMPTY;
        return 7;
      case 'plugin:image|size':
        if (state.size) throw state.size.message;
        return {
          width: (state.image as { width: number }).width,
          height: (state.image as { height: number }).height,
          ...(state.content === undefined ? {} : { content: state.content }),
        };
      case 'plugin:image|rgba':
        if (state.pixels) throw state.pixels.message;
        // A buffer of its own per answer, as the bridge's are.
        return answered((state.image as { rgba: Uint8Array }).rgba.slice().buffer);
      case 'plugin:image|png':
        if (state.png instanceof Error) throw state.png.message;
        return state.png ? answered(state.png.slice().buffer) : null;
      case 'plugin:resources|close':
        return null;
      case 'plugin:clipboard-manager|read_text':
        if (state.text instanceof Error) throw state.text.message;
        if (state.text === undefined) throw EMPTY;
        return state.text;
      case 'plugin:log|log':
        return null;
      default:
        throw `unexpected ${cmd}`;
    }
  });
}

describe('clipboard fingerprints', () => {
  it.each(VECTORS)('$name: the parts equal the native ones', async (vector) => {
    if (vector.text !== null && vector.text !== '') {
      expect(await computeClipboardTextFingerprint(vector.text)).toBe(vector.textPart);
    }
    if (vector.image !== null) {
      const { width, height, rgba } = vector.image;
      expect(await computeClipboardImageFingerprint(new Uint8Array(rgba), width, height)).toBe(vector.imagePart);
    }
  });

  it('joins the parts that exist, text first', () => {
    expect(combineClipboardSourceFingerprints('text:1:a', 'image:1x1:4:b')).toBe('text:1:a_image:1x1:4:b');
    expect(combineClipboardSourceFingerprints(null, 'image:1x1:4:b')).toBe('image:1x1:4:b');
    expect(combineClipboardSourceFingerprints(null, null)).toBe('');
  });
});

describe('one clipboard read', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
    // happy-dom has no canvas: images are read and fingerprinted, not encoded.
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });
  afterEach(() => {
    bridge.remove();
    vi.restoreAllMocks();
  });

  it.each(VECTORS)('$name: the read gives the native fingerprint and is complete', async (vector) => {
    clipboardFacilities(bridge, {
      text: vector.text ?? undefined,
      image: vector.image ? { width: vector.image.width, height: vector.image.height, rgba: new Uint8Array(vector.image.rgba) } : undefined,
    });
    const read = await readDesktopSourceResult();
    expect(read.fingerprint).toBe(vector.fingerprint);
    expect(read.complete).toBe(true);
    if (vector.image) expect(bridge.commands().map((c) => c.cmd)).toContain('plugin:resources|close');
  });

  it.each([
    { name: 'text', state: { text: 'hello' }, snapshot: { contentType: 'text', content: 'hello', metadata: { origin: 'clipboard' } } },
    { name: 'only spaces', state: { text: '   ' }, snapshot: null },
    { name: 'nothing', state: {}, snapshot: null },
    // Not encodable here: the image is not offered, the text beside it is.
    { name: 'an unencodable image beside text', state: { text: 'abc', image: { width: 1, height: 1, rgba: new Uint8Array(4) } }, snapshot: { contentType: 'text', content: 'abc', metadata: { origin: 'clipboard' } } },
    { name: 'an unencodable image alone', state: { image: { width: 1, height: 1, rgba: new Uint8Array(4) } }, snapshot: null },
  ])('snapshot of $name', async ({ state, snapshot }) => {
    clipboardFacilities(bridge, state);
    expect((await readDesktopSourceResult()).snapshot).toEqual(snapshot);
  });

  it('an image whose size cannot be asked is incomplete but still closed', async () => {
    clipboardFacilities(bridge, { text: 'abc', image: { width: 1, height: 1, rgba: new Uint8Array(4) }, size: new Error('resource gone') });
    const read = await readDesktopSourceResult();
    expect(read.complete).toBe(false);
    expect(read.snapshot).toEqual({ contentType: 'text', content: 'abc', metadata: { origin: 'clipboard' } });
    expect(bridge.commands().map((c) => c.cmd)).toContain('plugin:resources|close');
  });

  it('an unexpected image failure marks the read incomplete; an unexpected text failure fails it', async () => {
    clipboardFacilities(bridge, { text: 'abc', image: new Error('X server went away') });
    expect(await readDesktopSourceResult()).toMatchObject({ complete: false, fingerprint: await computeClipboardTextFingerprint('abc') });
    clipboardFacilities(bridge, { text: new Error('X server went away') });
    await expect(readDesktopSourceResult()).rejects.toThrow('X server went away');
  });

  it.each([
    { name: 'the library', text: HELD },
    { name: 'the facility lock', text: LOCK_BUSY },
  ])('source.read answers a retryable unavailable when $name says the clipboard is busy', async ({ text }) => {
    for (const state of [{ image: new Error(text) }, { text: new Error(text) }]) {
      clipboardFacilities(bridge, state);
      expect(await readDesktopSource()).toEqual({
        ok: false,
        error: { code: 'unavailable', message: 'The clipboard is temporarily busy.', retryable: true },
      });
    }
  });

  it.each([
    { name: 'its read failing', state: { text: 'beside it', image: new Error('the clipboard owner stopped sending') } },
    { name: 'its size not answered', state: { image: { width: 1, height: 1, rgba: new Uint8Array(4) }, size: new Error('resource gone') } },
  ])('source.read answers a retryable unavailable for an image lost to $name, never the text or null beside it', async ({ state }) => {
    clipboardFacilities(bridge, state);
    expect(await readDesktopSource()).toEqual({
      ok: false,
      error: { code: 'unavailable', message: 'The clipboard image could not be read.', retryable: true },
    });
  });

  it('source.read throws other failures with their text', async () => {
    clipboardFacilities(bridge, { text: new Error('X server went away') });
    await expect(readDesktopSource()).rejects.toThrow('X server went away');
  });
});

/** A PNG file as another program writes one (no filter, strongest deflate): never what our own encoder makes. */
function ownerPng(width: number, height: number, rgba: Uint8Array): Uint8Array {
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc(height * (width * 4 + 1));
  for (let y = 0; y < height; y++) rows.set(rgba.subarray(y * width * 4, (y + 1) * width * 4), y * (width * 4 + 1) + 1);
  return new Uint8Array(
    Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0))]),
  );
}

const dataUrl = (bytes: Uint8Array) => `data:image/png;base64,${Buffer.from(bytes).toString('base64')}`;
const bytesOf = (url: string) => new Uint8Array(Buffer.from(url.slice(url.indexOf(',') + 1), 'base64'));

describe('the original image of a read', () => {
  const THUMBNAIL = new Uint8Array([137, 80, 78, 71, 1, 2, 3]);
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
    // happy-dom draws nothing: the canvas answers with a fixed thumbnail.
    if (typeof ImageData === 'undefined') {
      vi.stubGlobal('ImageData', class { constructor(readonly data: Uint8ClampedArray, readonly width: number, readonly height: number) {} });
    }
    vi.stubGlobal('createImageBitmap', async () => ({ close: () => undefined }));
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage: () => undefined, clearRect: () => undefined } as unknown as RenderingContext);
    vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation((done: BlobCallback) => done(new Blob([THUMBNAIL], { type: 'image/png' })));
  });
  afterEach(() => {
    bridge.remove();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const width = 3;
  const height = 2;
  const rgba = new Uint8Array(Array.from({ length: width * height * 4 }, (_, i) => (i * 37 + 11) & 0xff));
  const file = ownerPng(width, height, rgba);
  const otherSize = ownerPng(2, 3, rgba);

  it.each([
    { name: "the owner's PNG", png: file, kept: true },
    // The page's engine has its own Base64 encoder; Node 20 has none.
    { name: "the owner's PNG and the engine's Base64 encoder", png: file, kept: true, engineBase64: true },
    { name: 'no file of its own', png: null, kept: false },
    { name: 'a png command that fails', png: new Error('image resource 7 not found'), kept: false },
    { name: 'a PNG of another size', png: otherSize, kept: false },
    { name: 'bytes that are not a PNG', png: new Uint8Array(file.length).fill(7), kept: false },
    { name: 'a file cut short in its header', png: file.slice(0, 20), kept: false },
  ])('with $name the original is the same image as a PNG file', async ({ png, kept, engineBase64 }) => {
    if (engineBase64) installEngineBase64();
    onTestFinished(removeEngineBase64);
    clipboardFacilities(bridge, { image: { width, height, rgba }, png });
    // The file is not named: each read works the image out afresh.
    const plain = (await readDesktopSourceResult()).snapshot!;
    const read = await readDesktopSourceResult({ original: true });
    expect(read.fingerprint).toBe(await computeClipboardImageFingerprint(rgba, width, height));
    const snapshot = read.snapshot!;
    expect(snapshot).toMatchObject({ contentType: 'image', content: dataUrl(THUMBNAIL), metadata: { width, height, isThumbnail: true } });
    const original = String(snapshot.metadata!.originalContent);
    expect(snapshot.metadata!.originalSize).toBe(original.length);
    // Without the ask, the thumbnail and the length the full image's data URL has, not the image.
    const { originalContent: _full, ...thumbnailOnly } = snapshot.metadata!;
    expect(plain).toStrictEqual({ ...snapshot, metadata: thumbnailOnly });
    if (kept) {
      expect(original).toBe(dataUrl(file));
    } else {
      const encoded = bytesOf(original);
      expect(encoded).not.toEqual(file);
      expect(Buffer.from(encoded.subarray(12, 24))).toEqual(Buffer.from(file.subarray(12, 24)));
      expect(decodedPixels(encoded)).toEqual(rgba);
    }
  });

  const other = new Uint8Array(rgba.length).fill(200);

  it.each([
    { name: 'the same native file again', first: 11, then: { content: 11 }, between: null, again: false },
    { name: 'another native file', first: 12, then: { content: 13, rgba: other }, between: null, again: true },
    { name: 'an image whose file is not named', first: 0, then: { content: 0 }, between: null, again: true },
    { name: 'a file first read unnamed, then named', first: undefined, then: { content: 14 }, between: null, again: true },
    { name: 'the same file after a text was read in between', first: 15, then: { content: 15 }, between: 'a text', again: true },
    { name: 'the same file after an empty clipboard', first: 16, then: { content: 16 }, between: '', again: true },
  ])('a read of $name takes its bytes again: $again', async ({ first, then, between, again }) => {
    clipboardFacilities(bridge, { image: { width, height, rgba }, png: file, content: first });
    const before = await readDesktopSourceResult();
    if (between !== null) {
      clipboardFacilities(bridge, between === '' ? {} : { text: between });
      await readDesktopSourceResult();
    }
    const image = { width, height, rgba: then.rgba ?? rgba };
    clipboardFacilities(bridge, { image, png: ownerPng(width, height, image.rgba), content: then.content });
    const from = bridge.commands().length;
    const read = await readDesktopSourceResult();
    const asked = bridge.commands().slice(from).map((c) => c.cmd);
    expect(asked.filter((cmd) => cmd === 'plugin:image|rgba' || cmd === 'plugin:image|png')).toHaveLength(again ? 2 : 0);
    // The native image is released either way.
    expect(asked).toContain('plugin:resources|close');
    expect(read.complete).toBe(true);
    expect(read.fingerprint).toBe(await computeClipboardImageFingerprint(image.rgba, width, height));
    if (!again) expect(read.snapshot).toEqual(before.snapshot);
    else expect(read.snapshot?.metadata?.originalSize).toBe(dataUrl(ownerPng(width, height, image.rgba)).length);
    expect(read.snapshot?.metadata).not.toHaveProperty('originalContent');
  });

  // A page left idle collects late: the file and pixels of a held photo stayed in the web process.
  it.each([
    { name: "a read of the owner's file", png: file as Uint8Array | null, original: false, held: false },
    { name: "a read that makes the owner's file the original", png: file, original: true, held: false },
    { name: 'a read that encodes the pixels', png: null, original: true, held: false },
    { name: "a held image's full-size read", png: file, original: true, held: true },
    { name: "a held image's full-size read that encodes the pixels", png: null, original: true, held: true },
  ])('$name lets the bytes it took go once the image is worked out', async ({ png, original, held }) => {
    installBufferTransfer();
    onTestFinished(removeBufferTransfer);
    const content = held ? 60 + ++heldFiles : undefined;
    clipboardFacilities(bridge, { image: { width, height, rgba }, png, ...(content === undefined ? {} : { content }) });
    if (held) await readDesktopSourceResult();
    answeredBuffers = [];
    const read = await readDesktopSourceResult({ original });
    expect(read.snapshot).toMatchObject({ contentType: 'image', content: dataUrl(THUMBNAIL) });
    const url = read.snapshot!.metadata!.originalContent;
    // Made before the bytes went: the same image either way.
    if (!original) expect(url).toBeUndefined();
    else if (png !== null) expect(url).toBe(dataUrl(file));
    else expect(decodedPixels(bytesOf(String(url)))).toEqual(rgba);
    // The bytes the read took, and each is let go once the read has answered.
    expect(answeredBuffers.length).toBeGreaterThan(0);
    await vi.waitFor(() => expect(answeredBuffers.map((buffer) => buffer.byteLength)).toEqual(answeredBuffers.map(() => 0)));
  });

  let heldFiles = 0;
  // A held image asked at full size: the thumbnail and digest stand, the file
  // (or, without one, the pixels) is asked of the same native image.
  it.each([
    { name: "the owner's file", first: file as Uint8Array | null, then: file as Uint8Array | null | Error, asked: ['plugin:image|png'], original: 'file' },
    { name: 'no file of its own', first: null, then: null, asked: ['plugin:image|png', 'plugin:image|rgba'], original: 'encoded' },
    { name: 'a file no longer answered', first: file, then: new Error('image resource 7 not found'), asked: ['plugin:image|png', 'plugin:image|rgba'], original: 'encoded' },
    { name: 'a file of another size', first: file, then: otherSize, asked: ['plugin:image|png', 'plugin:image|rgba'], original: 'encoded' },
    { name: 'neither file nor pixels answered', first: file, then: new Error('image resource 7 not found'), pixels: new Error('image resource 7 not found'), asked: ['plugin:image|png', 'plugin:image|rgba'], original: 'none' },
  ])('a held image asked at full size, with $name', async ({ first, then, pixels, asked, original }) => {
    // A file of its own per case: the image worked out last outlives the case.
    const content = 40 + ++heldFiles;
    clipboardFacilities(bridge, { image: { width, height, rgba }, png: first, content });
    const shown = (await readDesktopSourceResult()).snapshot!;
    clipboardFacilities(bridge, { image: { width, height, rgba }, png: then, content, ...(pixels ? { pixels } : {}) });
    const from = bridge.commands().length;
    const answer = await readDesktopSource({ original: true });
    const transfers = (since: number) => bridge.commands().slice(since).map((c) => c.cmd).filter((cmd) => cmd === 'plugin:image|rgba' || cmd === 'plugin:image|png');
    expect(transfers(from)).toEqual(asked);
    expect(bridge.commands().slice(from).map((c) => c.cmd)).toContain('plugin:resources|close');
    if (original === 'none') {
      expect(answer).toEqual({ ok: false, error: { code: 'unavailable', message: 'The clipboard image could not be read.', retryable: true } });
      return;
    }
    if (!answer.ok) throw new Error(`the read failed: ${answer.error.message}`);
    const full = answer.value!;
    const url = String(full.metadata!.originalContent);
    expect(full).toStrictEqual({ ...shown, metadata: { ...shown.metadata, originalContent: url, originalSize: url.length } });
    if (original === 'file') expect(url).toBe(dataUrl(file));
    else expect(decodedPixels(bytesOf(url))).toEqual(rgba);
    // Our encoder makes the same file each time: the length known before is the one made now.
    if (first === null) expect(shown.metadata!.originalSize).toBe(url.length);
    // What stays for the next read is the thumbnail, not the image just made.
    const after = bridge.commands().length;
    const next = await readDesktopSourceResult();
    expect(transfers(after)).toEqual([]);
    expect(next.snapshot).toStrictEqual({ ...shown, metadata: { ...shown.metadata, originalSize: url.length } });
  });
});

describe('an image worked out off the page', () => {
  const PAGE_THUMBNAIL = new Uint8Array([137, 80, 78, 71, 1]);
  const WORKER_THUMBNAIL = new Uint8Array([137, 80, 78, 71, 2]);
  const width = 3;
  const height = 2;
  const rgba = new Uint8Array(Array.from({ length: width * height * 4 }, (_, i) => (i * 53 + 5) & 0xff));
  const file = ownerPng(width, height, rgba);
  let bridge: FakeBridge;
  let workers: InProcessWorker[];
  let workersDie: boolean;
  let refuseTransfer: boolean;
  /** Bytes that reached the worker by the engine's clone rather than handed over: hundreds of ms of the page's loop for a 4K image. */
  let clonedBytes: number;
  /** Buffers the worker made and handed to the page. */
  let madeByTheWorker: WeakSet<ArrayBuffer>;
  /** The pixels reached the worker in a buffer it had made. */
  let pixelsInWorkersBuffer: boolean;

  /** The real worker's work behind a worker's face; its hand-overs detach buffers as a real one does. */
  class InProcessWorker {
    onmessage: ((event: MessageEvent<ImageWorkAnswer>) => void) | null = null;
    onerror: (() => void) | null = null;
    onmessageerror: (() => void) | null = null;
    readonly dead = workersDie;
    constructor() {
      workers.push(this);
    }
    postMessage(message: ImageWorkRequest, transfer: Transferable[] = []) {
      order.push(`worker ${message.kind}`);
      // The engine refuses to hand over the buffers of the bridge's binary replies.
      if (refuseTransfer && transfer.some((buffer) => bridgeBuffers.has(buffer as ArrayBuffer))) {
        throw new DOMException('Cannot transfer an ArrayBuffer', 'DataCloneError');
      }
      for (const value of Object.values(message)) {
        if (value instanceof ArrayBuffer && !transfer.includes(value)) clonedBytes += value.byteLength;
      }
      if (message.kind === 'pixels') pixelsInWorkersBuffer = madeByTheWorker.has(message.rgba);
      const request = structuredClone(message, { transfer });
      // It dies with the pixels: the buffers it makes before are no work.
      if (this.dead && message.kind === 'pixels') return void setTimeout(() => this.onerror?.(), 0);
      setTimeout(
        () =>
          handleImageWork(request, (answer, back) => {
            const data = structuredClone(answer, { transfer: back ?? [] });
            if (data.kind === 'buffer') madeByTheWorker.add(data.buffer);
            this.onmessage?.({ data } as MessageEvent);
          }),
        0,
      );
    }
    terminate() {}
  }

  /** What the worker put on its thumbnail canvas, pixel by pixel. */
  let putPixels: ImageData[];
  /** The bridge's calls and the worker's requests, in the order they were made. */
  let order: string[];

  /** What a worker context may or may not draw with. */
  function offThePageDrawing(thumbnail: () => Promise<Blob>) {
    vi.stubGlobal(
      'OffscreenCanvas',
      class {
        constructor(readonly width: number, readonly height: number) {}
        getContext() {
          return { drawImage: () => undefined, putImageData: (pixels: ImageData) => void putPixels.push(pixels) };
        }
        convertToBlob() {
          return thumbnail();
        }
      },
    );
  }

  beforeEach(() => {
    workers = [];
    putPixels = [];
    order = [];
    workersDie = false;
    refuseTransfer = false;
    clonedBytes = 0;
    madeByTheWorker = new WeakSet();
    pixelsInWorkersBuffer = false;
    bridgeBuffers = new WeakSet();
    vi.resetModules();
    bridge = installFakeBridge();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.stubGlobal('Worker', InProcessWorker);
    if (typeof ImageData === 'undefined') {
      vi.stubGlobal('ImageData', class { constructor(readonly data: Uint8ClampedArray, readonly width: number, readonly height: number) {} });
    }
    vi.stubGlobal('createImageBitmap', async () => ({ close: () => undefined }));
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage: () => undefined, clearRect: () => undefined } as unknown as RenderingContext);
    vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation((done: BlobCallback) => done(new Blob([PAGE_THUMBNAIL], { type: 'image/png' })));
    clipboardFacilities(bridge, { image: { width, height, rgba: rgba.slice() }, png: file, text: 'beside the image' });
  });
  afterEach(() => {
    bridge.remove();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const fingerprint = async () =>
    combineClipboardSourceFingerprints(await computeClipboardTextFingerprint('beside the image'), await computeClipboardImageFingerprint(rgba, width, height));

  it.each([
    { name: 'the worker draws', draws: true, thumbnail: WORKER_THUMBNAIL },
    { name: 'the worker draws on buffers the engine will not hand over', draws: true, refuses: true, thumbnail: WORKER_THUMBNAIL },
    // A worker context without a 2D canvas gives the pixels back to the page.
    { name: 'the worker cannot draw', draws: false, thumbnail: PAGE_THUMBNAIL },
  ])('$name: the native fingerprint, the thumbnail and the owner\'s file', async ({ draws, refuses, thumbnail }) => {
    refuseTransfer = refuses === true;
    if (draws) offThePageDrawing(async () => new Blob([WORKER_THUMBNAIL], { type: 'image/png' }));
    const { readDesktopSourceResult: read } = await import('./desktop-source');
    const result = await read({ original: true });
    expect(workers).toHaveLength(1);
    expect(clonedBytes).toBe(0);
    // Taken into a buffer the worker made, and handed back to it, not copied.
    expect(pixelsInWorkersBuffer).toBe(true);
    expect(result).toMatchObject({ complete: true, fingerprint: await fingerprint() });
    expect(result.snapshot).toMatchObject({
      contentType: 'image',
      content: dataUrl(thumbnail),
      metadata: { width, height, originalContent: dataUrl(file), originalSize: dataUrl(file).length, thumbnailSize: dataUrl(thumbnail).length },
    });
  });

  // Asked in turn, the file's buffer waited in the worker behind its work on the pixels.
  it("asks for the pixels and the owner's file at once, and has the worker make both buffers before it works on the pixels", async () => {
    offThePageDrawing(async () => new Blob([WORKER_THUMBNAIL], { type: 'image/png' }));
    const recording: FakeBridge = { ...bridge, handle: (handler) => bridge.handle((cmd, args) => (order.push(cmd), handler(cmd, args))) };
    clipboardFacilities(recording, { image: { width, height, rgba: rgba.slice() }, png: file, text: 'beside the image' });
    const { readDesktopSourceResult: read } = await import('./desktop-source');
    expect(await read({ original: true })).toMatchObject({ complete: true, snapshot: { content: dataUrl(WORKER_THUMBNAIL), metadata: { originalContent: dataUrl(file) } } });
    expect(order.filter((step) => step.startsWith('worker') || step.startsWith('plugin:image'))).toEqual([
      'plugin:image|size',
      'plugin:image|rgba',
      'plugin:image|png',
      'worker buffer',
      'worker buffer',
      'worker pixels',
    ]);
  });

  it("makes the owner's file a data URL on the page while the worker still draws, a few megabytes per turn", async () => {
    // A file the size of a 4K screenshot's in its header, and of several slices in its bytes.
    const big = new Uint8Array(7 << 20);
    big.set(file);
    for (let at = file.length; at < big.length; at += 4096) big[at] = at & 0xff;
    clipboardFacilities(bridge, { image: { width, height, rgba: rgba.slice() }, png: big, text: 'beside the image' });
    let drawThumbnail!: () => void;
    const thumbnailHeld = new Promise<void>((resolve) => (drawThumbnail = resolve));
    offThePageDrawing(async () => (await thumbnailHeld, new Blob([WORKER_THUMBNAIL], { type: 'image/png' })));
    const encoded = installEngineBase64();
    onTestFinished(removeEngineBase64);
    const { readDesktopSourceResult: read } = await import('./desktop-source');
    const result = read({ original: true });
    await vi.waitFor(() => expect(encoded.reduce((sum, length) => sum + length, 0)).toBe(big.length));
    expect(encoded.length).toBeGreaterThan(1);
    expect(Math.max(...encoded)).toBeLessThanOrEqual(4 << 20);
    drawThumbnail();
    expect(await result).toMatchObject({ complete: true, snapshot: { content: dataUrl(WORKER_THUMBNAIL), metadata: { originalContent: dataUrl(big) } } });
    expect(order.filter((step) => step.startsWith('worker'))).toEqual(['worker buffer', 'worker buffer', 'worker pixels']);
  });

  it("a read that does not ask for the full image makes no data URL of the owner's file, yet gives its length", async () => {
    const big = new Uint8Array(7 << 20);
    big.set(file);
    clipboardFacilities(bridge, { image: { width, height, rgba: rgba.slice() }, png: big, text: 'beside the image' });
    offThePageDrawing(async () => new Blob([WORKER_THUMBNAIL], { type: 'image/png' }));
    const encoded = installEngineBase64();
    onTestFinished(removeEngineBase64);
    const { readDesktopSourceResult: read } = await import('./desktop-source');
    const result = await read();
    expect(result).toMatchObject({ complete: true, fingerprint: await fingerprint(), snapshot: { content: dataUrl(WORKER_THUMBNAIL) } });
    expect(result.snapshot!.metadata).not.toHaveProperty('originalContent');
    expect(result.snapshot!.metadata!.originalSize).toBe(dataUrl(big).length);
    // Only the thumbnail went through the encoder.
    expect(encoded).toEqual([WORKER_THUMBNAIL.length]);
  });

  it("an owner's file of another size is left out: the page encodes the pixels, and the worker's digest still names them", async () => {
    offThePageDrawing(async () => new Blob([WORKER_THUMBNAIL], { type: 'image/png' }));
    clipboardFacilities(bridge, { image: { width, height, rgba: rgba.slice() }, png: ownerPng(2, 3, rgba), text: 'beside the image' });
    const { readDesktopSourceResult: read } = await import('./desktop-source');
    const result = await read({ original: true });
    expect(result).toMatchObject({ complete: true, fingerprint: await fingerprint(), snapshot: { content: dataUrl(PAGE_THUMBNAIL) } });
    expect(decodedPixels(bytesOf(String(result.snapshot!.metadata!.originalContent)))).toEqual(rgba);
    expect(order.filter((step) => step.startsWith('worker'))).toEqual(['worker buffer', 'worker buffer', 'worker pixels']);
  });

  it('a screenshot larger than its thumbnail is averaged down from its pixels, with no bitmap of the whole', async () => {
    // 600 x 300 into 300 x 150: each target pixel is a 2 x 2 block of a dark and a light column.
    const big = { width: 600, height: 300 };
    const pixels = new Uint8Array(big.width * big.height * 4);
    for (let at = 0; at < pixels.length; at += 4) pixels.set((at / 4) % 2 === 0 ? [10, 20, 30, 255] : [30, 40, 50, 255], at);
    clipboardFacilities(bridge, { image: { ...big, rgba: pixels }, png: ownerPng(big.width, big.height, pixels) });
    const bitmaps = vi.fn(async () => ({ close: () => undefined }));
    vi.stubGlobal('createImageBitmap', bitmaps);
    offThePageDrawing(async () => new Blob([WORKER_THUMBNAIL], { type: 'image/png' }));
    const { readDesktopSourceResult: read } = await import('./desktop-source');
    const result = await read();
    expect(result).toMatchObject({ complete: true, fingerprint: await computeClipboardImageFingerprint(pixels, big.width, big.height) });
    expect(result.snapshot).toMatchObject({ contentType: 'image', content: dataUrl(WORKER_THUMBNAIL) });
    expect(bitmaps).not.toHaveBeenCalled();
    expect(putPixels).toHaveLength(1);
    const drawn = putPixels[0]!;
    expect([drawn.width, drawn.height]).toEqual([300, 150]);
    expect(new Set(Array.from({ length: 300 * 150 }, (_, i) => [...drawn.data.subarray(i * 4, i * 4 + 4)].join()))).toEqual(new Set(['20,30,40,255']));
  });

  it('a thumbnail that fails off the page leaves the image unoffered but the read complete', async () => {
    offThePageDrawing(async () => Promise.reject(new Error('encoder gone')));
    const { readDesktopSourceResult: read } = await import('./desktop-source');
    const result = await read();
    expect(result).toMatchObject({ complete: true, fingerprint: await fingerprint() });
    expect(result.snapshot).toMatchObject({ contentType: 'text', content: 'beside the image' });
    expect(console.error).toHaveBeenCalledWith(expect.stringContaining('[IMAGE_PROCESSING] Failed to process image: Failed to generate thumbnail blob'));
  });

  it('a worker that dies with the pixels makes the read incomplete, and the next read is done on the page', async () => {
    offThePageDrawing(async () => new Blob([WORKER_THUMBNAIL], { type: 'image/png' }));
    const { readDesktopSourceResult: read } = await import('./desktop-source');
    workersDie = true;
    expect(await read()).toMatchObject({ complete: false });
    const second = await read();
    expect(second).toMatchObject({ complete: true, fingerprint: await fingerprint(), snapshot: { content: dataUrl(PAGE_THUMBNAIL) } });
  });
});

/** The pixels of a PNG from our own encoder (8-bit RGBA, every row Sub-filtered). */
function decodedPixels(png: Uint8Array): Uint8Array {
  const bytes = Buffer.from(png);
  const idat: Buffer[] = [];
  let width = 0;
  for (let at = 8; at < bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.subarray(at + 4, at + 8).toString('latin1');
    if (type === 'IHDR') width = bytes.readUInt32BE(at + 8);
    if (type === 'IDAT') idat.push(bytes.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const rows = inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const out: number[] = [];
  for (let at = 0; at < rows.length; at += stride + 1) {
    expect(rows[at]).toBe(1);
    for (let i = 0; i < stride; i++) out.push((rows[at + 1 + i]! + (i >= 4 ? out[out.length - 4]! : 0)) & 0xff);
  }
  return new Uint8Array(out);
}

describe('withTimeout', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('settles like the promise when it is first, and clears its timer', async () => {
    await expect(withTimeout(Promise.resolve(5), 1000, 'late')).resolves.toBe(5);
    await expect(withTimeout(Promise.reject(new Error('no')), 1000, 'late')).rejects.toThrow('no');
    expect(vi.getTimerCount()).toBe(0);
  });

  it('rejects with the message when time runs out, ignoring the later outcome', async () => {
    let finish!: (value: number) => void;
    const slow = withTimeout(new Promise<number>((resolve) => (finish = resolve)), 1000, 'Desktop clipboard read timed out.');
    const outcome = slow.catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(1000);
    finish(1);
    expect(await outcome).toBe('Desktop clipboard read timed out.');
  });
});
