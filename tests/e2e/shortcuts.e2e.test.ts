// The global shortcuts against the real test build: keys typed with xdotool
// (XTEST, as a keyboard would) reach the app's grab on the root window,
// alt+v shows and hides the main window, also with NumLock on, a double press
// toggles once, and a shortcut another application holds is reported as not
// registered while the app runs on.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, startKeyGrabber, waitFor, type App } from './harness/index.js';

const WINDOW_NAME = '^SnipDock$';
const PRESSED = /\[SHORTCUT\] ⚡ Global shortcut triggered: alt\+v \(Pressed\)/g;
const DISPATCHED = /\[SHORTCUT\] Show\/hide toggle dispatched/g;
const RAPID = /\[SHORTCUT\] Ignoring rapid trigger \((\d+)ms since last\)/g;
// The toggle refuses presses closer than this to its last accepted one.
const DEBOUNCE_MS = 200;

describe('global shortcuts of the real app', () => {
  let harness: Harness;
  let app: App;
  let holder: Awaited<ReturnType<typeof startKeyGrabber>> | undefined;
  let lastAcceptedAt = 0;

  const count = (pattern: RegExp): number => app.output().match(pattern)?.length ?? 0;
  const visible = async (): Promise<boolean> => (await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true })).length === 1;

  async function waitVisible(expected: boolean, what: string): Promise<void> {
    await waitFor(async () => (await visible()) === expected, { description: `the main window to be ${expected ? 'shown' : 'hidden'} after ${what}`, timeoutMs: 10_000 });
  }

  // A press is only accepted once the last accepted one is far enough back.
  async function pastDebounce(): Promise<void> {
    await waitFor(() => Date.now() - lastAcceptedAt > DEBOUNCE_MS + 50, { description: 'the debounce window of the last accepted press to pass' });
  }

  async function pressAltV(what: string): Promise<void> {
    await pastDebounce();
    const dispatched = count(DISPATCHED);
    lastAcceptedAt = Date.now();
    await harness.xdotool('key', 'alt+v');
    await app.waitForOutput(new RegExp(`(?:[^]*${DISPATCHED.source}){${dispatched + 1}}`), 10_000).catch((error: Error) => {
      throw new Error(`${what}: ${error.message}\n--- app output ---\n${app.output()}`);
    });
  }

  beforeAll(async () => {
    harness = await Harness.start();
    // Another application holds alt+v before the app asks for it.
    holder = await startKeyGrabber(harness.env, harness.dirs.logs, 'alt', 'v');
    app = await harness.launchAppAndWait();
    // The client's start-up (theme, stay-on-top, tray language, shortcuts) is done before the cases act.
    await app.waitForClient();
  });

  afterAll(async () => {
    await holder?.stop();
    await harness?.teardown();
  });

  it('reports alt+v as not registered while another application holds it, and runs on', async () => {
    expect(await app.invoke('register_global_shortcuts', {})).toEqual({
      ok: true,
      value: { showHide: { shortcut: 'alt+v', registered: false }, captureSelection: { shortcut: 'alt+s', registered: true } },
    });
    expect(app.output()).toContain('[SHORTCUT] Failed to register alt+v: alt+v is already grabbed by another application');
    expect(app.output()).toContain('[SHORTCUT] Global shortcut registration completed with unavailable shortcuts: show_hide=false, capture_selection=true');
    expect(await app.invoke('plugin:e2e|echo', { value: 'alive' })).toEqual({ ok: true, value: 'alive' });
    expect(app.alive).toBe(true);
  });

  it('registers alt+v once the other application has let it go', async () => {
    await holder!.stop();
    holder = undefined;
    expect(await app.invoke('register_global_shortcuts', {})).toEqual({
      ok: true,
      value: { showHide: { shortcut: 'alt+v', registered: true }, captureSelection: { shortcut: 'alt+s', registered: true } },
    });
  });

  it.each([
    ['with no lock on', false],
    ['with NumLock on', true],
  ])('shows and hides the window on alt+v %s', async (_name, numLock) => {
    await waitVisible(false, 'start-up or the previous case');
    if (numLock) await harness.xdotool('key', 'Num_Lock');
    try {
      const presses = count(PRESSED);
      await pressAltV('the first press');
      await waitVisible(true, 'the first press');
      await pressAltV('the second press');
      await waitVisible(false, 'the second press');
      expect(count(PRESSED)).toBe(presses + 2);
      expect(app.output()).toContain('[SHORTCUT] Ignoring key release');
    } finally {
      if (numLock) await harness.xdotool('key', 'Num_Lock');
    }
  });

  it('toggles once for two presses within 200 ms', async () => {
    await waitVisible(false, 'the previous case');
    await pastDebounce();
    const presses = count(PRESSED);
    const rapid = count(RAPID);
    const dispatched = count(DISPATCHED);
    lastAcceptedAt = Date.now();
    // Both presses in one xdotool run, a few milliseconds apart.
    await harness.xdotool('key', '--delay', '20', 'alt+v', 'alt+v');
    await waitFor(() => count(PRESSED) === presses + 2 && count(RAPID) === rapid + 1 && count(DISPATCHED) === dispatched + 1, {
      description: 'two presses, one refused as rapid and one toggle',
    });
    const elapsed = Number([...app.output().matchAll(RAPID)].at(-1)![1]);
    expect(elapsed).toBeLessThan(DEBOUNCE_MS);
    await waitVisible(true, 'the double press');
    expect(count(DISPATCHED)).toBe(dispatched + 1);
  });
});
