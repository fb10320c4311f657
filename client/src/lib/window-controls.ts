// The body's focus classes follow the host's window focus, so the shell can
// draw an inactive window differently.
import { subscribeSnipDockRuntimeHostEvents } from '../hosts/runtime-host';
import logger from '../logger';

let unsubscribe: (() => void) | null = null;

function showFocus(focused: boolean): void {
  document.body.classList.toggle('window-focused', focused);
  document.body.classList.toggle('window-blurred', !focused);
}

export async function initializeWindowControls(): Promise<void> {
  if (unsubscribe !== null) {
    logger.warn('[WINDOW_CONTROLS] Already initialized, cleaning up first');
    cleanupWindowControls();
  }
  showFocus(true);
  unsubscribe = subscribeSnipDockRuntimeHostEvents((event) => {
    if (event.type !== 'window.focus-changed') return;
    showFocus(event.focused);
    logger.debug(`[WINDOW_CONTROLS] Window focus changed: ${event.focused ? 'focused' : 'blurred'}`);
  });
  logger.info('[WINDOW_CONTROLS] Initialized semantic focus tracking');
}

export function cleanupWindowControls(): void {
  if (unsubscribe === null) {
    logger.debug('[WINDOW_CONTROLS] Not initialized, nothing to clean up');
    return;
  }
  unsubscribe();
  unsubscribe = null;
  logger.info('[WINDOW_CONTROLS] Cleaned up');
}
