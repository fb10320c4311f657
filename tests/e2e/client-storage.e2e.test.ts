// The client's store-file storage against the real store facility: what a
// write answered is in app-store.json, notes at once, other keys after the
// debounced save, sync state after a flush, and all of it is read back by the
// next launch. The running client keeps its own settings in the same file.

import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, waitFor, type App } from './harness/index.js';
import { bundleClientModule } from './harness/page-modules.js';

const STORAGE = '__snipdockE2EStorage';

describe('client storage in the real app', () => {
  let harness: Harness;
  let bundle: string;
  let storeFile: string;

  beforeAll(async () => {
    bundle = await bundleClientModule('client/src/hosts/desktop-native.ts', ['createDesktopStorage'], '__snipdockE2EModules');
    harness = await Harness.start();
    storeFile = join(harness.dirs.data, 'dev.snipdock.app', 'app-store.json');
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  async function launchWithStorage(): Promise<App> {
    const app = await harness.launchAppAndWait();
    await app.waitForClient();
    await app.executeScript(`${bundle}\nwindow.${STORAGE} = window.__snipdockE2EModules.createDesktopStorage(); return null;`);
    return app;
  }

  function storage<T>(app: App, call: string, args: unknown[]): Promise<T> {
    return app.evalAsync<T>(`return await window.${STORAGE}.${call}(...arguments);`, args);
  }

  const onDisk = (): Record<string, string> => (existsSync(storeFile) ? (JSON.parse(readFileSync(storeFile, 'utf8')) as Record<string, string>) : {});

  const NOTES = JSON.stringify({ state: { notes: [{ id: 'n1', content: 'ünïcode "quoted" </script>' }] }, version: 0 });
  // A key saved with the debounce that no part of the running client writes
  // (its settings-store is the client's own).
  const LAST_SYNC = '"2026-12-01T10:00:00.000Z"';
  const DEVICE = 'd2c4b6a8-0000-4000-8000-000000000001';
  // An answer without a value arrives through the driver as null.
  const OK = { success: true, data: null };

  it('writes each key by its policy, and the next launch reads them all back', async () => {
    const app = await launchWithStorage();
    expect(await storage(app, 'setItem', ['scratchpad-store', NOTES])).toEqual(OK);
    // Saved before the write answered.
    expect(onDisk()['scratchpad-store']).toBe(NOTES);

    expect(await storage(app, 'setItem', ['snipdock.sync.last-sync-at', LAST_SYNC])).toEqual(OK);
    await waitFor(() => onDisk()['snipdock.sync.last-sync-at'] === LAST_SYNC, {
      description: 'the debounced save of snipdock.sync.last-sync-at',
      timeoutMs: 15_000,
    });

    expect(await storage(app, 'setItem', ['snipdock.sync.device-id', DEVICE])).toEqual(OK);
    expect(await storage(app, 'flush', [])).toEqual(OK);
    expect(onDisk()['snipdock.sync.device-id']).toBe(DEVICE);

    expect(await storage(app, 'setItem', ['snipdock.sync.error', 'null'])).toEqual(OK);
    expect(await storage(app, 'removeItem', ['snipdock.sync.error'])).toEqual(OK);
    expect('snipdock.sync.error' in onDisk()).toBe(false);
    // The driver ends the process on close: only what reached the file survives.
    await harness.closeApp(app);

    const again = await launchWithStorage();
    for (const [key, value] of [
      ['scratchpad-store', NOTES],
      ['snipdock.sync.last-sync-at', LAST_SYNC],
      ['snipdock.sync.device-id', DEVICE],
      ['snipdock.sync.error', null],
    ] as const) {
      expect(await storage(again, 'getItem', [key]), key).toEqual({ success: true, data: value });
    }
    // The client's own start-up writes its settings and seeds the built-in prompts.
    const { 'settings-store': clientSettings, 'prompts-store-v4': clientPrompts, ...written } = onDisk();
    expect(written).toEqual({ 'scratchpad-store': NOTES, 'snipdock.sync.last-sync-at': LAST_SYNC, 'snipdock.sync.device-id': DEVICE });
    expect(JSON.parse(clientSettings ?? 'null')).toMatchObject({ state: { pollingInterval: 2000 }, version: 0 });
    expect(JSON.parse(clientPrompts ?? 'null')).toMatchObject({ state: { defaultsInitialized: true }, version: 0 });
    await harness.closeApp(again);
  });

  it('reports a write the store facility refused, and never as success', async () => {
    const app = await launchWithStorage();
    try {
      // A value the facility cannot take: the store keeps text values only.
      const refused = await app.evalAsync<{ success: boolean; error?: string }>(
        `return await window.${STORAGE}.setItem('scratchpad-store', 42);`,
      );
      expect(refused.success).toBe(false);
      expect(refused.error).toMatch(/value/);
      expect(await storage(app, 'flush', [])).toMatchObject({ success: false });
      expect(onDisk()['scratchpad-store']).toBe(NOTES);
    } finally {
      await harness.closeApp(app);
    }
  });
});
