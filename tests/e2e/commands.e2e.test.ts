// The application's own IPC commands against the real test build: replies,
// argument errors, the macOS-only and accessibility answers, the window
// commands and the native-setup gate closing at quiescence.

import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { afterAll, assert, beforeAll, describe, expect, it } from 'vitest';
import { Harness, run, waitFor, type App } from './harness/index.js';
import { dismissErrorAlert, waitForErrorAlert } from './harness/error-alert.js';

const WINDOW_NAME = '^SnipDock$';
const CLOSED = 'Native setup is closed during application shutdown';
const PNG_START = [137, 80, 78, 71, 13, 10, 26, 10];

/** Shows the main window and answers its id and whether the window manager keeps it above others. */
async function showAndReadAbove(harness: Harness, app: App): Promise<{ id: number; above: boolean }> {
  expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
  const id = await waitFor(
    async () => (await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true }))[0],
    { description: 'the main window to be shown', timeoutMs: 10_000 },
  );
  const { stdout } = await run('xprop', ['-id', String(id), '_NET_WM_STATE'], { env: harness.env });
  return { id, above: stdout.toString().includes('_NET_WM_STATE_ABOVE') };
}

const invalid = (key: string, command: string) => `invalid args \`${key}\` for command \`${command}\`: `;
const missing = (key: string, command: string) => `${invalid(key, command)}command ${command} missing required key ${key}`;

