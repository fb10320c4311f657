// The main window over another application under openbox: show and focus,
// hide-and-paste into the application that had the focus, hiding when that
// application is clicked (unless stay-on-top is on), and a paste target that
// is gone by the time of the paste.

import { basename } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, PasteTarget, waitFor, type App } from './harness/index.js';
import { dismissErrorAlert, waitForErrorAlert } from './harness/error-alert.js';

const WINDOW_NAME = '^SnipDock$';
const NO_TARGET = 'No external paste target became active after hiding SnipDock';
const TARGET_CHANGED = 'The paste target changed before the native paste could start';
const MALFORMED_TARGET = 'invalid args `target` for command `hide_and_paste`: expected null or an object of a positive windowId and a positive processId';

describe('the main window over another application', () => {
  let harness: Harness;
  let app: App;
  let target: PasteTarget;
  let main: number;

  beforeAll(async () => {
    harness = await Harness.start();
    app = await harness.launchAppAndWait();
    // The client's start-up (theme, stay-on-top, tray language, shortcuts) is done before the cases act.
    await app.waitForClient();
    const [id] = await harness.tools.searchWindows(WINDOW_NAME);
    if (id === undefined) throw new Error('the main window is not on the display');
    main = id;
    target = await PasteTarget.start(harness.env, harness.dirs.logs);
    await app.evalAsync(`
      window.__pasteErrors = [];
      await window.__SNIPDOCK_INTERNALS__.listen('paste-error', (ev) => window.__pasteErrors.push(ev.payload));
    `);
  });

  afterAll(async () => {
    await target?.stop();
    await harness?.teardown();
  });

  const pasteErrors = (): Promise<string[]> => app.executeScript<string[]>('return window.__pasteErrors');
  const visible = async (): Promise<boolean> => (await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true })).includes(main);

  async function focusTarget(): Promise<void> {
    await harness.xdotool('windowactivate', '--sync', String(target.window));
    await waitFor(async () => (await harness.tools.activeWindow()) === target.window, { description: 'the paste target to be active', timeoutMs: 10_000 });
  }

  async function showOverTarget(): Promise<void> {
    await focusTarget();
    expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    await waitFor(async () => (await harness.tools.activeWindow()) === main, { description: 'the main window to be shown and focused', timeoutMs: 10_000 });
    expect(await visible()).toBe(true);
  }

  /** Clicks into the paste target's entry with the real pointer. */
  async function clickTarget(): Promise<void> {
    await harness.xdotool('mousemove', '--window', String(target.window), '20', '20');
    await harness.xdotool('click', '1');
  }

  it('show_app brings the main window up with the keyboard focus over the focused application', async () => {
    await showOverTarget();
    expect(await app.invoke('hide_app', {})).toEqual({ ok: true, value: null });
    await waitFor(async () => !(await visible()), { description: 'the main window to be hidden', timeoutMs: 10_000 });
  });

  it('what is typed right after the alt+v that hides the window reaches the application under it, all of it', async () => {
    await showOverTarget();
    const before = target.text();
    const search = (): Promise<string> =>
      app.executeScript<string>(`return document.querySelector('#prompts-content input[data-inline-search-input="true"]')?.value ?? ''`);
    const searchBefore = await search();
    // A press within 150 ms of the show brings the window up again instead of
    // hiding it; a user's next press comes later than that.
    const shownAt = Date.now();
    await waitFor(() => Date.now() - shownAt > 250, { description: 'the show to be no longer recent' });
    // One xdotool run: the letters follow the shortcut at typing speed.
    await harness.xdotool('key', 'alt+v', 'type', '--delay', '40', 'typed on');
    await target.waitForText(`${before}typed on`);
    expect(await visible()).toBe(false);
    expect(await search()).toBe(searchBefore);
  });

  it.each([
    { name: 'with no key held', holdAlt: false },
    { name: 'with Alt still held: let go of for the paste and not left down after it', holdAlt: true },
  ])('hide_and_paste hides the window and the previous application receives the clipboard text, $name', async ({ holdAlt }) => {
    const text = 'Pasted by SnipDock: ünïcödé, "quotes" & more';
    await harness.tools.own(text);
    await showOverTarget();
    const before = target.text();
    const logFrom = app.output().length;
    try {
      if (holdAlt) await harness.xdotool('keydown', 'alt');
      expect(await app.invoke('hide_and_paste', {})).toEqual({ ok: true, value: null });
      await target.waitForText(before + text);
      expect(await visible()).toBe(false);
      await waitFor(() => /\[HIDE_AND_PASTE\] Paste triggered successfully - sequence complete/.test(app.output().slice(logFrom)), {
        description: 'the paste to be reported complete',
        timeoutMs: 10_000,
      });
      expect(await pasteErrors()).toEqual([]);
      // Typed without lifting modifiers: with Alt still down the letter would be a shortcut, not text.
      await harness.xdotool('type', 'z');
      await target.waitForText(`${before}${text}z`);
    } finally {
      if (holdAlt) await harness.xdotool('keyup', 'alt');
    }
  });

  it.each([
    { name: 'the user stays in the application the window came up over: it gets the paste', movesOn: false },
    { name: 'the user has moved to another application: nothing is pasted anywhere, and paste-error says why', movesOn: true },
  ])('the window hidden before the paste, $name', async ({ movesOn }) => {
    const other = await PasteTarget.start(harness.env, harness.dirs.logs, 'Other Application');
    try {
      const text = ` late answer ${movesOn ? 'refused' : 'pasted'}`;
      await harness.tools.own(text);
      await showOverTarget();
      const here = target.text();
      const there = other.text();
      const errorsBefore = (await pasteErrors()).length;
      const logFrom = app.output().length;
      expect(await app.invoke('hide_app', {})).toEqual({ ok: true, value: null });
      await waitFor(async () => !(await visible()), { description: 'the main window to be hidden', timeoutMs: 10_000 });
      const next = movesOn ? other.window : target.window;
      await harness.xdotool('windowactivate', '--sync', String(next));
      await waitFor(async () => (await harness.tools.activeWindow()) === next, { description: 'the application the user is in to be active', timeoutMs: 10_000 });
      expect(await app.invoke('hide_and_paste', {})).toEqual({ ok: true, value: null });
      await waitFor(() => /\[HIDE_AND_PASTE\] (Paste triggered successfully|Paste target changed|Could not capture paste target|Paste failed)/.test(app.output().slice(logFrom)), {
        description: 'the paste sequence to end',
        timeoutMs: 10_000,
      });
      if (movesOn) {
        await waitFor(async () => (await pasteErrors()).length > errorsBefore, { description: 'paste-error', timeoutMs: 10_000 });
        expect((await pasteErrors()).slice(errorsBefore)).toEqual([TARGET_CHANGED]);
        expect(target.text()).toBe(here);
      } else {
        await target.waitForText(here + text);
        expect((await pasteErrors()).slice(errorsBefore)).toEqual([]);
      }
      expect(other.text()).toBe(there);
      expect(await harness.tools.readText()).toBe(text);
    } finally {
      await other.stop();
    }
  });

  it('paste_return_target names the application the window came up over, and a paste pinned to it goes nowhere else', async () => {
    const other = await PasteTarget.start(harness.env, harness.dirs.logs, 'Other Application');
    try {
      const text = ' pinned answer';
      await harness.tools.own(text);
      await showOverTarget();
      const pinned = await app.invoke('paste_return_target', {});
      expect(pinned).toEqual({ ok: true, value: { windowId: target.window, processId: target.pid } });
      const here = target.text();
      const there = other.text();
      const errorsBefore = (await pasteErrors()).length;
      const logFrom = app.output().length;
      expect(await app.invoke('hide_app', {})).toEqual({ ok: true, value: null });
      await waitFor(async () => !(await visible()), { description: 'the main window to be hidden', timeoutMs: 10_000 });
      await harness.xdotool('windowactivate', '--sync', String(other.window));
      await waitFor(async () => (await harness.tools.activeWindow()) === other.window, { description: 'the other application to be active', timeoutMs: 10_000 });
      expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
      await waitFor(async () => (await harness.tools.activeWindow()) === main, { description: 'the main window over the other application', timeoutMs: 10_000 });
      expect(await app.invoke('paste_return_target', {})).toEqual({ ok: true, value: { windowId: other.window, processId: other.pid } });
      expect(await app.invoke('hide_and_paste', { target: (pinned as { value: unknown }).value })).toEqual({ ok: true, value: null });
      await waitFor(() => /\[HIDE_AND_PASTE\] (Paste triggered successfully|Paste target changed|Could not capture paste target|Paste failed)/.test(app.output().slice(logFrom)), {
        description: 'the paste sequence to end',
        timeoutMs: 10_000,
      });
      await waitFor(async () => (await pasteErrors()).length > errorsBefore, { description: 'paste-error', timeoutMs: 10_000 });
      expect((await pasteErrors()).slice(errorsBefore)).toEqual([TARGET_CHANGED]);
      expect(other.text()).toBe(there);
      expect(target.text()).toBe(here);
      expect(await harness.tools.readText()).toBe(text);
    } finally {
      await other.stop();
    }
  });

  it.each([
    ['a title beside the window', { windowId: 1, processId: 1, title: 'x' }],
    ['a window id as text', { windowId: '1', processId: 1 }],
    ['window 0', { windowId: 0, processId: 1 }],
    ['a bare number', 1],
  ])('hide_and_paste refuses a target of %s before the window hides', async (_name, pin) => {
    await showOverTarget();
    expect(await app.invoke('hide_and_paste', { target: pin })).toEqual({ ok: false, errorType: 'string', error: MALFORMED_TARGET });
    expect(await visible()).toBe(true);
    expect(await app.invoke('hide_app', {})).toEqual({ ok: true, value: null });
    await waitFor(async () => !(await visible()), { description: 'the main window to be hidden', timeoutMs: 10_000 });
  });

  it('with stay-on-top off, clicking the other application hides the window', async () => {
    expect(await app.invoke('set_stay_on_top', { enabled: false })).toEqual({ ok: true, value: null });
    await showOverTarget();
    await clickTarget();
    await waitFor(async () => !(await visible()), { description: 'the blurred window to be hidden', timeoutMs: 10_000 });
    expect(app.output()).toContain('[WINDOW_BLUR] Window hidden via window.hide() for focus restoration');
  });

  it('with stay-on-top off, a dialog of ours taking the focus leaves the window up', async () => {
    expect(await app.invoke('set_stay_on_top', { enabled: false })).toEqual({ ok: true, value: null });
    await showOverTarget();
    const blurs = (): number => app.output().match(/\[WINDOW_EVENT\] Window focused: false/g)?.length ?? 0;
    const before = blurs();
    await app.executeScript(`
      window.__saved = undefined;
      window.__SNIPDOCK_INTERNALS__.invoke('save_png_image_file', { defaultFilename: 'a.png', pngBytes: [137, 80, 78, 71, 13, 10, 26, 10] })
        .then((value) => { window.__saved = { value }; }, (error) => { window.__saved = { error }; });
    `);
    const dialog = await waitFor(
      async () => {
        const active = await harness.tools.activeWindow();
        if (active === undefined || active === main || active === target.window) return undefined;
        const ours = await harness.xdotool('search', '--onlyvisible', '--class', basename(app.binary)).catch(() => '');
        return ours.split('\n').map(Number).includes(active) ? active : undefined;
      },
      { description: 'the save dialog to take the focus', timeoutMs: 15_000 },
    );
    await waitFor(() => blurs() > before, { description: 'the app to see its window lose the focus', timeoutMs: 10_000 });
    expect(await visible()).toBe(true);
    await harness.xdotool('windowactivate', '--sync', String(dialog));
    await harness.xdotool('key', '--clearmodifiers', 'Escape');
    await waitFor(() => app.executeScript('return window.__saved'), { description: 'the dialog to be dismissed', timeoutMs: 10_000 });
    expect(await app.executeScript('return window.__saved')).toEqual({ value: false });
    expect(await app.invoke('hide_app', {})).toEqual({ ok: true, value: null });
    await waitFor(async () => !(await visible()), { description: 'the main window to be hidden', timeoutMs: 10_000 });
  });

  it('with stay-on-top on, the window stays when the other application is clicked', async () => {
    expect(await app.invoke('set_stay_on_top', { enabled: true })).toEqual({ ok: true, value: null });
    await showOverTarget();
    const blurs = (): number => app.output().match(/\[WINDOW_EVENT\] Window focused: false/g)?.length ?? 0;
    const before = blurs();
    await clickTarget();
    // The click has moved the focus and the app has seen it leave: only then
    // is "still visible" an answer.
    await waitFor(async () => (await harness.tools.activeWindow()) === target.window, { description: 'the click to focus the paste target', timeoutMs: 10_000 });
    await waitFor(() => blurs() > before, { description: 'the app to see its window lose the focus', timeoutMs: 10_000 });
    expect(await visible()).toBe(true);
    expect(await app.invoke('hide_app', {})).toEqual({ ok: true, value: null });
    await waitFor(async () => !(await visible()), { description: 'the main window to be hidden', timeoutMs: 10_000 });
  });

  it('a paste target that is gone before the paste gives paste-error', async () => {
    await showOverTarget();
    // The cases before may have left errors of their own.
    const errorsBefore = (await pasteErrors()).length;
    await target.stop();
    expect(await app.invoke('hide_and_paste', {})).toEqual({ ok: true, value: null });
    await waitFor(async () => (await pasteErrors()).length > errorsBefore, { description: 'paste-error', timeoutMs: 10_000 });
    // Whether another window takes the focus once the target is gone is the
    // window manager's choice; either way nothing was pasted.
    const told: Record<string, string> = {
      [NO_TARGET]: "SnipDock couldn't paste it, but the text is on the clipboard: press Ctrl+V to paste it.",
      [TARGET_CHANGED]: "You switched to another app, so SnipDock didn't paste there. The text is on the clipboard: press Ctrl+V to paste it.",
    };
    const errors = (await pasteErrors()).slice(errorsBefore);
    expect(errors).toHaveLength(1);
    expect(Object.keys(told)).toContain(errors[0]);
    // The user is told when they next bring the window up, in their words
    // rather than the native text; dismissed as a user would.
    expect(await visible()).toBe(false);
    expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    // An alert of the same title told of an earlier case's failure may be
    // open still; this failure's text replaces it.
    const expected = told[errors[0]!];
    await waitFor(async () => (await waitForErrorAlert(app, 'Hide and paste failed.')) === expected, {
      description: `the alert telling this failure: ${expected}`,
      timeoutMs: 30_000,
    });
    await dismissErrorAlert(harness);
  });
});
