import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../test-support/fake-bridge';
import {
  combineClipboardSourceFingerprints,
  computeClipboardImageFingerprint,
  computeClipboardTextFingerprint,
} from './clipboard-source-fingerprint';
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
}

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
        return { width: (state.image as { width: number }).width, height: (state.image as { height: number }).height };
      case 'plugin:image|rgba':
        return (state.image as { rgba: Uint8Array }).rgba.buffer;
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

  it('source.read throws other failures with their text', async () => {
    clipboardFacilities(bridge, { text: new Error('X server went away') });
    await expect(readDesktopSource()).rejects.toThrow('X server went away');
  });
});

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
