// The engine's switches (no system memory monitor, painting on the CPU) are
// for the engine's own processes: every web process has them, also the one
// started again after a crash, and a program the app starts (the browser) has
// none of them.

import { existsSync, readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { installRecordingBrowser, websiteUrl, type RecordingBrowser } from './harness/browser.js';
import { Harness, signalPid, waitFor, type App } from './harness/index.js';

const SWITCHES = ['WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR=1', 'WEBKIT_SKIA_ENABLE_CPU_RENDERING=1'];

const environmentOf = (pid: number) => readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');

describe('the environment of the processes the app starts', () => {
  let harness: Harness;
  let browser: RecordingBrowser;
  let app: App;

  beforeAll(async () => {
    harness = await Harness.start();
    browser = installRecordingBrowser(harness.dirs);
    app = await harness.launchAppAndWait();
    await app.waitForClient();
  });
  afterAll(async () => {
    await harness?.teardown();
  });

  const webProcess = (other?: number) =>
    waitFor(() => app.processes().web.find((pid) => pid !== other), { description: 'a web process of the app', timeoutMs: 15_000 });

  it('the browser it opens a link in has none of them', async () => {
    const url = `${websiteUrl()}/support`;
    expect(await app.invoke('plugin:opener|open_url', { url })).toEqual({ ok: true, value: null });
    const seen = await waitFor(() => (existsSync(browser.urlsFile) ? readFileSync(browser.urlsFile, 'utf8') : undefined), {
      description: 'the browser to be started',
      timeoutMs: 10_000,
    });
    expect(seen).toBe(`${url}\n`);
    const environment = readFileSync(browser.environmentFile, 'utf8').split('\n');
    // (The driver's own WEBKIT_INSPECTOR_SERVER reaches it as it reaches us.)
    expect(environment.filter((entry) => SWITCHES.some((ours) => entry.startsWith(ours.split('=')[0]!)))).toEqual([]);
    // It is our environment all the same.
    expect(environment).toContain(`DISPLAY=${harness.env.DISPLAY}`);
  });

  it('the web process has the switches, also the one that replaces a crashed one', async () => {
    const first = await webProcess();
    expect(environmentOf(first)).toEqual(expect.arrayContaining(SWITCHES));
    expect(signalPid(first, 'SIGKILL')).toBe(true);
    // The driver's session went with the page: only the process is looked at.
    const second = await webProcess(first);
    expect(environmentOf(second)).toEqual(expect.arrayContaining(SWITCHES));
  });
});
