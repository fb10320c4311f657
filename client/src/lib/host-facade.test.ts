import { afterEach, describe, expect, it, vi } from 'vitest';
import { hostFailure, hostSuccess, type HostRequest } from '@snipdock/client-app';
import { bindSnipDockRuntimeHost, HostCapabilityRequestError } from '../hosts/runtime-host';
import { hostAnswering, type Handler } from '../test-support/host-answering';
import * as facade from './host-facade';

let release: (() => void) | null = null;
afterEach(() => {
  release?.();
  release = null;
  vi.useRealTimers();
});

async function withHost(handler: Handler) {
  const { host, requests } = await hostAnswering(handler);
  release = bindSnipDockRuntimeHost(host);
  return requests;
}

const appInfo = { version: '0.4.9', platform: 'linux', deviceName: 'workstation' };

// Each facade call: the one request it must send, the reply the host gives, what the call answers.
const calls: ReadonlyArray<readonly [string, () => Promise<unknown>, HostRequest, unknown, unknown]> = [
  ['getAppInfo', () => facade.getAppInfo(), { type: 'app.info' }, appInfo, appInfo],
  ['getAppVersion', () => facade.getAppVersion(), { type: 'app.info' }, { ...appInfo, version: null }, null],
  ['openExternalUrl', () => facade.openExternalUrl('https://snipdock.example/support'), { type: 'external.open', url: 'https://snipdock.example/support' }, undefined, undefined],
  ['invokeShowApp', () => facade.invokeShowApp(), { type: 'window.perform', action: 'show' }, undefined, undefined],
  ['invokeExitApp', () => facade.invokeExitApp(), { type: 'window.perform', action: 'exit' }, undefined, undefined],
  ['performWindowAction', () => facade.performWindowAction('minimize'), { type: 'window.perform', action: 'minimize' }, undefined, undefined],
  ['invokeShowSelectionCaptureFeedback', () => facade.invokeShowSelectionCaptureFeedback(), { type: 'tray.feedback' }, undefined, undefined],
  ['acknowledgeSelectionCapture', () => facade.acknowledgeSelectionCapture(false), { type: 'source.selection-capture-ack', handled: false }, undefined, undefined],
  ['isAutostartEnabled', () => facade.isAutostartEnabled(), { type: 'preference.read', name: 'autostart' }, true, true],
  ['setAutostart', () => facade.setAutostart(true), { type: 'preference.write', name: 'autostart', value: true }, undefined, undefined],
  ['setPollingInterval', () => facade.setPollingInterval(1500), { type: 'preference.write', name: 'pollingInterval', value: 1500 }, undefined, undefined],
  ['invokeSetStayOnTop', () => facade.invokeSetStayOnTop(false), { type: 'preference.write', name: 'stayOnTop', value: false }, undefined, undefined],
  ['invokeCheckAccessibilityPermissions', () => facade.invokeCheckAccessibilityPermissions(), { type: 'accessibility.read' }, true, true],
  ['invokeRequestAccessibilityPermissions', () => facade.invokeRequestAccessibilityPermissions(), { type: 'accessibility.request' }, false, false],
  ['checkForUpdate without update', () => facade.checkForUpdate(), { type: 'update.check' }, null, null],
  ['saveImageAsFile', () => facade.saveImageAsFile('data:image/png;base64,AA', 'shot.png'), { type: 'file.save-image', dataUrl: 'data:image/png;base64,AA', suggestedName: 'shot.png' }, false, false],
  ['flushHostStorage', () => facade.flushHostStorage(), { type: 'storage.flush' }, undefined, undefined],
  ['ask', () => facade.ask('Delete this note?', { kind: 'warning', okLabel: 'Delete' }), { type: 'dialog.confirm', title: 'SnipDock', message: 'Delete this note?' }, true, true],
  ['ask with a title', () => facade.ask('Sure?', { title: 'Sign out' }), { type: 'dialog.confirm', title: 'Sign out', message: 'Sure?' }, false, false],
  ['message', () => facade.message('Saved'), { type: 'dialog.alert', title: 'SnipDock', message: 'Saved', kind: 'info' }, undefined, undefined],
  ['message with options', () => facade.message('Broken', { title: 'Sync', kind: 'error' }), { type: 'dialog.alert', title: 'Sync', message: 'Broken', kind: 'error' }, undefined, undefined],
  ['confirmDialog', () => facade.confirmDialog('Replace?'), { type: 'dialog.confirm', title: 'SnipDock', message: 'Replace?' }, true, true],
  ['storage getItem', () => facade.createHostStorage().getItem('prompts-store-v4'), { type: 'storage.read', key: 'prompts-store-v4' }, '{"a":1}', '{"a":1}'],
  ['storage setItem', () => facade.createHostStorage().setItem('k', 'v'), { type: 'storage.write', key: 'k', value: 'v', durability: 'eventual' }, undefined, undefined],
  ['storage removeItem', () => facade.createHostStorage().removeItem('k'), { type: 'storage.remove', key: 'k', durability: 'immediate' }, undefined, undefined],
  ['json getItem', () => facade.hostJsonStorage.getItem('settings-store'), { type: 'storage.read', key: 'settings-store' }, '{"state":{"theme":"dark"}}', { state: { theme: 'dark' } }],
  ['json getItem absent', () => facade.hostJsonStorage.getItem('settings-store'), { type: 'storage.read', key: 'settings-store' }, null, null],
  ['json setItem', () => facade.hostJsonStorage.setItem('settings-store', { state: { n: 1 } }), { type: 'storage.write', key: 'settings-store', value: '{"state":{"n":1}}', durability: 'eventual' }, undefined, undefined],
  ['json removeItem', () => facade.hostJsonStorage.removeItem('settings-store'), { type: 'storage.remove', key: 'settings-store', durability: 'immediate' }, undefined, undefined],
];

