// Enter on a focused row runs that row's main action. Rows are redrawn and
// virtualised freely, so the actions are registered by CSS class and looked up
// from the focused element at the moment of the key, never bound to rows.
import logger from '../logger';
import { toErrorMessage } from './error-utils';

export type KeyboardAction = (element: HTMLElement) => void | Promise<void>;

interface Registration {
  readonly className: string;
  readonly action: KeyboardAction;
}

export interface KeyboardHandler {
  register(className: string, action: KeyboardAction): void;
  initialize(): void;
  cleanup(): void;
  /** The run of the last handled Enter, so callers and tests can wait for it. */
  lastRun(): Promise<void>;
}

export function createKeyboardHandler(doc: Document = document): KeyboardHandler {
  let registrations: Registration[] = [];
  let installed = false;
  let running: Promise<void> = Promise.resolve();

  function onKeyDown(event: KeyboardEvent): void {
    if (event.key !== 'Enter') return;
    const target = event.target;
    // Enter in the search field belongs to the search: it runs the first result.
    if (target instanceof HTMLInputElement && target.type === 'search') return;
    const focused = doc.activeElement;
    if (!(focused instanceof HTMLElement)) return;
    const match = registrations.find((registration) => focused.classList.contains(registration.className));
    if (match === undefined) {
      logger.debug(`[KEYBOARD_HANDLER] No handler for element classes: ${focused.className || '(none)'}`);
      logger.debug(`[KEYBOARD_HANDLER] Registered classes: ${registrations.map((entry) => entry.className).join(', ')}`);
      return;
    }
    event.preventDefault();
    running = (async () => {
      try {
        await match.action(focused);
      } catch (error) {
        logger.error(`[KEYBOARD_HANDLER] Error executing action for class ${match.className}: ${toErrorMessage(error)}`);
      }
    })();
  }

  return {
    register(className, action) {
      registrations.push({ className, action });
      logger.debug(`[KEYBOARD_HANDLER] Registered handler for class: ${className}`);
    },
    initialize() {
      if (installed) {
        logger.warn('[KEYBOARD_HANDLER] Already initialized, skipping');
        return;
      }
      doc.addEventListener('keydown', onKeyDown);
      installed = true;
      logger.info(`[KEYBOARD_HANDLER] Initialized with ${registrations.length} registered handlers`);
    },
    cleanup() {
      doc.removeEventListener('keydown', onKeyDown);
      installed = false;
      registrations = [];
      logger.debug('[KEYBOARD_HANDLER] Cleaned up event listeners');
    },
    lastRun: () => running,
  };
}

export const keyboardHandler: KeyboardHandler = createKeyboardHandler();
