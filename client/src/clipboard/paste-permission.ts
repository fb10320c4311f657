// The paste permission: only a macOS host gates keystrokes into other
// applications behind a permission. Elsewhere the check answers at once, and
// the recovery path asks the host first, so a Linux desktop, whose host always
// answers granted, never shows the warning.
import { invokeCheckAccessibilityPermissions, invokeRequestAccessibilityPermissions } from '../lib/host-facade';
import { ErrorDialogService } from '../lib/error-dialog-service';
import { toErrorMessage } from '../lib/error-utils';
import { isMacOS } from '../lib/platform';
import { getSettingsStore } from '../settings/settings-store';
import { t } from '../i18n';
import logger from '../logger';
import { createWarningSlot } from './warning-slot';

export const PASTE_PERMISSION_DENIED_ERROR = 'Accessibility permission not granted';

export function isPastePermissionDenied(error: unknown): boolean {
  return toErrorMessage(error).includes(PASTE_PERMISSION_DENIED_ERROR);
}

async function showPastePermissionWarning(): Promise<void> {
  const choice = await ErrorDialogService.showPermissionWarning(
    t('errors.accessibilityPermissionRequired'),
    `${t('errors.accessibilityPermissionMessage')}\n\n${t('errors.accessibilityPermissionIdentity')}`,
    t('errors.accessibilityOpenSettings'),
    t('errors.accessibilityDisablePaste'),
  );
  if (choice === 'open-settings') {
    logger.info('[PASTE_PERMISSION] User chose to open Accessibility settings');
    await invokeRequestAccessibilityPermissions();
    return;
  }
  logger.info('[PASTE_PERMISSION] User chose to disable Paste on trigger');
  getSettingsStore().setAutoPasteOnSelect(false);
}

const warnOnce = createWarningSlot(showPastePermissionWarning);

export async function ensurePastePermission(): Promise<boolean> {
  if (!isMacOS()) return true;
  if (await invokeCheckAccessibilityPermissions()) return true;
  logger.warn('[PASTE_PERMISSION] Paste event permission is missing');
  await warnOnce();
  return false;
}

export async function handlePastePermissionError(): Promise<void> {
  if (await invokeCheckAccessibilityPermissions()) {
    logger.info('[PASTE_PERMISSION] Paste event permission was restored before recovery UI');
    return;
  }
  await warnOnce();
}
