// The account dialog: sign in with a provider through the browser, or see
// the account and sign out. The sign-in's result arrives later as a deep
// link; the signing-in look ends when the window gains focus again.
import { subscribeSnipDockRuntimeHostEvents } from '../hosts/runtime-host';
import { t } from '../i18n';
import { queryById } from '../lib/dom-query';
import { ErrorDialogService } from '../lib/error-dialog-service';
import { confirmDialog, message } from '../lib/host-facade';
import { backendSettingProblem } from '../lib/supabase';
import logger from '../logger';
import { renderAccountDialog, type AccountDialogActions } from './account-dialog-renderer';
import { authService, type AuthProvider } from './auth-service';
import { describeAuthError } from './secret-redaction';
import { trapDialogFocus } from '../ui/focus-trap';

let authenticatingProvider: AuthProvider | null = null;
let cleanupDialogListeners: (() => void) | null = null;

const dialogElement = () => queryById('account-modal', 'dialog');

/** Ends the signing-in state; an open dialog is drawn again, so its buttons are usable. */
export function clearAuthenticating(): void {
  if (authenticatingProvider === null) return;
  authenticatingProvider = null;
  refreshAccountDialog();
}

export function closeAccountDialog(): void {
  const dialog = dialogElement();
  if (dialog?.open) dialog.close();
}

async function signIn(provider: AuthProvider): Promise<void> {
  authenticatingProvider = provider;
  try {
    await (provider === 'google' ? authService.signInWithGoogle() : authService.signInWithApple());
  } catch (error) {
    clearAuthenticating();
    logger.error(`[ACCOUNT_DIALOG] ${provider} sign-in failed:`, describeAuthError(error));
    const problem = backendSettingProblem();
    if (problem === null) return;
    // A build without a backend can never sign in: the buttons coming back
    // alone would read as a click that did nothing.
    logger.error(`[ACCOUNT_DIALOG] Sign-in is unavailable: ${problem}`);
    await ErrorDialogService.showError(t('errors.authFailed'), t('errors.signInUnavailable'));
  }
}

async function signOut(): Promise<void> {
  const lease = authService.captureAccountLease();
  if (lease.userId === null || !lease.isCurrent()) return;
  const confirmed = await confirmDialog(t('settings.account.signOutConfirmation'), t('settings.account.signOut'));
  if (!confirmed || !lease.isCurrent()) return;
  const { error, backendNotified } = await authService.signOut();
  if (error) {
    logger.error('[ACCOUNT_DIALOG] Sign out failed:', describeAuthError(error));
    return;
  }
  logger.info('[ACCOUNT_DIALOG] Sign out successful');
  closeAccountDialog();
  if (!backendNotified) void notifySignedOutLocally();
}

/** The session ended on this device, but the backend was not told: the user should know. */
export async function notifySignedOutLocally(): Promise<void> {
  try {
    await message(t('settings.account.signedOutLocally'), { title: t('settings.account.signOut'), kind: 'warning' });
  } catch (error) {
    logger.warn('[ACCOUNT_DIALOG] Could not show the local sign-out notice:', describeAuthError(error));
  }
}

const actions: AccountDialogActions = {
  onGoogleSignIn: () => signIn('google'),
  onAppleSignIn: () => signIn('apple'),
  onSignOut: () =>
    signOut().catch((error: unknown) => logger.error('[ACCOUNT_DIALOG] Sign out failed:', describeAuthError(error))),
};

function drawContent(): void {
  const dialog = dialogElement();
  const container = document.getElementById('account-modal-content');
  if (!dialog || !container) {
    logger.warn('[ACCOUNT_DIALOG] Dialog content elements not found');
    return;
  }
  const { isAuthenticated, email } = authService.getCachedAuthState();
  if (isAuthenticated) authenticatingProvider = null;
  renderAccountDialog(dialog, container, { isAuthenticated, email }, actions);
}

export function openAccountDialog(): void {
  if (cleanupDialogListeners === null) initializeAccountDialog();
  const dialog = dialogElement();
  if (!dialog) {
    logger.warn('[ACCOUNT_DIALOG] Dialog element not found');
    return;
  }
  drawContent();
  if (!dialog.open) dialog.showModal();
}

export function refreshAccountDialog(): void {
  if (dialogElement()?.open) drawContent();
}

export function initializeAccountDialog(): void {
  cleanupAccountDialog();
  const dialog = dialogElement();
  if (!dialog) {
    logger.warn('[ACCOUNT_DIALOG] Dialog not found during initialization');
    return;
  }
  const closeButton = document.getElementById('account-close-btn');
  const onClose = () => closeAccountDialog();
  closeButton?.addEventListener('click', onClose);
  // Only the backdrop: the click's target is the dialog element itself.
  const onBackdrop = (event: MouseEvent) => {
    if (event.target === dialog) closeAccountDialog();
  };
  dialog.addEventListener('click', onBackdrop);
  const releaseFocus = trapDialogFocus(dialog);
  const onLanguage = () => refreshAccountDialog();
  window.addEventListener('language-changed', onLanguage);
  const unsubscribe = subscribeSnipDockRuntimeHostEvents((event) => {
    if (event.type === 'window.focus-changed' && event.focused) clearAuthenticating();
  });
  cleanupDialogListeners = () => {
    closeButton?.removeEventListener('click', onClose);
    dialog.removeEventListener('click', onBackdrop);
    releaseFocus();
    window.removeEventListener('language-changed', onLanguage);
    unsubscribe();
  };
  logger.debug('[ACCOUNT_DIALOG] Initialized');
}

export function cleanupAccountDialog(): void {
  closeAccountDialog();
  clearAuthenticating();
  const cleanup = cleanupDialogListeners;
  cleanupDialogListeners = null;
  cleanup?.();
}

/** For tests: whether a sign-in from the dialog is in progress. */
export function getAuthenticatingProvider(): AuthProvider | null {
  return authenticatingProvider;
}
