import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createScratchpadEphemeralStore } from './ephemeral-store';
import { createQuickAddController } from './quick-add-controller';
import { enqueuePendingPersistenceRetry, type PendingPersistenceRetry } from './quick-add-retry';
import type { ClipboardSnapshot } from './types';
import { NOTES_KEY, notesFixture } from '../test-support/notes-fixture';
import { renderCurrentClipboardPreview } from '../clipboard/current-preview';

const DOCK = `
  <div id="quick-add-container">
    <section id="quick-add-preview"><div id="quick-add-preview-content"></div></section>
    <div id="quick-add-status" role="alert" hidden></div>
    <form id="quick-add-form"><button type="submit" id="quick-add-submit" disabled><span id="quick-add-submit-label"></span></button></form>
  </div>`;

const TEXTS: Record<string, string> = {
  'quickAdd.retry': 'Retry saving this note',
  'quickAdd.addHint': 'Save the current clipboard to Quick Notes',
  'quickAdd.submit': 'Add current clipboard as a note',
  'quickAdd.saveFailed': "Couldn't save this note. Try again before closing SnipDock.",
};

const text = (content: string): ClipboardSnapshot => ({ contentType: 'text', content });

async function dock(options: { userId?: string | null; readFullImage?: () => Promise<ClipboardSnapshot | null> } = {}) {
  document.body.innerHTML = DOCK;
  const fixture = await notesFixture();
  const ephemeral = createScratchpadEphemeralStore();
  let retries: readonly PendingPersistenceRetry[] = [];
  const queued = new Set<() => void>();
  const account = { userId: options.userId ?? null, current: true };
  const errors: string[] = [];
  let boundaryRuns = 0;
  let fullReads = 0;
  const controller = createQuickAddController({
    doc: document,
    notes: () => fixture.store,
    ephemeral,
    readFullImage: async () => {
      fullReads += 1;
      if (options.readFullImage === undefined) throw new Error('no full-size read expected');
      return options.readFullImage();
    },
    captureAccountLease: () => {
      const userId = account.userId;
      return { userId, isCurrent: () => account.current && account.userId === userId, isStrictlyCurrent: () => account.current };
    },
    getCachedUserId: () => account.userId,
    runAuthExecutionBoundary: async (operation) => {
      boundaryRuns += 1;
      return operation();
    },
    flush: () => fixture.barrier.flush(),
    retry: () => fixture.barrier.retryFailedWrites(),
    retries: {
      get: () => retries,
      set: (list) => (retries = list),
      onQueued: (listener) => {
        queued.add(listener);
        return () => void queued.delete(listener);
      },
    },
    renderPreview: renderCurrentClipboardPreview,
    syncDockHeight: () => undefined,
    translate: (key) => TEXTS[key] ?? key,
    logger: { warn: (m) => errors.push(m), error: (m) => errors.push(m) },
  });
  controller.initialize();
  const el = (id: string) => document.getElementById(id)!;
  const view = () => ({
    face: el('quick-add-container').hidden ? 'hidden' : el('quick-add-status').hidden ? 'add' : 'retry',
    preview: el('quick-add-preview-content').textContent,
    label: el('quick-add-submit-label').textContent,
    status: el('quick-add-status').textContent,
    disabled: (el('quick-add-submit') as HTMLButtonElement).disabled,
  });
  const click = async () => {
    el('quick-add-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await controller.settled();
  };
  const storedContents = () => {
    const value = fixture.host.values.get(NOTES_KEY);
    if (value === undefined) return [];
    return (JSON.parse(value) as { state: { notes: Array<{ content: string }> } }).state.notes.map((note) => note.content);
  };
  const queueFromOutside = (noteId: string, userId: string | null) => {
    retries = enqueuePendingPersistenceRetry(retries, noteId, userId, (id) => fixture.store.getNoteById(id));
    for (const listener of queued) listener();
  };
  return { ...fixture, ephemeral, controller, view, click, queueFromOutside, storedContents, account, errors, getRetries: () => retries, boundaryRuns: () => boundaryRuns, fullReads: () => fullReads };
}

beforeEach(() => {
  document.body.innerHTML = '';
});

describe('the quick add dock', () => {
  it.each([
    { name: 'nothing on the clipboard', clipboard: null, notes: [], face: 'hidden' },
    { name: 'only blanks on the clipboard', clipboard: text(' \n\t '), notes: [], face: 'hidden' },
    { name: 'a text already kept as a note', clipboard: text('kept'), notes: ['kept'], face: 'hidden' },
    { name: 'a new text', clipboard: text('fresh'), notes: ['kept'], face: 'add' },
    { name: 'the text of a note, as an image', clipboard: { contentType: 'image', content: 'data:image/png;base64,AA' }, notes: ['data:image/png;base64,AA'], face: 'add' },
  ] as const)('shows $face for $name', async ({ clipboard, notes, face }) => {
    const d = await dock();
    for (const content of notes) d.store.addNote(content);
    d.ephemeral.setCurrentClipboard(clipboard);
    expect(d.view().face).toBe(face);
    expect(d.view().disabled).toBe(face === 'hidden');
    if (face === 'add') expect(d.view().label).toBe(TEXTS['quickAdd.addHint']);
  });

  // Each step: what the storage does on the next click, then the face the dock shows after it.
  it.each([
    { name: 'a save that is durable at once', steps: [{ writes: 'ok', face: 'hidden' }] },
    { name: 'a failed save, then a good retry', steps: [{ writes: 'fail', face: 'retry' }, { writes: 'ok', face: 'hidden' }] },
    {
      // The barrier still reports the second failure once, but the note is
      // in the file: the dock must not go on asking for it.
      name: 'a failed retry, then one that writes: the dock stops asking at once',
      steps: [
        { writes: 'fail', face: 'retry' },
        { writes: 'fail', face: 'retry' },
        { writes: 'ok', face: 'hidden' },
      ],
    },
  ] as const)('saving the clipboard: $name', async ({ steps }) => {
    const d = await dock();
    d.ephemeral.setCurrentClipboard(text('remember me'));
    for (const step of steps) {
      if (step.writes === 'fail') d.host.failNextWrites(1, 'disk full');
      await d.click();
      const view = d.view();
      expect(view.face).toBe(step.face);
      expect(view.disabled).toBe(step.face === 'hidden');
      if (step.face === 'retry') {
        // The clipboard now equals a visible note, yet the dock stays for the retry.
        expect(view).toMatchObject({ preview: 'remember me', label: TEXTS['quickAdd.retry'], status: TEXTS['quickAdd.saveFailed'] });
        expect(d.errors.at(-1)).toMatch(/^\[QUICK_ADD\] Failed to save current clipboard as a Note: Error: /);
      } else {
        expect(view.status).toBe('');
      }
    }
    // However many clicks, one note.
    expect(d.store.getState().notes.map((note) => note.content)).toEqual(['remember me']);
    expect(d.storedContents()).toEqual(['remember me']);
    expect(d.getRetries()).toEqual([]);
  });

  // A screen reader reads the alert out the moment it shows: it must show for
  // a save that failed, and never while one is still under way.
  it.each([
    { writes: 'ok', after: 'hidden' },
    { writes: 'fail', after: 'retry' },
  ] as const)('keeps the failure text away while a save is under way ($writes)', async ({ writes, after }) => {
    const d = await dock();
    d.ephemeral.setCurrentClipboard(text('under way'));
    const release = d.host.holdNextWrite();
    if (writes === 'fail') d.host.failNextWrites(1, 'disk full');
    const shown: string[] = [];
    const status = document.getElementById('quick-add-status')!;
    const observer = new MutationObserver(() => {
      if (!status.hidden) shown.push(status.textContent ?? '');
    });
    observer.observe(status, { attributes: true, childList: true, characterData: true, subtree: true });
    document.getElementById('quick-add-form')!.dispatchEvent(new Event('submit', { cancelable: true }));
    await vi.waitFor(() => expect(d.store.getState().notes).toHaveLength(1));
    await new Promise<void>((resolve) => queueMicrotask(resolve));
    expect(status.hidden).toBe(true);
    expect(d.view().label).not.toBe(TEXTS['quickAdd.retry']);
    const during = [...shown];
    release();
    await d.controller.settled();
    await new Promise<void>((resolve) => queueMicrotask(resolve));
    observer.disconnect();
    expect(during).toEqual([]);
    expect(d.view().face).toBe(after);
    expect(shown).toEqual(after === 'retry' ? [TEXTS['quickAdd.saveFailed']] : []);
  });

  it('keeps the note awaiting its retry in the preview while the clipboard changes', async () => {
    const d = await dock();
    d.ephemeral.setCurrentClipboard(text('first'));
    d.host.failNextWrites(1);
    await d.click();
    d.ephemeral.setCurrentClipboard(text('second'));
    expect(d.view()).toMatchObject({ face: 'retry', preview: 'first' });
    await d.click();
    // The retry saved the waiting note; the new clipboard is offered only now.
    expect(d.view()).toMatchObject({ face: 'add', preview: 'second' });
    expect(d.storedContents()).toEqual(['first']);
  });

  it('drops the retry of a deleted note and offers the clipboard again', async () => {
    const d = await dock();
    d.ephemeral.setCurrentClipboard(text('doomed'));
    d.host.failNextWrites(1);
    await d.click();
    const [note] = d.store.getState().notes;
    d.ephemeral.setCurrentClipboard(text('next'));
    d.store.deleteNote(note!.id);
    expect(d.view()).toMatchObject({ face: 'add', preview: 'next', status: '' });
    expect(d.getRetries()).toEqual([]);
  });

  it('moves the retry of a note saved signed out to the account that claims it', async () => {
    const d = await dock();
    d.ephemeral.setCurrentClipboard(text('mine now'));
    d.host.failNextWrites(1);
    await d.click();
    const [note] = d.store.getState().notes;
    d.account.userId = 'ann';
    d.store.updateNote(note!.id, 'mine now!', 'ann');
    d.controller.render();
    expect(d.view()).toMatchObject({ face: 'retry', preview: 'mine now!' });
    expect(d.getRetries()).toEqual([{ noteId: note!.id, userId: 'ann' }]);
  });

  it('runs one save for two quick clicks', async () => {
    const d = await dock();
    d.ephemeral.setCurrentClipboard(text('once'));
    const release = d.host.holdNextWrite();
    const form = document.getElementById('quick-add-form')!;
    form.dispatchEvent(new Event('submit', { cancelable: true }));
    const first = d.controller.settled();
    expect(d.view().disabled).toBe(true);
    expect(document.getElementById('quick-add-submit')!.classList.contains('loading')).toBe(true);
    form.dispatchEvent(new Event('submit', { cancelable: true }));
    release();
    await first;
    await d.controller.settled();
    expect(d.boundaryRuns()).toBe(1);
    expect(d.store.getState().notes).toHaveLength(1);
    expect(document.getElementById('quick-add-submit')!.classList.contains('loading')).toBe(false);
  });

  it('adds nothing when the account changed since the click', async () => {
    const d = await dock({ userId: 'ann' });
    d.ephemeral.setCurrentClipboard(text('for ann'));
    d.account.current = false;
    await d.click();
    expect(d.store.getState().notes).toEqual([]);
    expect(d.view().disabled).toBe(false);
  });

  it('offers a note queued from outside, such as a captured selection, with its text in the preview', async () => {
    const d = await dock();
    d.ephemeral.setCurrentClipboard(text('captured'));
    const note = d.store.addClipboardSnapshotAsNote(text('captured'), null)!;
    expect(d.view().face).toBe('hidden');
    d.queueFromOutside(note.id, null);
    expect(d.view()).toMatchObject({ face: 'retry', preview: 'captured', label: TEXTS['quickAdd.retry'] });
  });

  const THUMB = 'data:image/png;base64,VEhVTUI=';
  const FULL = 'data:image/png;base64,RlVMTA==';
  const shownImage = (content = THUMB, originalSize = 40): ClipboardSnapshot => ({
    contentType: 'image',
    content,
    metadata: { mimeType: 'image/png', imageWidth: 640, imageHeight: 480, isThumbnail: true, thumbnailSize: content.length, originalSize },
  });
  const readImage = (content = THUMB, originalSize = 40, original: string | null = FULL): ClipboardSnapshot => ({
    ...shownImage(content, originalSize),
    metadata: { ...shownImage(content, originalSize).metadata, ...(original === null ? {} : { originalImageData: original }) },
  });

  // `saved`: the full-size image the note keeps, or null for no note.
  it.each<{ name: string; shown: ClipboardSnapshot; read?: () => Promise<ClipboardSnapshot | null>; saved: string | null; reads: number; logged?: RegExp }>([
    { name: 'the image still on the clipboard', shown: shownImage(), read: async () => readImage(), saved: FULL, reads: 1 },
    { name: 'another image by then', shown: shownImage(), read: async () => readImage('data:image/png;base64,T1RIRVI='), saved: null, reads: 1, logged: /no longer holds the image shown/ },
    { name: 'the same thumbnail of another file', shown: shownImage(), read: async () => readImage(THUMB, 44), saved: null, reads: 1, logged: /no longer holds/ },
    { name: 'a text by then', shown: shownImage(), read: async () => text('typed over it'), saved: null, reads: 1, logged: /no longer holds/ },
    { name: 'an empty clipboard by then', shown: shownImage(), read: async () => null, saved: null, reads: 1, logged: /no longer holds/ },
    { name: 'a read that brings no full-size image', shown: shownImage(), read: async () => readImage(THUMB, 40, null), saved: null, reads: 1, logged: /no longer holds/ },
    {
      name: 'a read that fails',
      shown: shownImage(),
      read: async () => {
        throw new Error('The clipboard image could not be read.');
      },
      saved: null,
      reads: 1,
      logged: /Failed to save current clipboard as a Note: Error: The clipboard image could not be read/,
    },
    // A note's image put back on the clipboard carries its full image already.
    { name: 'an image that has its full size with it', shown: readImage(), saved: FULL, reads: 0 },
  ])('an image shown as its thumbnail saved as a note, $name', async ({ shown, read, saved, reads, logged }) => {
    const d = await dock({ ...(read === undefined ? {} : { readFullImage: read }) });
    d.ephemeral.setCurrentClipboard(shown);
    await d.click();
    expect(d.fullReads()).toBe(reads);
    const notes = d.store.getState().notes;
    if (saved === null) {
      expect(notes).toEqual([]);
      expect(d.errors.at(-1)).toMatch(logged!);
    } else {
      expect(notes.map((note) => [note.content, note.metadata?.originalImageData])).toEqual([[THUMB, saved]]);
      // The file keeps the thumbnail; the full image lives in memory only.
      expect(d.storedContents()).toEqual([THUMB]);
    }
  });

  it('does nothing without its elements, and says so', async () => {
    const d = await dock();
    d.controller.cleanup();
    document.getElementById('quick-add-status')!.remove();
    d.controller.initialize();
    expect(d.errors).toContain('[QUICK_ADD] Could not find Notes dock');
  });
});
