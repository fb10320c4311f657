import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hostSuccess } from '@snipdock/client-app';
import { clipboardHost, deferred } from '../test-support/clipboard-host';
import { translations, type Language } from '../i18n';

let paste: typeof import('./paste-permission');
let capture: typeof import('./selection-capture-permission');
let runtimeHost: typeof import('../hosts/runtime-host');
let platform: typeof import('../lib/platform');
let settings: typeof import('../settings/settings-store');

beforeEach(async () => {
  vi.resetModules();
  paste = await import('./paste-permission');
  capture = await import('./selection-capture-permission');
  runtimeHost = await import('../hosts/runtime-host');
  platform = await import('../lib/platform');
  settings = await import('../settings/settings-store');
  for (const stream of ['debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, stream).mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

async function on(os: 'linux' | 'macos', granted: boolean) {
  const desk = await clipboardHost();
  desk.script.answer['accessibility.read'] = () => hostSuccess(granted);
  runtimeHost.bindSnipDockRuntimeHost(desk.host);
  await platform.initializePlatform({ search: '', navigatorPlatform: '', userAgent: '', body: document.body, appInfo: async () => ({ platform: os }) });
  return desk;
}

describe('paste permission', () => {
  it('on Linux the check answers at once, and recovery finds the permission granted and shows nothing', async () => {
    const desk = await on('linux', true);
    expect(await paste.ensurePastePermission()).toBe(true);
    expect(desk.requests.filter((r) => r.type === 'accessibility.read')).toHaveLength(0);
    await paste.handlePastePermissionError();
    expect(desk.ofType('accessibility.read')).toHaveLength(1);
    expect(desk.ofType('dialog.confirm')).toHaveLength(0);
  });

  it('two failures in quick succession show one warning, and both wait for its answer', async () => {
    const desk = await on('macos', false);
    const answer = deferred<ReturnType<typeof hostSuccess>>();
    desk.script.answer['dialog.confirm'] = () => answer.promise;
    const first = paste.ensurePastePermission();
    const second = paste.handlePastePermissionError();
    await vi.waitFor(() => expect(desk.ofType('dialog.confirm')).toHaveLength(1));
    answer.resolve(hostSuccess(true));
    expect(await first).toBe(false);
    await second;
    expect(desk.ofType('dialog.confirm')).toHaveLength(1);
    expect(desk.ofType('accessibility.request')).toHaveLength(1);
    // Settled: the next failure warns again.
    desk.script.answer['dialog.confirm'] = () => hostSuccess(true);
    await paste.handlePastePermissionError();
    expect(desk.ofType('dialog.confirm')).toHaveLength(2);
  });

  it('declining turns paste on select off', async () => {
    const desk = await on('macos', false);
    desk.script.answer['dialog.confirm'] = () => hostSuccess(false);
    const store = settings.getSettingsStore();
    await new Promise<void>((resolve) => (store.hasHydrated() ? resolve() : store.onFinishHydration(resolve)));
    expect(store.getAutoPasteOnSelect()).toBe(true);
    await paste.handlePastePermissionError();
    expect(store.getAutoPasteOnSelect()).toBe(false);
    expect(desk.ofType('accessibility.request')).toHaveLength(0);
  });

  it.each([
    ['Accessibility permission not granted', true],
    [new Error('hide_and_paste: Accessibility permission not granted for SnipDock'), true],
    [new Error('xdotool failed'), false],
  ])('%s is a permission failure: %s', (error, denied) => {
    expect(paste.isPastePermissionDenied(error)).toBe(denied);
  });
});

describe('selection-capture permission', () => {
  it('on Linux a capture permission failure asks nothing and shows nothing', async () => {
    const desk = await on('linux', false);
    await capture.handleSelectionCapturePermissionError();
    expect(desk.requests.filter((r) => r.type === 'accessibility.read' || r.type === 'dialog.confirm')).toEqual([]);
  });

  it.each([
    { granted: true, confirmed: true, dialogs: 0, requests: 0 },
    { granted: false, confirmed: true, dialogs: 1, requests: 1 },
    { granted: false, confirmed: false, dialogs: 1, requests: 0 },
  ])('where the permission exists: granted $granted, confirmed $confirmed', async ({ granted, confirmed, dialogs, requests }) => {
    const desk = await on('macos', granted);
    desk.script.answer['dialog.confirm'] = () => hostSuccess(confirmed);
    await capture.handleSelectionCapturePermissionError();
    expect(desk.ofType('dialog.confirm')).toHaveLength(dialogs);
    expect(desk.ofType('accessibility.request')).toHaveLength(requests);
  });
});

describe('the warning texts', () => {
  const keys = [
    'permissionDeniedMessage',
    'accessibilityPermissionRequired',
    'accessibilityPermissionMessage',
    'accessibilityPermissionIdentity',
    'accessibilityOpenSettings',
    'selectionCaptureAccessibilityPermissionRequired',
    'selectionCaptureAccessibilityPermissionMessage',
  ];
  // What a Linux user cannot act on: another system's settings, permission lists and folders.
  const macAdvice = /macOS|Apple|System (Preferences|Settings)|Applications folder|Preferencias del Sistema|Preferências do Sistema|carpeta Aplicaciones|pasta Aplicativos|Accessibility|Accesibilidad|Acessibilidade/;
  it.each((['en', 'es', 'pt'] as Language[]).flatMap((language) => keys.map((key) => [language, key] as const)))('%s %s gives no macOS advice', (language, key) => {
    const errors = translations[language].errors as Record<string, string>;
    expect(errors[key]).toBeTruthy();
    expect(errors[key]).not.toMatch(macAdvice);
  });
});