describe('host facade', () => {
  it.each(calls)('%s makes exactly its one request', async (_label, call, request, reply, expected) => {
    const requests = await withHost(() => hostSuccess(reply));
    expect(await call()).toEqual(expected);
    expect(requests).toEqual([request]);
  });

  it.each(calls)('%s rejects with unavailable when no host is bound', async (_label, call, request) => {
    const error = await call().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(HostCapabilityRequestError);
    expect(error).toMatchObject({ code: 'unavailable', capability: request.type });
  });

  it('passes a host failure on as HostCapabilityRequestError', async () => {
    await withHost(() => hostFailure('unsupported', 'Autostart is not available here.'));
    await expect(facade.setAutostart(true)).rejects.toMatchObject({
      capability: 'preference.write',
      code: 'unsupported',
      message: 'preference.write failed (unsupported): Autostart is not available here.',
    });
  });

  it('treats a null autostart preference as an error', async () => {
    await withHost(() => hostSuccess(null));
    await expect(facade.isAutostartEnabled()).rejects.toThrow(new Error('SnipDock host returned no autostart preference.'));
  });

  it('refuses a polling interval that is not a positive number before it reaches the host', async () => {
    const requests = await withHost(() => hostSuccess(undefined));
    await expect(facade.setPollingInterval(0)).rejects.toMatchObject({ code: 'invalid-input' });
    expect(requests).toEqual([]);
  });

  it('offers an update whose install sends exactly the checked versions', async () => {
    const requests = await withHost((r) => hostSuccess(r.type === 'update.check' ? { version: '0.5.0', currentVersion: '0.4.9' } : undefined));
    const update = await facade.checkForUpdate();
    expect(update).toMatchObject({ version: '0.5.0', currentVersion: '0.4.9' });
    await update!.downloadAndInstall();
    expect(requests).toEqual([
      { type: 'update.check' },
      { type: 'update.install', update: { version: '0.5.0', currentVersion: '0.4.9' } },
    ]);
  });

  it('names a saved image after the local time of the call', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 2, 7, 9, 15, 3));
    const requests = await withHost(() => hostSuccess(true));
    expect(await facade.saveImageAsFile('data:image/png;base64,AA')).toBe(true);
    expect(requests).toEqual([{ type: 'file.save-image', dataUrl: 'data:image/png;base64,AA', suggestedName: 'clipboard-2026-03-07-091503.png' }]);
  });

  it.each([
    [new Date(2026, 11, 31, 23, 59, 59), 'clipboard-2026-12-31-235959.png'],
    [new Date(2027, 0, 1, 0, 0, 0), 'clipboard-2027-01-01-000000.png'],
  ])('defaultImageFileName(%s)', (date, expected) => {
    expect(facade.defaultImageFileName(date)).toBe(expected);
  });
});
