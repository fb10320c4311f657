// The temporary home of one harness run, and the environment every process
// of the run gets: nothing of the invoking user's session leaks in.

import { chmodSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface RunDirs {
  /** Everything of the run lives below this directory. */
  root: string;
  home: string;
  config: string;
  data: string;
  cache: string;
  state: string;
  /** XDG_RUNTIME_DIR, mode 0700. */
  runtime: string;
  /** Output of the processes the harness starts. */
  logs: string;
}

export function createRunDirs(prefix = 'snipdock-e2e-'): RunDirs {
  const root = mkdtempSync(join(tmpdir(), prefix));
  const home = join(root, 'home');
  const dirs: RunDirs = {
    root,
    home,
    config: join(home, '.config'),
    data: join(home, '.local', 'share'),
    cache: join(home, '.cache'),
    state: join(home, '.local', 'state'),
    runtime: join(root, 'runtime'),
    logs: join(root, 'logs'),
  };
  for (const dir of [dirs.config, dirs.data, dirs.cache, dirs.state, dirs.runtime, dirs.logs]) mkdirSync(dir, { recursive: true, mode: 0o700 });
  // mkdir's mode is filtered by the umask; the runtime directory must be exactly 0700.
  chmodSync(dirs.runtime, 0o700);
  return dirs;
}

export function removeRunDirs(dirs: RunDirs): void {
  rmSync(dirs.root, { recursive: true, force: true });
}

/** Variables passed through from the invoking environment; everything else is dropped. */
const PASSED_THROUGH = ['PATH', 'LANG', 'LC_ALL', 'TZ', 'USER', 'LOGNAME', 'SHELL', 'TERM', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS'];

export function baseEnvironment(dirs: RunDirs): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {};
  for (const name of PASSED_THROUGH) {
    const value = process.env[name];
    if (value !== undefined) env[name] = value;
  }
  env.PATH ??= '/usr/local/bin:/usr/bin:/bin';
  Object.assign(env, {
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_STATE_HOME: dirs.state,
    XDG_RUNTIME_DIR: dirs.runtime,
    GDK_BACKEND: 'x11',
    // The accessibility bus would be activated on our private bus and linger; nothing here needs it.
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
  });
  return env;
}
