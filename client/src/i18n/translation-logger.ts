/**
 * The translator reports its progress as debug lines of the client logger. The
 * logger lives in the shell and is handed over at start-up, so that this module
 * does not load the shell's crash-report machinery into every test that only
 * needs `t`.
 */
export interface TranslationLogger {
  debug(message: string): void;
}

let logger: TranslationLogger | null = null;

export function setTranslationLogger(next: TranslationLogger | null): void {
  logger = next;
}

export function logTranslationDebug(message: string): void {
  try {
    logger?.debug(message);
  } catch {
    // A diagnostic line must never break translation.
  }
}
