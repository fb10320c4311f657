// The tray icon as a desktop panel sees it: the test hosts the watcher on the
// app's private session bus, reads the registered item and its exported menu,
// and clicks entries the way a panel does.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { Harness, TrayHost, waitFor, type App, type TrayItem, type TrayItemAddress } from './harness/index.js';

const MARK = '\u2713';
const WINDOW_NAME = '^SnipDock$';

describe('tray icon on a tray host', () => {
  let harness: Harness;
  let host: TrayHost;
  let app: App;
  let address: TrayItemAddress;

  beforeAll(async () => {
    harness = await Harness.start();
    host = await TrayHost.start(harness.env, harness.dirs.logs);
    app = await harness.launchAppAndWait();
    // The client sends its language to the tray as it starts; the cases below
    // relabel the menu after that.
    await app.waitForClient();
    address = await host.waitForItem();
  });

  afterAll(async () => {
    await host?.stop();
    await harness?.teardown();
  });

  const item = (): Promise<TrayItem> => host.item(address);
  const labels = async (): Promise<string[]> =>
    (await item()).menu.filter((entry) => entry.type !== 'separator' && entry.visible !== false).map((entry) => entry.label);
  async function entryId(label: string): Promise<{ menuPath: string; id: number }> {
    const current = await item();
    const entry = current.menu.find((e) => e.label === label);
    if (!entry) throw new Error(`no menu entry ${JSON.stringify(label)} in ${JSON.stringify(current.menu)}`);
    return { menuPath: current.menuPath, id: entry.id };
  }

  it('registers one item with a two-entry English menu and a private icon file', async () => {
    expect(host.registered()).toHaveLength(1);
    expect(app.output()).toMatch(/\[TRAY\] Tray icon created/);
    expect(app.output()).not.toMatch(/Continuing startup without a tray icon/);
    expect(await labels()).toEqual(['Show/Hide', 'Quit']);

    const current = await item();
    expect(current.title).not.toContain(MARK);
    expect(current.iconThemePath).toBe(join(harness.dirs.runtime, 'dev.snipdock.app'));
    const file = join(current.iconThemePath, `${current.iconName}.png`);
    expect(statSync(file).mode & 0o777).toBe(0o600);
    expect(statSync(current.iconThemePath).mode & 0o777).toBe(0o700);
    const png = readFileSync(file);
    expect(png.subarray(1, 4).toString('latin1')).toBe('PNG');
    expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]]).toEqual([22, 22, 8, 6]);
  });

  it('relabels its menu for each interface language', async () => {
    const cases: Array<[string, string[]]> = [
      ['es', ['Mostrar/Ocultar', 'Salir']],
      ['pt', ['Mostrar/Ocultar', 'Sair']],
      ['en', ['Show/Hide', 'Quit']],
    ];
    for (const [language, want] of cases) {
      expect(await app.invoke('update_tray_language', { language })).toEqual({ ok: true, value: null });
      await waitFor(async () => JSON.stringify(await labels()) === JSON.stringify(want), {
        description: `the tray menu to read ${want.join(', ')} after "${language}"`,
        timeoutMs: 10_000,
      });
    }
    expect(app.output()).toMatch(/\[TRAY\] Updated tray language to Es/);
    expect(app.output()).toMatch(/\[TRAY\] Updated tray language to Pt/);
  });

  it('carries the capture mark in its title until it is cleared 1.5 s later', async () => {
    const asked = Date.now();
    expect(await app.invoke('show_selection_capture_feedback', {})).toEqual({ ok: true, value: null });
    await waitFor(async () => (await item()).title.includes(MARK), { description: 'the mark in the tray title', timeoutMs: 10_000 });
    await waitFor(async () => !(await item()).title.includes(MARK), { description: 'the mark to leave the tray title', timeoutMs: 15_000 });
    // A lower bound only: a busy machine can clear it later, never sooner.
    expect(Date.now() - asked).toBeGreaterThanOrEqual(1500);
  });

  it('shows the window from Show/Hide', async () => {
    const { menuPath, id } = await entryId('Show/Hide');
    await host.click(address, menuPath, id);
    await waitFor(async () => (await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true })).length === 1, {
      description: 'the main window to be shown from the tray',
      timeoutMs: 10_000,
    });
  });

  it('asks the page for the durable exit from Quit, and the page\'s shutdown ends the process with status 0', async () => {
    const { menuPath, id } = await entryId('Quit');
    await host.click(address, menuPath, id);
    // Only the page's durable shutdown authorizes the exit, so status 0 says
    // the request reached the page and its shutdown completed.
    expect(await app.exitStatus()).toBe(0);
    expect(app.output()).toMatch(/\[TRAY\] Quit app triggered/);
  });
});
