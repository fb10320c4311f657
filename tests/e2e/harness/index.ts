// The end-to-end harness: a private X display with a window manager, a private
// session bus, a temporary home, and WebKitWebDriver launching the real
// executable in that world. Start it in beforeAll, tear it down in afterAll;
// the exit hooks stop whatever a crashed runner left behind.

import { App, LaunchError, type LaunchOptions } from './app.js';
import { stopSessionBus, startSessionBus, type SessionBus } from './dbus.js';
import { startDriver, type Driver } from './driver.js';
import { baseEnvironment, createRunDirs, removeRunDirs, type RunDirs } from './environment.js';
import { installExitHooks, onHarshExit, type ManagedProcess } from './procs.js';
import { X11Tools } from './tools.js';
import { displayEnv, startOpenbox, startXvfb, stopXvfb, type XServer } from './x11.js';

export { App, APP_IDENTIFIER, APP_ORIGIN, e2eExecutable, LaunchError, memoryOf, PageError, type InvokeResult, type LaunchOptions, type Memory, type ProcessSet } from './app.js';
export { APPIMAGE_NAME, fakeAppImage, updateHostTrust, type FakeAppImage } from './appimage.js';
export { keyGrabberExecutable, startKeyGrabber } from './key-grabber.js';
export { PasteTarget, pasteTargetExecutable } from './paste-target.js';
export { TrayHost, trayHostExecutable, type TrayItem, type TrayItemAddress, type TrayMenuEntry } from './tray-host.js';
export { childrenOf, descendantsOf, freePort, isAlive, procInfo, run, signalPid, stopPid, waitForPidExit } from './procs.js';
export { GiveUp, waitFor, WaitTimeoutError, withDeadline } from './wait.js';
export { WebDriverClient, WebDriverError, WebDriverSession, WebElement } from './webdriver.js';
export type { RunDirs } from './environment.js';

export interface HarnessOptions {
  /** Xvfb screen geometry, "WxHxDEPTH". */
  screen?: string;
  /** Extra variables for every process of the run (the app inherits them through the driver). */
  env?: NodeJS.ProcessEnv;
  /** Keep the temporary directory after teardown (also SNIPDOCK_E2E_KEEP_TMP=1), to read logs after a failure. */
  keepDirs?: boolean;
}

export class Harness {
  private apps = new Set<App>();
  private driverPromise: Promise<Driver> | undefined;
  private tornDown = false;
  private dropExitCleanup: () => void = () => undefined;

  private constructor(
    readonly dirs: RunDirs,
    /** The environment of every process of the run, the app included. */
    readonly env: NodeJS.ProcessEnv,
    readonly x: XServer,
    readonly bus: SessionBus,
    readonly openbox: ManagedProcess,
    readonly tools: X11Tools,
    private readonly keepDirs: boolean,
  ) {}

  static async start(options: HarnessOptions = {}): Promise<Harness> {
    installExitHooks();
    const dirs = createRunDirs();
    const keepDirs = options.keepDirs ?? process.env.SNIPDOCK_E2E_KEEP_TMP === '1';
    const base = { ...baseEnvironment(dirs), ...options.env };
    let x: XServer | undefined;
    let bus: SessionBus | undefined;
    let openbox: ManagedProcess | undefined;
    try {
      x = await startXvfb({ dir: dirs.logs, env: base, ...(options.screen ? { screen: options.screen } : {}) });
      const withDisplay = { ...base, ...displayEnv(x) };
      bus = await startSessionBus(dirs.logs, withDisplay);
      const env = { ...withDisplay, DBUS_SESSION_BUS_ADDRESS: bus.address };
      openbox = await startOpenbox(dirs.logs, env);
      const harness = new Harness(dirs, env, x, bus, openbox, new X11Tools(env, dirs.logs), keepDirs);
      if (!keepDirs) harness.dropExitCleanup = onHarshExit(() => removeRunDirs(dirs));
      return harness;
    } catch (error) {
      await openbox?.stop();
      if (bus) await stopSessionBus(bus);
      if (x) await stopXvfb(x);
      if (!keepDirs) removeRunDirs(dirs);
      throw error;
    }
  }

  /** The driver, started on first use and kept for the run. */
  driver(): Promise<Driver> {
    this.driverPromise ??= startDriver(this.dirs.logs, this.env);
    return this.driverPromise;
  }

  /** Launches the app through the driver; it is closed at teardown if the test does not close it. */
  async launchApp(options: LaunchOptions = {}): Promise<App> {
    const driver = await this.driver();
    let app: App;
    try {
      app = await App.launch(driver, this.dirs, options);
    } catch (error) {
      if (error instanceof LaunchError) {
        // That driver still waits for the browser; the next launch gets a fresh one.
        this.driverPromise = undefined;
        await driver.process.stop();
      }
      throw error;
    }
    this.apps.add(app);
    return app;
  }

  /** Launches the app and waits for its page. */
  async launchAppAndWait(options: LaunchOptions = {}): Promise<App> {
    const app = await this.launchApp(options);
    try {
      await app.waitForPage();
    } catch (error) {
      throw new Error(`${(error as Error).message}\n--- app output ---\n${app.output()}`);
    }
    return app;
  }

  async closeApp(app: App): Promise<void> {
    await app.close();
    this.apps.delete(app);
  }

  xdotool(...args: string[]): Promise<string> {
    return this.tools.xdotool(...args);
  }

  /**
   * Stops everything in reverse order of start: clipboard owners, apps
   * (session delete), the driver, openbox, the bus, Xvfb; then removes the
   * temporary directory. Every step runs even when an earlier one failed.
   */
  async teardown(): Promise<void> {
    if (this.tornDown) return;
    this.tornDown = true;
    const failures: string[] = [];
    const step = async (what: string, action: () => Promise<void>): Promise<void> => {
      try {
        await action();
      } catch (error) {
        failures.push(`${what}: ${(error as Error).message}`);
      }
    };
    await step('clipboard owners', () => this.tools.stopOwners());
    for (const app of [...this.apps].reverse()) await step(`app ${app.pid}`, () => this.closeApp(app));
    if (this.driverPromise) {
      const driver = await this.driverPromise.catch(() => undefined);
      if (driver) await step('WebKitWebDriver', () => driver.process.stop());
    }
    await step('openbox', () => this.openbox.stop());
    await step('dbus-daemon', () => stopSessionBus(this.bus));
    await step('Xvfb', () => stopXvfb(this.x));
    this.dropExitCleanup();
    if (!this.keepDirs) await step('temporary directory', async () => removeRunDirs(this.dirs));
    if (failures.length > 0) throw new Error(`teardown incomplete:\n${failures.join('\n')}`);
  }
}
