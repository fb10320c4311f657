import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineSnipDockHostFactory, hostFailure, hostSuccess, mountSnipDock, type HostResult } from '@snipdock/client-app';
import { err, ok } from './lib/result';
import type { DesktopEntryDependencies, DesktopWrappers } from './desktop-entry';
import type { StartSnipDockClientOptions } from './client-startup';

type Answer<T> = ReturnType<typeof ok<T>> | ReturnType<typeof err<string>>;

interface Script {
  pendingExit?: boolean;
  /** Answers of successive exit_app calls; success once they run out. */
  exitAnswers?: Answer<undefined>[];
  disposeAnswers?: HostResult<undefined>[];
  listenFails?: boolean;
  startFails?: Error;
  stopFailsOnce?: Error;
  shortcuts?: Answer<{ showHide: { shortcut: string; registered: boolean }; captureSelection: { shortcut: string; registered: boolean } } | null>;
  root?: boolean;
  connectFails?: boolean;
  developmentBuild?: boolean;
}

// A fresh module graph per test: the entry binds the page's runtime host, and
// a test that leaves it bound must not reach the next one.
let runDesktopEntry: typeof import('./desktop-entry').runDesktopEntry;
beforeEach(async () => {
  vi.resetModules();
  ({ runDesktopEntry } = await import('./desktop-entry'));
});
afterEach(() => {
  vi.restoreAllMocks();
});

function setUp(script: Script = {}) {
  const calls: string[] = [];
  let exitRequest: (() => void) | null = null;
  const exitAnswers = [...(script.exitAnswers ?? [])];
  const disposeAnswers = [...(script.disposeAnswers ?? [])];
  let stopFailure = script.stopFailsOnce;
  // A page of its own per test: listeners the entry adds must not outlive it.
  const page = document.implementation.createHTMLDocument('SnipDock');
  page.body.innerHTML = script.root === false ? '' : '<div id="snipdock-root"></div>';
  const pageWindow = Object.assign(new EventTarget(), {
    setTimeout: (handler: () => void, ms?: number) => window.setTimeout(handler, ms),
  }) as unknown as Window;

  const wrappers = {
    invokeAuthorizedExitApp: async () => {
      calls.push('exit_app');
      return exitAnswers.shift() ?? ok(undefined);
    },
    listen: async (event: string, handler: () => void) => {
      calls.push(`listen ${event}`);
      if (script.listenFails) return err('event system gone');
      exitRequest = handler;
      return ok(() => calls.push('unlisten'));
    },
    quiesceNativeSelectionCapture: async () => (calls.push('quiesce'), ok(undefined)),
    registerGlobalShortcuts: async () => {
      calls.push('register shortcuts');
      return (
        script.shortcuts ??
        ok({ showHide: { shortcut: 'alt+v', registered: true }, captureSelection: { shortcut: 'alt+s', registered: true } })
      );
    },
    startClipboardPolling: async () => (calls.push('start polling'), ok(undefined)),
    takePendingAppExit: async () => (calls.push('take pending exit'), ok(script.pendingExit ?? false)),
    takePendingDeepLinks: async () => ok(['snipdock://auth/callback']),
  } as unknown as DesktopWrappers;

  const startOptions: StartSnipDockClientOptions[] = [];
  const client = {
    startSnipDockClient: vi.fn(async (options: StartSnipDockClientOptions) => {
      calls.push('start client');
      startOptions.push(options);
      if (script.startFails) throw script.startFails;
    }),
    stopSnipDockClient: vi.fn(async () => {
      calls.push('stop client');
      if (stopFailure) {
        const failure = stopFailure;
        stopFailure = undefined;
        throw failure;
      }
    }),
  };

  const profile = { windowControls: 'shown' } as const;
  const hostFactory = defineSnipDockHostFactory({
    profile,
    createAdapter: () => ({
      profile,
      connect: async (emit) => {
        if (script.connectFails) throw new Error('no native bridge');
        let sequence = 0;
        emit({ type: 'host.connected', sequence: ++sequence });
        return hostSuccess({
          request: async () => hostSuccess(undefined),
          dispose: async () => {
            calls.push('dispose');
            const answer = disposeAnswers.shift() ?? hostSuccess(undefined);
            if (answer.ok) {
              emit({ type: 'host.disposing', sequence: ++sequence });
              emit({ type: 'host.disposed', sequence: ++sequence });
            }
            return answer;
          },
        });
      },
    }),
  });

  const deps: DesktopEntryDependencies = {
    document: page,
    window: pageWindow,
    developmentBuild: script.developmentBuild ?? false,
    mount: mountSnipDock,
    loadWrappers: async () => wrappers,
    loadHostFactory: async () => hostFactory,
    loadClientStartup: async () => client,
    drainClipboardEvents: async () => void calls.push('drain'),
  };
  return {
    calls,
    client,
    startOptions,
    deps,
    requestExit: () => {
      if (exitRequest === null) throw new Error('the entry does not listen for exit requests');
      exitRequest();
    },
    root: () => page.getElementById('snipdock-root') as HTMLElement,
    unload: () => pageWindow.dispatchEvent(new Event('beforeunload')),
  };
}

