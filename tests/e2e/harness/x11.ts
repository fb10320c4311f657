// A private X display: Xvfb on a display number the server picks itself
// (-displayfd) with a cookie of our own, and openbox so that windows get focus
// and _NET_ACTIVE_WINDOW exists.

import { randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import type { Readable } from 'node:stream';
import { run, startProcess, type ManagedProcess } from './procs.js';
import { GiveUp, waitFor, withDeadline } from './wait.js';

export interface XServer {
  /** ":N" */
  name: string;
  number: number;
  xauthority: string;
  process: ManagedProcess;
}

export interface XServerOptions {
  /** Directory for the cookie file and the server's output. */
  dir: string;
  env: NodeJS.ProcessEnv;
  screen?: string;
}

export async function startXvfb({ dir, env, screen = '1920x1080x24' }: XServerOptions): Promise<XServer> {
  const cookie = randomBytes(16).toString('hex');
  const xauthority = join(dir, 'Xauthority');
  // The server loads every entry of its -auth file whatever the display
  // number; the client entry for the real number is added once it is known.
  await run('xauth', ['-q', '-f', xauthority, 'add', ':0', '.', cookie], { env });

  // -noreset: by default the server resets whenever its last client leaves,
  // and refuses connections meanwhile; the first short-lived client (xprop
  // probing for the window manager) would then make openbox's own connection
  // fail now and then with "Failed to open the display".
  // -r: no key auto-repeat. On a loaded machine xdotool's release of a typed
  // key can come later than the repeat delay, and the server then types the
  // letter twice; a user's keyboard is never that slow to let go.
  const xvfb = startProcess('Xvfb', 'Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset', '-r', '-auth', xauthority], {
    env,
    logFile: join(dir, 'xvfb.log'),
    extraPipes: 1,
  });
  let number: number;
  try {
    number = await withDeadline(readDisplayNumber(xvfb.child.stdio[3] as Readable, xvfb), 15_000, 'Xvfb to report its display number');
  } catch (error) {
    await xvfb.stop('SIGKILL');
    throw new Error(`${(error as Error).message}\n${xvfb.output()}`);
  }
  const name = `:${number}`;
  await run('xauth', ['-q', '-f', xauthority, 'add', name, '.', cookie], { env });
  return { name, number, xauthority, process: xvfb };
}

/** The variables that bind a client to this server. */
export function displayEnv(server: XServer): NodeJS.ProcessEnv {
  return { DISPLAY: server.name, XAUTHORITY: server.xauthority };
}

/** openbox on the display; resolves once it manages the screen. */
export async function startOpenbox(dir: string, env: NodeJS.ProcessEnv): Promise<ManagedProcess> {
  const openbox = startProcess('openbox', 'openbox', ['--sm-disable'], { env, logFile: join(dir, 'openbox.log') });
  try {
    // openbox announces itself on the root window once it manages the screen.
    await waitFor(
      async () => {
        if (!openbox.running) throw new GiveUp(`openbox ${openbox.exitDescription}: ${openbox.output()}`);
        const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env });
        return /window id #/.test(stdout.toString());
      },
      { description: `openbox to manage display ${env.DISPLAY}`, timeoutMs: 15_000 },
    );
  } catch (error) {
    await openbox.stop();
    throw error;
  }
  return openbox;
}

function readDisplayNumber(stream: Readable, xvfb: ManagedProcess): Promise<number> {
  return new Promise((resolve, reject) => {
    let text = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk: string) => {
      text += chunk;
      const match = /^(\d+)\n/.exec(text);
      if (match) resolve(Number(match[1]));
    });
    xvfb.exited.then(() => reject(new Error(`Xvfb ${xvfb.exitDescription} before reporting a display`)));
  });
}

/** Stops the server and checks that its socket is gone. */
export async function stopXvfb(server: XServer): Promise<void> {
  await server.process.stop();
  await waitFor(() => !existsSync(`/tmp/.X11-unix/X${server.number}`), {
    description: `the socket of display ${server.name} to go away`,
    timeoutMs: 5_000,
  });
}
