// The auth service's one listener: applies every change of the signed-in
// account to the rest of the client, synchronously, so that it completes
// inside the boundary operation that published it.
import type { User } from '@supabase/supabase-js';
import logger from '../logger';
import { getPromptsStore } from '../prompts/store';
import { scratchpadEphemeralStore } from '../scratchpad/ephemeral-store';
import { refreshAuthUI } from '../settings/settings-ui';
import { closeAccountDialog, initializeAccountDialog, refreshAccountDialog } from './account-dialog';
import { authService, type AuthService } from './auth-service';
import { hasAuthUserChanged } from './auth-startup-guards';
import { describeAuthError } from './secret-redaction';
import { syncManager } from '../sync';
import { Views, type ViewName } from '../constants';
import { markViewDirty, viewManager } from '../views/view-manager';

export const AUTH_STATE_CHANGED_EVENT = 'auth-state-changed';

export interface AuthStateChangedDetail {
  readonly userId: string | null;
}

export interface AccountManagerDeps {
  auth: Pick<AuthService, 'onAuthStateChange' | 'getSession' | 'getCachedAuthState'>;
  initializeAccountDialog(): void;
  refreshAccountDialog(): void;
  closeAccountDialog(): void;
  claimUnownedPrompts(userId: string): number;
  clearLastPromptResult(): void;
  refreshAuthUI(options: { userId: string | null }): void;
  markViewDirty(view: ViewName): void;
  updateCurrentView(): Promise<void>;
  logger: Pick<typeof logger, 'debug' | 'info' | 'error'>;
  sync: { enableSync(userId: string): Promise<void>; disableSync(): Promise<void>; getStatus(): { enabled: boolean } };
}

export interface AccountManager {
  initialize(): Promise<void>;
  /** Applies one reported user; exported for the auth service's listener. */
  apply(user: Pick<User, 'id'> | null): void;
}

export function createAccountManager(deps: AccountManagerDeps): AccountManager {
  let lastAppliedAuthUserId: string | null | undefined = undefined;
  const log = deps.logger;

  // A failed enable leaves sync off for an account still signed in: every
  // later report of that account (a token refresh) asks again.
  const requestSync = (userId: string) => {
    deps.sync.enableSync(userId).catch((error: unknown) => log.error('[ACCOUNT] Failed to enable sync:', describeAuthError(error)));
  };

  const enforceAccess = () => {
    if (deps.auth.getCachedAuthState().isAuthenticated || !deps.sync.getStatus().enabled) return;
    log.info('[ACCOUNT] Access lost to Sync (signed out), disabling sync');
    deps.sync.disableSync().catch((error: unknown) => log.error('[ACCOUNT] Failed to disable sync:', describeAuthError(error)));
  };

  function apply(user: Pick<User, 'id'> | null): void {
    const next = user?.id ?? null;
    if (!hasAuthUserChanged(lastAppliedAuthUserId, next)) {
      log.debug(`[ACCOUNT] Auth state unchanged. User present: ${next !== null}`);
      if (next !== null && !deps.sync.getStatus().enabled) requestSync(next);
      return;
    }
    // Until the first report the page shows the signed-out state, so a first
    // report of no account changes nothing on screen: an editor the user
    // opened meanwhile keeps what they typed.
    const shownAccount = lastAppliedAuthUserId ?? null;
    lastAppliedAuthUserId = next;
    log.info(`[ACCOUNT] Auth state changed. User present: ${next !== null}`);
    enforceAccess();
    deps.clearLastPromptResult();
    if (next !== null) {
      const claimed = deps.claimUnownedPrompts(next);
      if (claimed > 0) log.info(`[ACCOUNT] Claimed ${claimed} local prompt(s) for the signed-in user`);
    }
    deps.refreshAccountDialog();
    // The list on screen shows the previous account's rows until it is drawn
    // again; on a shared machine that is another person's notes.
    deps.markViewDirty(Views.NOTES);
    deps.markViewDirty(Views.PROMPTS);
    deps.updateCurrentView().catch((error: unknown) => log.error('[ACCOUNT] Failed to redraw the current view:', describeAuthError(error)));
    deps.refreshAuthUI({ userId: next });
    if (shownAccount !== next) window.dispatchEvent(new CustomEvent<AuthStateChangedDetail>(AUTH_STATE_CHANGED_EVENT, { detail: { userId: next } }));
    if (next !== null) {
      log.info('[ACCOUNT] User signed in');
      requestSync(next);
    } else {
      deps.closeAccountDialog();
      log.info('[ACCOUNT] User signed out');
      deps.sync.disableSync().catch((error: unknown) => log.error('[ACCOUNT] Failed to disable sync:', describeAuthError(error)));
    }
  }

  const safeApply = (user: Pick<User, 'id'> | null) => {
    try {
      apply(user);
    } catch (error) {
      log.error('[ACCOUNT] Failed to apply account change:', describeAuthError(error));
      throw error;
    }
  };

  return {
    apply: safeApply,
    async initialize() {
      log.info('[ACCOUNT] Initializing account manager');
      deps.initializeAccountDialog();
      deps.auth.onAuthStateChange(safeApply);
      enforceAccess();
      const session = await deps.auth.getSession();
      safeApply(session?.user ?? null);
      log.info('[ACCOUNT] Account manager initialized');
    },
  };
}

export const accountManager: AccountManager = createAccountManager({
  auth: authService,
  initializeAccountDialog,
  refreshAccountDialog,
  closeAccountDialog,
  claimUnownedPrompts: (userId) => getPromptsStore().claimUnownedPrompts(userId),
  clearLastPromptResult: () => scratchpadEphemeralStore.setLastPromptResultId(undefined),
  refreshAuthUI,
  markViewDirty,
  updateCurrentView: () => viewManager.updateCurrentView(),
  logger,
  sync: syncManager,
});
