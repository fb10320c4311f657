// The store facility through the real app: what `save` answered is on disk even
// when the process is killed the instant after, and a damaged store file is
// reported and left exactly as it was.

import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, type App } from './harness/index.js';

const FILE = 'app-store.json';

describe('store file of the real app', () => {
  let harness: Harness;
  let storeDir: string;

  beforeAll(async () => {
    harness = await Harness.start();
    storeDir = join(harness.dirs.data, 'dev.snipdock.app');
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  async function freshApp(): Promise<App> {
    return harness.launchAppAndWait();
  }

  it('keeps what save answered after a kill -9 right behind the answer', async () => {
    const app = await freshApp();
    const value = JSON.stringify({ state: { notes: ['x'.repeat(100_000)], marker: 'kill-9' }, version: 0 });
    expect(await app.invoke('plugin:store|load', { path: FILE })).toEqual({ ok: true, value: null });
    expect(await app.invoke('plugin:store|set', { path: FILE, key: 'scratchpad-store', value })).toEqual({ ok: true, value: null });
    // SIGKILL as soon as the answer is back: no shutdown path of the app gets a
    // chance to finish a write that save only pretended to have done.
    const pid = app.pid;
    expect(await app.invoke('plugin:store|save', { path: FILE })).toEqual({ ok: true, value: null });
    expect(app.signal('SIGKILL')).toBe(true);
    await app.waitForExit();
    await harness.closeApp(app);

    const file = join(storeDir, FILE);
    expect(statSync(file).mode & 0o777).toBe(0o600);
    expect(statSync(storeDir).mode & 0o777).toBe(0o700);

    const again = await freshApp();
    expect(again.pid).not.toBe(pid);
    expect(await again.invoke('plugin:store|get', { path: FILE, key: 'scratchpad-store' })).toEqual({ ok: true, value });
    await harness.closeApp(again);
  });

  it('reports a damaged file, keeps it byte for byte and never saves over it', async () => {
    mkdirSync(storeDir, { recursive: true, mode: 0o700 });
    const file = join(storeDir, FILE);
    const damaged = '{"settings-store": "{\\"state\\":{}}", "prompts-store-v4": ';
    writeFileSync(file, damaged, { mode: 0o600 });

    const app = await freshApp();
    const load = await app.invoke('plugin:store|load', { path: FILE });
    expect(load.ok).toBe(false);
    if (!load.ok) {
      expect(load.error).toContain(file);
      expect(load.error).toMatch(/will not be overwritten/);
    }
    for (const [cmd, args] of [
      ['set', { path: FILE, key: 'k', value: 'v' }],
      ['save', { path: FILE }],
    ] as const) {
      const answer = await app.invoke(`plugin:store|${cmd}`, args);
      expect(answer.ok, `${cmd} must fail on a damaged store`).toBe(false);
    }
    expect(readFileSync(file, 'utf8')).toBe(damaged);
    expect(app.alive).toBe(true);
    await harness.closeApp(app);
    expect(readFileSync(file, 'utf8')).toBe(damaged);
    expect(existsSync(file)).toBe(true);
  });
});
