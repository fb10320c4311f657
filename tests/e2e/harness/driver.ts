// WebKitWebDriver on a free loopback port. The driver launches the browser
// binary with its own environment, so it gets the run's environment.

import { join } from 'node:path';
import { freePort, startProcess, type ManagedProcess } from './procs.js';
import { GiveUp, waitFor } from './wait.js';
import { WebDriverClient } from './webdriver.js';

export interface Driver {
  port: number;
  process: ManagedProcess;
  client: WebDriverClient;
}

export async function startDriver(logDir: string, env: NodeJS.ProcessEnv, attempts = 5): Promise<Driver> {
  let lastFailure = '';
  for (let attempt = 1; attempt <= attempts; attempt++) {
    // The port may be taken between our probe and the driver's bind; the
    // driver then exits and we try another one.
    const port = await freePort();
    const proc = startProcess('WebKitWebDriver', 'WebKitWebDriver', [`--port=${port}`], {
      env,
      logFile: join(logDir, `webdriver-${port}.log`),
    });
    const client = new WebDriverClient(`http://127.0.0.1:${port}`);
    try {
      await waitFor(
        async () => {
          if (!proc.running) throw new GiveUp(`WebKitWebDriver ${proc.exitDescription}: ${proc.output().trim()}`);
          return client.ready();
        },
        { description: `WebKitWebDriver to listen on port ${port}`, timeoutMs: 15_000 },
      );
      return { port, process: proc, client };
    } catch (error) {
      lastFailure = (error as Error).message;
      await proc.stop();
    }
  }
  throw new Error(`WebKitWebDriver did not start after ${attempts} attempts: ${lastFailure}`);
}
