import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { invoke, invokePlugin, isDesktopShell, listen, nativeErrorText, shellPlatform } from './native-bridge';

// The real page-start script the shell injects, with the names the desktop
// application gives it, run against a scripted fetch.
const pageStart = readFileSync(resolve(__dirname, '../../../native/framework/page_start.js'), 'utf8')
  .replaceAll('__GLOBAL_PREFIX__', '"SNIPDOCK"')
  .replaceAll('__OS_PLATFORM__', '"linux"');
const BINARY_REPLY_TYPE = 'application/vnd.webview-app.binary-reply+json';

/** The web process's take function over `held`: copies from `offset` into `target`, as much as fits, and answers how many bytes. */
function takeFrom(held: Uint8Array | null, asked?: Array<[string, number, number]>) {
  return (handle: string, offset: number, target: Uint8Array) => {
    asked?.push([handle, offset, target.length]);
    if (held === null) return null;
    const piece = held.subarray(offset, offset + target.length);
    target.set(piece);
    return piece.length;
  };
}

type FetchCall = { url: string; init: RequestInit };
let calls: FetchCall[] = [];
let nextResponse: () => Promise<Response>;

function respondWith(body: BodyInit | null, init: ResponseInit & { type?: string }) {
  nextResponse = async () =>
    new Response(body, { status: init.status ?? 200, headers: { 'Content-Type': init.type ?? 'application/json' } });
}

describe('outside the desktop shell', () => {
  it('reports no shell and rejects calls with a plain text', async () => {
    expect(isDesktopShell()).toBe(false);
    expect(shellPlatform()).toBeNull();
    await expect(invoke('show_app')).rejects.toBe('The desktop shell bridge is not available');
    await expect(listen('x', () => {})).rejects.toBe('The desktop shell bridge is not available');
  });
});

