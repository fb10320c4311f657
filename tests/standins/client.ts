// A small HTTPS client for the stand-ins' contract tests: it trusts the run's
// CA through its own option and reports a cut connection as a result, so a
// test can compare it with the other outcomes in one table.

import { request } from 'node:https';
import type { IncomingHttpHeaders } from 'node:http';

export interface Answer {
  status: number;
  headers: IncomingHttpHeaders;
  body: Buffer;
  text: string;
  json(): unknown;
}

export interface CallOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  ca: string;
  /** Gives up when no answer has come by then (a slow answer shows as "timed out"). */
  timeoutMs?: number;
}

export type Outcome = Answer | { failed: string };

export function call(url: string, { method = 'GET', headers = {}, body, ca, timeoutMs = 30_000 }: CallOptions): Promise<Outcome> {
  return new Promise((resolve) => {
    const req = request(url, { method, headers, ca, timeout: timeoutMs, agent: false }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (chunk: Buffer) => chunks.push(chunk));
      res.on('aborted', () => resolve({ failed: `aborted after ${Buffer.concat(chunks).length} bytes` }));
      res.on('error', (error) => resolve({ failed: `${(error as NodeJS.ErrnoException).code ?? error.message} after ${Buffer.concat(chunks).length} bytes` }));
      res.on('end', () => {
        if (!res.complete) return resolve({ failed: `aborted after ${Buffer.concat(chunks).length} bytes` });
        const data = Buffer.concat(chunks);
        const text = data.toString('utf8');
        resolve({ status: res.statusCode ?? 0, headers: res.headers, body: data, text, json: () => JSON.parse(text) });
      });
    });
    req.on('timeout', () => {
      req.destroy();
      resolve({ failed: 'timed out' });
    });
    req.on('error', (error: NodeJS.ErrnoException) => resolve({ failed: error.code ?? error.message }));
    if (body !== undefined) req.write(body);
    req.end();
  });
}

/** The answer, or a failure naming what happened instead. */
export function answered(outcome: Outcome): Answer {
  if ('failed' in outcome) throw new Error(`no answer: ${outcome.failed}`);
  return outcome;
}
