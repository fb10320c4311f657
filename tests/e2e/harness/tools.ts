// xdotool and xclip bound to the harness display. Each call is a process of
// its own; clipboard owners stay in the foreground (-quiet) so that they can be
// stopped by pid.

import { join } from 'node:path';
import { run, startProcess, type ManagedProcess } from './procs.js';
import { GiveUp, waitFor } from './wait.js';

export type Selection = 'clipboard' | 'primary';

export class X11Tools {
  private owners = new Set<ManagedProcess>();
  private ownerCount = 0;

  constructor(
    private readonly env: NodeJS.ProcessEnv,
    private readonly logDir: string,
  ) {}

  /** Runs xdotool with these arguments and answers its trimmed standard output. */
  async xdotool(...args: string[]): Promise<string> {
    const { stdout } = await run('xdotool', args, { env: this.env });
    return stdout.toString('utf8').trim();
  }

  /** The active window's id, or undefined when there is none. */
  async activeWindow(): Promise<number | undefined> {
    try {
      return Number(await this.xdotool('getactivewindow'));
    } catch {
      return undefined;
    }
  }

  /** Window ids whose name matches the regular expression (xdotool search syntax). */
  async searchWindows(namePattern: string, { onlyVisible = false } = {}): Promise<number[]> {
    try {
      const out = await this.xdotool('search', ...(onlyVisible ? ['--onlyvisible'] : []), '--name', namePattern);
      return out ? out.split('\n').map(Number) : [];
    } catch {
      // xdotool search exits 1 when nothing matches
      return [];
    }
  }

  /** Waits until exactly one visible window's name matches, and answers its id. */
  async waitForShownWindow(namePattern: string, description: string, timeoutMs = 15_000): Promise<number> {
    return waitFor(
      async () => {
        const ids = await this.searchWindows(namePattern, { onlyVisible: true });
        return ids.length === 1 ? ids[0] : undefined;
      },
      { description, timeoutMs },
    );
  }

  /** Reads a selection; rejects when it has no owner or no such target. */
  async readSelection(selection: Selection = 'clipboard', target?: string, timeoutMs = 10_000): Promise<Buffer> {
    const args = ['-o', '-selection', selection, ...(target ? ['-t', target] : [])];
    return (await run('xclip', args, { env: this.env, timeoutMs })).stdout;
  }

  async readText(selection: Selection = 'clipboard'): Promise<string> {
    return (await this.readSelection(selection, 'UTF8_STRING')).toString('utf8');
  }

  async targets(selection: Selection = 'clipboard', timeoutMs?: number): Promise<string[]> {
    const out = await this.readSelection(selection, 'TARGETS', timeoutMs);
    return out.toString('utf8').split('\n').filter((line) => line.length > 0);
  }

  /**
   * Takes a selection with `data` under `target` and keeps serving it until
   * stopped or until another client takes the selection. Resolves once the
   * content can be read back.
   */
  async own(data: string | Buffer, { selection = 'clipboard', target = 'UTF8_STRING' }: { selection?: Selection; target?: string } = {}): Promise<ManagedProcess> {
    const owner = startProcess('xclip', 'xclip', ['-quiet', '-i', '-selection', selection, '-t', target], {
      env: this.env,
      logFile: join(this.logDir, `xclip-owner-${++this.ownerCount}.log`),
      input: data,
    });
    this.owners.add(owner);
    owner.exited.then(() => this.owners.delete(owner));
    const expected = Buffer.isBuffer(data) ? data : Buffer.from(data, 'utf8');
    // xclip drops a request that arrives while it sends a large value in
    // pieces to another client (the app reading a new image at once), so
    // the asker would wait for ever: each question gets a short deadline
    // and is asked again.
    const QUESTION_MS = 2000;
    await waitFor(
      async () => {
        if (!owner.running) throw new GiveUp(`xclip ${owner.exitDescription}: ${owner.output()}`);
        if (expected.length > 1 << 20) return (await this.targets(selection, QUESTION_MS)).includes(target);
        return (await this.readSelection(selection, target, QUESTION_MS)).equals(expected);
      },
      { description: `xclip to own the ${selection} selection as ${target}`, timeoutMs: 10_000 },
    );
    return owner;
  }

  async stopOwners(): Promise<void> {
    for (const owner of [...this.owners].reverse()) await owner.stop();
  }
}
