import { describe, expect, it, vi } from 'vitest';
import { createLogger, formatLogLine, type LogLevel } from './logger';

function harness(developmentBuild: boolean) {
  const breadcrumbs: Array<[LogLevel, string, unknown]> = [];
  const printed: Array<[string, string]> = [];
  const stream = (name: string) => (line: string) => printed.push([name, line]);
  const logger = createLogger({
    developmentBuild,
    breadcrumb: (level, message, context) => breadcrumbs.push([level, message, context]),
    console: { debug: stream('debug'), info: stream('info'), warn: stream('warn'), error: stream('error') },
  });
  return { logger, breadcrumbs, printed };
}

describe('logger', () => {
  it.each([
    // Release builds: trace and debug lines are neither printed nor kept as breadcrumbs.
    { level: 'trace', developmentBuild: false, stream: null, breadcrumb: false },
    { level: 'debug', developmentBuild: false, stream: null, breadcrumb: false },
    { level: 'info', developmentBuild: false, stream: 'info', breadcrumb: true },
    { level: 'warn', developmentBuild: false, stream: 'warn', breadcrumb: true },
    { level: 'error', developmentBuild: false, stream: 'error', breadcrumb: true },
    { level: 'trace', developmentBuild: true, stream: 'debug', breadcrumb: true },
    { level: 'debug', developmentBuild: true, stream: 'debug', breadcrumb: true },
    { level: 'info', developmentBuild: true, stream: 'info', breadcrumb: true },
  ] as const)('$level in a development build $developmentBuild: printed to $stream, breadcrumb $breadcrumb', ({ level, developmentBuild, stream, breadcrumb }) => {
    const { logger, breadcrumbs, printed } = harness(developmentBuild);
    logger[level]('[APP_INIT] Loading overlay hidden', { step: 1 });
    expect(printed).toEqual(stream === null ? [] : [[stream, '[APP_INIT] Loading overlay hidden {"step":1}']]);
    expect(breadcrumbs).toEqual(breadcrumb ? [[level, '[APP_INIT] Loading overlay hidden', { step: 1 }]] : []);
  });

  it('records the breadcrumb before it prints', () => {
    const order: string[] = [];
    const logger = createLogger({
      developmentBuild: false,
      breadcrumb: () => order.push('breadcrumb'),
      console: { debug: vi.fn(), info: () => order.push('print'), warn: vi.fn(), error: vi.fn() },
    });
    logger.info('[SYNC] started');
    expect(order).toEqual(['breadcrumb', 'print']);
  });

  const circular: Record<string, unknown> = {};
  circular.self = circular;

  it.each([
    { name: 'no context', context: undefined, line: '[SYNC] done' },
    { name: 'null', context: null, line: '[SYNC] done' },
    { name: 'an error', context: new TypeError('bad row'), line: '[SYNC] done bad row' },
    { name: 'a text', context: 'three rows', line: '[SYNC] done three rows' },
    { name: 'a record', context: { rows: 3, ok: true }, line: '[SYNC] done {"rows":3,"ok":true}' },
    { name: 'a number', context: 42, line: '[SYNC] done 42' },
    { name: 'a value JSON cannot hold', context: circular, line: '[SYNC] done [object Object]' },
  ])('formats $name', ({ context, line }) => {
    expect(formatLogLine('[SYNC] done', context)).toBe(line);
  });
});
