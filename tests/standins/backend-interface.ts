// What the composed entry needs of the backend stand-in (tests/standins/backend/).

import type { TestCa } from './tls.js';

export interface BackendOptions {
  ca: TestCa;
  /** 0 picks a free port. */
  port: number;
  /** Signs the access tokens; the website stand-in checks bearers with the same secret. */
  jwtSecret: string;
  accessTokenSeconds?: number;
}

export interface Backend {
  url: string;
  anonKey: string;
  jwtSecret: string;
  control: unknown;
  stop(): Promise<void>;
}
