import { describe, expect, it } from 'vitest';
import type { ClipboardSnapshot } from '../scratchpad/types';
import { SMART_PASTE_ERROR_CODES, getClipboardPayloadErrorCode, mapCompletionPayloadErrorMessage, type CompletionImagePayload, type CompletionResponse } from './completion-config';
import {
  MAX_IMAGE_BYTES,
  getTargetDimensions,
  prepareImagePayloadForCompletion,
  resolveImageContext,
  type ImagePreparationDeps,
  type PreparationCanvas,
} from './image-payload';
import { createPromptApiService, RUN_READ_ATTEMPTS, validatePrompt } from './prompt-api-service';
import { HostCapabilityRequestError } from '../hosts/runtime-host';
import type { CompletionRequest } from '../providers/snipdock/snipdock-provider';

const silent = { debug: () => undefined, warn: () => undefined, error: () => undefined };
const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const text = (content: string): ClipboardSnapshot => ({ contentType: 'text', content });
const image = (metadata: ClipboardSnapshot['metadata'], content = PNG): ClipboardSnapshot => ({ contentType: 'image', content, metadata });

describe('prompt check', () => {
  it.each([
    ['', "Prompt can't be empty"],
    ['   \n\t ', "Prompt can't be empty"],
    ['ab', 'Prompt too short (minimum 3 characters)'],
    // The limits count the text as given, not trimmed.
    [' ab ', undefined],
    ['abc', undefined],
    ['x'.repeat(20000), undefined],
    ['x'.repeat(20001), 'Prompt too long (maximum 20000 characters)'],
  ])('%j', (prompt, error) => {
    expect(validatePrompt(prompt)).toEqual(error === undefined ? { isValid: true } : { isValid: false, error });
  });
});

describe('clipboard text rule and service payload texts', () => {
  it.each([
    [undefined, SMART_PASTE_ERROR_CODES.EMPTY_PAYLOAD],
    ['', SMART_PASTE_ERROR_CODES.EMPTY_PAYLOAD],
    [' \n ', SMART_PASTE_ERROR_CODES.EMPTY_PAYLOAD],
    ['  a  ', SMART_PASTE_ERROR_CODES.INSUFFICIENT_PAYLOAD],
    [' ab ', null],
  ])('clipboard %j', (clipboard, code) => expect(getClipboardPayloadErrorCode(clipboard)).toBe(code));

  it.each([
    ['Missing clipboard payload', SMART_PASTE_ERROR_CODES.EMPTY_PAYLOAD],
    ['The clipboard payload is insufficient to generate a response.', SMART_PASTE_ERROR_CODES.INSUFFICIENT_PAYLOAD],
    ['missing clipboard payload', null],
    ['Missing clipboard payload.', null],
    [undefined, null],
  ])('service text %j', (message, code) => expect(mapCompletionPayloadErrorMessage(message)).toBe(code));
});

/**
 * The service over a kept snapshot; the run's own read answers the kept
 * snapshot too unless `read` says otherwise.
 */
function service(
  snapshot: ClipboardSnapshot | null,
  prepareImage: (dataUrl: string) => Promise<CompletionImagePayload> = async () => ({ base64: 'SlBFRw==', mimeType: 'image/jpeg' }),
  read?: () => Promise<ClipboardSnapshot | null>,
) {
  const sent: CompletionRequest[] = [];
  const warnings: string[] = [];
  let current = snapshot;
  const api = createPromptApiService({
    readClipboardNow: read ?? (async () => current),
    getCurrentClipboard: () => current,
    getLanguage: () => 'pt',
    createProvider: () => ({
      complete: async (request): Promise<CompletionResponse> => {
        sent.push(request);
        return { success: true, data: 'answer' };
      },
    }),
    prepareImage,
    logger: { ...silent, warn: (line: string) => warnings.push(line) },
  });
  return { api, sent, warnings, setClipboard: (next: ClipboardSnapshot | null) => (current = next) };
}

