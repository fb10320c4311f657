// The run's default browser: a desktop entry for web and mail links whose
// program only writes down the address it was handed, and the environment it
// was started with.

import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { e2eExecutable } from './app.js';
import type { RunDirs } from './environment.js';

export interface RecordingBrowser {
  /** One address a line, in the order the browser was started. */
  readonly urlsFile: string;
  /** The environment of its latest start, one NAME=value a line. */
  readonly environmentFile: string;
}

export function installRecordingBrowser(dirs: RunDirs): RecordingBrowser {
  const urlsFile = join(dirs.root, 'opened-urls');
  const environmentFile = join(dirs.root, 'browser-environment');
  const program = join(dirs.root, 'recording-browser');
  writeFileSync(program, `#!/bin/sh\nenv > '${environmentFile}'\nprintf '%s\\n' "$1" >> '${urlsFile}'\n`);
  chmodSync(program, 0o755);
  const applications = join(dirs.data, 'applications');
  mkdirSync(applications, { recursive: true });
  const handlers = ['x-scheme-handler/http', 'x-scheme-handler/https', 'x-scheme-handler/mailto'];
  writeFileSync(
    join(applications, 'recording-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recording browser\nExec=${program} %u\nMimeType=${handlers.join(';')};\n`,
  );
  writeFileSync(
    join(dirs.config, 'mimeapps.list'),
    `[Default Applications]\n${handlers.map((h) => `${h}=recording-browser.desktop`).join('\n')}\n`,
  );
  return { urlsFile, environmentFile };
}

// The website is in the opener's allow-list of every build; its address is a
// build setting, written beside the executable's build.
export function websiteUrl(): string {
  const settings = join(dirname(dirname(e2eExecutable())), 'client-build-settings.json');
  return (JSON.parse(readFileSync(settings, 'utf8')) as { websiteUrl: string }).websiteUrl;
}
