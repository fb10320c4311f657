import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { HostRequest, SnipDockHost } from '@snipdock/client-app/host';
import { instantiateSnipDockHost } from '@snipdock/client-app';
import { installFakeBridge, type FakeBridge } from '../test-support/fake-bridge';
import { createDesktopHostFactory } from './desktop-host';
import { UPDATES_FROM_PACKAGE_MANAGER, type DesktopAppModules, type DesktopSettingsAccess } from './desktop-requests';

const PNG_A = 'data:image/png;base64,AQID';
const PNG_B = 'data:image/png;base64,BAUG';
const SHUTDOWN = 'Native setup is closed during application shutdown';

describe('desktop requests', () => {
  let bridge: FakeBridge;
  let host: SnipDockHost;
  let answers: Record<string, unknown>;
  let settings: Record<string, unknown>;
  let order: string[];

  async function mount(modules: DesktopAppModules = {}) {
    const mounted = await instantiateSnipDockHost(createDesktopHostFactory({ modules }));
    if (!mounted.ok) throw new Error(mounted.error.message);
    host = mounted.value;
  }

  const settingsModule = (): DesktopAppModules => {
    const access: DesktopSettingsAccess = {
      getStayOnTop: () => settings.stayOnTop as boolean,
      setStayOnTop: (v) => (order.push('store stayOnTop'), (settings.stayOnTop = v)),
      getPollingInterval: () => settings.pollingInterval as number,
      setPollingInterval: (v) => (order.push('store pollingInterval'), (settings.pollingInterval = v)),
      getAutomaticUpdates: () => settings.automaticUpdates as boolean,
      setAutomaticUpdates: (v) => (order.push('store automaticUpdates'), (settings.automaticUpdates = v)),
    };
    return { settings: async () => access };
  };

  beforeEach(async () => {
    answers = { 'plugin:window|is_focused': false, 'plugin:os|hostname': ' desk-1 ', 'plugin:app|version': '0.4.9' };
    settings = { stayOnTop: true, pollingInterval: 2000, automaticUpdates: true };
    order = [];
    bridge = installFakeBridge((cmd) => {
      if (cmd !== 'plugin:log|log' && !cmd.startsWith('plugin:window|is_focused')) order.push(cmd);
      const answer = answers[cmd];
      if (answer instanceof Error) throw answer.message;
      return typeof answer === 'function' ? (answer as () => unknown)() : (answer ?? null);
    });
    await mount(settingsModule());
  });
  afterEach(async () => {
    await host.dispose();
    bridge.remove();
  });

  const calls = (cmd: string) => bridge.commands().filter((c) => c.cmd === cmd).map((c) => c.args);
  const request = (r: HostRequest, options?: { signal?: AbortSignal }) => host.request(r, options);

  describe('output.commit', () => {
    it.each([
      { name: 'text', snapshot: { contentType: 'text', content: 'hello' }, cmd: 'plugin:clipboard-manager|write_text', args: { text: 'hello' } },
      {
        name: 'an image with its original',
        snapshot: { contentType: 'image', content: PNG_A, metadata: { originalContent: PNG_B } },
        cmd: 'plugin:clipboard-manager|write_image',
        args: { image: [4, 5, 6] },
      },
      { name: 'an image without original (the thumbnail)', snapshot: { contentType: 'image', content: PNG_A }, cmd: 'plugin:clipboard-manager|write_image', args: { image: [1, 2, 3] } },
    ] as const)('copy writes $name', async ({ snapshot, cmd, args }) => {
      await expect(request({ type: 'output.commit', snapshot, mode: 'copy' })).resolves.toEqual({ ok: true, value: undefined });
      expect(calls(cmd)).toEqual([args]);
      expect(calls('hide_and_paste')).toEqual([]);
    });

    it('insert is unsupported and writes nothing', async () => {
      await expect(request({ type: 'output.commit', snapshot: { contentType: 'text', content: 'x' }, mode: 'insert' })).resolves.toEqual({
        ok: false,
        error: { code: 'unsupported', message: 'Desktop direct text insertion is unavailable.', retryable: false },
      });
      expect(order.filter((c) => c.startsWith('plugin:clipboard-manager'))).toEqual([]);
    });

    it('an image data URL without Base64 fails as a retryable internal failure', async () => {
      const answered = await request({ type: 'output.commit', snapshot: { contentType: 'image', content: 'data:image/png,AQID' }, mode: 'copy' });
      expect(answered).toMatchObject({ ok: false, error: { code: 'internal', retryable: true } });
      if (!answered.ok) expect(answered.error.message).toMatch(/^Host request failed.*Invalid image data URL format$/);
    });

    it('copy-and-paste writes, then pastes', async () => {
      await expect(request({ type: 'output.commit', snapshot: { contentType: 'text', content: 'hi' }, mode: 'copy-and-paste' })).resolves.toEqual({ ok: true, value: undefined });
      expect(order.filter((c) => c !== 'plugin:store|load')).toEqual(['plugin:clipboard-manager|write_text', 'hide_and_paste']);
    });

    it.each([
      { name: 'a target', target: { windowId: 60817415, processId: 4242 }, args: { target: { windowId: 60817415, processId: 4242 } } },
      { name: 'no target (null)', target: null, args: { target: null } },
      { name: 'no pin', target: undefined, args: {} },
    ])('copy-and-paste pinned to $name hands it to the paste', async ({ target, args }) => {
      const snapshot = { contentType: 'text', content: 'hi' } as const;
      await expect(request({ type: 'output.commit', snapshot, mode: 'copy-and-paste', ...(target === undefined ? {} : { target }) })).resolves.toEqual({ ok: true, value: undefined });
      expect(calls('hide_and_paste')).toEqual([args]);
    });

    it.each([
      { name: 'the application the window was shown over', reply: { windowId: 60817415, processId: 4242 }, answer: { ok: true, value: { windowId: 60817415, processId: 4242 } } },
      { name: 'none', reply: null, answer: { ok: true, value: null } },
      { name: 'a malformed reply, as a failure', reply: { windowId: 'x' }, answer: { ok: false, error: expect.objectContaining({ code: 'internal' }) } },
    ])('output.target answers $name', async ({ reply, answer }) => {
      answers.paste_return_target = reply;
      await expect(request({ type: 'output.target' })).resolves.toEqual(answer);
      expect(calls('paste_return_target')).toEqual([{}]);
    });

    it.each([
      { name: 'a missing paste permission', failure: 'Accessibility permission not granted for keystrokes', answer: { ok: false, error: { code: 'permission-denied', message: 'Text was copied, but the desktop host could not paste it.', retryable: false } } },
      { name: 'shutdown', failure: SHUTDOWN, answer: { ok: false, error: { code: 'internal', message: expect.stringContaining(SHUTDOWN), retryable: true } } },
    ])('copy-and-paste keeps the text on the clipboard when the paste fails on $name', async ({ failure, answer }) => {
      answers.hide_and_paste = new Error(failure);
      await expect(request({ type: 'output.commit', snapshot: { contentType: 'text', content: 'hi' }, mode: 'copy-and-paste' })).resolves.toEqual(answer);
      expect(calls('plugin:clipboard-manager|write_text')).toEqual([{ text: 'hi' }]);
    });

    it('asks the paste permission module first, and lets it recover a denied paste', async () => {
      await host.dispose();
      const asked: string[] = [];
      let granted = false;
      await mount({
        pastePermission: async () => ({
          ensurePastePermission: async () => (asked.push('ensure'), granted),
          isPastePermissionDenied: (error) => String(error).includes('Accessibility permission not granted'),
          handlePastePermissionError: async () => void asked.push('recover'),
        }),
      });
      const paste = () => request({ type: 'output.commit', snapshot: { contentType: 'text', content: 'hi' }, mode: 'copy-and-paste' });
      await expect(paste()).resolves.toMatchObject({ ok: false, error: { code: 'permission-denied' } });
      expect(calls('hide_and_paste')).toEqual([]);
      granted = true;
      answers.hide_and_paste = new Error('Accessibility permission not granted');
      await expect(paste()).resolves.toMatchObject({ ok: false, error: { code: 'permission-denied' } });
      expect(asked).toEqual(['ensure', 'ensure', 'recover']);
    });
  });

  it.each([
    { action: 'show', cmd: 'show_app' },
    { action: 'hide', cmd: 'plugin:window|hide' },
    { action: 'close', cmd: 'plugin:window|close' },
    { action: 'exit', cmd: 'tray_quit_app' },
    { action: 'minimize', cmd: 'plugin:window|minimize' },
    { action: 'maximize', cmd: 'plugin:window|toggle_maximize' },
  ] as const)('window.perform $action calls $cmd only', async ({ action, cmd }) => {
    await expect(request({ type: 'window.perform', action })).resolves.toEqual({ ok: true, value: undefined });
    expect(order).toEqual([cmd]);
  });

  it.each([
    { name: 'stayOnTop', value: false, expected: ['store stayOnTop', 'set_stay_on_top'], native: { enabled: false } },
    { name: 'pollingInterval', value: 100, expected: ['store pollingInterval', 'set_polling_interval'], native: { intervalMs: 100 } },
    { name: 'automaticUpdates', value: false, expected: ['store automaticUpdates'], native: undefined },
    { name: 'autostart', value: true, expected: ['plugin:autostart|enable'], native: {} },
  ] as const)('preference.write $name goes to the store first, then native', async ({ name, value, expected, native }) => {
    await expect(request({ type: 'preference.write', name, value } as HostRequest)).resolves.toEqual({ ok: true, value: undefined });
    expect(order).toEqual(expected);
    if (native) expect(bridge.commands().find((c) => c.cmd === expected.at(-1))?.args).toEqual(native);
  });

  it('a native failure of a preference write keeps the store ahead', async () => {
    answers.set_polling_interval = new Error('Failed to update polling interval: gone');
    const answered = await request({ type: 'preference.write', name: 'pollingInterval', value: 700 });
    expect(answered).toMatchObject({ ok: false, error: { code: 'internal', message: expect.stringContaining('Failed to update polling interval: gone') } });
    expect(settings.pollingInterval).toBe(700);
  });

  it('preferences read from the store and the autostart facility; without a store they are unsupported', async () => {
    answers['plugin:autostart|is_enabled'] = true;
    await expect(request({ type: 'preference.read', name: 'pollingInterval' })).resolves.toEqual({ ok: true, value: 2000 });
    await expect(request({ type: 'preference.read', name: 'autostart' })).resolves.toEqual({ ok: true, value: true });
    await host.dispose();
    await mount();
    await expect(request({ type: 'preference.read', name: 'stayOnTop' })).resolves.toMatchObject({ ok: false, error: { code: 'unsupported' } });
  });

  it('update.install refuses a version no check offered; a second check keeps the later update', async () => {
    const update = { version: '0.5.0', currentVersion: '0.4.9' };
    await expect(request({ type: 'update.install', update })).resolves.toEqual({
      ok: false,
      error: { code: 'conflict', message: 'The requested update was not checked in this session.', retryable: false },
    });
    answers['plugin:updater|check'] = update;
    await expect(request({ type: 'update.check' })).resolves.toEqual({ ok: true, value: update });
    await expect(request({ type: 'update.check' })).resolves.toEqual({ ok: true, value: update });
    answers['plugin:updater|download_and_install'] = new Error('signature did not verify');
    await expect(request({ type: 'update.install', update })).resolves.toMatchObject({ ok: false, error: { code: 'internal' } });
    // A failed install keeps the update: the same version can be tried again.
    answers['plugin:updater|download_and_install'] = null;
    await expect(request({ type: 'update.install', update })).resolves.toEqual({ ok: true, value: undefined });
    await expect(request({ type: 'update.install', update })).resolves.toMatchObject({ ok: false, error: { code: 'conflict' } });
  });

  it('an update check or install on a package-managed install is unsupported, other updater failures stay internal', async () => {
    const packageManaged = new Error(UPDATES_FROM_PACKAGE_MANAGER);
    answers['plugin:updater|check'] = packageManaged;
    await expect(request({ type: 'update.check' })).resolves.toEqual({
      ok: false,
      error: { code: 'unsupported', message: UPDATES_FROM_PACKAGE_MANAGER, retryable: false },
    });
    const update = { version: '0.5.0', currentVersion: '0.4.9' };
    answers['plugin:updater|check'] = update;
    await expect(request({ type: 'update.check' })).resolves.toEqual({ ok: true, value: update });
    answers['plugin:updater|download_and_install'] = packageManaged;
    await expect(request({ type: 'update.install', update })).resolves.toMatchObject({ ok: false, error: { code: 'unsupported' } });
    answers['plugin:updater|check'] = new Error('The update host could not be reached');
    await expect(request({ type: 'update.check' })).resolves.toMatchObject({ ok: false, error: { code: 'internal' } });
  });

  it.each([
    { hostname: ' desk-1 ', answer: { ok: true, value: { version: '0.4.9', platform: 'linux', deviceName: 'desk-1' } } },
    { hostname: '   ', answer: { ok: false, error: { code: 'unavailable', message: 'Desktop device name could not be determined.', retryable: false } } },
    { hostname: null, answer: { ok: false, error: { code: 'unavailable', message: 'Desktop device name could not be determined.', retryable: false } } },
  ])('app.info with host name $hostname', async ({ hostname, answer }) => {
    answers['plugin:os|hostname'] = hostname;
    await expect(request({ type: 'app.info' })).resolves.toEqual(answer);
  });

  it('auth.authorize on Linux opens the sign-in page through the URL policy and answers pending', async () => {
    const challenge = { provider: 'google', authorizationUrl: 'https://snipdock.dev/login', callbackUrl: 'snipdock://auth/callback' } as const;
    await expect(request({ type: 'auth.authorize', challenge })).resolves.toEqual({ ok: true, value: { kind: 'pending' } });
    expect(calls('plugin:opener|open_url')).toEqual([{ url: challenge.authorizationUrl }]);
    const refused = await request({ type: 'auth.authorize', challenge: { ...challenge, authorizationUrl: 'https://evil.example/login' } });
    expect(refused).toMatchObject({ ok: false, error: { message: expect.stringContaining('Blocked external URL with disallowed host: evil.example') } });
    expect(calls('plugin:opener|open_url')).toHaveLength(1);
  });

  it('dialog.alert: info through the message box, error in the window, cancelled when replaced', async () => {
    await expect(request({ type: 'dialog.alert', title: 'T', message: 'M', kind: 'info' })).resolves.toEqual({ ok: true, value: undefined });
    expect(calls('plugin:dialog|message')).toEqual([{ message: 'M', title: 'T', kind: 'info' }]);
    await host.dispose();
    const shown: unknown[] = [];
    await mount({ errorAlert: async () => async (options) => void shown.push(options) });
    await expect(request({ type: 'dialog.alert', title: 'T', message: 'Broke', kind: 'error' })).resolves.toEqual({ ok: true, value: undefined });
    expect(calls('show_app')).toHaveLength(1);
    expect(shown).toEqual([expect.objectContaining({ title: 'T', message: 'Broke', dismissLabel: expect.any(String) })]);
    const replaced = new AbortController();
    answers.show_app = () => (replaced.abort(), null);
    await expect(request({ type: 'dialog.alert', title: 'T', message: 'Again', kind: 'error' }, { signal: replaced.signal })).resolves.toEqual({
      ok: false,
      error: { code: 'cancelled', message: 'Error alert was replaced.', retryable: false },
    });
    expect(shown).toHaveLength(1);
  });

  it('file.save-image refuses an unsafe name before asking anything', async () => {
    await expect(request({ type: 'file.save-image', dataUrl: PNG_A, suggestedName: '../x.png' })).resolves.toMatchObject({
      ok: false,
      error: { code: 'invalid-input' },
    });
    answers.save_png_image_file = true;
    await expect(request({ type: 'file.save-image', dataUrl: PNG_A, suggestedName: 'Shot.PNG' })).resolves.toEqual({ ok: true, value: true });
    expect(calls('save_png_image_file')).toEqual([{ defaultFilename: 'Shot.PNG', pngBytes: [1, 2, 3] }]);
  });

  it('a request whose signal already fired is cancelled without a native call', async () => {
    const aborted = new AbortController();
    aborted.abort();
    await expect(request({ type: 'window.perform', action: 'show' }, { signal: aborted.signal })).resolves.toMatchObject({
      ok: false,
      error: { code: 'cancelled' },
    });
    expect(order).toEqual([]);
  });
});