describe('application commands of the real app', () => {
  let harness: Harness;
  let app: App;

  beforeAll(async () => {
    harness = await Harness.start();
    app = await harness.launchAppAndWait();
    // The client's own start-up commands (stay-on-top, polling interval, tray
    // language, shortcuts) are done before the cases below send theirs.
    await app.waitForClient();
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  async function visibleWindows(): Promise<number[]> {
    return harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true });
  }

  /** Starts collecting `events` in the page; `collected()` answers what arrived so far. */
  async function collect(events: string[]): Promise<{ collected: () => Promise<{ event: string; payload: unknown }[]> }> {
    const key = `__collected_${Math.random().toString(36).slice(2)}`;
    await app.evalAsync(
      `const [key, events] = args;
       window[key] = [];
       for (const e of events) await window.__SNIPDOCK_INTERNALS__.listen(e, (ev) => window[key].push(ev));`,
      [key, events],
    );
    return { collected: () => app.executeScript(`return window[arguments[0]]`, [key]) };
  }

  it('starts with the main window hidden', async () => {
    expect(await harness.tools.searchWindows(WINDOW_NAME)).not.toHaveLength(0);
    expect(await visibleWindows()).toEqual([]);
  });

  it.each([
    ['take_pending_app_exit', {}, false],
    ['get_global_shortcut_bindings', {}, { open: 'alt+v', captureSelection: 'alt+s' }],
    ['check_accessibility_permissions', {}, null],
    ['request_accessibility_permissions', {}, null],
    ['show_selection_capture_feedback', {}, null],
    ['update_tray_language', { language: 'pt' }, null],
    ['update_tray_language', { language: 'PT-br' }, null],
    ['set_stay_on_top', { enabled: false }, null],
    ['set_stay_on_top', { enabled: true }, null],
    ['acknowledge_selection_capture', { handled: false }, null],
    ['start_clipboard_polling', {}, null],
    ['start_clipboard_polling', {}, null],
    ['set_polling_interval', { intervalMs: 1234 }, null],
    ['set_polling_interval', { intervalMs: 0 }, null],
  ])('%s %j answers %j', async (command, args, value) => {
    expect(await app.invoke(command, args)).toEqual({ ok: true, value });
  });

  it.each([
    ['plugin:os|platform', {}, { ok: true, value: 'linux' }],
    ['plugin:app|version', {}, { ok: true, value: '0.4.9' }],
    // The client's first run in this fresh home wrote the login entry.
    ['plugin:autostart|is_enabled', {}, { ok: true, value: true }],
    // A key no part of the running client writes, so a fresh installation has none.
    ['plugin:store|get', { path: 'app-store.json', key: 'snipdock.sync.device-id' }, { ok: true, value: null }],
    ['plugin:log|log', { level: 'info', message: '[E2E] facility check' }, { ok: true, value: null }],
    ['plugin:opener|open_url', { url: 'https://not-allowed.example/' }, { ok: false, errorType: 'string', error: 'Not allowed to open url https://not-allowed.example/' }],
  ])('start-up registered the facility behind %s', async (command, args, reply) => {
    expect(await app.invoke(command, args)).toEqual(reply);
  });

  it.each([
    ['plugin:app|name', {}, 'SnipDock'],
    ['plugin:app|identifier', {}, 'dev.snipdock.app'],
    ['plugin:app|framework_version', {}, '0.1.0'],
    // This executable is built as an AppImage.
    ['plugin:app|bundle_type', {}, 'appimage'],
    ['plugin:window|is_closable', {}, true],
    ['plugin:window|is_maximizable', {}, true],
    ['plugin:window|is_minimizable', {}, true],
  ])('%s %j answers %j as the description says', async (command, args, value) => {
    expect(await app.invoke(command, args)).toEqual({ ok: true, value });
  });

  /** An X property of `id` as the numbers it holds (format 32, decimal). */
  async function cardinals(id: number, property: string): Promise<number[]> {
    const { stdout } = await run('xprop', ['-notype', '-id', String(id), '-f', property, '32c', ' = $0+\\n', property], { env: harness.env });
    const text = stdout.toString();
    expect(text).toContain(`${property} = `);
    return text.slice(text.indexOf(' = ') + 3).trim().split(/,\s*/).map(Number);
  }

  it('hands out the default window icon as a 32 by 32 image, the one the main window carries', async () => {
    const reply = await app.invoke<number>('plugin:app|default_window_icon', {});
    expect(reply.ok).toBe(true);
    const rid = (reply as { value: number }).value;
    expect(Number.isInteger(rid)).toBe(true);
    expect(await app.invoke('plugin:image|size', { rid })).toEqual({ ok: true, value: { width: 32, height: 32, content: 0 } });
    const rgba = await app.evalAsync<number[]>(
      `const bytes = await window.__SNIPDOCK_INTERNALS__.invoke('plugin:image|rgba', { rid: args[0] });
       return Array.from(new Uint8Array(bytes));`,
      [rid],
    );
    expect(rgba).toHaveLength(32 * 32 * 4);
    expect(rgba.some((byte) => byte !== 0)).toBe(true);

    // The window manager reads the same pixels as ARGB words after the size.
    const [main] = await harness.tools.searchWindows(WINDOW_NAME);
    assert.isDefined(main, 'the main window is on the display');
    const icon = await cardinals(main, '_NET_WM_ICON');
    const pixels = new DataView(Uint8Array.from(rgba).buffer);
    const argb: number[] = [];
    for (let i = 0; i < pixels.byteLength; i += 4) {
      const word = pixels.getUint32(i); // R, G, B, A from the high byte down
      argb.push(((word << 24) | (word >>> 8)) >>> 0);
    }
    expect(icon.slice(0, 2)).toEqual([32, 32]);
    expect(icon.slice(2, 2 + 32 * 32)).toEqual(argb);

    // Each call is an image of its own that the page releases.
    const again = await app.invoke<number>('plugin:app|default_window_icon', {});
    expect(again.ok && (again as { value: number }).value).not.toBe(rid);
    expect(await app.invoke('plugin:resources|close', { rid })).toEqual({ ok: true, value: null });
    expect(await app.invoke('plugin:image|size', { rid })).toEqual({ ok: false, errorType: 'string', error: `image resource ${rid} not found` });
  });

  it('tells the window manager the main window may be moved, resized, minimized, maximized and closed', async () => {
    const [main] = await harness.tools.searchWindows(WINDOW_NAME);
    assert.isDefined(main, 'the main window is on the display');
    // flags, functions, decorations, ...: functions given, all five of them, and no frame.
    const [flags, functions, decorations] = await cardinals(main, '_MOTIF_WM_HINTS');
    assert(flags !== undefined && functions !== undefined && decorations !== undefined, '_MOTIF_WM_HINTS has its first three words');
    expect(flags & 0x1).toBe(0x1);
    expect(functions & 0x3e).toBe(0x3e);
    expect(decorations).toBe(0);
    expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    await waitFor(async () => (await visibleWindows()).length === 1, { description: 'the main window to be shown', timeoutMs: 10_000 });
    const allowed = await waitFor(
      async () => {
        const { stdout } = await run('xprop', ['-id', String(main), '_NET_WM_ALLOWED_ACTIONS'], { env: harness.env });
        const text = stdout.toString();
        return text.includes('_NET_WM_ACTION_') ? text : undefined;
      },
      { description: 'openbox to announce the allowed actions', timeoutMs: 10_000 },
    );
    for (const action of ['MOVE', 'RESIZE', 'MINIMIZE', 'MAXIMIZE_HORZ', 'MAXIMIZE_VERT', 'CLOSE'])
      expect(allowed).toContain(`_NET_WM_ACTION_${action}`);
    expect(await app.invoke('hide_app', {})).toEqual({ ok: true, value: null });
    await waitFor(async () => (await visibleWindows()).length === 0, { description: 'the main window to be hidden', timeoutMs: 10_000 });
  });

  it('answers the shortcut bindings with their keys in order', async () => {
    const keys = await app.evalAsync<string[]>(
      `return Object.keys(await window.__SNIPDOCK_INTERNALS__.invoke('get_global_shortcut_bindings', {}))`,
    );
    expect(keys).toEqual(['open', 'captureSelection']);
  });

  it('reports each shortcut registration by its accelerator, in order', async () => {
    const reply = await app.invoke('register_global_shortcuts', {});
    expect(reply.ok).toBe(true);
    const status = (reply as { value: Record<'showHide' | 'captureSelection', { shortcut: string; registered: unknown }> }).value;
    expect(Object.keys(status)).toEqual(['showHide', 'captureSelection']);
    expect(Object.keys(status.showHide)).toEqual(['shortcut', 'registered']);
    expect(status.showHide.shortcut).toBe('alt+v');
    expect(status.captureSelection.shortcut).toBe('alt+s');
    expect(typeof status.showHide.registered).toBe('boolean');
    expect(typeof status.captureSelection.registered).toBe('boolean');
  });

  it.each([
    ['open_auth_session', { url: 'https://example.com/auth', callbackScheme: 'snipdock' }, 'ASWebAuthenticationSession is only available on macOS'],
    ['open_auth_session', { url: 'https://example.com/auth' }, missing('callbackScheme', 'open_auth_session')],
    ['native_sign_in_with_apple', {}, 'Native Apple Sign In is only available on macOS'],
    ['get_macos_install_diagnostics', {}, 'macOS install diagnostics are only available on macOS'],
    ['set_polling_interval', {}, missing('intervalMs', 'set_polling_interval')],
    ['set_stay_on_top', {}, missing('enabled', 'set_stay_on_top')],
    ['update_tray_language', {}, missing('language', 'update_tray_language')],
    ['take_pending_deep_links', {}, missing('generation', 'take_pending_deep_links')],
    ['acknowledge_selection_capture', {}, missing('handled', 'acknowledge_selection_capture')],
    ['acknowledge_clipboard_change', { eventId: 1 }, missing('fingerprint', 'acknowledge_clipboard_change')],
    ['acknowledge_clipboard_change', { eventId: 0, fingerprint: 'text:1:ab' }, 'Invalid clipboard source event id'],
    ['acknowledge_clipboard_change', { eventId: 1, fingerprint: 'x'.repeat(257) }, 'Invalid clipboard source fingerprint'],
    ['acknowledge_clipboard_change', { eventId: 1, fingerprint: 'tëxt' }, 'Invalid clipboard source fingerprint'],
    ['save_png_image_file', { defaultFilename: 'a.png', pngBytes: PNG_START.slice(0, 7) }, 'Image data is not a PNG'],
    ['save_png_image_file', { defaultFilename: 'a.png', pngBytes: [0xff, 0xd8, 0xff, 0xe0, 0, 16, 74, 70, 73, 70] }, 'Image data is not a PNG'],
    ['save_png_image_file', { pngBytes: PNG_START }, missing('defaultFilename', 'save_png_image_file')],
    ['Show_app', {}, 'Command Show_app not found'],
    ['show_app ', {}, 'Command show_app  not found'],
  ])('%s %j fails with its own text', async (command, args, error) => {
    expect(await app.invoke(command, args)).toEqual({ ok: false, errorType: 'string', error });
  });

  it.each([
    ['set_polling_interval', { intervalMs: '1234' }, 'intervalMs'],
    ['acknowledge_clipboard_change', { eventId: -1, fingerprint: 'text:1:ab' }, 'eventId'],
    ['take_pending_deep_links', { generation: 1.5 }, 'generation'],
    ['set_stay_on_top', { enabled: 'true' }, 'enabled'],
    ['acknowledge_selection_capture', { handled: 1 }, 'handled'],
    ['open_auth_session', { url: 'https://example.com', callbackScheme: 7 }, 'callbackScheme'],
    ['save_png_image_file', { defaultFilename: 'a.png', pngBytes: [...PNG_START, 256] }, 'pngBytes'],
  ])('%s %j is refused as invalid arguments naming the key', async (command, args, key) => {
    const reply = await app.invoke(command, args);
    expect(reply.ok).toBe(false);
    const error = (reply as { error: string }).error;
    expect(error.startsWith(invalid(key, command))).toBe(true);
    expect(error.length).toBeGreaterThan(invalid(key, command).length);
  });

  it('hands out the deep-link queue only to the current generation', async () => {
    const prepared = await app.invoke('prepare_deep_link_handler', {});
    expect(prepared.ok).toBe(true);
    const generation = (prepared as { value: number }).value;
    expect(generation).toBeGreaterThanOrEqual(1);
    expect(await app.invoke('take_pending_deep_links', { generation: generation + 1 })).toEqual({
      ok: false,
      errorType: 'string',
      error: 'Deep-link renderer generation is stale',
    });
    expect(await app.invoke('take_pending_deep_links', { generation })).toEqual({ ok: true, value: [] });
    expect(await app.invoke('take_pending_deep_links', { generation })).toEqual({ ok: true, value: [] });
  });

  it('shows the window on top with show_app and hides it with hide_app, then announces window-hidden', async () => {
    const events = await collect(['window-hidden']);
    // Without a stored setting the window stays on top.
    expect((await showAndReadAbove(harness, app)).above).toBe(true);
    expect(await app.invoke('hide_app', {})).toEqual({ ok: true, value: null });
    await waitFor(async () => (await visibleWindows()).length === 0, { description: 'the main window to be hidden', timeoutMs: 10_000 });
    await waitFor(async () => (await events.collected()).length === 1, { description: 'window-hidden', timeoutMs: 10_000 });
    expect(await events.collected()).toEqual([{ event: 'window-hidden', payload: null }]);
  });

  it('hides the window for hide_and_paste and reports a later paste failure as paste-error', async () => {
    const events = await collect(['paste-error']);
    expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    await waitFor(async () => (await visibleWindows()).length === 1, { description: 'the main window to be shown', timeoutMs: 10_000 });
    expect(await app.invoke('hide_and_paste', {})).toEqual({ ok: true, value: null });
    await waitFor(async () => (await visibleWindows()).length === 0, { description: 'the main window to be hidden', timeoutMs: 10_000 });
    // No paste target is found on this display (nothing else has the focus),
    // so the paste step must fail, and say so as an event.
    await waitFor(async () => (await events.collected()).length === 1, { description: 'paste-error', timeoutMs: 10_000 });
    const [error] = await events.collected();
    assert.isDefined(error, 'the paste-error event');
    expect(error.event).toBe('paste-error');
    expect(typeof error.payload).toBe('string');
    expect((error.payload as string).length).toBeGreaterThan(0);
    // The client tells the user when the window is next shown, in their
    // words rather than the native text; dismissed as a user would.
    expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    expect(await waitForErrorAlert(app, 'Hide and paste failed.')).toBe("SnipDock couldn't paste it, but the text is on the clipboard: press Ctrl+V to paste it.");
    await dismissErrorAlert(harness);
  });

  describe('save_png_image_file through the save dialog', () => {
    // A real PNG's bytes (1x1 transparent pixel).
    const PNG = [...Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==',
      'base64',
    )];
    let dir: string;
    beforeAll(() => {
      dir = join(harness.dirs.root, 'saved');
      mkdirSync(dir, { recursive: true });
    });

    /** Starts the command in the page; `reply()` answers once the dialog was dealt with. */
    async function startSave(defaultFilename: string): Promise<{ reply: () => Promise<unknown> }> {
      const key = `__save_${Math.random().toString(36).slice(2)}`;
      await app.executeScript(
        `const [key, name, bytes] = arguments;
         window.__SNIPDOCK_INTERNALS__.invoke('save_png_image_file', { defaultFilename: name, pngBytes: bytes })
           .then((value) => { window[key] = { ok: true, value }; }, (error) => { window[key] = { ok: false, error }; });`,
        [key, defaultFilename, PNG],
      );
      return {
        reply: () =>
          waitFor(() => app.executeScript(`return window[arguments[0]] ?? undefined`, [key]), {
            description: 'the save command to answer',
            timeoutMs: 15_000,
          }),
      };
    }

    /** A visible window of the app other than the main one and `known`: the dialog on top. */
    async function dialogWindow(known: number[] = []): Promise<number> {
      const main = new Set(await harness.tools.searchWindows(WINDOW_NAME));
      const ofApp = async (): Promise<number[]> => {
        // Dialogs may have no title (the replace confirmation), so look them up by class.
        const out = await harness.xdotool('search', '--onlyvisible', '--class', basename(app.binary)).catch(() => '');
        return out ? out.split('\n').map(Number) : [];
      };
      return waitFor(async () => (await ofApp()).filter((id) => !main.has(id) && !known.includes(id)).at(-1), {
        description: 'a dialog window',
        timeoutMs: 15_000,
      });
    }

    async function typeInto(window: number, ...keysThenText: string[]): Promise<void> {
      await harness.xdotool('windowactivate', '--sync', String(window));
      for (const step of keysThenText) {
        if (step.startsWith('key:')) await harness.xdotool('key', '--clearmodifiers', step.slice(4));
        else await harness.xdotool('type', '--delay', '5', step);
      }
    }

    it('writes the chosen file, asks before replacing it, and refuses a name without .png', async () => {
      const target = join(dir, 'shot.PNG');
      let save = await startSave('capture.png');
      await typeInto(await dialogWindow(), 'key:ctrl+a', target, 'key:Return');
      expect(await save.reply()).toEqual({ ok: true, value: true });
      expect([...readFileSync(target)]).toEqual(PNG);

      writeFileSync(target, 'older content');
      save = await startSave('capture.png');
      const chooser = await dialogWindow();
      await typeInto(chooser, 'key:ctrl+a', target, 'key:Return');
      // The confirmation comes up over the chooser; nothing is written before it is answered.
      const confirm = await dialogWindow([chooser]);
      expect(readFileSync(target, 'utf8')).toBe('older content');
      await typeInto(confirm, 'key:alt+r');
      expect(await save.reply()).toEqual({ ok: true, value: true });
      expect([...readFileSync(target)]).toEqual(PNG);

      const bare = join(dir, 'no-extension');
      save = await startSave('capture.png');
      await typeInto(await dialogWindow(), 'key:ctrl+a', bare, 'key:Return');
      expect(await save.reply()).toEqual({ ok: false, error: 'Save path must use a .png extension' });
      expect(existsSync(bare)).toBe(false);

      save = await startSave('capture.png');
      await typeInto(await dialogWindow(), 'key:Escape');
      expect(await save.reply()).toEqual({ ok: true, value: false });
    });
  });

  describe('after quiescence closed the native-setup gate', () => {
    beforeAll(async () => {
      expect(await app.invoke('quiesce_native_selection_capture', {})).toEqual({ ok: true, value: null });
    });

    it.each([['register_global_shortcuts'], ['hide_and_paste'], ['start_clipboard_polling']])(
      '%s is refused',
      async (command) => {
        expect(await app.invoke(command, {})).toEqual({ ok: false, errorType: 'string', error: CLOSED });
      },
    );

    it('still answers the commands the gate does not guard, and a quit still goes through', async () => {
      expect(await app.invoke('get_global_shortcut_bindings', {})).toEqual({ ok: true, value: { open: 'alt+v', captureSelection: 'alt+s' } });
      expect(await app.invoke('quiesce_native_selection_capture', {})).toEqual({ ok: true, value: null });
      expect(await app.invoke('tray_quit_app', {})).toEqual({ ok: true, value: null });
      // The quit reached the page, whose durable shutdown ended the process.
      expect(await app.exitStatus()).toBe(0);
    });
  });
});

