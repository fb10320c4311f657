// The selection-capture permission exists only on macOS; elsewhere a capture
// failure for this reason cannot happen, and the handler does nothing.
import { invokeCheckAccessibilityPermissions, invokeRequestAccessibilityPermissions } from '../lib/host-facade';
import { ErrorDialogService } from '../lib/error-dialog-service';
import { toErrorMessage } from '../lib/error-utils';
import { isMacOS } from '../lib/platform';
import { t } from '../i18n';
import logger from '../logger';
import { createWarningSlot } from './warning-slot';

export const SELECTION_CAPTURE_PERMISSION_DENIED_ERROR = 'Selection capture requires Accessibility permission';

export function isSelectionCapturePermissionDenied(error: unknown): boolean {
  return toErrorMessage(error).includes(SELECTION_CAPTURE_PERMISSION_DENIED_ERROR);
}

async function showSelectionCapturePermissionWarning(): Promise<void> {
  const confirmed = await ErrorDialogService.showPermissionRequired(
    t('errors.selectionCaptureAccessibilityPermissionRequired'),
    `${t('errors.selectionCaptureAccessibilityPermissionMessage')}\n\n${t('errors.accessibilityPermissionIdentity')}`,
  );
  if (!confirmed) return;
  logger.info('[SELECTION_CAPTURE_PERMISSION] User chose to open Accessibility settings');
  await invokeRequestAccessibilityPermissions();
}

const warnOnce = createWarningSlot(showSelectionCapturePermissionWarning);

export async function handleSelectionCapturePermissionError(): Promise<void> {
  if (!isMacOS()) return;
  if (await invokeCheckAccessibilityPermissions()) {
    logger.info('[SELECTION_CAPTURE_PERMISSION] Accessibility permission was restored before recovery UI');
    return;
  }
  logger.warn('[SELECTION_CAPTURE_PERMISSION] Accessibility permission is missing');
  await warnOnce();
}