describe('inside the desktop shell', () => {
  beforeAll(() => {
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      calls.push({ url, init });
      return nextResponse();
    });
    (0, eval)(pageStart);
  });
  afterEach(() => {
    calls = [];
  });

  it('carries the marker and the platform, and they cannot be replaced', () => {
    expect(isDesktopShell()).toBe(true);
    expect(shellPlatform()).toBe('linux');
    expect(() => {
      'use strict';
      (window as { __SNIPDOCK_DESKTOP__?: boolean }).__SNIPDOCK_DESKTOP__ = false;
    }).toThrow();
    expect(window.__SNIPDOCK_DESKTOP__).toBe(true);
  });

  it.each([
    ['show_app', undefined, 'ipc://localhost/show_app', '{}'],
    ['plugin:store|get', { key: 'settings-store' }, 'ipc://localhost/plugin%3Astore%7Cget', '{"key":"settings-store"}'],
    ['a b/c', { v: '</script>"' }, 'ipc://localhost/a%20b%2Fc', '{"v":"</script>\\""}'],
  ])('posts %s as a simple JSON request', async (cmd, args, url, body) => {
    respondWith('{"ok":[1,2]}', {});
    await expect(invoke(cmd, args)).resolves.toEqual({ ok: [1, 2] });
    expect(calls).toHaveLength(1);
    expect(calls[0]!.url).toBe(url);
    expect(calls[0]!.init.method).toBe('POST');
    expect(calls[0]!.init.body).toBe(body);
    expect(calls[0]!.init.headers).toBeUndefined();
  });

  it('answers null for an empty reply and bytes for a binary one', async () => {
    respondWith('null', {});
    await expect(invoke('hide_app')).resolves.toBeNull();
    // The bytes were handed to the page beforehand; the response names them.
    const taken: Array<[string, number, number]> = [];
    vi.stubGlobal('__SNIPDOCK_TAKE_BINARY__', takeFrom(new Uint8Array([1, 2, 3]), taken));
    respondWith('{"handle":"h1","size":3}', { type: BINARY_REPLY_TYPE });
    const bytes = await invokePlugin<ArrayBuffer>('image', 'rgba', { rid: 1 });
    expect(Array.from(new Uint8Array(bytes))).toEqual([1, 2, 3]);
    expect(taken).toEqual([['h1', 0, 3]]);
    expect(calls[1]!.url).toBe('ipc://localhost/plugin%3Aimage%7Crgba');
  });

  // Taken a piece per turn: one copy of a 4K screenshot's pixels in a single turn held the page's loop too long.
  it('takes a large binary reply in pieces, in order, into one buffer the page may hand to a worker', async () => {
    const piece = 4 << 20;
    const size = 2 * piece + 5;
    const held = new Uint8Array(size);
    for (let i = 0; i < size; i++) held[i] = i % 251;
    const asked: Array<[string, number, number]> = [];
    vi.stubGlobal('__SNIPDOCK_TAKE_BINARY__', takeFrom(held, asked));
    respondWith(`{"handle":"h4","size":${size}}`, { type: BINARY_REPLY_TYPE });
    const bytes = await invokePlugin<ArrayBuffer>('image', 'rgba', { rid: 1 });
    expect(asked).toEqual([
      ['h4', 0, piece],
      ['h4', piece, piece],
      ['h4', 2 * piece, 5],
    ]);
    expect(Buffer.from(bytes).equals(Buffer.from(held.buffer))).toBe(true);
    structuredClone(bytes, { transfer: [bytes] });
    expect(bytes.byteLength).toBe(0);
  });

  // A new buffer of tens of megabytes is zeroed page by page on the page's loop; a worker can make it beside it.
  it.each([
    { name: 'a buffer of its size', offer: (size: number) => new ArrayBuffer(size), used: true },
    { name: 'the promise of one', offer: async (size: number) => new ArrayBuffer(size), used: true },
    { name: 'a buffer of another size', offer: (size: number) => new ArrayBuffer(size + 1), used: false },
    { name: 'nothing', offer: () => null, used: false },
    {
      name: 'a failure',
      offer: () => {
        throw new Error('no worker');
      },
      used: false,
    },
  ])('takes a binary reply into what the caller offers when that is $name: used $used', async ({ offer, used }) => {
    const held = new Uint8Array([5, 6, 7, 8, 9]);
    vi.stubGlobal('__SNIPDOCK_TAKE_BINARY__', takeFrom(held));
    respondWith('{"handle":"h5","size":5}', { type: BINARY_REPLY_TYPE });
    const offered: ArrayBuffer[] = [];
    const bytes = await invoke<ArrayBuffer>('plugin:image|rgba', { rid: 1 }, {
      into: (size) => {
        const given = offer(size);
        void Promise.resolve(given).then(
          (buffer) => buffer instanceof ArrayBuffer && offered.push(buffer),
          () => undefined,
        );
        return given;
      },
    });
    expect(Array.from(new Uint8Array(bytes))).toEqual([5, 6, 7, 8, 9]);
    expect(offered.includes(bytes)).toBe(used);
  });

  it.each([
    ['the bytes are not there', takeFrom(null), 3],
    ['fewer bytes than the response names', takeFrom(new Uint8Array([1, 2])), 3],
    ['no way to take them', undefined, 3],
    ['a later piece is gone', (_handle: string, offset: number, target: Uint8Array) => (offset === 0 ? target.length : null), 5 << 20],
  ])('rejects a binary reply when %s', async (_name, take, size) => {
    vi.stubGlobal('__SNIPDOCK_TAKE_BINARY__', take);
    respondWith(`{"handle":"h2","size":${size}}`, { type: BINARY_REPLY_TYPE });
    await expect(invokePlugin('image', 'rgba', { rid: 1 })).rejects.toBe(
      'IPC transport failed for plugin:image|rgba: the binary reply did not arrive',
    );
  });

  it('sends byte arguments raw, marked in the address', async () => {
    respondWith('true', {});
    const data = new Uint8Array([137, 80, 78, 71]);
    await invoke('save_raw', data);
    expect(calls[0]!.url).toBe('ipc://localhost/save_raw?raw=1');
    expect(calls[0]!.init.body).toBe(data);
  });

  it('rejects with the exact native error text', async () => {
    respondWith('Command nope not found', { status: 400, type: 'text/plain' });
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
  });

  it('turns a transport failure into a text naming the command', async () => {
    nextResponse = async () => {
      throw new TypeError('Load failed');
    };
    await expect(invoke('show_app')).rejects.toBe('IPC transport failed for show_app: Load failed');
  });

  it('rejects arguments that cannot be serialised without sending anything', async () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(invoke('x', cyclic)).rejects.toMatch(/^invalid args for command x: /);
    expect(calls).toHaveLength(0);
  });

  it('delivers events in order to every listener and unlistens locally', async () => {
    const internals = window.__SNIPDOCK_INTERNALS__ as unknown as { dispatch(e: string, p: string): number };
    const seen: Array<[string, unknown]> = [];
    const offA = await listen<{ index: number }>('tick', (e) => seen.push(['a', e.payload.index]));
    await listen('tick', () => {
      throw new Error('a broken listener must not stop the others');
    });
    const offC = await listen<{ index: number }>('tick', (e) => seen.push(['c', e.payload.index]));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    for (let i = 0; i < 3; i++) internals.dispatch('tick', JSON.stringify({ index: i }));
    expect(seen).toEqual([
      ['a', 0],
      ['c', 0],
      ['a', 1],
      ['c', 1],
      ['a', 2],
      ['c', 2],
    ]);
    offA();
    offC();
    seen.length = 0;
    internals.dispatch('tick', '{"index":9}');
    expect(seen).toEqual([]);
    expect(internals.dispatch('other', '{}')).toBe(0);
    expect(calls).toHaveLength(0);
  });
});

describe('nativeErrorText', () => {
  it.each([
    ['plain', 'plain'],
    [new Error('boom'), 'boom'],
    [{ code: 1 }, '{"code":1}'],
    [undefined, 'undefined'],
  ])('%s -> %s', (input, text) => {
    expect(nativeErrorText(input)).toBe(text);
  });
});
