// Performance spans around the client's long steps (start-up phases, updater,
// rendering). Without crash reports the step simply runs.
import { withCrashReportSpan } from './sentry';
import { getRuntimePlatformKind } from './platform';

export interface RendererSpanContext {
  readonly operation: string;
  readonly phase?: string;
  readonly status?: string;
  readonly attributes?: Record<string, string | number | boolean>;
}

export function runRendererSpan<T>(name: string, context: RendererSpanContext, step: () => Promise<T>): Promise<T> {
  return withCrashReportSpan(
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
}
