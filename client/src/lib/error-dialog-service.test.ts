import { hostFailure, hostSuccess, type HostRequest, type HostResult } from '@snipdock/client-app';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bindSnipDockRuntimeHost } from '../hosts/runtime-host';
import { hostAnswering } from '../test-support/host-answering';
import { ErrorDialogService } from './error-dialog-service';

let release: (() => void) | undefined;
afterEach(() => {
  release?.();
  release = undefined;
  vi.restoreAllMocks();
});

async function bound(answer: (request: HostRequest) => HostResult<unknown>) {
  const { host, requests } = await hostAnswering(answer);
  release = bindSnipDockRuntimeHost(host);
  return requests;
}

const ok = (request: HostRequest) => hostSuccess(request.type === 'dialog.confirm' ? true : undefined);

describe('error dialogs', () => {
  it('shows an error through the host', async () => {
    const requests = await bound(ok);
    await ErrorDialogService.showError('Save failed', 'The disk is full');
    expect(requests).toEqual([{ type: 'dialog.alert', title: 'Save failed', message: 'The disk is full', kind: 'error' }]);
  });

  it('an error without a bound host goes to the console', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await expect(ErrorDialogService.showError('T', 'M')).resolves.toBeUndefined();
    expect(error).toHaveBeenCalledWith('T: M');
  });

  it('a fatal error without a bound host goes to the console and still requests the exit', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    // The exit request is made; with no host to take it, that failure is passed on.
    await expect(ErrorDialogService.showFatalError('T', 'M')).rejects.toMatchObject({ capability: 'window.perform', code: 'unavailable' });
    expect(error).toHaveBeenCalledWith('[FATAL] T: M');
  });

  it.each([
    { yes: true, choice: 'open-settings' },
    { yes: false, choice: 'disable-paste' },
  ])('a permission warning answered $yes brings the window forward and answers $choice', async ({ yes, choice }) => {
    const requests = await bound((request) => hostSuccess(request.type === 'dialog.confirm' ? yes : undefined));
    await expect(ErrorDialogService.showPermissionWarning('Paste', 'Allow?', 'Open', 'Disable')).resolves.toBe(choice);
    expect(requests).toEqual([
      { type: 'window.perform', action: 'show' },
      { type: 'dialog.confirm', title: 'Paste', message: 'Allow?' },
    ]);
  });

  it('a fatal error shows the alert and then asks for the durable exit', async () => {
    const requests = await bound(ok);
    await ErrorDialogService.showFatalError('Application Error', 'Start-up failed');
    expect(requests.map((r) => r.type === 'window.perform' ? `window.perform ${r.action}` : r.type)).toEqual(['dialog.alert', 'window.perform exit']);
  });

  it('a fatal error whose alert fails still asks for the exit, then passes the alert failure on', async () => {
    const requests = await bound((request) => (request.type === 'dialog.alert' ? hostFailure('internal', 'no window') : hostSuccess(undefined)));
    await expect(ErrorDialogService.showFatalError('Application Error', 'x')).rejects.toMatchObject({ capability: 'dialog.alert', code: 'internal' });
    expect(requests.at(-1)).toEqual({ type: 'window.perform', action: 'exit' });
  });

  it.each([
    { code: 'unsupported', rejects: false },
    { code: 'internal', rejects: true },
  ] as const)('an exit request that fails with $code rejects: $rejects', async ({ code, rejects }) => {
    await bound((request) => (request.type === 'window.perform' ? hostFailure(code, 'no exit here') : hostSuccess(undefined)));
    const outcome = ErrorDialogService.showFatalError('Application Error', 'x');
    if (rejects) await expect(outcome).rejects.toMatchObject({ code });
    else await expect(outcome).resolves.toBeUndefined();
  });
});
