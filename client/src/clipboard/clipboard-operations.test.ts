import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hostSuccess, type HostRequest } from '@snipdock/client-app';
import { clipboardHost, deferred, fail } from '../test-support/clipboard-host';

let operations: typeof import('./clipboard-operations');
let runtimeHost: typeof import('../hosts/runtime-host');
let scratchpad: typeof import('../scratchpad/store');
let settings: typeof import('../settings/settings-store');
let account: typeof import('../auth/page-account');
let boundary: typeof import('../auth/auth-execution-boundary');

beforeEach(async () => {
  vi.resetModules();
  operations = await import('./clipboard-operations');
  runtimeHost = await import('../hosts/runtime-host');
  scratchpad = await import('../scratchpad/store');
  settings = await import('../settings/settings-store');
  account = await import('../auth/page-account');
  boundary = await import('../auth/auth-execution-boundary');
  for (const stream of ['debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, stream).mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

const TEXT_NOTE = '00000000-0000-4000-8000-000000000001';
const IMAGE_NOTE = '00000000-0000-4000-8000-000000000002';
const THEIR_NOTE = '00000000-0000-4000-8000-000000000004';
const imageMetadata = { mimeType: 'image/png', imageWidth: 640, imageHeight: 480, originalImageData: 'data:image/png;base64,ZnVsbA==', isThumbnail: false, thumbnailSize: 0 };
const storedNotes = JSON.stringify({
  state: {
    notes: [
      { id: TEXT_NOTE, timestamp: 4, content: 'note text', contentType: 'text', metadata: {} },
      { id: IMAGE_NOTE, timestamp: 3, content: 'data:image/png;base64,dGh1bWI=', contentType: 'image', metadata: imageMetadata },
      { id: THEIR_NOTE, timestamp: 1, content: 'not yours', contentType: 'text', metadata: { syncOwnerUserId: 'someone' } },
    ],
    pendingDeletedNoteIntents: [],
    pendingUpsertNoteIntents: [],
  },
  version: 0,
});

interface Desk {
  hideOnSelect?: boolean;
  autoPasteOnSelect?: boolean;
  pasteUnsupported?: boolean;
}

async function desk(options: Desk = {}) {
  const stored = JSON.stringify({ state: { hideOnSelect: options.hideOnSelect ?? true, autoPasteOnSelect: options.autoPasteOnSelect ?? true }, version: 0 });
  const d = await clipboardHost({ 'settings-store': stored, 'scratchpad-store': storedNotes });
  if (options.pasteUnsupported) {
    d.script.answer['output.commit'] = (request) =>
      request.type === 'output.commit' && request.mode === 'copy-and-paste' ? fail('unsupported', 'this host cannot paste') : hostSuccess(undefined);
  }
  const release = runtimeHost.bindSnipDockRuntimeHost(d.host);
  const store = settings.getSettingsStore();
  await new Promise<void>((resolve) => (store.hasHydrated() ? resolve() : store.onFinishHydration(resolve)));
  await scratchpad.getScratchpadStore().loaded;
  const commits = () => d.ofType('output.commit').map((r: Extract<HostRequest, { type: 'output.commit' }>) => r.mode);
  return { ...d, release, commits };
}

const warned = () => vi.mocked(console.warn).mock.calls.map((call) => String(call[0]));
const FALLBACK = '[CLIPBOARD] Host does not support direct paste; copied the result instead';

describe('write modes', () => {
  // hide on select × paste on select × a host that cannot paste
  const cases = [
    { hide: true, paste: true, unsupported: false, modes: ['copy-and-paste'], pasted: true, fallback: false },
    { hide: true, paste: true, unsupported: true, modes: ['copy-and-paste', 'copy'], pasted: false, fallback: true },
    { hide: true, paste: false, unsupported: false, modes: ['copy'], pasted: false, fallback: false },
    { hide: true, paste: false, unsupported: true, modes: ['copy'], pasted: false, fallback: false },
    { hide: false, paste: true, unsupported: false, modes: ['copy'], pasted: false, fallback: false },
    { hide: false, paste: true, unsupported: true, modes: ['copy'], pasted: false, fallback: false },
    { hide: false, paste: false, unsupported: false, modes: ['copy'], pasted: false, fallback: false },
    { hide: false, paste: false, unsupported: true, modes: ['copy'], pasted: false, fallback: false },
  ];

  it.each(cases)('a text: hide $hide, paste $paste, host cannot paste $unsupported → $modes', async ({ hide, paste, unsupported, modes, pasted, fallback }) => {
    const d = await desk({ hideOnSelect: hide, autoPasteOnSelect: paste, pasteUnsupported: unsupported });
    expect(await operations.copyTextAndPaste('result')).toBe(pasted);
    expect(d.commits()).toEqual(modes);
    expect(warned().includes(FALLBACK)).toBe(fallback);
  });

  it.each(cases)('a note\'s main action on a text: hide $hide, paste $paste, host cannot paste $unsupported → $modes', async ({ hide, paste, unsupported, modes }) => {
    const d = await desk({ hideOnSelect: hide, autoPasteOnSelect: paste, pasteUnsupported: unsupported });
    await operations.writeNoteToClipboardAndHide(TEXT_NOTE);
    expect(d.commits()).toEqual(modes);
    expect(scratchpad.scratchpadEphemeralStore.getCurrentClipboard()).toEqual({ content: 'note text', contentType: 'text', metadata: {} });
  });

  it.each(cases)('a note\'s main action on an image: hide $hide, paste $paste, host cannot paste $unsupported', async ({ hide, paste, unsupported, modes }) => {
    const d = await desk({ hideOnSelect: hide, autoPasteOnSelect: paste, pasteUnsupported: unsupported });
    const write = operations.writeNoteToClipboardAndHide(IMAGE_NOTE);
    // An image has no copy fallback: a host that cannot paste it says so.
    if (modes.length > 1) await expect(write).rejects.toThrow('this host cannot paste');
    else await write;
    expect(d.commits()).toEqual(modes.slice(0, 1));
    const [commit] = d.ofType('output.commit');
    expect(commit!.snapshot).toEqual({
      contentType: 'image',
      content: 'data:image/png;base64,dGh1bWI=',
      // Only the fields that are set; isThumbnail also when false.
      metadata: { mimeType: 'image/png', width: 640, height: 480, originalContent: 'data:image/png;base64,ZnVsbA==', isThumbnail: false },
    });
  });

  it.each([true, false])('copy only is a plain copy whatever the settings (paste on select %s)', async (paste) => {
    const d = await desk({ hideOnSelect: true, autoPasteOnSelect: paste });
    await operations.writeTextDirect('direct');
    await operations.writeNoteToClipboardOnly(TEXT_NOTE);
    expect(d.commits()).toEqual(['copy', 'copy']);
  });

  it('the settings are read at each write, not once', async () => {
    const d = await desk();
    await operations.copyTextAndPaste('first');
    settings.getSettingsStore().setAutoPasteOnSelect(false);
    await operations.copyTextAndPaste('second');
    expect(d.commits()).toEqual(['copy-and-paste', 'copy']);
  });

  it("a host's refusal to paste after copying reaches the caller", async () => {
    const d = await desk();
    d.script.answer['output.commit'] = () => fail('permission-denied', 'Text was copied, but the desktop host could not paste it.');
    await expect(operations.copyTextAndPaste('x')).rejects.toMatchObject({ name: 'HostCapabilityRequestError', code: 'permission-denied' });
  });
});

describe('the paste target a run pinned', () => {
  const EDITOR = { windowId: 60817415, processId: 4242 };
  const targets = (d: Awaited<ReturnType<typeof desk>>) =>
    d.ofType('output.commit').map((r: Extract<HostRequest, { type: 'output.commit' }>) => [r.mode, 'target' in r ? r.target : 'none']);

  it.each([
    { name: 'a paste carries it', pin: EDITOR, paste: true, unsupported: false, sent: [['copy-and-paste', EDITOR]] },
    { name: 'a paste pinned to no application carries null', pin: null, paste: true, unsupported: false, sent: [['copy-and-paste', null]] },
    { name: 'a paste without a pin carries none', pin: undefined, paste: true, unsupported: false, sent: [['copy-and-paste', 'none']] },
    { name: 'a plain copy carries none', pin: EDITOR, paste: false, unsupported: false, sent: [['copy', 'none']] },
    { name: "the copy after a host's refusal to paste carries none", pin: EDITOR, paste: true, unsupported: true, sent: [['copy-and-paste', EDITOR], ['copy', 'none']] },
  ])('$name', async ({ pin, paste, unsupported, sent }) => {
    const d = await desk({ autoPasteOnSelect: paste, pasteUnsupported: unsupported });
    await operations.copyTextAndPaste('answer', pin);
    expect(targets(d)).toEqual(sent);
  });

  it.each([
    { name: 'the application the host names', answer: hostSuccess(EDITOR), pin: EDITOR, warning: false },
    { name: 'none when the host names none', answer: hostSuccess(null), pin: null, warning: false },
    { name: 'no pin on a host that has no paste target', answer: fail('unsupported', 'not here'), pin: undefined, warning: false },
    { name: 'none, and a warning, when the read failed', answer: fail('internal', 'event loop gone'), pin: null, warning: true },
    { name: 'none when the host answers a malformed target', answer: hostSuccess({ windowId: 0, processId: 1 }), pin: null, warning: true },
  ])('taken as a run starts: $name', async ({ answer, pin, warning }) => {
    const d = await desk();
    d.script.answer['output.target'] = () => answer;
    expect(await operations.takePasteTarget()).toEqual(pin);
    expect(warned().some((line) => line.startsWith('[CLIPBOARD] The paste target could not be read'))).toBe(warning);
  });

  it('with no host bound there is no pin', async () => {
    expect(await operations.takePasteTarget()).toBeUndefined();
  });
});

describe('note writes that end early', () => {
  it.each([
    { name: 'a note of another account, main action', write: () => operations.writeNoteToClipboardAndHide(THEIR_NOTE), warning: false },
    { name: 'a missing note, main action', write: () => operations.writeNoteToClipboardAndHide('gone'), warning: false },
    { name: 'a missing note, copy only', write: () => operations.writeNoteToClipboardOnly('gone'), warning: true },
  ])('$name: nothing is written', async ({ write, warning }) => {
    const d = await desk();
    await write();
    expect(d.commits()).toEqual([]);
    expect(warned().some((line) => line.startsWith('[CLIPBOARD] No note found for id:'))).toBe(warning);
  });

  it('an account change before the write reaches the boundary: the account message, nothing written, clipboard unchanged', async () => {
    const d = await desk();
    scratchpad.scratchpadEphemeralStore.setCurrentClipboard({ contentType: 'text', content: 'before' });
    const held = deferred<void>();
    const occupied = boundary.runAuthExecutionBoundary(() => held.promise);
    const write = operations.writeNoteToClipboardAndHide(TEXT_NOTE);
    account.pageAccountIdentity.observe('a-new-account');
    held.resolve();
    await occupied;
    await expect(write).rejects.toThrow('SnipDock account changed while copying this Note. Try again.');
    expect(d.commits()).toEqual([]);
    expect(scratchpad.scratchpadEphemeralStore.getCurrentClipboard()).toEqual({ contentType: 'text', content: 'before' });
    expect(vi.mocked(console.error).mock.calls.map((call) => String(call[0]))).toContain(
      '[CLIPBOARD] Error writing note to clipboard: SnipDock account changed while copying this Note. Try again.',
    );
  });
});

describe('with no host bound', () => {
  it.each([
    { name: 'copy and paste of a text', write: () => operations.copyTextAndPaste('x'), message: 'No SnipDock host is available to copy text.' },
    { name: 'a direct text copy', write: () => operations.writeTextDirect('x'), message: 'No SnipDock host is available to copy text.' },
    { name: "an image note's main action", write: () => operations.writeNoteToClipboardAndHide(IMAGE_NOTE), message: 'No SnipDock host is available to copy image content.' },
    { name: "a text note's main action", write: () => operations.writeNoteToClipboardAndHide(TEXT_NOTE), message: 'No SnipDock host is available to copy text.' },
    { name: 'copying a note only', write: () => operations.writeNoteToClipboardOnly(TEXT_NOTE), message: 'No SnipDock host is available to copy content.' },
  ])('$name fails with its message', async ({ write, message }) => {
    const d = await desk();
    d.release();
    await expect(write()).rejects.toThrow(message);
  });
});

describe('reading the clipboard', () => {
  it.each([
    { name: 'nothing', answer: null, snapshot: null },
    { name: 'a text keeps no metadata', answer: { contentType: 'text', content: 'hi', metadata: { origin: 'clipboard' } }, snapshot: { contentType: 'text', content: 'hi' } },
    {
      name: 'an image under our field names',
      answer: { contentType: 'image', content: 'data:image/png;base64,dA==', metadata: { mimeType: 'image/png', width: 2, height: 3, originalContent: 'data:image/png;base64,Zg==', isThumbnail: true, thumbnailSize: 1, originalSize: 9 } },
      snapshot: {
        contentType: 'image',
        content: 'data:image/png;base64,dA==',
        metadata: { mimeType: 'image/png', imageWidth: 2, imageHeight: 3, originalImageData: 'data:image/png;base64,Zg==', isThumbnail: true, thumbnailSize: 1, originalSize: 9 },
      },
    },
  ] as const)('$name', async ({ answer, snapshot }) => {
    const d = await desk();
    d.script.answer['source.read'] = () => hostSuccess(answer);
    expect(await operations.readChangedClipboardSnapshot()).toEqual(snapshot);
  });
});
