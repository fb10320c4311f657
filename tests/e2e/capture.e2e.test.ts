// Selection capture against the real app: text selected in another
// application and "alt+s" pressed there reaches the page as
// `capture-selection-as-note`; nothing selected ends in
// `selection-capture-error`; what the clipboard held before decides what
// counts as new; the client saves each captured text as a note (and then
// acknowledges it) and shows a failed capture in its error box; quiescence
// waits for a running capture, and after it a press starts nothing.

import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, PasteTarget, waitFor, type App } from './harness/index.js';
import { dismissErrorAlert, waitForErrorAlert } from './harness/error-alert.js';

const TIMED_OUT = 'Selection capture timed out before the clipboard change could be verified.';
const WINDOW_NAME = '^SnipDock$';

interface Seen {
  event: string;
  payload: unknown;
}

describe('selection capture of the real app', () => {
  let harness: Harness;
  let app: App;
  let target: PasteTarget;

  beforeAll(async () => {
    harness = await Harness.start();
    app = await harness.launchAppAndWait();
    // The client's start-up (theme, stay-on-top, tray language, shortcuts) is done before the cases act.
    await app.waitForClient();
    target = await PasteTarget.start(harness.env, harness.dirs.logs, 'Capture Target');
    await app.evalAsync(`
      window.__seen = [];
      for (const event of ['capture-selection-as-note', 'selection-capture-error']) {
        await window.__SNIPDOCK_INTERNALS__.listen(event, (ev) => window.__seen.push({ event, payload: ev.payload }));
      }
    `);
    const registered = await app.invoke<Record<string, { registered: boolean }>>('register_global_shortcuts', {});
    expect(registered.ok && registered.value.captureSelection?.registered).toBe(true);
  });

  afterAll(async () => {
    await target?.stop();
    await harness?.teardown();
  });

  const seen = (): Promise<Seen[]> => app.executeScript<Seen[]>('return window.__seen');

  async function focusTarget(): Promise<void> {
    await harness.xdotool('windowactivate', '--sync', String(target.window));
    await waitFor(async () => (await harness.tools.activeWindow()) === target.window, { description: 'the capture target to be active', timeoutMs: 10_000 });
  }

  /**
   * Puts `text` into the entry (pasted, so any text arrives as it is), then
   * leaves `clipboard` on the clipboard, owned by another client, and selects
   * all of the entry's text or none of it.
   */
  async function prepareTarget(text: string, { select, clipboard }: { select: boolean; clipboard: string }): Promise<void> {
    await harness.tools.own(text);
    await focusTarget();
    await harness.xdotool('key', '--clearmodifiers', 'ctrl+a', 'ctrl+v');
    await target.waitForText(text);
    await harness.tools.own(clipboard);
    await harness.xdotool('key', '--clearmodifiers', select ? 'ctrl+a' : 'End');
  }

  const debounced = (): number => app.output().match(/\[SELECTION_CAPTURE\] Ignoring rapid trigger/g)?.length ?? 0;

  /**
   * Presses the capture shortcut (xdotool's words `press`) until `done`
   * answers something; a press that came within the shortcut's debounce of
   * the previous one is made again.
   */
  async function pressUntil<T>(done: () => Promise<T | undefined> | T | undefined, description: string, press = ['key', 'alt+s']): Promise<T> {
    for (;;) {
      const debouncedBefore = debounced();
      await harness.xdotool(...press);
      const outcome = await waitFor(async () => {
        const value = await done();
        if (value !== undefined) return { value };
        return debounced() > debouncedBefore ? { value: undefined } : undefined;
      }, { description: `${description} (or a debounced press)`, timeoutMs: 10_000 });
      if (outcome.value !== undefined) return outcome.value;
    }
  }

  /** Presses the capture shortcut and answers the next event the page sees. */
  async function pressCapture(press?: string[]): Promise<Seen> {
    const before = (await seen()).length;
    return pressUntil(async () => (await seen())[before], 'a capture event or a capture error', press);
  }

  /** The texts of the notes in the store file, as the client saved them. */
  function storedNotes(): string[] {
    const file = join(harness.dirs.data, 'dev.snipdock.app', 'app-store.json');
    if (!existsSync(file)) return [];
    const value = (JSON.parse(readFileSync(file, 'utf8')) as Record<string, unknown>)['scratchpad-store'];
    if (typeof value !== 'string') return [];
    return (JSON.parse(value) as { state: { notes: Array<{ content: string }> } }).state.notes.map((note) => note.content);
  }

  /** The client saves a captured text as a note before it acknowledges the capture. */
  async function savedAsNote(text: string): Promise<void> {
    await waitFor(() => storedNotes().includes(text), { description: `the note "${text}" in the store file`, timeoutMs: 10_000 });
  }

  /** A capture that found nothing new is shown in the client's error alert; dismissed as a user would. */
  async function dismissCaptureError(): Promise<void> {
    expect(await waitForErrorAlert(app, 'Clipboard error')).toBe(TIMED_OUT);
    await dismissErrorAlert(harness);
  }

  it('hands the selected text to the page exactly as selected', async () => {
    const text = ' Captured  from "another" app:\tünïcödé, 😀 ';
    await prepareTarget(text, { select: true, clipboard: 'what the clipboard held before' });
    expect(await pressCapture()).toEqual({ event: 'capture-selection-as-note', payload: text });
    await savedAsNote(text);
    // The copy keystroke replaced what the clipboard held.
    expect(await harness.tools.readText()).toBe(text);
  });

  it('the same text copied again by the application that already owns the clipboard is not new', async () => {
    const text = 'copied once already';
    await prepareTarget(text, { select: true, clipboard: 'what the clipboard held before' });
    expect(await pressCapture()).toEqual({ event: 'capture-selection-as-note', payload: text });
    await savedAsNote(text);
    // Still selected, and the target's own copy is what the clipboard holds.
    expect(await pressCapture()).toEqual({ event: 'selection-capture-error', payload: TIMED_OUT });
    await dismissCaptureError();
  });

  it('takes the same text as new when another application copied it', async () => {
    const text = 'the very same words';
    await prepareTarget(text, { select: true, clipboard: text });
    expect(await pressCapture()).toEqual({ event: 'capture-selection-as-note', payload: text });
    await savedAsNote(text);
  });

  it('Alt still held when the copy is sent is let go of, not left down after the capture', async () => {
    const text = 'captured with Alt still held';
    await prepareTarget(text, { select: true, clipboard: 'what the clipboard held before' });
    try {
      // Alt stays down from here: only the capture's copy lets go of it.
      expect(await pressCapture(['keydown', 'alt', 'key', 's'])).toEqual({ event: 'capture-selection-as-note', payload: text });
      await savedAsNote(text);
      // Typed without lifting modifiers: with Alt still down the letter would be a shortcut, not text.
      await harness.xdotool('key', 'End');
      await harness.xdotool('type', 'z');
      await target.waitForText(`${text}z`);
    } finally {
      await harness.xdotool('keyup', 'alt');
    }
  });

  it('with nothing selected, the capture times out with selection-capture-error', async () => {
    await prepareTarget('nothing of this is selected', { select: false, clipboard: 'what the clipboard held before' });
    expect(await pressCapture()).toEqual({ event: 'selection-capture-error', payload: TIMED_OUT });
    await dismissCaptureError();
    // The clipboard still holds what it held: nothing was copied.
    expect(await harness.tools.readText()).toBe('what the clipboard held before');
  });

  it('with its own window active, the page gets no event', async () => {
    const [main] = await harness.tools.searchWindows(WINDOW_NAME);
    expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    await waitFor(async () => (await harness.tools.activeWindow()) === main, { description: 'the main window to be active', timeoutMs: 10_000 });
    const before = (await seen()).length;
    const noTarget = (): number =>
      app.output().match(/\[SELECTION_CAPTURE\] No external selection target: Select text in another app before capturing it as a Note/g)?.length ?? 0;
    const noTargetBefore = noTarget();
    await pressUntil(() => (noTarget() > noTargetBefore ? true : undefined), 'the capture to find no external window');
    expect((await seen()).length).toBe(before);
    expect(await app.invoke('hide_app', {})).toEqual({ ok: true, value: null });
  });

  it('quiescence waits for a running capture; afterwards a press starts nothing', async () => {
    const copies = (): number => app.output().match(/\[NATIVE_COPY\]/g)?.length ?? 0;
    const text = 'captured before the shutdown';
    await prepareTarget(text, { select: true, clipboard: 'what the clipboard held before' });
    const before = (await seen()).length;
    expect(await pressCapture()).toEqual({ event: 'capture-selection-as-note', payload: text });
    await savedAsNote(text);

    // A second capture that finds nothing new runs for its whole 750 ms.
    await prepareTarget('nothing selected', { select: false, clipboard: 'what the clipboard held before' });
    const copiesBefore = copies();
    await pressUntil(() => (copies() > copiesBefore ? true : undefined), 'the second capture to send its copy keystroke');
    await app.executeScript(`
      window.__quiesce = [];
      window.__SNIPDOCK_INTERNALS__.invoke('quiesce_native_selection_capture', {}).then(
        (value) => window.__quiesce.push({ value, seen: window.__seen.length }),
        (error) => window.__quiesce.push({ error: String(error) }));
    `);
    await app.waitForOutput(/\[SELECTION_CAPTURE\] Quiescing native selection capture/);
    await waitFor(async () => (await seen()).length > before + 1, { description: 'the second capture to end', timeoutMs: 10_000 });
    expect((await seen()).slice(before)).toEqual([
      { event: 'capture-selection-as-note', payload: text },
      { event: 'selection-capture-error', payload: TIMED_OUT },
    ]);
    await waitFor(() => app.executeScript<number>('return window.__quiesce.length'), { description: 'quiescence to answer', timeoutMs: 10_000 });
    // Answered only once the running capture had ended and its error had reached the page.
    expect(await app.executeScript('return window.__quiesce')).toEqual([{ value: null, seen: before + 2 }]);
    await app.waitForOutput(/\[SELECTION_CAPTURE\] Native selection capture quiesced/);
    await dismissCaptureError();

    const refused = (): number => app.output().match(/\[SHORTCUT\] Ignoring shortcut during application shutdown/g)?.length ?? 0;
    await prepareTarget('selected after the shutdown began', { select: true, clipboard: 'what the clipboard held before' });
    const copiesAfter = copies();
    const refusedBefore = refused();
    await harness.xdotool('key', 'alt+s');
    await waitFor(() => refused() > refusedBefore, { description: 'the press to be refused', timeoutMs: 10_000 });
    expect((await seen()).length).toBe(before + 2);
    expect(copies()).toBe(copiesAfter);
  });
});