const SHUTDOWN = ['quiesce', 'drain', 'stop client', 'drain', 'dispose', 'exit_app', 'unlisten'];
const quietConsole = () => vi.spyOn(console, 'error').mockImplementation(() => undefined);

describe('desktop entry start', () => {
  it('listens before it takes the pending exit, starts the client, then registers the shortcuts', async () => {
    const t = setUp();
    await runDesktopEntry(t.deps);
    expect(t.calls).toEqual(['listen request-app-exit', 'take pending exit', 'start client', 'register shortcuts']);
    expect(t.startOptions[0]).toMatchObject({ registerCleanupOnUnload: false });
    expect(t.root().getAttribute('data-snipdock-shared-shell')).toBe('true');
    // Polling starts only when the client asks for it.
    expect(t.calls).not.toContain('start polling');
    await t.startOptions[0]!.startNativePolling!();
    expect(t.calls).toContain('start polling');
    await expect(t.startOptions[0]!.takePendingDeepLinks!()).resolves.toEqual(['snipdock://auth/callback']);
  });

  it('an exit requested before the page listened: the client never starts and the shutdown runs', async () => {
    const t = setUp({ pendingExit: true });
    await runDesktopEntry(t.deps);
    expect(t.calls).toEqual(['listen request-app-exit', 'take pending exit', ...SHUTDOWN]);
    expect(t.client.startSnipDockClient).not.toHaveBeenCalled();
  });

  it.each<[string, Script['shortcuts'], unknown[] | null, unknown[] | null]>([
    [
      'a taken shortcut is named in a warning',
      ok({ showHide: { shortcut: 'alt+v', registered: true }, captureSelection: { shortcut: 'alt+s', registered: false } }),
      ['[SHORTCUT] Unavailable global shortcuts. {"unavailable":["alt+s"]}'],
      null,
    ],
    [
      'both taken are named in their order',
      ok({ showHide: { shortcut: 'alt+v', registered: false }, captureSelection: { shortcut: 'alt+s', registered: false } }),
      ['[SHORTCUT] Unavailable global shortcuts. {"unavailable":["alt+v","alt+s"]}'],
      null,
    ],
    ['a failed registration goes to the console', err('grab refused'), null, ['SnipDock could not register global shortcuts.', 'grab refused']],
  ])('%s and start-up still succeeds', async (_name, shortcuts, warning, consoleError) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const error = quietConsole();
    const t = setUp({ shortcuts });
    await expect(runDesktopEntry(t.deps)).resolves.toBeTruthy();
    if (warning) expect(warn.mock.calls.map((c) => c[0])).toEqual(warning);
    if (consoleError) expect(error).toHaveBeenCalledWith(...consoleError);
  });

  it.each<[string, Script, boolean]>([
    ['outside development builds', { developmentBuild: false }, true],
    ['not in development builds', { developmentBuild: true }, false],
  ])('the context menu is cancelled %s', async (_name, script, cancelled) => {
    const t = setUp(script);
    await runDesktopEntry(t.deps);
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    t.root().dispatchEvent(event);
    expect(event.defaultPrevented).toBe(cancelled);
  });
});

