// The paste-target fixture (tests/fixtures/paste_target.cpp): a GTK window with
// one entry field that reports every change of its text, so a suite can read
// back what a paste or typed keys delivered.

import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { e2eExecutable } from './app.js';
import { startProcess, type ManagedProcess } from './procs.js';
import { GiveUp, waitFor } from './wait.js';

/** Built beside the test executable. */
export function pasteTargetExecutable(): string {
  return process.env.SNIPDOCK_E2E_PASTE_TARGET ?? join(dirname(e2eExecutable()), 'paste-target-fixture');
}

export class PasteTarget {
  private constructor(
    readonly process: ManagedProcess,
    /** Its X window id, as xdotool prints it. */
    readonly window: number,
  ) {}

  static async start(env: NodeJS.ProcessEnv, logDir: string, title = 'Paste Target'): Promise<PasteTarget> {
    const binary = pasteTargetExecutable();
    if (!existsSync(binary)) throw new Error(`the paste-target fixture ${binary} does not exist (build it, or point SNIPDOCK_E2E_PASTE_TARGET at it)`);
    const logFile = join(logDir, `paste-target-${Date.now()}-${Math.random().toString(36).slice(2)}.log`);
    const proc = startProcess('paste-target', binary, [title], { env, logFile });
    const window = await waitFor(
      () => {
        if (!proc.running) throw new GiveUp(`the paste target ${proc.exitDescription}: ${proc.output()}`);
        const ready = /^ready (\d+)$/m.exec(proc.output());
        return ready ? Number(ready[1]) : undefined;
      },
      { description: 'the paste target to map its window', timeoutMs: 10_000 },
    );
    return new PasteTarget(proc, window);
  }

  get pid(): number {
    return this.process.pid;
  }

  /** The entry's current text ('' before any change). */
  text(): string {
    const lines = [...this.process.output().matchAll(/^text (".*")$/gm)];
    const last = lines.at(-1);
    return last ? (JSON.parse(last[1]!) as string) : '';
  }

  async waitForText(expected: string, timeoutMs = 10_000): Promise<void> {
    await waitFor(() => this.text() === expected, { description: `the paste target entry to read ${JSON.stringify(expected)}`, timeoutMs });
  }

  stop(): Promise<void> {
    return this.process.stop();
  }
}