describe('payload of a run', () => {

  it.each([
    ['no snapshot at all', null, { error: SMART_PASTE_ERROR_CODES.EMPTY_PAYLOAD }],
    ['blank text', text(' \n '), { error: SMART_PASTE_ERROR_CODES.EMPTY_PAYLOAD }],
    ['one letter between spaces', text('  a '), { error: SMART_PASTE_ERROR_CODES.INSUFFICIENT_PAYLOAD }],
    ['two letters with their spaces', text('  ab \n'), { clipboardText: '  ab \n' }],
    ['a long text unchanged', text('\tline one\r\nline two  '), { clipboardText: '\tline one\r\nline two  ' }],
  ])('%s', async (_name, snapshot, expected) => {
    const { api, sent } = service(snapshot);
    const response = await api.execute('  Fix this  ');
    if ('error' in expected) {
      expect(response).toEqual({ success: false, error: expected.error });
      expect(sent).toEqual([]);
    } else {
      expect(response.success).toBe(true);
      expect(sent).toHaveLength(1);
      expect(sent[0]).toMatchObject({ prompt: '  Fix this  ', clipboardText: expected.clipboardText, language: 'pt' });
      expect(sent[0]!.imageData).toBeUndefined();
    }
  });

  it('reads the clipboard when the request is built, not when the service was made', async () => {
    const { api, sent, setClipboard } = service(text('old text'));
    setClipboard(text('new text'));
    await api.execute('Translate');
    expect(sent[0]!.clipboardText).toBe('new text');
  });

  it.each([
    ['a type the service takes, in capitals', image({ mimeType: 'IMAGE/PNG' }), { imageData: { base64: 'SlBFRw==', mimeType: 'image/jpeg' } }],
    [
      'an unsupported type',
      image({ mimeType: 'image/tiff' }),
      { error: 'Image prompt requires a valid image in clipboard: Current clipboard image has invalid MIME type: image/tiff' },
    ],
    ['no MIME type', image({}), { error: 'Image prompt requires a valid image in clipboard: Current clipboard image has no MIME type' }],
    ['no bytes', image({ mimeType: 'image/png' }, ''), { error: 'Image prompt requires a valid image in clipboard: Current clipboard image has no bytes' }],
    ['data that is no image data URL', image({ mimeType: 'image/png' }, 'data:text/plain;base64,eA=='), { error: 'Prompt execution failed: Invalid image data URL format' }],
    ['a data URL without data', image({ mimeType: 'image/png' }, 'data:image/png;base64,'), { error: 'Prompt execution failed: Base64 data missing from image URL' }],
  ])('image: %s', async (_name, snapshot, expected) => {
    const { api, sent } = service(snapshot);
    const response = await api.execute('Describe');
    if ('error' in expected) {
      expect(response).toEqual({ success: false, error: expected.error });
      expect(sent).toEqual([]);
    } else {
      expect(sent[0]!.imageData).toEqual(expected.imageData);
      expect(sent[0]!.clipboardText).toBeUndefined();
    }
  });

  it('sends the full-size image rather than the thumbnail, and its preparation failure text as it is', async () => {
    const prepared: string[] = [];
    const full = 'data:image/png;base64,RlVMTA==';
    const { api } = service(image({ mimeType: 'image/png', originalImageData: full }), async (dataUrl) => {
      prepared.push(dataUrl);
      throw new Error('The image exceeds the 4MB limit. Use a smaller image and try again.');
    });
    expect(await api.execute('Describe')).toEqual({ success: false, error: 'The image exceeds the 4MB limit. Use a smaller image and try again.' });
    expect(prepared).toEqual([full]);
  });

  it.each([
    ['aborted before', (c: AbortController) => c.abort(), () => true],
    ['no longer current', () => undefined, () => false],
  ])('a run %s sends nothing', async (_name, before, isExecutionCurrent) => {
    const { api, sent } = service(text('some text'));
    const controller = new AbortController();
    before(controller);
    expect(await api.execute('Fix it', { signal: controller.signal, isExecutionCurrent })).toEqual({ success: false, error: SMART_PASTE_ERROR_CODES.CANCELLED });
    expect(sent).toEqual([]);
  });
});

