// Performance spans around the client's long steps (start-up phases, updater,
// rendering). Without crash reports the step simply runs.
import { config } from '../config';
import logger from '../logger';
import { isLoadingOverlayVisible } from './loading-overlay';
import { captureWarningMessage, isSentryConfigured, withCrashReportSpan } from './sentry';
import { getRuntimePlatformKind } from './platform';

export interface RendererSpanContext {
  readonly operation: string;
  readonly phase?: string;
  readonly status?: string;
  readonly attributes?: Record<string, string | number | boolean>;
}

export function runRendererSpan<T>(name: string, context: RendererSpanContext, step: () => Promise<T>): Promise<T> {
  const startedAt = performance.now();
  const running = withCrashReportSpan(
    {
      name,
      op: context.operation,
      attributes: {
        operation: context.operation,
        phase: context.phase ?? 'unknown',
        status: context.status ?? 'started',
        platform: getRuntimePlatformKind(),
        ...context.attributes,
      },
    },
    step,
  );
  if (context.operation !== 'startup') return running;
  // Start-up spans also go on the page's own timeline, where the bench reads
  // them; only these, which happen once, so the timeline never grows.
  const measure = () => performance.measure(name, { start: startedAt });
  running.then(measure, measure);
  return running;
}

export interface StartupWatchdogOptions {
  readonly enabled: boolean;
  readonly thresholdMs: number;
  readonly overlayVisible: () => boolean;
}

/**
 * Reports (never interrupts) a start-up that left the loading overlay up past
 * the threshold. Only while crash reports are on: the report is its purpose.
 */
export function startStartupWatchdog(
  options: StartupWatchdogOptions = {
    enabled: isSentryConfigured(),
    thresholdMs: config.startupWatchdogMs,
    overlayVisible: isLoadingOverlayVisible,
  },
): () => void {
  if (!options.enabled) return () => undefined;
  const { thresholdMs } = options;
  const timer = setTimeout(() => {
    if (!options.overlayVisible()) return;
    logger.warn(`[APP_INIT] Loading overlay still visible after ${thresholdMs}ms`);
    captureWarningMessage('Renderer startup loading overlay still visible', {
      tags: { operation: 'startup_watchdog', phase: 'loading_overlay', status: 'timeout', platform: getRuntimePlatformKind() },
      contexts: { startup: { thresholdMs } },
    });
  }, thresholdMs);
  return () => clearTimeout(timer);
}
