// The product's own time on the Smart Paste road: from the click that runs a
// built-in prompt (sent through the WebDriver session) to the answer's text
// in the paste target's entry, with the website stand-in answering at once.
// Needs the stand-in build (its endpoints point at the loopback stand-ins).
// Prints figures only. Run: SNIPDOCK_E2E_EXE=build-test/bin/snipdock-e2e npx tsx tests/e2e/bench-smart-paste.ts

import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Harness, PasteTarget, waitFor } from './harness/index.js';
import { start, TEST_BUILD_JWT_SECRET } from '../standins/index.js';
import { completionText } from '../standins/website.js';

const RUNS = 10;
const PROMPT = (JSON.parse(readFileSync('client/src/assets/initial-prompts.json', 'utf8')) as Array<{ description: string; content: string }>)[1]!;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]!;
}

async function main(): Promise<void> {
  const standIns = await start({ services: ['backend', 'website'], fixedPorts: true, jwtSecret: TEST_BUILD_JWT_SECRET });
  const harness = await Harness.start({ env: { SNIPDOCK_TEST_TLS_CERT: standIns.certFile } });
  let target: PasteTarget | undefined;
  try {
    const backend = standIns.backend!.control;
    const account = backend.seedAccount({ email: 'bench-smart-paste@snipdock.test' });
    const storeDir = join(harness.dirs.data, 'dev.snipdock.app');
    mkdirSync(storeDir, { recursive: true });
    writeFileSync(join(storeDir, 'app-store.json'), JSON.stringify({ 'snipdock-auth-token': backend.sessionStoreValue(backend.createSession(account.id)) }), { mode: 0o600 });
    const app = await harness.launchAppAndWait();
    await app.waitForClient();
    await waitFor(() => app.executeScript<boolean>("return document.getElementById('settings-account-email')?.textContent === arguments[0]", [account.email]), {
      description: 'the seeded account to be signed in',
      timeoutMs: 20_000,
    });
    const [mainWindow] = await harness.tools.searchWindows('^SnipDock$');
    target = await PasteTarget.start(harness.env, harness.dirs.logs, 'Bench Smart Paste Target');
    const times: number[] = [];
    for (let i = 0; i < RUNS; i++) {
      const copied = `bench text number ${i}`;
      await harness.tools.own(copied);
      await waitFor(() => app.executeScript<boolean>("return document.getElementById('quick-prompt-preview-content').textContent.includes(arguments[0])", [copied]), {
        description: 'the copy in the preview',
        timeoutMs: 15_000,
      });
      await harness.xdotool('windowactivate', '--sync', String(target.window));
      await waitFor(async () => (await harness.tools.activeWindow()) === target!.window, { description: 'the target to be active', timeoutMs: 10_000 });
      await app.invoke('show_app', {});
      await waitFor(async () => (await harness.tools.activeWindow()) === mainWindow, { description: 'the main window to be active', timeoutMs: 10_000 });
      const expected = target.text() + completionText(PROMPT.content, { clipboardText: copied });
      const started = performance.now();
      await app.executeScript(
        "[...document.querySelectorAll('#prompts-content .prompt-entry')].find((r) => r.textContent.trim() === arguments[0]).click()",
        [PROMPT.description],
      );
      await waitFor(() => target!.text() === expected, { description: 'the answer in the target', timeoutMs: 30_000, intervalMs: 1 });
      times.push(performance.now() - started);
    }
    console.log(`Smart Paste, click to answer in the other application (stand-in answers at once), ${RUNS} runs: median ${median(times).toFixed(1)} ms, p95 ${percentile(times, 95).toFixed(1)} ms`);
  } finally {
    await target?.stop();
    await harness.teardown();
    await standIns.stop();
  }
}

await main();