describe('the clipboard a run reads for itself', () => {
  // The kept snapshot is the page's, renewed only when the poller announced a
  // copy; the read is the clipboard as it is when the run starts.
  const KEPT = text('copied before, announced');
  const run = (read: () => Promise<ClipboardSnapshot | null>) => service(KEPT, undefined, read);

  it.each([
    ['a copy not yet announced is what is sent', async () => text('copied just now'), { clipboardText: 'copied just now' }, []],
    ['a clipboard emptied since the announcement sends nothing', async () => null, { error: SMART_PASTE_ERROR_CODES.EMPTY_PAYLOAD }, []],
    [
      'a failed read falls back on the kept snapshot and says why, without the content',
      async () => {
        throw new Error('Clipboard read timed out.');
      },
      { clipboardText: 'copied before, announced' },
      ['[PROMPT_API] Clipboard read at the start of the run failed; using the last snapshot: Clipboard read timed out.'],
    ],
  ])('%s', async (_name, read, expected, warned) => {
    const { api, sent, warnings } = run(read);
    const response = await api.execute('Summarise');
    if ('error' in expected) {
      expect(response).toEqual({ success: false, error: expected.error });
      expect(sent).toEqual([]);
    } else {
      expect(sent.map((request) => request.clipboardText)).toEqual([expected.clipboardText]);
    }
    expect(warnings).toEqual(warned);
  });

  // The page keeps an image's thumbnail only; the run's read brings the image itself.
  const THUMB = 'data:image/png;base64,VEhVTUI=';
  const FULL = 'data:image/png;base64,RlVMTA==';
  const thumbnailOnly = image({ mimeType: 'image/png', isThumbnail: true, originalSize: FULL.length }, THUMB);
  const withFull = image({ mimeType: 'image/png', isThumbnail: true, originalSize: FULL.length, originalImageData: FULL }, THUMB);
  const failedRead = async (): Promise<ClipboardSnapshot | null> => {
    throw new Error('source.read failed (unavailable): The clipboard image could not be read.');
  };
  const UNREADABLE = "Couldn't prepare the clipboard image for Smart Paste.";

  it.each([
    ['the read brings the image at full size: it is what is sent', thumbnailOnly, async () => withFull, { prepared: FULL }],
    ['a failed read over a kept thumbnail fails the run, and never sends the thumbnail', thumbnailOnly, failedRead, { error: UNREADABLE }],
    ['a read that brings only the thumbnail fails the run the same way', thumbnailOnly, async () => thumbnailOnly, { error: UNREADABLE }],
    // A note's image put on the clipboard carries its full image in the kept snapshot.
    ['a failed read over a kept image with its full size sends that', withFull, failedRead, { prepared: FULL }],
  ])('image: %s', async (_name, kept, read, expected) => {
    const prepared: string[] = [];
    const { api, sent } = service(kept, async (dataUrl) => (prepared.push(dataUrl), { base64: 'SlBFRw==', mimeType: 'image/jpeg' }), read);
    const response = await api.execute('Describe');
    if ('error' in expected) {
      expect(response).toEqual({ success: false, error: expected.error });
      expect(sent).toEqual([]);
      expect(prepared).toEqual([]);
    } else {
      expect(prepared).toEqual([expected.prepared]);
      expect(sent.map((request) => request.imageData)).toEqual([{ base64: 'SlBFRw==', mimeType: 'image/jpeg' }]);
    }
  });

  // Each read answers the next outcome in turn; the last one stands from there on.
  const answering = (...outcomes: Array<ClipboardSnapshot | Error>) => {
    const reads = { count: 0 };
    const read = async (): Promise<ClipboardSnapshot | null> => {
      const outcome = outcomes[Math.min(reads.count, outcomes.length - 1)]!;
      reads.count += 1;
      if (outcome instanceof Error) throw outcome;
      return outcome;
    };
    return { reads, read };
  };
  const busy = () => new HostCapabilityRequestError('source.read', { code: 'unavailable', message: 'The clipboard is temporarily busy.', retryable: true });
  const timedOut = () => new Error('Clipboard read timed out.');

  it.each([
    ['a busy clipboard is read again, and the image it then gives is sent', [busy(), withFull], 2, { prepared: FULL }],
    ['a clipboard busy at every read fails the run over a kept thumbnail', [busy()], RUN_READ_ATTEMPTS, { error: UNREADABLE }],
    ['a read that timed out is not made again', [timedOut(), withFull], 1, { error: UNREADABLE }],
  ] as const)('image: %s', async (_name, outcomes, readsMade, expected) => {
    const prepared: string[] = [];
    const { reads, read } = answering(...outcomes);
    const { api } = service(thumbnailOnly, async (dataUrl) => (prepared.push(dataUrl), { base64: 'SlBFRw==', mimeType: 'image/jpeg' }), read);
    const response = await api.execute('Describe');
    expect(reads.count).toBe(readsMade);
    if ('error' in expected) expect(response).toEqual({ success: false, error: expected.error });
    else expect(prepared).toEqual([expected.prepared]);
  });

  it('a run cancelled while it reads sends nothing', async () => {
    const controller = new AbortController();
    const { api, sent } = run(async () => {
      controller.abort();
      return text('copied just now');
    });
    expect(await api.execute('Summarise', { signal: controller.signal })).toEqual({ success: false, error: SMART_PASTE_ERROR_CODES.CANCELLED });
    expect(sent).toEqual([]);
  });
});

describe('image context', () => {
  it('carries the lower-cased type and the size from the snapshot', () => {
    expect(resolveImageContext(image({ mimeType: 'Image/WebP', imageWidth: 30, imageHeight: 20 }))).toEqual({
      ok: true,
      value: { source: 'current-clipboard', dataUrl: PNG, mimeType: 'image/webp', width: 30, height: 20 },
    });
  });

  it.each([
    [null, 'MISSING_CLIPBOARD', 'The current clipboard is empty'],
    [text('words'), 'NON_IMAGE_CLIPBOARD', 'Current clipboard is not an image (contentType: text)'],
    [image({ mimeType: 'image/png', isThumbnail: true }), 'THUMBNAIL_ONLY', 'Current clipboard image has only its thumbnail'],
    [image({ mimeType: 'image/png', isThumbnail: true, originalImageData: '' }), 'THUMBNAIL_ONLY', 'Current clipboard image has only its thumbnail'],
  ])('%j', (snapshot, type, message) => {
    expect(resolveImageContext(snapshot)).toMatchObject({ ok: false, error: { type, message } });
  });
});

