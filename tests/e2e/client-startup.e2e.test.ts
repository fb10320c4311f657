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

  // The start-up steps as the page's own timeline recorded them: each step is
  // a measure from its start to its end, so the order checked here is the
  // order the work ran in, whatever the steps log.
  const PHASES: ReadonlyArray<readonly string[]> = [
    ['platform', 'host kind', 'scroll container', 'stores', 'translations', 'quick help'],
    ['settings side effects', 'view manager', 'dock previews', 'inline search', 'entry actions dialog', 'prompt actions'],
    [
      'settings screen',
      'clipboard listeners',
      'event routing',
      'session check on focus',
      'note actions',
      'quick add dock',
      'keyboard handling',
      'quick prompt box',
      'updater',
      'store subscriptions',
      'sync change detection',
    ],
  ];
  const CORE_AUTH = ['shell interactive', 'backend client', 'auth service', 'built-in prompts'];
  const POST_INTERACTIVE = ['crash-report client', 'accessibility status', 'sync manager', 'account manager', 'deep links'];
  const ENTRY = ['wrappers', 'host adapter', 'shell mount', 'client start-up module', 'pending exit', 'client start', 'shortcuts'];

  it('runs its steps in their order: the shell interactive first, then sign-in, then the services after it', async () => {
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    type Span = { name: string; start: number; end: number };
    const timeline = await waitFor(
      async () => {
        // To the microsecond, so that an end and the next start read on one
        // clock tick compare equal rather than an ulp apart.
        const seen = await app!.executeScript<{ spans: Span[]; interactive: number[] }>(`
          const us = (ms) => Math.round(ms * 1000) / 1000;
          return {
            spans: performance.getEntriesByType('measure')
              .filter((entry) => entry.name.startsWith('snipdock.'))
              .map((entry) => ({ name: entry.name, start: us(entry.startTime), end: us(entry.startTime + entry.duration) })),
            interactive: performance.getEntriesByName('snipdock-client-interactive', 'mark').map((mark) => us(mark.startTime)),
          };`);
        return seen.spans.some((span) => span.name === 'snipdock.entry.shortcuts') ? seen : undefined;
      },
      { description: 'the page to finish its start-up steps', timeoutMs: 20_000 },
    );
    const spansOf = (prefix: string, names: readonly string[]) =>
      names.map((name) => {
        const found = timeline.spans.filter((span) => span.name === prefix + name);
        expect(found, `${prefix}${name} measured once`).toHaveLength(1);
        return found[0]!;
      });
    const inTurn = (spans: readonly Span[]) => {
      for (let at = 1; at < spans.length; at++) expect(spans[at]!.start, spans[at]!.name).toBeGreaterThanOrEqual(spans[at - 1]!.end);
    };

    const entry = spansOf('snipdock.entry.', ENTRY);
    inTurn(entry);
    // The shell's phases run one step after another, each phase after the one before it.
    const shell = spansOf('snipdock.startup-step.', PHASES.flat());
    inTurn(shell);
    expect(timeline.interactive).toHaveLength(1);
    const interactive = timeline.interactive[0]!;
    expect(interactive).toBeGreaterThanOrEqual(shell.at(-1)!.end);
    // Authentication waits for the interactive shell before it loads the backend client.
    const auth = spansOf('snipdock.startup-step.', CORE_AUTH);
    inTurn(auth);
    expect(auth[0]!.start).toBeGreaterThanOrEqual(shell[PHASES[0]!.length + PHASES[1]!.length - 1]!.end);
    expect(auth[0]!.end).toBeGreaterThanOrEqual(interactive);
    expect(auth[1]!.start).toBeGreaterThanOrEqual(interactive);
    // The services after it wait for both the shell and authentication.
    const post = spansOf('snipdock.startup-step.', POST_INTERACTIVE);
    inTurn(post);
    expect(post[0]!.start).toBeGreaterThanOrEqual(Math.max(interactive, auth.at(-1)!.end));
    // All of it inside the entry's start of the client.
    const clientStart = entry[ENTRY.indexOf('client start')]!;
    for (const span of [...shell, ...auth, ...post]) {
      expect(span.start, span.name).toBeGreaterThanOrEqual(clientStart.start);
      expect(span.end, span.name).toBeLessThanOrEqual(clientStart.end);
    }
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

