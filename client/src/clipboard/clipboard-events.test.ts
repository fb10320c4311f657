import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hostSuccess, type HostClipboardSnapshot, type HostEvent } from '@snipdock/client-app';
import { clipboardHost, deferred, fail, afterZeroTimer } from '../test-support/clipboard-host';

// Module state (the generation, the listeners, the pending handlers, the
// stores) is page-wide: every test starts from a fresh page.
let events: typeof import('./clipboard-events');
let runtimeHost: typeof import('../hosts/runtime-host');
let scratchpad: typeof import('../scratchpad/store');
let retries: typeof import('../scratchpad/quick-add-retry');
let account: typeof import('../auth/page-account');
let boundary: typeof import('../auth/auth-execution-boundary');
let sequence = 100;

beforeEach(async () => {
  vi.resetModules();
  document.documentElement.removeAttribute('data-snipdock-source');
  events = await import('./clipboard-events');
  runtimeHost = await import('../hosts/runtime-host');
  scratchpad = await import('../scratchpad/store');
  retries = await import('../scratchpad/quick-add-retry');
  account = await import('../auth/page-account');
  boundary = await import('../auth/auth-execution-boundary');
  for (const stream of ['debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, stream).mockImplementation(() => undefined);
});
afterEach(() => {
  events.cleanupClipboardListeners();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const text = (content: string, origin?: 'selection' | 'clipboard'): HostClipboardSnapshot =>
  origin === undefined ? { contentType: 'text', content } : { contentType: 'text', content, metadata: { origin } };
const image: HostClipboardSnapshot = {
  contentType: 'image',
  content: 'data:image/png;base64,dGh1bWI=',
  metadata: { mimeType: 'image/png', width: 1920, height: 1080, originalContent: 'data:image/png;base64,ZnVsbA==', isThumbnail: true, thumbnailSize: 5, originalSize: 4 },
};

type Unsequenced<E> = E extends HostEvent ? Omit<E, 'sequence'> : never;

function raise(event: Unsequenced<HostEvent>): void {
  runtimeHost.publishSnipDockRuntimeHostEvent({ ...event, sequence: sequence++ } as HostEvent);
}

async function boundDesk(values: Record<string, string> = {}) {
  const desk = await clipboardHost(values);
  runtimeHost.bindSnipDockRuntimeHost(desk.host);
  await scratchpad.getScratchpadStore().loaded;
  return desk;
}

const current = () => scratchpad.scratchpadEphemeralStore.getCurrentClipboard();
const logged = (stream: 'debug' | 'info' | 'warn' | 'error') =>
  vi.mocked(console[stream]).mock.calls.map((call) => String(call[0]));

describe('starting clipboard monitoring', () => {
  it('listens before polling starts: a change announced as polling starts wins over the first read', async () => {
    const desk = await boundDesk();
    desk.script.answer['source.read'] = () => hostSuccess(text('older content'));
    await events.initializeClipboard({
      startNativePolling: async () => raise({ type: 'source.changed', snapshot: text('copied as polling started') }),
    });
    expect(current()).toEqual({ contentType: 'text', content: 'copied as polling started' });
    expect(desk.requests.map((r) => r.type).filter((type) => type === 'accessibility.read' || type === 'source.read')).toEqual([
      'accessibility.read',
      'source.read',
    ]);
  });

  it('a change that arrives while the first read runs is kept, and the read is dropped whenever it ends', async () => {
    const desk = await boundDesk();
    const read = deferred<ReturnType<typeof hostSuccess>>();
    desk.script.answer['source.read'] = () => read.promise;
    const started = events.initializeClipboard({ startNativePolling: async () => undefined });
    await vi.waitFor(() => expect(desk.ofType('source.read')).toHaveLength(1));
    raise({ type: 'source.changed', snapshot: text('newer') });
    read.resolve(hostSuccess(text('stale')));
    await started;
    expect(current()).toEqual({ contentType: 'text', content: 'newer' });
  });

  it('a first read with no change meanwhile becomes the current clipboard; none leaves it empty', async () => {
    const desk = await boundDesk();
    desk.script.answer['source.read'] = () => hostSuccess(image);
    await events.initializeClipboard();
    expect(current()?.contentType).toBe('image');
    expect(current()?.metadata).toMatchObject({ imageWidth: 1920, imageHeight: 1080, originalSize: 4 });
    // Kept between reads: the thumbnail and the sizes, never the image itself.
    expect(current()?.metadata).not.toHaveProperty('originalImageData');
  });

  it('with a bridge, its replayed change counts as newer than the first read and host events do not apply it twice', async () => {
    const desk = await boundDesk();
    desk.script.answer['source.read'] = () => hostSuccess(text('read'));
    const bridge = runtimeHost.createSnipDockSourceEventBridge();
    bridge.onHostEvent({ type: 'source.changed', snapshot: text('replayed'), sequence: sequence++ });
    await events.initializeClipboard({ sourceEvents: bridge });
    expect(current()).toEqual({ contentType: 'text', content: 'replayed' });
    const seen: unknown[] = [];
    const unsubscribe = scratchpad.scratchpadEphemeralStore.subscribe((state) => seen.push(state.currentClipboard));
    bridge.onHostEvent({ type: 'source.changed', snapshot: text('once'), sequence: sequence++ });
    unsubscribe();
    expect(seen).toEqual([{ contentType: 'text', content: 'once' }]);
  });

  it('a first read slower than its limit lets start-up go on with a warning and drops the late answer', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const desk = await boundDesk();
    const read = deferred<ReturnType<typeof hostSuccess>>();
    desk.script.answer['source.read'] = () => read.promise;
    const started = events.initializeClipboard();
    await vi.waitFor(() => expect(desk.ofType('source.read')).toHaveLength(1));
    await vi.advanceTimersByTimeAsync(events.INITIAL_CLIPBOARD_READ_TIMEOUT_MS);
    await started;
    read.resolve(hostSuccess(text('late')));
    await vi.advanceTimersByTimeAsync(0);
    expect(current()).toBeNull();
    expect(logged('warn')).toContain('[CLIPBOARD_EVENTS] Initial clipboard read timed out; continuing startup');
  });

  it.each([
    { name: "the host's own read time-out", failure: fail('internal', 'Clipboard read timed out after 1000 ms'), starts: true },
    { name: 'a busy clipboard', failure: fail('unavailable', 'clipboard is busy with another operation', true), starts: true },
    { name: 'no readable source', failure: fail('unsupported', 'no source here'), starts: true },
    { name: 'an unavailable source that will not come back', failure: fail('unavailable', 'clipboard gone'), starts: false },
    { name: 'an internal failure', failure: fail('internal', 'reader crashed'), starts: false },
  ])('first read failing with $name: start-up goes on = $starts', async ({ failure, starts }) => {
    const desk = await boundDesk();
    desk.script.answer['source.read'] = () => failure;
    const started = events.initializeClipboard();
    if (starts) await expect(started).resolves.toBeUndefined();
    else await expect(started).rejects.toThrow(failure.ok ? '' : failure.error.message);
    expect(current()).toBeNull();
  });

  it.each([
    { name: 'polling that cannot start', setup: {}, polling: () => Promise.reject(new Error('Native setup is closed during application shutdown')), error: 'Native setup is closed during application shutdown' },
    { name: 'a failed accessibility check', setup: { accessibility: fail('internal', 'check broke') }, polling: undefined, error: 'check broke' },
  ])('fails start-up on $name', async ({ setup, polling, error }) => {
    const desk = await boundDesk();
    if (setup.accessibility) desk.script.answer['accessibility.read'] = () => setup.accessibility;
    await expect(events.initializeClipboard({ startNativePolling: polling })).rejects.toThrow(error);
    expect(desk.ofType('source.read')).toHaveLength(0);
  });

  it('a host without an accessibility check still starts', async () => {
    const desk = await boundDesk();
    desk.script.answer['accessibility.read'] = () => fail('unsupported', 'no such thing');
    desk.script.answer['source.read'] = () => hostSuccess(text('there'));
    await events.initializeClipboard();
    expect(current()).toEqual({ contentType: 'text', content: 'there' });
  });

  it('an aborted start stops before polling, with the abort reason', async () => {
    await boundDesk();
    const controller = new AbortController();
    controller.abort(new Error('SnipDock is shutting down'));
    const polling = vi.fn(async () => undefined);
    await expect(events.initializeClipboard({ startNativePolling: polling, signal: controller.signal })).rejects.toThrow('SnipDock is shutting down');
    expect(polling).not.toHaveBeenCalled();
  });

  it('a second start does not double the listeners, and after clean-up no change is taken in', async () => {
    await boundDesk();
    await events.initializeClipboard();
    await events.initializeClipboard();
    const seen: unknown[] = [];
    scratchpad.scratchpadEphemeralStore.subscribe((state) => seen.push(state.currentClipboard));
    raise({ type: 'source.changed', snapshot: text('one') });
    expect(seen).toHaveLength(1);
    events.cleanupClipboardListeners();
    raise({ type: 'source.changed', snapshot: text('two') });
    expect(seen).toHaveLength(1);
  });
});

describe('source changes', () => {
  it.each([
    { name: 'text without origin', snapshot: text('hello'), clipboard: { contentType: 'text', content: 'hello' }, source: 'clipboard' },
    { name: 'a captured selection', snapshot: text('picked', 'selection'), clipboard: { contentType: 'text', content: 'picked' }, source: 'selection' },
    { name: 'nothing readable', snapshot: null, clipboard: null, source: 'unavailable' },
    {
      name: 'an image',
      snapshot: image,
      clipboard: {
        contentType: 'image',
        content: image.content,
        // A host that sends the image itself with every change: the page still keeps the thumbnail only.
        metadata: { mimeType: 'image/png', imageWidth: 1920, imageHeight: 1080, isThumbnail: true, thumbnailSize: 5, originalSize: 4 },
      },
      source: 'clipboard',
    },
  ])('$name: the current clipboard and the source mark', async ({ snapshot, clipboard, source }) => {
    await boundDesk();
    scratchpad.scratchpadEphemeralStore.setCurrentClipboard({ contentType: 'text', content: 'before' });
    await events.initializeClipboard();
    raise({ type: 'source.changed', snapshot });
    expect(current()).toStrictEqual(clipboard);
    expect(document.documentElement.getAttribute('data-snipdock-source')).toBe(source);
  });
});

describe('the clipboard at the moment of use', () => {
  // The poller announces a copy at its next poll; until then the current
  // clipboard is the copy before. Showing the window, or a run, reads it now.
  async function monitoring() {
    const desk = await boundDesk();
    desk.script.answer['source.read'] = () => hostSuccess(text('announced before'));
    await events.initializeClipboard();
    return desk;
  }

  it('the window coming to the front reads the clipboard and the preview follows; losing the focus reads nothing', async () => {
    const desk = await monitoring();
    desk.script.answer['source.read'] = () => hostSuccess(text('copied just now'));
    raise({ type: 'window.focus-changed', focused: false });
    await afterZeroTimer();
    expect(desk.ofType('source.read')).toHaveLength(1);
    raise({ type: 'window.focus-changed', focused: true });
    await vi.waitFor(() => expect(current()).toEqual({ contentType: 'text', content: 'copied just now' }));
    expect(desk.ofType('source.read')).toHaveLength(2);
  });

  it('focus changes while a read runs make one more read after it, not one each', async () => {
    const desk = await monitoring();
    const first = deferred<ReturnType<typeof hostSuccess>>();
    desk.script.answer['source.read'] = () => first.promise;
    raise({ type: 'window.focus-changed', focused: true });
    await vi.waitFor(() => expect(desk.ofType('source.read')).toHaveLength(2));
    desk.script.answer['source.read'] = () => hostSuccess(text('copied while it read'));
    for (let i = 0; i < 3; i++) raise({ type: 'window.focus-changed', focused: true });
    first.resolve(hostSuccess(text('read first')));
    await vi.waitFor(() => expect(current()).toEqual({ contentType: 'text', content: 'copied while it read' }));
    await afterZeroTimer();
    expect(desk.ofType('source.read')).toHaveLength(3);
  });

  it('a change delivered while the read runs is kept; the read still answers what it saw', async () => {
    const desk = await monitoring();
    const read = deferred<ReturnType<typeof hostSuccess>>();
    desk.script.answer['source.read'] = () => read.promise;
    const reading = events.readCurrentClipboardNow();
    await vi.waitFor(() => expect(desk.ofType('source.read')).toHaveLength(2));
    raise({ type: 'source.changed', snapshot: text('delivered meanwhile') });
    read.resolve(hostSuccess(text('seen by the read')));
    expect(await reading).toEqual({ contentType: 'text', content: 'seen by the read' });
    expect(current()).toEqual({ contentType: 'text', content: 'delivered meanwhile' });
  });

  it.each([
    { name: 'the read of the moment', read: () => events.readCurrentClipboardNow(), asked: { type: 'source.read' }, full: false },
    { name: 'the read for the image itself', read: () => events.readCurrentClipboardWithFullImage(), asked: { type: 'source.read', original: true }, full: true },
  ])('$name asks the host for the full image: $full; the current clipboard keeps the thumbnail', async ({ read, asked, full }) => {
    const desk = await monitoring();
    desk.script.answer['source.read'] = (request) => {
      const withFull = 'original' in request && request.original === true;
      if (withFull) return hostSuccess(image);
      const { originalContent: _full, ...metadata } = image.metadata!;
      return hostSuccess({ ...image, metadata });
    };
    const answered = await read();
    expect(desk.ofType('source.read').at(-1)).toStrictEqual(asked);
    expect(answered?.metadata?.originalImageData).toBe(full ? 'data:image/png;base64,ZnVsbA==' : undefined);
    expect(current()).toStrictEqual({
      contentType: 'image',
      content: image.content,
      metadata: { mimeType: 'image/png', imageWidth: 1920, imageHeight: 1080, isThumbnail: true, thumbnailSize: 5, originalSize: 4 },
    });
  });

  // A stalled owner under text keeps a run waiting no longer than before.
  it.each([
    { kept: 'an image', snapshot: () => image, waits: true },
    { kept: 'text', snapshot: () => text('copied before'), waits: false },
  ])('the read for the image itself over $kept waits past the short limit: $waits', async ({ snapshot, waits }) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const desk = await monitoring();
    raise({ type: 'source.changed', snapshot: snapshot() });
    const read = deferred<ReturnType<typeof hostSuccess>>();
    desk.script.answer['source.read'] = () => read.promise;
    let settled = false;
    const reading = events.readCurrentClipboardWithFullImage().finally(() => (settled = true));
    reading.catch(() => undefined);
    await vi.advanceTimersByTimeAsync(events.CLIPBOARD_READ_NOW_TIMEOUT_MS);
    expect(settled).toBe(!waits);
    read.resolve(hostSuccess(image));
    if (waits) expect((await reading)?.metadata?.originalImageData).toBe('data:image/png;base64,ZnVsbA==');
    else await expect(reading).rejects.toThrow(events.CLIPBOARD_READ_NOW_TIMEOUT_MESSAGE);
  });

  it('an emptied clipboard empties the current one', async () => {
    const desk = await monitoring();
    desk.script.answer['source.read'] = () => hostSuccess(null);
    expect(await events.readCurrentClipboardNow()).toBeNull();
    expect(current()).toBeNull();
  });

  it.each([
    { name: 'a busy clipboard', failure: fail('unavailable', 'The clipboard is temporarily busy.', true), warned: true },
    { name: 'a host without a readable source', failure: fail('unsupported', 'no source here'), warned: false },
  ])('a read on focus failing with $name keeps the current clipboard (warned: $warned)', async ({ failure, warned }) => {
    const desk = await monitoring();
    desk.script.answer['source.read'] = () => failure;
    raise({ type: 'window.focus-changed', focused: true });
    await vi.waitFor(() => expect(desk.ofType('source.read')).toHaveLength(2));
    await afterZeroTimer();
    expect(current()).toEqual({ contentType: 'text', content: 'announced before' });
    const lines = logged('warn').filter((line) => line.includes('Clipboard read on window focus failed'));
    expect(lines).toEqual(warned ? ['[CLIPBOARD_EVENTS] Clipboard read on window focus failed; keeping the last snapshot: source.read failed (unavailable): The clipboard is temporarily busy.'] : []);
  });

  it('a read slower than its limit rejects with a time-out and changes nothing when it ends', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const desk = await monitoring();
    const read = deferred<ReturnType<typeof hostSuccess>>();
    desk.script.answer['source.read'] = () => read.promise;
    const reading = events.readCurrentClipboardNow();
    const outcome = expect(reading).rejects.toThrow(/clipboard read timed out/i);
    await vi.advanceTimersByTimeAsync(events.CLIPBOARD_READ_NOW_TIMEOUT_MS);
    await outcome;
    read.resolve(hostSuccess(text('late')));
    await vi.advanceTimersByTimeAsync(0);
    expect(current()).toEqual({ contentType: 'text', content: 'announced before' });
  });
});

describe('captured selections', () => {
  const NOTE_KEY = 'scratchpad-store';
  const storedNote = (content: string) =>
    JSON.stringify({
      state: { notes: [{ id: '00000000-0000-4000-8000-000000000001', timestamp: 1, content, contentType: 'text', metadata: {} }], pendingDeletedNoteIntents: [], pendingUpsertNoteIntents: [] },
      version: 0,
    });

  async function capture(desk: Awaited<ReturnType<typeof boundDesk>>, snapshot: HostClipboardSnapshot) {
    await events.initializeClipboard();
    raise({ type: 'source.selection-captured', snapshot });
    await events.drainClipboardEventHandlers();
    return {
      acks: desk.ofType('source.selection-capture-ack').map((r) => r.handled),
      feedback: desk.ofType('tray.feedback').length,
      notes: scratchpad.getScratchpadStore().getState().notes.map((n) => n.content),
      alerts: desk.ofType('dialog.alert').map((r) => [r.title, r.message]),
    };
  }

  const SAVE_FAILED = ['Clipboard error', "Couldn't save this note. Try again before closing SnipDock."];

  it.each([
    { name: 'a new text, added and flushed', stored: undefined, text: 'new words', flush: 'ok', handled: true, feedback: 1, notes: ['new words'], alerts: [] },
    { name: 'a text already saved, retried fine', stored: 'same words', text: 'same words', flush: 'ok', handled: true, feedback: 0, notes: ['same words'], alerts: [] },
    { name: 'a text already saved, retry failing', stored: 'same words', text: 'same words', flush: 'fails', handled: false, feedback: 0, notes: ['same words'], alerts: [] },
    { name: 'a new text whose flush fails', stored: undefined, text: 'unsaved words', flush: 'fails', handled: false, feedback: 0, notes: ['unsaved words'], alerts: [SAVE_FAILED] },
    { name: 'blanks only', stored: undefined, text: '  \n\t ', flush: 'ok', handled: false, feedback: 0, notes: [], alerts: [] },
  ])('$name: one acknowledgement, handled = $handled', async ({ stored, text: captured, flush, handled, feedback, notes, alerts }) => {
    const desk = await boundDesk(stored === undefined ? {} : { [NOTE_KEY]: storedNote(stored) });
    if (flush === 'fails') desk.script.answer['storage.flush'] = () => fail('internal', 'disk full', true);
    const outcome = await capture(desk, text(captured));
    expect(outcome).toEqual({ acks: [handled], feedback, notes, alerts });
  });

  it('a new note that could not be saved is queued for the retry of its account', async () => {
    const desk = await boundDesk();
    desk.script.answer['storage.flush'] = () => fail('internal', 'disk full', true);
    await capture(desk, text('keep me'));
    const [note] = scratchpad.getScratchpadStore().getState().notes;
    expect(retries.getPendingPersistenceRetries()).toEqual([{ noteId: note!.id, userId: null }]);
    expect(logged('error').some((line) => line.startsWith('[CLIPBOARD_EVENTS] Selection Note persistence failed:'))).toBe(true);
  });

  it('a captured image adds nothing and is answered not handled', async () => {
    const desk = await boundDesk();
    expect(await capture(desk, image)).toEqual({ acks: [false], feedback: 0, notes: [], alerts: [] });
  });

  it('tray feedback failing still answers handled', async () => {
    const desk = await boundDesk();
    desk.script.answer['tray.feedback'] = () => fail('internal', 'no tray');
    expect(await capture(desk, text('noted'))).toMatchObject({ acks: [true], notes: ['noted'] });
  });

  it('an account change while the capture waits in the boundary: no note, not handled', async () => {
    const desk = await boundDesk();
    await events.initializeClipboard();
    const held = deferred<void>();
    const occupied = boundary.runAuthExecutionBoundary(() => held.promise);
    raise({ type: 'source.selection-captured', snapshot: text('for the old account') });
    account.pageAccountIdentity.observe('someone-else');
    held.resolve();
    await occupied;
    await events.drainClipboardEventHandlers();
    expect(desk.ofType('source.selection-capture-ack').map((r) => r.handled)).toEqual([false]);
    expect(scratchpad.getScratchpadStore().getState().notes).toEqual([]);
  });

  it('a failed acknowledgement is only logged, and the drain still ends', async () => {
    const desk = await boundDesk();
    desk.script.answer['source.selection-capture-ack'] = () => fail('unavailable', 'host gone');
    await capture(desk, text('words'));
    expect(logged('error').some((line) => line.startsWith('[CLIPBOARD_EVENTS] Selection capture acknowledgement failed:'))).toBe(true);
  });

  it('the drain waits for every pending handler, also one that starts while it waits', async () => {
    const desk = await boundDesk();
    const flushes = [deferred<ReturnType<typeof hostSuccess>>(), deferred<ReturnType<typeof hostSuccess>>()];
    let flushCount = 0;
    desk.script.answer['storage.flush'] = () => flushes[flushCount++]!.promise;
    await events.initializeClipboard();
    raise({ type: 'source.selection-captured', snapshot: text('first') });
    let drained = false;
    const drain = events.drainClipboardEventHandlers().then(() => (drained = true));
    await vi.waitFor(() => expect(flushCount).toBe(1));
    raise({ type: 'source.selection-captured', snapshot: text('second') });
    flushes[0]!.resolve(hostSuccess(undefined));
    await vi.waitFor(() => expect(flushCount).toBe(2));
    await afterZeroTimer();
    expect(drained).toBe(false);
    flushes[1]!.resolve(hostSuccess(undefined));
    await drain;
    expect(desk.ofType('source.selection-capture-ack').map((r) => r.handled)).toEqual([true, true]);
  });
});

describe('failure events', () => {
  it.each([
    { name: 'a capture failure', event: { type: 'source.selection-capture-error', message: 'no external window' }, alerts: [['Clipboard error', 'no external window']], exit: 0 },
    { name: 'a paste permission failure the host reports granted', event: { type: 'output.paste-error', message: 'Accessibility permission not granted' }, alerts: [], exit: 0 },
    { name: 'a capture permission failure on Linux', event: { type: 'source.selection-capture-error', message: 'Selection capture requires Accessibility permission' }, alerts: [], exit: 0 },
  ] as const)('$name', async ({ event, alerts, exit }) => {
    const desk = await boundDesk();
    await events.initializeClipboard();
    raise(event);
    await afterZeroTimer();
    expect(desk.ofType('dialog.alert').map((r) => [r.title, r.message])).toEqual(alerts);
    expect(desk.ofType('window.perform').filter((r) => r.action === 'exit')).toHaveLength(exit);
    expect(desk.ofType('dialog.confirm')).toHaveLength(0);
  });

  describe('a paste that failed after the text reached the clipboard', () => {
    const CHANGED = 'The paste target changed before the native paste could start';
    const alerts = (desk: Awaited<ReturnType<typeof boundDesk>>) => desk.ofType('dialog.alert').map((r) => [r.title, r.message]);

    it.each([
      {
        name: 'the user moved to another application, in Spanish',
        language: 'es',
        message: CHANGED,
        told: ['No se pudo ocultar y pegar.', 'Cambiaste a otra aplicación, así que SnipDock no pegó allí. El texto está en el portapapeles: pulsa Ctrl+V para pegarlo.'],
      },
      {
        name: 'no application became active, in Portuguese',
        language: 'pt',
        message: 'No external paste target became active after hiding SnipDock',
        told: ['Falha ao ocultar e colar.', 'O SnipDock não conseguiu colar, mas o texto está na área de transferência: pressione Ctrl+V para colá-lo.'],
      },
      {
        name: 'the keystroke failed, in English',
        language: 'en',
        message: 'Linux paste requires a working X11 session (xdotool failed: BadWindow).',
        told: ['Hide and paste failed.', "SnipDock couldn't paste it, but the text is on the clipboard: press Ctrl+V to paste it."],
      },
    ] as const)('$name: nothing over the other application; told once, translated, when the window has the focus again', async ({ language, message, told }) => {
      const i18n = await import('../i18n');
      i18n.setLanguage(language);
      const desk = await boundDesk();
      await events.initializeClipboard();
      raise({ type: 'window.focus-changed', focused: false });
      raise({ type: 'output.paste-error', message });
      await afterZeroTimer();
      expect(alerts(desk)).toEqual([]);
      expect(desk.ofType('window.perform')).toHaveLength(0);
      expect(logged('error').some((line) => line.includes(message))).toBe(true);
      raise({ type: 'window.focus-changed', focused: true });
      await afterZeroTimer();
      expect(alerts(desk)).toEqual([told]);
      raise({ type: 'window.focus-changed', focused: false });
      raise({ type: 'window.focus-changed', focused: true });
      await afterZeroTimer();
      expect(alerts(desk)).toHaveLength(1);
    });

    it('while the window still has the focus the user is told at once', async () => {
      const desk = await boundDesk();
      await events.initializeClipboard();
      raise({ type: 'window.focus-changed', focused: true });
      raise({ type: 'output.paste-error', message: '[HIDE_AND_PASTE] Window did not become hidden within 2000ms' });
      await afterZeroTimer();
      expect(alerts(desk)).toEqual([['Hide and paste failed.', "SnipDock couldn't paste it, but the text is on the clipboard: press Ctrl+V to paste it."]]);
    });
  });

  it('a clipboard permission failure shows the fatal dialog, which asks for the exit, with no macOS advice', async () => {
    const desk = await boundDesk();
    await events.initializeClipboard();
    raise({ type: 'source.permission-error' });
    await vi.waitFor(() => expect(desk.ofType('window.perform').map((r) => r.action)).toEqual(['exit']));
    const [alert] = desk.ofType('dialog.alert');
    expect(alert!.title).toBe('Permission denied');
    expect(alert!.message).not.toMatch(/Applications folder|System Preferences|System Settings|macOS|Accessibility/);
  });
});
