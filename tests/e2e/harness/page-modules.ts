// Client modules bundled for a page of the real app: a suite injects the bundle
// with executeScript and drives the module against the real bridge, without the
// product exposing anything for tests.

import { build } from 'esbuild';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { e2eExecutable } from './app.js';

const ROOT = new URL('../../..', import.meta.url).pathname;

/**
 * An IIFE that imports `exports` from the client module at `modulePath`
 * (relative to the repository) and publishes them as `window[globalName]`.
 */
export async function bundleClientModule(
  modulePath: string,
  exportNames: string[],
  globalName: string,
  define: Record<string, string> = {},
): Promise<string> {
  const source = `import { ${exportNames.join(', ')} } from ${JSON.stringify(join(ROOT, modulePath))};
window[${JSON.stringify(globalName)}] = { ${exportNames.join(', ')} };`;
  const result = await build({
    stdin: { contents: source, resolveDir: ROOT, loader: 'ts' },
    bundle: true,
    write: false,
    format: 'iife',
    target: 'es2022',
    logLevel: 'silent',
    define,
  });
  return result.outputFiles[0]!.text;
}

/** The settings the client of the executable under test was built with. */
export interface ClientBuildSettings {
  websiteUrl: string;
  backendUrl: string;
  connectSrc: string[];
  developmentBuild: boolean;
  crashReportDsn: string;
}

export function clientBuildSettings(): ClientBuildSettings {
  const file = join(dirname(dirname(e2eExecutable())), 'client-build-settings.json');
  if (!existsSync(file)) throw new Error(`${file} does not exist: the build directory of the executable under test writes it`);
  return JSON.parse(readFileSync(file, 'utf8')) as ClientBuildSettings;
}

/**
 * What the client's Vite build defines, from the settings of the build under
 * test: for modules that read the build configuration.
 */
export function clientBuildDefines(): Record<string, string> {
  const settings = clientBuildSettings();
  const version = (JSON.parse(readFileSync(join(ROOT, 'client', 'package.json'), 'utf8')) as { version: string }).version;
  return {
    'import.meta.env': JSON.stringify({
      SNIPDOCK_WEBSITE_URL: settings.websiteUrl,
      SNIPDOCK_BACKEND_URL: settings.backendUrl,
      SNIPDOCK_DEVELOPMENT_BUILD: String(settings.developmentBuild),
      SNIPDOCK_CRASH_REPORT_DSN: '',
    }),
    __APP_VERSION__: JSON.stringify(version),
  };
}
