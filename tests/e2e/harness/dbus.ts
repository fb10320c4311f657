// A private session bus on a socket inside the run's temporary directory.
// Without one, GTK and WebKit autolaunch daemons that outlive the test, and
// two instances of the app could both believe they are the primary one.

import { join } from 'node:path';
import type { Readable } from 'node:stream';
import { startProcess, type ManagedProcess } from './procs.js';
import { withDeadline } from './wait.js';

export interface SessionBus {
  address: string;
  daemon: ManagedProcess;
}

export async function startSessionBus(dir: string, env: NodeJS.ProcessEnv): Promise<SessionBus> {
  const daemon = startProcess(
    'dbus-daemon',
    'dbus-daemon',
    ['--session', '--nofork', '--nopidfile', '--nosyslog', `--address=unix:path=${join(dir, 'bus')}`, '--print-address=1'],
    { env, logFile: join(dir, 'dbus-daemon.log'), pipeStdout: true },
  );
  try {
    const address = await withDeadline(readLine(daemon.child.stdout!, daemon), 10_000, 'dbus-daemon to print its address');
    return { address, daemon };
  } catch (error) {
    await daemon.stop('SIGKILL');
    throw new Error(`${(error as Error).message}\n${daemon.output()}`);
  }
}

function readLine(stream: Readable, daemon: ManagedProcess): Promise<string> {
  return new Promise((resolve, reject) => {
    let text = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk: string) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) resolve(text.slice(0, end).trim());
    });
    daemon.exited.then(() => reject(new Error(`dbus-daemon ${daemon.exitDescription} before printing its address`)));
  });
}

/** Stops the daemon and whatever it activated. */
export async function stopSessionBus(bus: SessionBus): Promise<void> {
  await bus.daemon.stop();
}
