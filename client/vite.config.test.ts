// @vitest-environment node
// Test helpers live in test-support/ folders and must never reach the
// production bundle, not even through an index that re-exports one unused.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { build } from 'vite';
import { afterEach, describe, expect, it } from 'vitest';
import { keepTestSupportOut } from './vite.config';

const dirs: string[] = [];
afterEach(() => {
  for (const dir of dirs.splice(0)) rmSync(dir, { recursive: true, force: true });
});

/** Builds `files` (relative path to source) from entry.ts with the guard in place. */
async function buildFixture(files: Record<string, string>): Promise<void> {
  const root = mkdtempSync(join(tmpdir(), 'snipdock-bundle-'));
  dirs.push(root);
  for (const [path, source] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), source);
  }
  await build({
    root,
    configFile: false,
    logLevel: 'silent',
    plugins: [keepTestSupportOut()],
    build: { write: false, rollupOptions: { input: join(root, 'entry.ts') } },
  });
}

const HELPER = { 'src/test-support/helper.ts': 'export const helper = () => 42;\n' };

describe('keepTestSupportOut', () => {
  it.each([
    ['a product module imports a test-support helper', { 'entry.ts': "import { helper } from './src/test-support/helper';\nconsole.log(helper());\n" }],
    [
      'an index re-exports a test-support helper that nothing uses',
      {
        'entry.ts': "import { value } from './src/index';\nconsole.log(value);\n",
        'src/index.ts': "export const value = 1;\nexport { helper } from './test-support/helper';\n",
      },
    ],
    ['a product module imports a test file', { 'entry.ts': "import './src/value.test';\n", 'src/value.test.ts': 'console.log(1);\n' }],
  ])('fails the build when %s, naming the module and its importer', async (_, files) => {
    await expect(buildFixture({ ...HELPER, ...files })).rejects.toThrow(
      /test-only module in the production bundle: \S*src\/(test-support\/helper|value\.test)\.ts imported by \S*(entry|index)\.ts/,
    );
  });

  it('lets a build without test helpers through', async () => {
    await expect(
      buildFixture({
        ...HELPER,
        'entry.ts': "import { value } from './src/index';\nconsole.log(value);\n",
        'src/index.ts': 'export const value = 1;\n',
      }),
    ).resolves.toBeUndefined();
  });
});