describe('desktop entry failures before the client exists', () => {
  it.each<[string, Script, string, string[]]>([
    ['a missing root exits at once', { root: false }, 'SnipDock desktop requires #snipdock-root.', ['exit_app']],
    ['a failed mount exits at once', { connectFails: true }, 'SnipDock desktop host failed: ', ['exit_app']],
  ])('%s', async (_name, script, message, calls) => {
    const t = setUp(script);
    await expect(runDesktopEntry(t.deps)).rejects.toThrow(message);
    expect(t.calls).toEqual(calls);
  });

  it('a failed immediate exit is written to the console and the start-up error still reaches the caller', async () => {
    const error = quietConsole();
    const t = setUp({ root: false, exitAnswers: [err('window gone')] });
    await expect(runDesktopEntry(t.deps)).rejects.toThrow('SnipDock desktop requires #snipdock-root.');
    expect(error).toHaveBeenCalledWith('SnipDock could not exit after the desktop root was missing.', expect.any(Error));
  });

  it.each<[string, Script, string[]]>([
    ['the exit listener cannot be added', { listenFails: true }, ['listen request-app-exit', ...SHUTDOWN.filter((c) => c !== 'unlisten')]],
    ['the client fails to start', { startFails: new Error('settings unreadable') }, ['listen request-app-exit', 'take pending exit', 'start client', ...SHUTDOWN]],
  ])('when %s the durable shutdown runs and the error is passed on', async (_name, script, calls) => {
    const t = setUp(script);
    await expect(runDesktopEntry(t.deps)).rejects.toThrow();
    expect(t.calls).toEqual(calls);
  });

  it('when that shutdown fails too, exit_app is called directly', async () => {
    const error = quietConsole();
    const t = setUp({ startFails: new Error('settings unreadable'), disposeAnswers: [hostFailure('internal', 'flush failed')] });
    await expect(runDesktopEntry(t.deps)).rejects.toThrow('settings unreadable');
    expect(t.calls.slice(-2)).toEqual(['dispose', 'exit_app']);
    expect(error).toHaveBeenCalledWith('SnipDock could not complete durable shutdown after startup failure.', expect.any(Error));
  });
});

describe('desktop entry shutdown on exit requests', () => {
  it('an exit request runs the shutdown with the root inert; two quick requests run one shutdown', async () => {
    const t = setUp();
    const entry = await runDesktopEntry(t.deps);
    t.calls.length = 0;
    t.requestExit();
    t.requestExit();
    expect(t.root().inert).toBe(true);
    await vi.waitFor(() => expect(t.calls).toEqual(SHUTDOWN));
    await entry.coordinator!.shutdown();
    expect(t.calls.filter((c) => c === 'exit_app')).toHaveLength(1);
  });

  it('a disposed answer counts as success', async () => {
    const t = setUp({ disposeAnswers: [hostFailure('disposed', 'host gone')] });
    await runDesktopEntry(t.deps);
    t.calls.length = 0;
    t.requestExit();
    await vi.waitFor(() => expect(t.calls).toEqual(SHUTDOWN));
  });

  it('a failed disposal is retried once on a timer and resumes at the disposal', async () => {
    const error = quietConsole();
    const t = setUp({ disposeAnswers: [hostFailure('internal', 'store save failed')] });
    await runDesktopEntry(t.deps);
    t.calls.length = 0;
    t.requestExit();
    await vi.waitFor(() => expect(t.calls).toEqual(['quiesce', 'drain', 'stop client', 'drain', 'dispose', 'dispose', 'exit_app', 'unlisten']));
    expect(error).toHaveBeenCalledWith(
      'SnipDock durable shutdown failed.',
      expect.objectContaining({ message: 'SnipDock could not flush durable state before exit: store save failed' }),
    );
  });

  it('exit_app failing after the host was disposed is called once more', async () => {
    quietConsole();
    const t = setUp({ exitAnswers: [err('exit refused')] });
    await runDesktopEntry(t.deps);
    t.calls.length = 0;
    t.requestExit();
    await vi.waitFor(() => expect(t.calls).toEqual(['quiesce', 'drain', 'stop client', 'drain', 'dispose', 'exit_app', 'exit_app', 'unlisten']));
  });

  it('with the retry used and the host not disposed, the next exit request resumes at the first unfinished step', async () => {
    const error = quietConsole();
    const t = setUp({ disposeAnswers: [hostFailure('internal', 'a'), hostFailure('internal', 'b')] });
    await runDesktopEntry(t.deps);
    t.calls.length = 0;
    t.requestExit();
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith('SnipDock durable shutdown retry failed.', expect.any(Error)));
    expect(t.calls).toEqual(['quiesce', 'drain', 'stop client', 'drain', 'dispose', 'dispose']);
    expect(t.root().inert).toBe(true);
    t.calls.length = 0;
    t.requestExit();
    await vi.waitFor(() => expect(t.calls).toEqual(['dispose', 'exit_app', 'unlisten']));
  });

  it('a failed clean-up is retried without quiescing native capture again', async () => {
    quietConsole();
    const t = setUp({ stopFailsOnce: new Error('prompts flush failed') });
    await runDesktopEntry(t.deps);
    t.calls.length = 0;
    t.requestExit();
    await vi.waitFor(() => expect(t.calls).toEqual(['quiesce', 'drain', 'stop client', 'stop client', 'drain', 'dispose', 'exit_app', 'unlisten']));
  });

  it('unloading the page starts the shutdown once', async () => {
    const t = setUp();
    await runDesktopEntry(t.deps);
    t.calls.length = 0;
    t.unload();
    t.unload();
    await vi.waitFor(() => expect(t.calls).toEqual(SHUTDOWN));
  });
});
