// Where the app stands depends on how it was started. As the program of an
// AppImage it runs from the image's mount, which is gone once it exits: the
// login entry names the image, and the updater may replace the image. Started
// plainly it may still find APPIMAGE and APPDIR in its environment (an
// AppImage passes them on to every program it starts): then neither is ours,
// and the file APPIMAGE names is never touched.

import { existsSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { e2eExecutable, waitFor, type App, type FakeAppImage, type Harness } from './harness/index.js';
import { startAppImageRun, type AppImageRun } from './harness/appimage-run.js';
import type { StandIns } from '../standins/index.js';
import { LINUX_PLATFORM } from '../standins/update-host.js';

const PACKAGE_MANAGED = "SnipDock was not started from its AppImage: updates come from the system's package manager";

describe('started from an AppImage, or plainly beside one', () => {
  let appImage: AppImageRun | undefined;
  let standIns: StandIns;
  let install: FakeAppImage;
  let harness: Harness;
  let app: App | undefined;

  beforeAll(async () => {
    appImage = await startAppImageRun();
    ({ standIns, install, harness } = appImage);
  });
  afterEach(async () => {
    if (app) await harness.closeApp(app);
    app = undefined;
  });
  afterAll(async () => {
    await appImage?.stop();
  });

  const autostartDir = () => join(harness.dirs.config, 'autostart');
  const storeDir = () => join(harness.dirs.data, 'dev.snipdock.app');

  /** A fresh home: the client's first run writes the login entry by itself. */
  async function launchFresh(binary: string): Promise<App> {
    for (const dir of [autostartDir(), storeDir()]) rmSync(dir, { recursive: true, force: true });
    app = await harness.launchAppAndWait({ binary });
    await app.waitForClient();
    return app;
  }

  /** The Exec line of the login entry, once the client's first run wrote it. */
  const loginExec = () =>
    waitFor(
      () => {
        const file = join(autostartDir(), 'SnipDock.desktop');
        if (!existsSync(file)) return undefined;
        return /^Exec=(.*)$/m.exec(readFileSync(file, 'utf8'))?.[1];
      },
      { description: 'the login entry to be written', timeoutMs: 15_000 },
    );

  const releaseOf = (version: string) => ({
    version,
    notes: 'Newer',
    pub_date: '2026-12-01T10:00:00Z',
    artifacts: { [LINUX_PLATFORM]: Buffer.alloc(64 * 1024, 9) },
  });

  it('as the program of the AppImage, the login entry starts the image, not its temporary mount', async () => {
    // Nothing newer: this case is about the login entry alone.
    standIns.updateHost!.control.reset();
    standIns.updateHost!.control.publish(releaseOf('0.4.9'));
    await launchFresh(install.binary);
    expect(await loginExec()).toBe(`${install.image} --snipdock-autostart`);
  });

  it('started plainly with APPIMAGE naming another program, that file is left alone and updates are the package manager\'s', async () => {
    const host = standIns.updateHost!;
    host.control.reset();
    host.control.publish(releaseOf('0.5.0'));
    // Another program's image, as an AppImage that started us would name it.
    const other = Buffer.from('#!/bin/sh\necho another program, not SnipDock.\n');
    writeFileSync(install.image, other, { mode: 0o755 });
    const page = await launchFresh(e2eExecutable());
    // The client's own run at start-up has its answer without asking the host,
    // and the expected case of such an install is no warning.
    await page.waitForOutput(/\[info\] \[UPDATER\] plugin:updater\|check: SnipDock was not started from its AppImage/, 30_000);
    expect(await page.invoke('plugin:updater|check', {})).toEqual({ ok: false, errorType: 'string', error: PACKAGE_MANAGED });
    expect(await page.invoke('plugin:updater|download_and_install', { version: '0.5.0' })).toEqual({
      ok: false,
      errorType: 'string',
      error: PACKAGE_MANAGED,
    });
    expect(host.control.requests()).toEqual([]);
    expect(readFileSync(install.image).equals(other)).toBe(true);
    expect(readdirSync(install.dir)).toEqual([basename(install.image)]);
    expect(page.output()).not.toMatch(/\[warn(ing)?\] \[UPDATER\]/);
    // And the login entry starts this executable, not the other program.
    expect(await loginExec()).toBe(`${realpathSync(e2eExecutable())} --snipdock-autostart`);
  });
});
