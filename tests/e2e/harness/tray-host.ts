// A tray host of the test's own (tests/fixtures/tray_host.cpp): it owns the
// StatusNotifierWatcher name on the run's session bus, so the app's tray item
// registers with it, and reads and clicks that item as a desktop panel would.

import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { e2eExecutable } from './app.js';
import { run, startProcess, type ManagedProcess } from './procs.js';
import { GiveUp, waitFor } from './wait.js';

export function trayHostExecutable(): string {
  return process.env.SNIPDOCK_E2E_TRAY_HOST ?? join(dirname(e2eExecutable()), 'tray-host-fixture');
}

export interface TrayItemAddress {
  service: string;
  path: string;
}

export interface TrayMenuEntry {
  id: number;
  label: string;
  visible?: boolean;
  type?: string;
}

export interface TrayItem {
  title: string;
  label: string;
  iconName: string;
  iconThemePath: string;
  menuPath: string;
  menu: TrayMenuEntry[];
}

export class TrayHost {
  private constructor(
    readonly process: ManagedProcess,
    private readonly env: NodeJS.ProcessEnv,
  ) {}

  static async start(env: NodeJS.ProcessEnv, logDir: string): Promise<TrayHost> {
    const binary = trayHostExecutable();
    if (!existsSync(binary)) throw new Error(`the tray host fixture ${binary} does not exist (build it, or point SNIPDOCK_E2E_TRAY_HOST at it)`);
    const proc = startProcess('tray-host', binary, ['watch'], { env, logFile: join(logDir, `tray-host-${Date.now()}.log`) });
    await waitFor(
      () => {
        if (!proc.running) throw new GiveUp(`the tray host ${proc.exitDescription}: ${proc.output()}`);
        return /^ready$/m.test(proc.output());
      },
      { description: 'the tray host to own the watcher name', timeoutMs: 10_000 },
    );
    return new TrayHost(proc, env);
  }

  /** Every item that has registered so far, in order. */
  registered(): TrayItemAddress[] {
    return [...this.process.output().matchAll(/^registered (\{.*\})$/gm)].map((m) => JSON.parse(m[1]!) as TrayItemAddress);
  }

  waitForItem(timeoutMs = 15_000): Promise<TrayItemAddress> {
    return waitFor(() => this.registered()[0], { description: 'a tray item to register with the watcher', timeoutMs });
  }

  async item(address: TrayItemAddress): Promise<TrayItem> {
    const { stdout } = await run(trayHostExecutable(), ['item', address.service, address.path], { env: this.env, timeoutMs: 10_000 });
    return JSON.parse(stdout.toString('utf8').trim()) as TrayItem;
  }

  async click(address: TrayItemAddress, menuPath: string, id: number): Promise<void> {
    await run(trayHostExecutable(), ['click', address.service, menuPath, String(id)], { env: this.env, timeoutMs: 10_000 });
  }

  stop(): Promise<void> {
    return this.process.stop();
  }
}