describe('settings the app restores from the store file at start-up', () => {
  let harness: Harness;
  let app: App;

  beforeAll(async () => {
    harness = await Harness.start();
    const dir = join(harness.dirs.data, 'dev.snipdock.app');
    mkdirSync(dir, { recursive: true, mode: 0o700 });
    const settings = JSON.stringify({ state: { stayOnTop: false, language: 'es', pollingInterval: 900 }, version: 0 });
    writeFileSync(join(dir, 'app-store.json'), JSON.stringify({ 'settings-store': settings, 'dev-settings-store': '{}' }), { mode: 0o600 });
    app = await harness.launchAppAndWait();
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  it('logs what it restored and shows the window without keeping it on top', async () => {
    expect(app.output()).toMatch(/\[STARTUP\] Restored stayOnTop=false/);
    expect(app.output()).toMatch(/\[STARTUP\] Restored language=es/);
    expect(await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true })).toEqual([]);
    expect((await showAndReadAbove(harness, app)).above).toBe(false);
    // The tray already speaks Spanish: the same code changes nothing.
    expect(await app.invoke('update_tray_language', { language: 'es' })).toEqual({ ok: true, value: null });
    expect(app.output()).not.toMatch(/Updated tray language/);
  });
});

describe('tray_quit_app in the real app', () => {
  let harness: Harness;
  let app: App;

  beforeAll(async () => {
    harness = await Harness.start();
    app = await harness.launchAppAndWait();
    await app.waitForClient();
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  it('requests the exit from the page, whose durable shutdown ends the process with status 0', async () => {
    expect(await app.invoke('tray_quit_app', {})).toEqual({ ok: true, value: null });
    // The process stays up until the page has finished its shutdown and
    // authorized the exit; status 0 is the authorized exit's.
    expect(await app.exitStatus()).toBe(0);
    expect(app.output()).toMatch(/\[TRAY\] Quit app triggered - requesting durable renderer shutdown/);
  });
});
