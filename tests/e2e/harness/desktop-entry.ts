// The app installed in the run's own home the way a package installs it:
// its desktop entry (the one the build installs, pointed at the executable
// under test) as the handler of its URL scheme, so that `xdg-open` with a
// link of ours starts a launch just as a browser handing back a link does.

import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startProcess, type ManagedProcess } from './procs.js';
import { waitFor } from './wait.js';
import type { RunDirs } from './environment.js';

const ENTRY_SOURCE = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'native', 'app', 'dev.snipdock.app.desktop');
export const DESKTOP_ENTRY_NAME = 'dev.snipdock.app.desktop';

const applicationsDir = (dirs: RunDirs) => join(dirs.data, 'applications');

/**
 * Makes `handlers` (MIME type, or `x-scheme-handler/<scheme>`, to the name
 * of a desktop entry) the defaults of the run's home, beside those already set.
 */
export function setDefaultApplications(dirs: RunDirs, handlers: Record<string, string>): void {
  const file = join(dirs.config, 'mimeapps.list');
  const defaults = new Map<string, string>();
  if (existsSync(file)) {
    for (const line of readFileSync(file, 'utf8').split('\n')) {
      const at = line.indexOf('=');
      if (at > 0) defaults.set(line.slice(0, at), line.slice(at + 1));
    }
  }
  for (const [type, entry] of Object.entries(handlers)) defaults.set(type, entry);
  writeFileSync(file, `[Default Applications]\n${[...defaults].map(([type, entry]) => `${type}=${entry}`).join('\n')}\n`);
}

/** Writes a desktop entry into the run's applications directory. */
export function writeDesktopEntry(dirs: RunDirs, name: string, text: string): void {
  mkdirSync(applicationsDir(dirs), { recursive: true });
  writeFileSync(join(applicationsDir(dirs), name), text);
}

/** Installs the app's own desktop entry, starting `executable`, as the handler of its scheme. */
export function installAppDesktopEntry(dirs: RunDirs, executable: string): void {
  const entry = readFileSync(ENTRY_SOURCE, 'utf8')
    .replace(/^Exec=snipdock /m, `Exec=${executable} `)
    .replace(/^TryExec=snipdock$/m, `TryExec=${executable}`);
  if (!entry.includes(`Exec=${executable} %u`)) throw new Error(`${ENTRY_SOURCE} no longer reads "Exec=snipdock %u"`);
  writeDesktopEntry(dirs, DESKTOP_ENTRY_NAME, entry);
  setDefaultApplications(dirs, { 'x-scheme-handler/snipdock': DESKTOP_ENTRY_NAME });
}

/**
 * Opens `url` with `xdg-open` in the run's environment. It starts the
 * handler and waits for it: with the app's entry, it ends once that launch
 * has ended. The caller stops it (and whatever it started) when done.
 */
export function xdgOpen(dirs: RunDirs, env: NodeJS.ProcessEnv, url: string): ManagedProcess {
  return startProcess('xdg-open', 'xdg-open', [url], { env, logFile: join(dirs.logs, 'xdg-open.log') });
}

/** Opens `url` with `xdg-open` and waits until the launch it started has ended, successfully. */
export async function openLink(dirs: RunDirs, env: NodeJS.ProcessEnv, url: string, timeoutMs = 20_000): Promise<void> {
  const opener = xdgOpen(dirs, env, url);
  try {
    await waitFor(() => !opener.running, { description: 'xdg-open to end once its launch handed the link over', timeoutMs });
    const exit = await opener.exited;
    if (exit.code !== 0) throw new Error(`xdg-open ${opener.exitDescription}: ${opener.output()}`);
  } finally {
    await opener.stop();
  }
}
