// The client's log lines: "[AREA] message", then the context. Every printed
// line can also become a crash-report breadcrumb, except trace and debug lines
// of a release build: those are where code puts detail that may quote user
// content, and a release build neither prints nor keeps them.
import { config } from './config';
import { addLogBreadcrumb, type BreadcrumbLevel } from './lib/sentry';

export type LogLevel = BreadcrumbLevel;

export interface Logger {
  trace(message: string, context?: unknown): void;
  debug(message: string, context?: unknown): void;
  info(message: string, context?: unknown): void;
  warn(message: string, context?: unknown): void;
  error(message: string, context?: unknown): void;
}

const CONSOLE_STREAMS: Record<LogLevel, 'debug' | 'info' | 'warn' | 'error'> = {
  trace: 'debug',
  debug: 'debug',
  info: 'info',
  warn: 'warn',
  error: 'error',
};

export function formatLogLine(message: string, context?: unknown): string {
  if (context === null || context === undefined) return message;
  if (context instanceof Error) return `${message} ${context.message}`;
  if (typeof context === 'string') return `${message} ${context}`;
  try {
    return `${message} ${JSON.stringify(context) ?? String(context)}`;
  } catch {
    return `${message} ${String(context)}`;
  }
}

export interface LoggerOptions {
  readonly developmentBuild: boolean;
  readonly breadcrumb: (level: LogLevel, message: string, context?: unknown) => void;
  readonly console: Pick<Console, 'debug' | 'info' | 'warn' | 'error'>;
}

export function createLogger(options: LoggerOptions): Logger {
  const line = (level: LogLevel) => (message: string, context?: unknown) => {
    const detail = level === 'trace' || level === 'debug';
    if (detail && !options.developmentBuild) return;
    options.breadcrumb(level, message, context);
    options.console[CONSOLE_STREAMS[level]](formatLogLine(message, context));
  };
  return Object.freeze({ trace: line('trace'), debug: line('debug'), info: line('info'), warn: line('warn'), error: line('error') });
}

const logger: Logger = createLogger({
  developmentBuild: config.developmentBuild,
  breadcrumb: addLogBreadcrumb,
  // Looked up per line, so a console replaced later (the native log mirror) is used.
  console: {
    debug: (...args) => console.debug(...args),
    info: (...args) => console.info(...args),
    warn: (...args) => console.warn(...args),
    error: (...args) => console.error(...args),
  },
});

export default logger;
