import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as native from './desktop-native';
import { createDesktopStorage, createPersistWriteCoordinator } from './desktop-native';
import { installFakeBridge, MemoryStoreFacility, type FakeBridge } from '../test-support/fake-bridge';
import { storeKeys } from '../lib/persist-policy';

const PNG_DATA_URL = 'data:image/png;base64,iVBORw0KGgo=';
const STATUS = { showHide: { shortcut: 'alt+v', registered: true }, captureSelection: { shortcut: 'alt+s', registered: false } };

let bridge: FakeBridge;
afterEach(() => {
  bridge?.remove();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('native wrappers inside the shell', () => {
  beforeEach(() => {
    bridge = installFakeBridge();
  });

  it.each([
    { name: 'invokeShowApp', run: () => native.invokeShowApp(), cmd: 'show_app', args: {}, reply: null, data: undefined },
    { name: 'invokeHideAndPaste', run: () => native.invokeHideAndPaste(), cmd: 'hide_and_paste', args: {}, reply: null, data: undefined },
    { name: 'invokeHideAndPaste into a pinned target', run: () => native.invokeHideAndPaste({ windowId: 60817415, processId: 4242 }), cmd: 'hide_and_paste', args: { target: { windowId: 60817415, processId: 4242 } }, reply: null, data: undefined },
    { name: 'invokeHideAndPaste pinned to none', run: () => native.invokeHideAndPaste(null), cmd: 'hide_and_paste', args: { target: null }, reply: null, data: undefined },
    { name: 'readPasteReturnTarget', run: () => native.readPasteReturnTarget(), cmd: 'paste_return_target', args: {}, reply: { windowId: 60817415, processId: 4242 }, data: { windowId: 60817415, processId: 4242 } },
    { name: 'readPasteReturnTarget of none', run: () => native.readPasteReturnTarget(), cmd: 'paste_return_target', args: {}, reply: null, data: null },
    { name: 'invokeSetStayOnTop', run: () => native.invokeSetStayOnTop(false), cmd: 'set_stay_on_top', args: { enabled: false }, reply: null, data: undefined },
    { name: 'requestDurableAppExit', run: () => native.requestDurableAppExit(), cmd: 'tray_quit_app', args: {}, reply: null, data: undefined },
    { name: 'invokeAuthorizedExitApp', run: () => native.invokeAuthorizedExitApp(), cmd: 'exit_app', args: {}, reply: null, data: undefined },
    { name: 'takePendingAppExit', run: () => native.takePendingAppExit(), cmd: 'take_pending_app_exit', args: {}, reply: true, data: true },
    { name: 'quiesceNativeSelectionCapture', run: () => native.quiesceNativeSelectionCapture(), cmd: 'quiesce_native_selection_capture', args: {}, reply: null, data: undefined },
    { name: 'registerGlobalShortcuts', run: () => native.registerGlobalShortcuts(), cmd: 'register_global_shortcuts', args: {}, reply: STATUS, data: STATUS },
    { name: 'getGlobalShortcutBindings', run: () => native.getGlobalShortcutBindings(), cmd: 'get_global_shortcut_bindings', args: {}, reply: { open: 'alt+v', captureSelection: 'alt+s' }, data: { open: 'alt+v', captureSelection: 'alt+s' } },
    { name: 'startClipboardPolling', run: () => native.startClipboardPolling(), cmd: 'start_clipboard_polling', args: {}, reply: null, data: undefined },
    { name: 'setPollingInterval', run: () => native.setPollingInterval(750), cmd: 'set_polling_interval', args: { intervalMs: 750 }, reply: null, data: undefined },
    { name: 'acknowledgeClipboardChange', run: () => native.acknowledgeClipboardChange(7, 'ab12'), cmd: 'acknowledge_clipboard_change', args: { eventId: 7, fingerprint: 'ab12' }, reply: null, data: undefined },
    { name: 'acknowledgeSelectionCapture', run: () => native.acknowledgeSelectionCapture(true), cmd: 'acknowledge_selection_capture', args: { handled: true }, reply: null, data: undefined },
    { name: 'invokeShowSelectionCaptureFeedback', run: () => native.invokeShowSelectionCaptureFeedback(), cmd: 'show_selection_capture_feedback', args: {}, reply: null, data: undefined },
    { name: 'invokeUpdateTrayLanguage', run: () => native.invokeUpdateTrayLanguage('pt'), cmd: 'update_tray_language', args: { language: 'pt' }, reply: null, data: undefined },
    // The accessibility commands answer nothing on Linux: success is the answer.
    { name: 'invokeCheckAccessibilityPermissions', run: () => native.invokeCheckAccessibilityPermissions(), cmd: 'check_accessibility_permissions', args: {}, reply: null, data: true },
    { name: 'invokeRequestAccessibilityPermissions', run: () => native.invokeRequestAccessibilityPermissions(), cmd: 'request_accessibility_permissions', args: {}, reply: null, data: true },
    { name: 'saveImageAsFile', run: () => native.saveImageAsFile(PNG_DATA_URL, 'a.png'), cmd: 'save_png_image_file', args: { defaultFilename: 'a.png', pngBytes: [137, 80, 78, 71, 13, 10, 26, 10] }, reply: true, data: true },
    { name: 'openAuthSession', run: () => native.openAuthSession('https://x.test/a', 'snipdock'), cmd: 'open_auth_session', args: { url: 'https://x.test/a', callbackScheme: 'snipdock' }, reply: 'snipdock://auth/callback', data: 'snipdock://auth/callback' },
    { name: 'getAppVersion', run: () => native.getAppVersion(), cmd: 'plugin:app|version', args: {}, reply: '0.4.9', data: '0.4.9' },
    { name: 'getHostname', run: () => native.getHostname(), cmd: 'plugin:os|hostname', args: {}, reply: 'desk', data: 'desk' },
    { name: 'openExternalUrl', run: () => native.openExternalUrl('https://snipdock.dev/support/'), cmd: 'plugin:opener|open_url', args: { url: 'https://snipdock.dev/support/' }, reply: null, data: undefined },
    { name: 'isAutostartEnabled', run: () => native.isAutostartEnabled(), cmd: 'plugin:autostart|is_enabled', args: {}, reply: true, data: true },
    { name: 'setAutostart on', run: () => native.setAutostart(true), cmd: 'plugin:autostart|enable', args: {}, reply: null, data: undefined },
    { name: 'setAutostart off', run: () => native.setAutostart(false), cmd: 'plugin:autostart|disable', args: {}, reply: null, data: undefined },
    { name: 'readText', run: () => native.readText(), cmd: 'plugin:clipboard-manager|read_text', args: {}, reply: 'hello', data: 'hello' },
    { name: 'writeText', run: () => native.writeText('hi'), cmd: 'plugin:clipboard-manager|write_text', args: { text: 'hi' }, reply: null, data: undefined },
    { name: 'writeImage', run: () => native.writeImage(new Uint8Array([1, 2])), cmd: 'plugin:clipboard-manager|write_image', args: { image: [1, 2] }, reply: null, data: undefined },
    { name: 'confirmDialog', run: () => native.confirmDialog('Delete?', 'Confirm'), cmd: 'plugin:dialog|ask', args: { message: 'Delete?', title: 'Confirm', kind: 'warning' }, reply: false, data: false },
    { name: 'message', run: () => native.message('Done', 'SnipDock', 'info'), cmd: 'plugin:dialog|message', args: { message: 'Done', title: 'SnipDock', kind: 'info' }, reply: null, data: undefined },
  ])('$name sends $cmd and answers its reply', async ({ run, cmd, args, reply, data }) => {
    bridge.handle(() => reply);
    await expect(run()).resolves.toEqual({ success: true, data });
    expect(bridge.commands()).toEqual([{ cmd, args }]);
  });

  it('takes pending deep links with the generation the handler was prepared for', async () => {
    bridge.handle((cmd) => (cmd === 'prepare_deep_link_handler' ? 3 : ['snipdock://auth/callback?code=x']));
    await expect(native.takePendingDeepLinks()).resolves.toEqual({ success: true, data: ['snipdock://auth/callback?code=x'] });
    expect(bridge.commands()).toEqual([
      { cmd: 'prepare_deep_link_handler', args: {} },
      { cmd: 'take_pending_deep_links', args: { generation: 3 } },
    ]);
  });

  it.each([
    { name: 'a pending exit that is not a boolean', run: () => native.takePendingAppExit(), reply: 'yes' },
    { name: 'a shortcut status without its registration flag', run: () => native.registerGlobalShortcuts(), reply: { showHide: { shortcut: 'alt+v' }, captureSelection: STATUS.captureSelection } },
    { name: 'a deep-link generation that is a text', run: () => native.takePendingDeepLinks(), reply: 'x' },
    { name: 'a version that is a number', run: () => native.getAppVersion(), reply: 5 },
    { name: 'a save answer that is missing', run: () => native.saveImageAsFile(PNG_DATA_URL, 'a.png'), reply: null },
    { name: 'an image resource id that is negative', run: () => native.readClipboardImage(), reply: -1 },
    { name: 'a paste target without its process', run: () => native.readPasteReturnTarget(), reply: { windowId: 60817415 } },
    { name: 'a paste target of window 0', run: () => native.readPasteReturnTarget(), reply: { windowId: 0, processId: 4242 } },
  ])('refuses $name as a failure, not a value', async ({ run, reply }) => {
    bridge.handle(() => reply);
    const answer = await run();
    expect(answer.success).toBe(false);
    if (!answer.success) expect(answer.error).toMatch(/answered an unexpected reply/);
  });

  it.each([
    { name: 'startClipboardPolling', run: () => native.startClipboardPolling(), error: 'Native setup is closed during application shutdown' },
    { name: 'getGlobalShortcutBindings', run: () => native.getGlobalShortcutBindings(), error: 'the shortcut service is not running' },
    { name: 'nativeSignInWithApple', run: () => native.nativeSignInWithApple(), error: 'Native Apple Sign In is only available on macOS' },
    { name: 'takePendingDeepLinks', run: () => native.takePendingDeepLinks(), error: 'stale deep-link generation' },
    { name: 'writeText', run: () => native.writeText('x'), error: 'clipboard is busy with another operation' },
  ])('$name answers the native failure text as a result', async ({ run, error }) => {
    bridge.handle(() => Promise.reject(error));
    await expect(run()).resolves.toEqual({ success: false, error });
  });

  it.each([
    { name: 'the accessibility check', run: () => native.invokeCheckAccessibilityPermissions(), data: false, record: { level: 'warn', message: '[DESKTOP] Accessibility permissions check failed: denied' } },
    { name: 'the accessibility request', run: () => native.invokeRequestAccessibilityPermissions(), data: false, record: { level: 'warn', message: '[DESKTOP] Accessibility permissions request failed: denied' } },
    { name: 'the install diagnostics', run: () => native.getMacosInstallDiagnostics(), data: null, record: { level: 'debug', message: '[DESKTOP] macOS install diagnostics unavailable: denied' } },
  ])('$name falls back and leaves its record in the native log', async ({ run, data, record }) => {
    bridge.handle((cmd) => (cmd === 'plugin:log|log' ? null : Promise.reject('denied')));
    await expect(run()).resolves.toEqual({ success: true, data });
    expect(bridge.logRecords()).toEqual([record]);
  });

  it('refuses a data URL that is not an image without calling the native side', async () => {
    await expect(native.saveImageAsFile('data:text/plain;base64,aGk=', 'a.png')).resolves.toEqual({
      success: false,
      error: 'Invalid image data URL format',
    });
    expect(bridge.commands()).toEqual([]);
  });

  it('reads a clipboard image through its resource and releases it', async () => {
    bridge.handle((cmd) =>
      ({ 'plugin:clipboard-manager|read_image': 4, 'plugin:image|size': { width: 1, height: 1 }, 'plugin:image|rgba': new Uint8Array([1, 2, 3, 4]).buffer, 'plugin:resources|close': null })[cmd],
    );
    const read = await native.readClipboardImage();
    if (!read.success || read.data === null) throw new Error('no image handle');
    await expect(read.data.size()).resolves.toEqual({ success: true, data: { width: 1, height: 1 } });
    await expect(read.data.rgba()).resolves.toEqual({ success: true, data: new Uint8Array([1, 2, 3, 4]) });
    await expect(read.data.close()).resolves.toEqual({ success: true, data: undefined });
    expect(bridge.commands().map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:clipboard-manager|read_image', {}],
      ['plugin:image|size', { rid: 4 }],
      ['plugin:image|rgba', { rid: 4 }],
      ['plugin:resources|close', { rid: 4 }],
    ]);
  });

  it('delivers opened deep links and ignores a payload that is not a list of texts', async () => {
    const seen: string[][] = [];
    const subscribed = await native.onDeepLinkOpen((urls) => seen.push(urls));
    bridge.emit('deep-link://new-url', ['snipdock://auth/otp']);
    bridge.emit('deep-link://new-url', 'snipdock://auth/otp');
    expect(seen).toEqual([['snipdock://auth/otp']]);
    if (!subscribed.success) throw new Error(subscribed.error);
    subscribed.data();
    bridge.emit('deep-link://new-url', ['snipdock://later']);
    expect(seen).toHaveLength(1);
  });
});

describe('native wrappers outside the shell', () => {
  beforeEach(() => {
    bridge = installFakeBridge(() => {
      throw new Error('nothing may be called outside the shell');
    });
    window.__SNIPDOCK_DESKTOP__ = false;
  });

  it.each([
    { name: 'takePendingAppExit', run: () => native.takePendingAppExit(), answer: { success: true, data: false } },
    { name: 'takePendingDeepLinks', run: () => native.takePendingDeepLinks(), answer: { success: true, data: [] } },
    { name: 'registerGlobalShortcuts', run: () => native.registerGlobalShortcuts(), answer: { success: true, data: null } },
    { name: 'invokeShowApp', run: () => native.invokeShowApp(), answer: { success: true, data: undefined } },
    { name: 'invokeCheckAccessibilityPermissions', run: () => native.invokeCheckAccessibilityPermissions(), answer: { success: true, data: false } },
    { name: 'getMacosInstallDiagnostics', run: () => native.getMacosInstallDiagnostics(), answer: { success: true, data: null } },
    { name: 'saveImageAsFile', run: () => native.saveImageAsFile(PNG_DATA_URL, 'a.png'), answer: { success: true, data: false } },
    { name: 'getAppVersion', run: () => native.getAppVersion(), answer: { success: true, data: null } },
    { name: 'isAutostartEnabled', run: () => native.isAutostartEnabled(), answer: { success: true, data: false } },
    { name: 'readClipboardImage', run: () => native.readClipboardImage(), answer: { success: true, data: null } },
    { name: 'nativeSignInWithApple', run: () => native.nativeSignInWithApple(), answer: { success: false, error: 'Native Apple Sign In requires the desktop shell' } },
  ])('$name answers its fallback without a native call', async ({ run, answer }) => {
    await expect(run()).resolves.toEqual(answer);
    expect(bridge.calls).toEqual([]);
  });

  it('has no OS platform and asks the page to confirm', async () => {
    expect(native.getOsPlatform()).toBeNull();
    const confirm = vi.fn(() => true);
    vi.stubGlobal('confirm', confirm);
    await expect(native.confirmDialog('Delete?', 'Confirm')).resolves.toEqual({ success: true, data: true });
    expect(confirm).toHaveBeenCalledWith('Delete?');
  });
});

describe('store-file storage', () => {
  let facility: MemoryStoreFacility;
  beforeEach(() => {
    facility = new MemoryStoreFacility();
    bridge = installFakeBridge(facility.handler());
  });

  const NOTES = 'scratchpad-store';
  const SETTINGS = 'settings-store';
  const PROMPTS = 'prompts-store-v4';
  const saves = () => bridge.commands().filter((c) => c.cmd === 'plugin:store|save').length;

  it('loads the store file once, with empty defaults and automatic saving off', async () => {
    const storage = createDesktopStorage();
    await storage.getItem(NOTES);
    await storage.setItem(NOTES, 'a');
    expect(bridge.commands().filter((c) => c.cmd === 'plugin:store|load')).toEqual([
      { cmd: 'plugin:store|load', args: { path: 'app-store.json', defaults: {}, autoSave: false } },
    ]);
  });

  it('saves a notes write at once and skips the same text written again', async () => {
    const storage = createDesktopStorage();
    await expect(storage.setItem(NOTES, '{"state":1}')).resolves.toEqual({ success: true, data: undefined });
    expect(facility.disk.get(NOTES)).toBe('{"state":1}');
    await storage.setItem(NOTES, '{"state":1}');
    expect(saves()).toBe(1);
    expect(bridge.logRecords().map((r) => r.message)).toEqual([
      `[STORAGE] setItem(${NOTES}): persisted`,
      `[STORAGE] setItem(${NOTES}): unchanged`,
    ]);
  });

  it('skips writing the text a read just found', async () => {
    facility.memory.set('prompts-store-v4', 'stored');
    const storage = createDesktopStorage();
    await expect(storage.getItem('prompts-store-v4')).resolves.toEqual({ success: true, data: 'stored' });
    await storage.setItem('prompts-store-v4', 'stored');
    expect(saves()).toBe(0);
  });

  it('saves deferred writes once, a second after the last of them', async () => {
    vi.useFakeTimers();
    const storage = createDesktopStorage();
    for (const value of ['1', '2', '3']) {
      await storage.setItem(SETTINGS, value);
      await vi.advanceTimersByTimeAsync(400);
    }
    expect(saves()).toBe(0);
    await vi.advanceTimersByTimeAsync(599);
    expect(saves()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves()).toBe(1);
    expect(facility.disk.get(SETTINGS)).toBe('3');
  });

  it('a flush saves deferred writes at once and cancels the timer', async () => {
    vi.useFakeTimers();
    const storage = createDesktopStorage();
    await storage.setItem(SETTINGS, 'x');
    await expect(storage.flush()).resolves.toEqual({ success: true, data: undefined });
    expect(facility.disk.get(SETTINGS)).toBe('x');
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves()).toBe(1);
  });

  it('removing a deferred key saves at once', async () => {
    vi.useFakeTimers();
    facility.memory.set(SETTINGS, 'x');
    facility.disk.set(SETTINGS, 'x');
    const storage = createDesktopStorage();
    await expect(storage.removeItem(SETTINGS)).resolves.toEqual({ success: true, data: undefined });
    expect(facility.disk.has(SETTINGS)).toBe(false);
    expect(saves()).toBe(1);
  });

  it('a failed notes write fails, and the next flush retries it and then succeeds', async () => {
    const storage = createDesktopStorage();
    facility.failSaves = 'disk full';
    await expect(storage.setItem(NOTES, 'mine')).resolves.toEqual({ success: false, error: 'disk full' });
    await expect(storage.flush()).resolves.toEqual({ success: false, error: 'disk full' });
    facility.failSaves = null;
    await expect(storage.flush()).resolves.toEqual({ success: true, data: undefined });
    expect(facility.disk.get(NOTES)).toBe('mine');
  });

  it.each([
    {
      name: 'the text that was on disk before the failure',
      steps: async (storage: native.DesktopStorage) => {
        await storage.setItem(NOTES, 'old');
        facility.failSaves = 'disk full';
        await storage.setItem(NOTES, 'new');
        facility.failSaves = null;
        facility.disk.set(NOTES, 'new-but-lost'); // the failed save's outcome is unknown
        return storage.setItem(NOTES, 'old');
      },
      expected: 'old',
    },
    {
      name: 'the failed text after a read found it in the facility',
      steps: async (storage: native.DesktopStorage) => {
        facility.failSaves = 'disk full';
        await storage.setItem(NOTES, 'new');
        await storage.getItem(NOTES);
        facility.failSaves = null;
        return storage.setItem(NOTES, 'new');
      },
      expected: 'new',
    },
  ])('after a failure, writing $name really writes it', async ({ steps, expected }) => {
    const storage = createDesktopStorage();
    await expect(steps(storage)).resolves.toEqual({ success: true, data: undefined });
    expect(facility.disk.get(NOTES)).toBe(expected);
    await expect(storage.flush()).resolves.toEqual({ success: true, data: undefined });
  });

  it('a failed deferred save stays pending: the flush says so, and the next flush writes it', async () => {
    vi.useFakeTimers();
    const storage = createDesktopStorage();
    facility.failSaves = 'read-only file system';
    await storage.setItem(SETTINGS, 'dark');
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves()).toBe(1);
    expect(bridge.logRecords().at(-1)).toEqual({ level: 'warn', message: '[STORAGE] Deferred save failed: read-only file system' });
    await expect(storage.flush()).resolves.toEqual({ success: false, error: 'read-only file system' });
    facility.failSaves = null;
    await expect(storage.flush()).resolves.toEqual({ success: true, data: undefined });
    expect(facility.disk.get(SETTINGS)).toBe('dark');
  });

  // A save of the whole file may already be on its way when a flush comes;
  // the flush may only answer once a save that began after it has ended.
  it.each([
    {
      running: 'the timed save',
      start: async (storage: native.DesktopStorage) => {
        await storage.setItem(SETTINGS, 'dark');
        await vi.advanceTimersByTimeAsync(1000);
        return { earlier: null };
      },
    },
    {
      running: "another flush's save",
      start: async (storage: native.DesktopStorage) => {
        await storage.setItem(SETTINGS, 'dark');
        return { earlier: storage.flush() };
      },
    },
  ])('a flush during $running that then fails answers only for its own save', async ({ start }) => {
    vi.useFakeTimers();
    const outcomes = [
      { fail: 'disk full', answer: { success: false, error: 'disk full' } },
      { fail: null, answer: { success: true, data: undefined } },
    ];
    for (const flushSave of outcomes) {
      facility = new MemoryStoreFacility();
      bridge.handle(facility.handler());
      const storage = createDesktopStorage();
      const running = facility.holdSave();
      const { earlier } = await start(storage);
      await running.started;
      let answered: native.NativeResult<void> | null = null;
      const flushing = storage.flush().then((result) => (answered = result));
      await vi.advanceTimersByTimeAsync(0);
      expect(answered).toBeNull();
      facility.scriptSave(flushSave.fail);
      running.fail('read-only file system');
      await flushing;
      expect(answered).toEqual(flushSave.answer);
      expect(facility.disk.get(SETTINGS)).toBe(flushSave.fail === null ? 'dark' : undefined);
      if (earlier !== null) await expect(earlier).resolves.toEqual({ success: false, error: 'read-only file system' });
    }
  });

  // Two keys failed on a full disk; one of them is written anew while the
  // flush retries the other. The retry must never put the older text back.
  it.each([
    { newer: 'is saved', newerSave: null, answer: { success: true, data: undefined } },
    { newer: 'fails too', newerSave: 'disk full', answer: { success: false, error: 'disk full' } },
  ])('a flush retrying two failed keys keeps a newer write that $newer', async ({ newerSave, answer }) => {
    const storage = createDesktopStorage();
    facility.failSaves = 'disk full';
    await storage.setItem(NOTES, 'n1');
    await storage.setItem(PROMPTS, 'p1');
    facility.failSaves = null;
    const notesRetry = facility.holdSave();
    const flushing = storage.flush();
    await notesRetry.started;
    facility.scriptSave(newerSave);
    const written = storage.setItem(PROMPTS, 'p2');
    notesRetry.succeed();
    await expect(written).resolves.toEqual(answer);
    await expect(flushing).resolves.toEqual({ success: true, data: undefined });
    expect(facility.disk.get(NOTES)).toBe('n1');
    expect(facility.disk.get(PROMPTS)).toBe('p2');
    expect(facility.memory.get(PROMPTS)).toBe('p2');
  });

  it('a failed load fails its operation and the next one loads again', async () => {
    facility.failLoads = 'the store file is damaged';
    const storage = createDesktopStorage();
    await expect(storage.getItem(SETTINGS)).resolves.toEqual({ success: false, error: 'the store file is damaged' });
    facility.failLoads = null;
    facility.memory.set(SETTINGS, 'v');
    await expect(storage.getItem(SETTINGS)).resolves.toEqual({ success: true, data: 'v' });
    expect(facility.loads).toBe(2);
  });

  it.each([
    { developmentBuild: false, notes: 'scratchpad-store', settings: 'settings-store', prompts: 'prompts-store-v4' },
    { developmentBuild: true, notes: 'dev-scratchpad-store', settings: 'dev-settings-store', prompts: 'dev-prompts-store-v4' },
  ])('development build $developmentBuild: keys $notes and $prompts save at once, $settings waits', async ({ developmentBuild, notes, settings, prompts }) => {
    vi.useFakeTimers();
    const keys = storeKeys(developmentBuild);
    expect(keys).toEqual({ notes, settings, prompts });
    const storage = createDesktopStorage();
    await storage.setItem(keys.notes, 'n');
    await storage.setItem(keys.prompts, 'p');
    expect(saves()).toBe(2);
    await storage.setItem(keys.settings, 's');
    expect(saves()).toBe(2);
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves()).toBe(3);
    expect(Object.fromEntries(facility.disk)).toEqual({ [notes]: 'n', [prompts]: 'p', [settings]: 's' });
  });

  it('outside the shell uses the page storage and flushing does nothing', async () => {
    window.__SNIPDOCK_DESKTOP__ = false;
    vi.resetModules();
    const fresh = await import('./desktop-native');
    const storage = fresh.createSupabaseStorage();
    await storage.setItem(SETTINGS, 'web');
    expect(window.localStorage.getItem(SETTINGS)).toBe('web');
    await expect(storage.getItem(SETTINGS)).resolves.toEqual({ success: true, data: 'web' });
    await expect(fresh.flushDesktopStore()).resolves.toEqual({ success: true, data: undefined });
    expect(bridge.calls).toEqual([]);
    window.localStorage.clear();
  });
});

