// A paste that did not happen after the text had reached the clipboard. The
// user is told what is true (the text is on the clipboard, Ctrl+V pastes it)
// in their own language, and only once they look at the window again: a
// paste fails when the user has moved to another application, and an alert
// that brought the window back over that application would take their focus
// a second time. The native message is for the log alone.
import { t } from '../i18n';
import { toErrorMessage } from '../lib/error-utils';

/** The native text of a paste refused because the focus is no longer where the window was brought up. */
export const PASTE_TARGET_CHANGED_ERROR = 'The paste target changed before the native paste could start';

export interface PasteFailureNoticeDeps {
  showError(title: string, message: string): Promise<void>;
  logError(message: string): void;
}

export interface PasteFailureNotice {
  /** A paste failed after hiding the window; `nativeMessage` is logged, never shown. */
  pasteFailed(nativeMessage: string): void;
  windowFocusChanged(focused: boolean): void;
}

type Reason = 'target-changed' | 'failed';

export function pasteFailureText(reason: Reason): { title: string; message: string } {
  return {
    title: t('errors.hideAndPasteFailed'),
    message: reason === 'target-changed' ? t('errors.pasteTargetChanged') : t('errors.pasteFailedOnClipboard'),
  };
}

export function createPasteFailureNotice(deps: PasteFailureNoticeDeps): PasteFailureNotice {
  // The window starts hidden; the host reports its focus once it knows it.
  let focused = false;
  // Only the latest failure is worth telling: the clipboard holds its text.
  let pending: Reason | null = null;

  function tell(): void {
    if (pending === null || !focused) return;
    // Translated now, so a language changed meanwhile is the one shown.
    const { title, message } = pasteFailureText(pending);
    pending = null;
    deps.showError(title, message).catch((error: unknown) => deps.logError(`[CLIPBOARD_EVENTS] Paste failure notice failed: ${toErrorMessage(error)}`));
  }

  return {
    pasteFailed(nativeMessage: string): void {
      pending = nativeMessage.includes(PASTE_TARGET_CHANGED_ERROR) ? 'target-changed' : 'failed';
      tell();
    },
    windowFocusChanged(isFocused: boolean): void {
      focused = isFocused;
      tell();
    },
  };
}