describe('image scaling', () => {
  it.each([
    [3000, 1000, 1568, 523],
    [1568, 10, 1568, 10],
    [10000, 1, 1568, 1],
    [1000, 3000, 523, 1568],
    [1569, 1569, 1568, 1568],
    [800, 600, 800, 600],
  ])('%i×%i → %i×%i', (width, height, targetWidth, targetHeight) => {
    expect(getTargetDimensions(width, height)).toEqual({ width: targetWidth, height: targetHeight });
  });
});

describe('image preparation', () => {
  interface Drawn {
    calls: string[];
    canvases: PreparationCanvas[];
    encodings: Array<[string, number]>;
  }
  function fakes(size: { width: number; height: number }, options: { encoded?: Uint8Array | null; noContext?: boolean; decodeFails?: boolean } = {}) {
    const drawn: Drawn = { calls: [], canvases: [], encodings: [] };
    const deps: ImagePreparationDeps = {
      decode: async () => {
        if (options.decodeFails) throw new Error('not an image');
        return { ...size, source: {} as CanvasImageSource };
      },
      createCanvas: (width, height) => {
        let fill = '';
        const canvas: PreparationCanvas = {
          width,
          height,
          getContext: () =>
            options.noContext
              ? null
              : ({
                  set fillStyle(value: string) {
                    fill = value;
                  },
                  get fillStyle() {
                    return fill;
                  },
                  fillRect: (x: number, y: number, w: number, h: number) => drawn.calls.push(`fill ${fill} ${x},${y} ${w}×${h}`),
                  drawImage: (_source: unknown, x: number, y: number, w: number, h: number) => drawn.calls.push(`draw ${x},${y} ${w}×${h}`),
                } as unknown as CanvasRenderingContext2D),
          encode: async (mimeType, quality) => {
            drawn.encodings.push([mimeType, quality]);
            return options.encoded === undefined ? new Uint8Array([0xff, 0xd8, 0xff]) : options.encoded;
          },
        };
        drawn.canvases.push(canvas);
        return canvas;
      },
    };
    return { deps, drawn };
  }

  it('draws the scaled image over white and encodes it once as JPEG at 0.82', async () => {
    const { deps, drawn } = fakes({ width: 3000, height: 1000 });
    expect(await prepareImagePayloadForCompletion(PNG, deps)).toEqual({ base64: '/9j/', mimeType: 'image/jpeg' });
    // White first, so transparent pixels come out white, not black.
    expect(drawn.calls).toEqual(['fill #ffffff 0,0 1568×523', 'draw 0,0 1568×523']);
    expect(drawn.encodings).toEqual([['image/jpeg', 0.82]]);
    expect(drawn.canvases.map((c) => [c.width, c.height])).toEqual([[0, 0]]);
  });

  it.each([
    ['an encoded file just over 4 MiB', { width: 10, height: 10 }, { encoded: new Uint8Array(MAX_IMAGE_BYTES + 1) }, 'The image exceeds the 4MB limit. Use a smaller image and try again.', true],
    ['no encoder output', { width: 10, height: 10 }, { encoded: null }, "Couldn't prepare the clipboard image for Smart Paste.", true],
    ['no 2D context', { width: 10, height: 10 }, { noContext: true }, "Couldn't prepare the clipboard image for Smart Paste.", true],
    ['a natural size of 0×0', { width: 0, height: 0 }, {}, "Couldn't prepare the clipboard image for Smart Paste.", false],
    ['an undecodable image', { width: 10, height: 10 }, { decodeFails: true }, "Couldn't prepare the clipboard image for Smart Paste.", false],
  ])('%s fails with the user text', async (_name, size, options, message, madeCanvas) => {
    const { deps, drawn } = fakes(size, options);
    await expect(prepareImagePayloadForCompletion(PNG, deps)).rejects.toThrow(message);
    expect(drawn.encodings.length).toBeLessThanOrEqual(1);
    expect(drawn.canvases.map((c) => [c.width, c.height])).toEqual(madeCanvas ? [[0, 0]] : []);
  });

  it('takes an encoded file of exactly 4 MiB', async () => {
    const { deps } = fakes({ width: 10, height: 10 }, { encoded: new Uint8Array(MAX_IMAGE_BYTES) });
    const payload = await prepareImagePayloadForCompletion(PNG, deps);
    expect(atob(payload.base64).length).toBe(MAX_IMAGE_BYTES);
  });
});