describe('persist write coordinator', () => {
  it('runs the writes of one key in call order, whatever the previous outcome', async () => {
    const coordinator = createPersistWriteCoordinator();
    const order: string[] = [];
    let release: () => void = () => undefined;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const first = coordinator.persist('scratchpad-store', 'a', async () => {
      await gate;
      order.push('a');
    });
    const second = coordinator.persist('scratchpad-store', 'b', async () => {
      order.push('b');
      throw 'b failed';
    });
    const third = coordinator.persist('scratchpad-store', 'c', async () => {
      order.push('c');
    });
    release();
    await expect(first).resolves.toBe(true);
    await expect(second).rejects.toBe('b failed');
    await expect(third).resolves.toBe(true);
    expect(order).toEqual(['a', 'b', 'c']);
  });

  it('refuses a key that is not saved at once', async () => {
    await expect(createPersistWriteCoordinator().persist('settings-store', 'x', async () => undefined)).rejects.toThrow(
      'Persist coordinator received non-immediate key: settings-store',
    );
  });

  it('a flush fails with the earliest failure still standing', async () => {
    const coordinator = createPersistWriteCoordinator();
    await coordinator.persist('prompts-store-v4', 'p', () => Promise.reject('prompts failed')).catch(() => undefined);
    await coordinator.persist('scratchpad-store', 'n', () => Promise.reject('notes failed')).catch(() => undefined);
    await expect(coordinator.flush()).rejects.toBe('prompts failed');
  });
});
