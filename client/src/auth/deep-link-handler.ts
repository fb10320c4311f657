// The application's deep-link handler: the routing core wired to the auth
// client, the account dialog and the error dialog, fed by the host's
// `deep-link.received` events and the links queued at start-up.
import type { HostEvent } from '@snipdock/client-app';
import { isDevelopmentBuild } from '../config';
import { subscribeSnipDockRuntimeHostEvents } from '../hosts/runtime-host';
import { t } from '../i18n';
import { ErrorDialogService } from '../lib/error-dialog-service';
import { getSupabaseClient } from '../lib/supabase';
import logger from '../logger';
import { clearAuthenticating } from './account-dialog';
import { extractAndValidateTokensFromUrl, getAuthErrorMessageKey } from './auth-token-validator';
import { createDeepLinkHandler, type DeepLinkHandlerCore, type DeepLinkHandlerDeps } from './deep-link-handler-core';
import { drainPendingDeepLinksWithRetry } from './deep-link-startup';
import { pendingSignIn } from './pending-sign-in';
import { describeAuthError } from './secret-redaction';

export interface DeepLinkInitializeOptions {
  takePendingDeepLinks?: () => Promise<string[]>;
}

export interface DeepLinkHandler {
  initialize(options?: DeepLinkInitializeOptions): Promise<void>;
  cleanup(): void;
  handleDeepLink(url: string): Promise<void>;
}

export interface DeepLinkHandlerWiring {
  core: DeepLinkHandlerCore;
  subscribe(listener: (event: HostEvent) => void): () => void;
  logger: Pick<typeof logger, 'info' | 'warn' | 'error'>;
  delay?: (ms: number) => Promise<void>;
}

export function createApplicationDeepLinkHandler(wiring: DeepLinkHandlerWiring): DeepLinkHandler {
  const { core } = wiring;
  const log = wiring.logger;
  let unsubscribeDeepLinkEvents: (() => void) | null = null;
  let semanticLifecycleGeneration = 0;

  const handleDeepLink = (url: string) => core.handleDeepLink(url);

  return {
    handleDeepLink,

    async initialize(options = {}) {
      if (unsubscribeDeepLinkEvents !== null) {
        log.warn('[DEEP_LINK] Semantic host listener already initialized');
        return;
      }
      const generation = semanticLifecycleGeneration;
      const active = () => generation === semanticLifecycleGeneration;
      unsubscribeDeepLinkEvents = wiring.subscribe((event) => {
        if (event.type !== 'deep-link.received') return;
        handleDeepLink(event.url).catch((error: unknown) =>
          log.error('[DEEP_LINK] Failed to process semantic deep link event:', describeAuthError(error)),
        );
      });
      log.info('[DEEP_LINK] Semantic host listener initialized');
      const take = options.takePendingDeepLinks;
      if (take === undefined) return;
      let links: string[] | null;
      try {
        links = await drainPendingDeepLinksWithRetry({ takePendingDeepLinks: take, isActive: active, delay: wiring.delay });
      } catch (error) {
        log.error('[DEEP_LINK] Failed to drain queued startup deep links:', describeAuthError(error));
        if (active()) {
          unsubscribeDeepLinkEvents?.();
          unsubscribeDeepLinkEvents = null;
        }
        throw error;
      }
      if (links === null) return;
      for (const url of links) {
        if (!active()) return;
        try {
          await handleDeepLink(url);
        } catch (error) {
          log.error('[DEEP_LINK] Failed to process queued startup deep link:', describeAuthError(error));
        }
      }
    },

    cleanup() {
      semanticLifecycleGeneration += 1;
      unsubscribeDeepLinkEvents?.();
      unsubscribeDeepLinkEvents = null;
      core.cleanup();
    },
  };
}

export const deepLinkCoreDeps: DeepLinkHandlerDeps = {
  clearAuthenticating,
  extractAndValidateTokensFromUrl,
  getAuthErrorMessageKey,
  getSupabaseClient,
  isDirectJwtAuthAllowed: () => isDevelopmentBuild(),
  awaitedSignIn: () => pendingSignIn.current(),
  endPendingSignIn: () => pendingSignIn.end(),
  logger,
  showError: (title, message) => ErrorDialogService.showError(title, message),
  translate: (key) => t(key),
};

export const deepLinkHandler: DeepLinkHandler = createApplicationDeepLinkHandler({
  core: createDeepLinkHandler(deepLinkCoreDeps),
  subscribe: subscribeSnipDockRuntimeHostEvents,
  logger,
});
