// Errors the user must see. Alerts go through the bound host (on the desktop:
// the window comes to the front with the in-window alert); with no host bound
// (very early start-up, or after shutdown released it) the text goes to the
// console rather than being lost.
import { HostCapabilityRequestError, requestSnipDockRuntimeHostOrThrow, showRuntimeDialogAlert } from '../hosts/runtime-host';

export type PermissionWarningChoice = 'open-settings' | 'disable-paste';

async function confirmInFront(title: string, message: string): Promise<boolean> {
  await requestSnipDockRuntimeHostOrThrow({ type: 'window.perform', action: 'show' });
  return requestSnipDockRuntimeHostOrThrow({ type: 'dialog.confirm', title, message });
}

export const ErrorDialogService = Object.freeze({
  async showError(title: string, message: string): Promise<void> {
    const shown = await showRuntimeDialogAlert(title, message, 'error');
    if (!shown) console.error(`${title}: ${message}`);
  },

  /** The host's confirmation has its own buttons; yes opens the settings, no turns paste off. */
  async showPermissionWarning(
    title: string,
    message: string,
    _openSettingsLabel: string,
    _disablePasteLabel: string,
  ): Promise<PermissionWarningChoice> {
    return (await confirmInFront(title, message)) ? 'open-settings' : 'disable-paste';
  },

  showPermissionRequired(title: string, message: string): Promise<boolean> {
    return confirmInFront(title, message);
  },

  /** Shows the alert, then asks for the durable exit even when the alert failed. */
  async showFatalError(title: string, message: string): Promise<void> {
    let alertFailure: unknown;
    let failed = false;
    try {
      const shown = await showRuntimeDialogAlert(title, message, 'error');
      if (!shown) console.error(`[FATAL] ${title}: ${message}`);
    } catch (error) {
      failed = true;
      alertFailure = error;
    }
    try {
      await requestSnipDockRuntimeHostOrThrow({ type: 'window.perform', action: 'exit' });
    } catch (error) {
      if (!(error instanceof HostCapabilityRequestError && error.code === 'unsupported')) throw error;
    }
    if (failed) throw alertFailure;
  },
});
