// The key-grab fixture (tests/fixtures/key_grabber.cpp): another application
// holding a global shortcut on the test display, started and stopped by pid.

import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { e2eExecutable } from './app.js';
import { startProcess, type ManagedProcess } from './procs.js';
import { GiveUp, waitFor } from './wait.js';

/** Built beside the test executable. */
export function keyGrabberExecutable(): string {
  return process.env.SNIPDOCK_E2E_KEY_GRABBER ?? join(dirname(e2eExecutable()), 'key-grab-fixture');
}

/**
 * Grabs one key with exactly `modifiers` ("alt", "alt,mod2": the fixture's
 * names) and holds it until stopped.
 */
export async function startKeyGrabber(env: NodeJS.ProcessEnv, logDir: string, modifiers: string, key: string): Promise<ManagedProcess> {
  const binary = keyGrabberExecutable();
  if (!existsSync(binary)) throw new Error(`the key-grab fixture ${binary} does not exist (build it, or point SNIPDOCK_E2E_KEY_GRABBER at it)`);
  const logFile = join(logDir, `key-grabber-${Date.now()}-${Math.random().toString(36).slice(2)}.log`);
  const proc = startProcess('key-grabber', binary, [modifiers, key], { env, logFile });
  await waitFor(
    () => {
      if (/^grabbed$/m.test(proc.output())) return true;
      if (!proc.running) throw new GiveUp(`the key grabber ${proc.exitDescription}: ${proc.output()}`);
      return false;
    },
    { description: `the key grabber to hold ${modifiers}+${key}`, timeoutMs: 10_000 },
  );
  return proc;
}
