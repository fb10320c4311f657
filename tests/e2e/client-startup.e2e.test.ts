// The client's start-up and durable shutdown in the real app: the page starts
// the client on the desktop host; a window close or SIGTERM runs the shutdown
// and the process ends with status 0 with what the client wrote on disk; an
// exit requested before the page listened ends it without starting the
// client; stored settings that cannot be read stop start-up with the fatal
// dialog and stay exactly as they were; the stored language is the shell's and
// the tray's.

import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Harness, signalPid, TrayHost, waitFor, type App } from './harness/index.js';
import { dismissErrorAlert, waitForErrorAlert } from './harness/error-alert.js';

const WINDOW_NAME = '^SnipDock$';

describe('client start-up and shutdown in the real app', () => {
  let harness: Harness;
  let storeFile: string;
  let app: App | undefined;

  beforeAll(async () => {
    harness = await Harness.start();
    storeFile = join(harness.dirs.data, 'dev.snipdock.app', 'app-store.json');
  });

  afterEach(async () => {
    if (app) await harness.closeApp(app);
    app = undefined;
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  /** Replaces the store file with these keys (each value a text, as the client stores them). */
  function seedStore(values: Record<string, string>): string {
    mkdirSync(join(harness.dirs.data, 'dev.snipdock.app'), { recursive: true, mode: 0o700 });
    const text = JSON.stringify(values);
    writeFileSync(storeFile, text, { mode: 0o600 });
    return text;
  }

  const storedSettings = (): Record<string, unknown> => {
    const file = JSON.parse(readFileSync(storeFile, 'utf8')) as Record<string, string>;
    return (JSON.parse(file['settings-store']!) as { state: Record<string, unknown> }).state;
  };

  const settingsText = (state: Record<string, unknown>) => JSON.stringify({ state, version: 0 });

  it('starts the client: platform classes on the body, the overlay hidden, the root marked as the shared shell', async () => {
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    const state = await app.executeScript<{ body: string[]; shell: string | null; tabindex: string | null }>(`
      return {
        body: [...document.body.classList],
        shell: document.getElementById('snipdock-root').getAttribute('data-snipdock-shared-shell'),
        tabindex: document.getElementById('app').getAttribute('tabindex'),
      };`);
    expect(state.body).toEqual(expect.arrayContaining(['desktop-platform', 'platform-linux', 'window-focused']));
    expect(state.body).not.toContain('web-platform');
    expect(state.shell).toBe('true');
    expect(state.tabindex).toBe('-1');
  });

  // The engine keeps no memory cache for this one local page, so a chunk
  // preloaded beside its import is fetched twice and the preload wasted.
  it('loads each on-demand chunk by its import alone, with no preload beside it', async () => {
    app = await harness.launchAppAndWait();
    await app.waitForStartupComplete();
    const preloads = await app.executeScript<string[]>(
      "return [...document.querySelectorAll('link[rel=modulepreload], link[rel=preload]')].map((link) => link.getAttribute('href'));",
    );
    expect(preloads).toEqual([]);
  });

  // The client's own lines, as the test build's page script kept them from
  // the document's start. Each entry is the start of one line; the branch
  // that signs in runs beside the interactive shell, so its line is only
  // placed between the two that bracket that branch.
  const PHASE_LINES = [
    '[WINDOW_CONTROLS] Initialized semantic focus tracking',
    '[PLATFORM] Platform initialization complete',
    '[APP_INIT] Running in semantic desktop host',
    '[APP_INIT] Initializing core auth state',
    '[APP_INIT] Loading overlay hidden',
    '[APP_INIT] Initializing post-interactive services',
    '[APP_INIT] Application initialization complete',
    '[MAIN] Shared client startup complete',
  ];
  const SIGN_IN_LINE = '[SUPABASE] Client initialized successfully';

  it('runs its phases and logs their lines in order', async () => {
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    const startupComplete = PHASE_LINES.at(-1)!;
    const lines = await waitFor(
      async () => {
        const logged = await app!.executeScript<Array<{ text: string }>>('return window.__SNIPDOCK_E2E_CONSOLE__;');
        const texts = logged.map((line) => line.text);
        return texts.some((text) => text.startsWith(startupComplete)) ? texts : undefined;
      },
      { description: 'the client to log that its start-up is complete', timeoutMs: 20_000 },
    );
    const indexOf = (start: string) => lines.findIndex((text) => text.startsWith(start));
    expect(PHASE_LINES.map((start) => lines.filter((text) => text.startsWith(start)).length)).toEqual(PHASE_LINES.map(() => 1));
    const order = PHASE_LINES.map(indexOf);
    expect([...order].sort((a, b) => a - b)).toEqual(order);
    const signIn = indexOf(SIGN_IN_LINE);
    expect(signIn).toBeGreaterThan(indexOf('[APP_INIT] Initializing core auth state'));
    expect(signIn).toBeLessThan(indexOf('[APP_INIT] Initializing post-interactive services'));

  });

  // A setting changed just before the exit is written with the 1000 ms
  // debounce, so only the shutdown's flush can have put it on disk when the
  // exit comes at once. The change is made after the start's own durable
  // writes (the signed-out start saves the sync status and flushes the store
  // file), which would otherwise carry it. The built-in prompts are stored as
  // seeded already: seeding writes the prompts at once, and that save would
  // carry the pending change too.
  it.each([
    ['a window close (alt+F4)', 'close'],
    ['SIGTERM', 'sigterm'],
  ] as const)('%s runs the durable shutdown: status 0 and the just-changed setting on disk', async (_name, how) => {
    seedStore({
      'settings-store': settingsText({ pollingInterval: 2000, language: 'en' }),
      'prompts-store-v4': JSON.stringify({ state: { prompts: [], defaultsInitialized: true }, version: 0 }),
    });
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    await waitFor(() => 'snipdock.sync.error' in (JSON.parse(readFileSync(storeFile, 'utf8')) as object), {
      description: "the start's sync status save",
      timeoutMs: 10_000,
    });
    const changeInterval = () =>
      app!.executeScript(
        `const control = document.getElementById('polling-interval');
         control.value = '1500';
         control.dispatchEvent(new Event('change', { bubbles: true }));`,
      );
    if (how === 'close') {
      expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
      const visible = await waitFor(
        async () => {
          const ids = await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true });
          return ids.length === 1 ? ids[0] : undefined;
        },
        { description: 'the main window to be shown', timeoutMs: 10_000 },
      );
      await harness.xdotool('windowactivate', '--sync', String(visible));
      await changeInterval();
      expect(storedSettings().pollingInterval).toBe(2000);
      await harness.xdotool('key', '--clearmodifiers', 'alt+F4');
      await app.waitForOutput(/\[WINDOW_EVENT\] Close requested - waiting for durable renderer shutdown/);
    } else {
      await changeInterval();
      expect(storedSettings().pollingInterval).toBe(2000);
      expect(signalPid(app.pid, 'SIGTERM')).toBe(true);
    }
    expect(await app.exitStatus()).toBe(0);
    expect(storedSettings().pollingInterval).toBe(1500);
  });

  it('an exit requested before the page listened: the client never starts and the process exits 0', async () => {
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    const registrations = () => app!.output().match(/\[SHORTCUT\] === STARTING GLOBAL SHORTCUTS REGISTRATION ===/g)?.length ?? 0;
    // The registration follows the whole start, which goes on after the overlay is hidden.
    await waitFor(() => registrations() === 1, { description: 'the shortcut registration after the client start', timeoutMs: 20_000 });
    const loads = () => app!.output().match(/rearmed callback queue generation \d+/g)?.length ?? 0;
    const loadsBefore = loads();
    // The page goes away (its web process killed) and the exit is requested
    // while no page listens; the reloaded page finds it pending.
    const [web] = app.processes().web;
    expect(web).toBeDefined();
    expect(signalPid(web!, 'SIGKILL')).toBe(true);
    expect(signalPid(app.pid, 'SIGTERM')).toBe(true);
    expect(await app.exitStatus(30_000)).toBe(0);
    expect(loads()).toBeGreaterThan(loadsBefore);
    // The reloaded page shut down without starting the client: no second
    // shortcut registration, which follows every client start.
    expect(registrations()).toBe(1);
  });

  it('a corrupt stored settings value: the "Application Error" dialog, and the store file unchanged byte for byte', async () => {
    const before = seedStore({ 'settings-store': '{"state":{"pollingInterval":', 'scratchpad-store': '{"state":{},"version":0}' });
    app = await harness.launchAppAndWait();
    await waitForErrorAlert(app, 'Application Error');
    expect(readFileSync(storeFile, 'utf8')).toBe(before);
    await dismissErrorAlert(harness);
    // Dismissed, the fatal error asks for the durable exit.
    expect(await app.exitStatus(30_000)).toBe(0);
    expect(readFileSync(storeFile, 'utf8')).toBe(before);
  });

  it('Portuguese stored: the shell and the tray menu speak Portuguese, also after a restart', async () => {
    const tray = await TrayHost.start(harness.env, harness.dirs.logs);
    try {
      seedStore({ 'settings-store': settingsText({ language: 'pt' }) });
      for (let launch = 0; launch < 2; launch++) {
        const registeredBefore = tray.registered().length;
        app = await harness.launchAppAndWait();
        await app.waitForClient();
        const shell = await app.executeScript<{ lang: string; settings: string }>(`
          return {
            lang: document.documentElement.lang,
            settings: document.querySelector('[data-i18n="settings.language.label"]')?.textContent ?? '',
          };`);
        expect(shell.lang).toBe('pt');
        expect(shell.settings).toBe('Idioma');
        const address = await waitFor(() => tray.registered()[registeredBefore], {
          description: 'this launch\'s tray item to register',
          timeoutMs: 15_000,
        });
        await waitFor(
          async () => {
            const item = await tray.item(address);
            const labels = item.menu.filter((e) => e.type !== 'separator' && e.visible !== false).map((e) => e.label);
            return JSON.stringify(labels) === JSON.stringify(['Mostrar/Ocultar', 'Sair']);
          },
          { description: 'the tray menu in Portuguese', timeoutMs: 10_000 },
        );
        // The client's durable exit keeps the language for the next launch.
        expect(signalPid(app.pid, 'SIGTERM')).toBe(true);
        expect(await app.exitStatus()).toBe(0);
        expect(storedSettings().language).toBe('pt');
        await harness.closeApp(app);
        app = undefined;
      }
    } finally {
      await tray.stop();
    }
  });
});

