import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hostFailure, hostSuccess, type HostRequest, type HostResult } from '@snipdock/client-app';
import { hostAnswering } from './test-support/host-answering';

// Every test starts from a fresh page: the settings store, the runtime host
// binding and the start record are page-wide.
let startup: typeof import('./client-startup');
let runtimeHost: typeof import('./hosts/runtime-host');
let appInitializer: typeof import('./lib/app-initializer');

beforeEach(async () => {
  vi.resetModules();
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.removeAttribute('lang');
  document.body.className = '';
  document.body.innerHTML = '<div id="app"></div><div id="loading-overlay"></div>';
  startup = await import('./client-startup');
  runtimeHost = await import('./hosts/runtime-host');
  appInitializer = await import('./lib/app-initializer');
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  // A fresh page imports the whole client; on a loaded machine that takes a while.
}, 60_000);
// A client left running would keep its document listeners into the next test.
afterEach(async () => {
  await startup.stopSnipDockClient().catch(() => undefined);
  vi.restoreAllMocks();
});

interface Desk {
  stored?: string | null;
  readFails?: boolean;
  flushFails?: boolean;
  /** Holds every storage.read until released. */
  holdRead?: boolean;
  /** Holds app.info, which the settings screen waits for, until released. */
  holdAppInfo?: boolean;
  /** Stored values of the other keys. */
  values?: Record<string, string>;
}

async function desk(options: Desk = {}) {
  let releaseRead: () => void = () => {};
  const readGate = new Promise<void>((resolve) => (releaseRead = resolve));
  let releaseAppInfo: () => void = () => {};
  const appInfoGate = new Promise<void>((resolve) => (releaseAppInfo = resolve));
  const answer = async (request: HostRequest): Promise<HostResult<unknown>> => {
    switch (request.type) {
      case 'storage.read':
        if (options.holdRead) await readGate;
        if (options.readFails) return hostFailure('internal', 'store file unreadable');
        return hostSuccess(request.key === 'settings-store' ? (options.stored ?? null) : (options.values?.[request.key] ?? null));
      case 'storage.flush':
        return options.flushFails ? hostFailure('internal', 'disk full', true) : hostSuccess(undefined);
      case 'app.info':
        if (options.holdAppInfo) await appInfoGate;
        return hostSuccess({ version: '0.4.9', platform: 'linux', deviceName: 'desk' });
      case 'accessibility.read':
        // What the desktop host answers on Linux, where no permission is needed.
        return hostSuccess(true);
      case 'source.read':
        return hostSuccess(null);
      case 'app.shortcuts':
        return hostSuccess({ open: 'alt+v', captureSelection: 'alt+s' });
      default:
        return hostSuccess(undefined);
    }
  };
  const { host, requests } = await hostAnswering(answer);
  return { host, requests, releaseRead, releaseAppInfo };
}

const types = (requests: HostRequest[]) => requests.map((r) => r.type);
const stored = (state: Record<string, unknown>) => JSON.stringify({ state, version: 0 });

describe('starting the client', () => {
  it('applies the stored settings, hides the overlay and marks the shell', async () => {
    const { host, requests } = await desk({ stored: stored({ pollingInterval: 3000, language: 'pt', themePreference: 'dark', stayOnTop: false }) });
    await startup.startSnipDockClient({ host, registerCleanupOnUnload: false });
    expect(document.getElementById('loading-overlay')!.classList.contains('hidden')).toBe(true);
    expect(document.getElementById('app')!.getAttribute('tabindex')).toBe('-1');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(document.documentElement.lang).toBe('pt');
    expect(document.body.classList.contains('platform-linux')).toBe(true);
    expect(document.body.classList.contains('window-focused')).toBe(true);
    expect(requests.filter((r) => r.type === 'preference.write')).toEqual([
      { type: 'preference.write', name: 'pollingInterval', value: 3000 },
      { type: 'preference.write', name: 'stayOnTop', value: false },
    ]);
  });

  it('the same host joins the running start; another host is refused', async () => {
    const a = await desk();
    const b = await desk();
    const first = startup.startSnipDockClient({ host: a.host, registerCleanupOnUnload: false });
    expect(startup.startSnipDockClient({ host: a.host })).toBe(first);
    await expect(startup.startSnipDockClient({ host: b.host })).rejects.toThrow('SnipDock client already started with a different host.');
    await first;
  });

  it('follows the window focus through the host', async () => {
    const { host } = await desk();
    await startup.startSnipDockClient({ host, registerCleanupOnUnload: false });
    runtimeHost.publishSnipDockRuntimeHostEvent({ type: 'window.focus-changed', sequence: 2, focused: false });
    expect([...document.body.classList]).toEqual(expect.arrayContaining(['window-blurred']));
    expect(document.body.classList.contains('window-focused')).toBe(false);
  });
});

describe('the backend client at start-up', () => {
  it('its library loads only once the shell is interactive, and the start still completes', async () => {
    vi.stubEnv('SNIPDOCK_BACKEND_URL', 'https://backend.invalid');
    vi.stubEnv('SNIPDOCK_BACKEND_ANON_KEY', 'public-key');
    const overlayHiddenAtLoad: boolean[] = [];
    vi.resetModules();
    vi.doMock('./lib/backend-client-library', () => {
      overlayHiddenAtLoad.push(document.getElementById('loading-overlay')!.classList.contains('hidden'));
      return {
        createClient: () => {
          throw new Error('no backend in this test');
        },
      };
    });
    try {
      startup = await import('./client-startup');
      const { host, requests, releaseAppInfo } = await desk({ holdAppInfo: true });
      const started = startup.startSnipDockClient({ host, registerCleanupOnUnload: false });
      // The shell is held in its settings screen; a load that does not wait
      // for the shell gets turns of the loop enough to import the library.
      await vi.waitFor(() => expect(types(requests)).toContain('app.info'));
      for (let turn = 0; turn < 20; turn++) await new Promise((resolve) => setTimeout(resolve, 0));
      releaseAppInfo();
      await started;
      expect(overlayHiddenAtLoad).toEqual([true]);
    } finally {
      vi.doUnmock('./lib/backend-client-library');
      vi.unstubAllEnvs();
    }
  });
});

describe('the notes and prompts at start-up and exit', () => {
  it('seeds the built-in prompts once the stores have loaded, and the exit makes notes and prompts durable before the host flush', async () => {
    const { host, requests } = await desk();
    await startup.startSnipDockClient({ host, registerCleanupOnUnload: false });
    const prompts = await import('./prompts/store');
    const notes = await import('./scratchpad/store');
    expect(prompts.getPromptsStore().getPrompts()).toHaveLength(7);
    notes.getScratchpadStore().addNote('kept across the exit');
    await startup.stopSnipDockClient();
    // The signed-out start also saves the sync status; only the stores' writes matter here.
    const writes = requests.filter(
      (r): r is Extract<HostRequest, { type: 'storage.write' }> => r.type === 'storage.write' && !r.key.startsWith('snipdock.sync.'),
    );
    expect(writes.map((w) => w.key)).toEqual(['prompts-store-v4', 'scratchpad-store']);
    expect(JSON.parse(writes[1]!.value).state.notes[0].content).toBe('kept across the exit');
    expect(JSON.parse(writes[0]!.value).state.defaultsInitialized).toBe(true);
    expect(requests.at(-1)).toEqual({ type: 'storage.flush' });
  });
});

describe('a failed start', () => {
  it.each<[string, Desk, string]>([
    ['an unreadable store file', { readFails: true }, 'The stored settings could not be read: storage.read failed (internal): store file unreadable'],
    ['stored settings that are not JSON', { stored: '{"state":' }, 'The stored settings could not be read'],
    ['stored settings that are not a settings value', { stored: '[1,2,3]' }, 'The stored settings are not a settings value.'],
    [
      'a stored note without content',
      { values: { 'scratchpad-store': stored({ notes: [{ id: 'n1', timestamp: 1, content: '', contentType: 'text' }] }) } },
      'Scratchpad notes contains an invalid Note',
    ],
    ['a stored notes value that is not JSON', { values: { 'scratchpad-store': '{"state":[' } }, 'JSON'],
    [
      'a stored prompt whose id is not a UUID',
      { values: { 'prompts-store-v4': stored({ prompts: [{ id: 'p1', timestamp: 1, description: 'T', content: 'C' }] }) } },
      'Prompts prompts contains an invalid prompt ID',
    ],
    ['a stored prompts value without a state', { values: { 'prompts-store-v4': '{"version":0}' } }, 'Prompts persisted state must contain an object state'],
  ])('%s: the fatal dialog, the exit request and no write over the stored value', async (_name, options, message) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { host, requests } = await desk(options);
    await expect(startup.startSnipDockClient({ host, registerCleanupOnUnload: false })).rejects.toThrow(message);
    const alert = requests.find((r) => r.type === 'dialog.alert');
    expect(alert).toMatchObject({ title: 'Application Error', kind: 'error' });
    expect(alert && 'message' in alert ? alert.message : '').toContain(message);
    // The alert first, then the durable exit request.
    expect(types(requests).slice(types(requests).indexOf('dialog.alert'))).toEqual(['dialog.alert', 'window.perform']);
    expect(requests.at(-1)).toEqual({ type: 'window.perform', action: 'exit' });
    expect(types(requests)).not.toContain('storage.write');
    expect(types(requests)).not.toContain('preference.write');
    expect(document.getElementById('loading-overlay')!.classList.contains('hidden')).toBe(true);
    expect(error.mock.calls.some((call) => String(call[0]).startsWith('[MAIN] Fatal error during application startup: '))).toBe(true);
  });

  it('a shell without #app fails with its own message', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    document.getElementById('app')!.remove();
    const { host, requests } = await desk();
    // The entry's own binding, which outlives the client's.
    runtimeHost.bindSnipDockRuntimeHost(host);
    await expect(startup.startSnipDockClient({ host })).rejects.toThrow('The shared SnipDock shell did not render #app.');
    expect(requests.find((r) => r.type === 'dialog.alert')).toMatchObject({ message: 'The shared SnipDock shell did not render #app.' });
  });

  it('a failed start can be started afresh, and releases its binding', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    document.getElementById('app')!.remove();
    const a = await desk();
    await expect(startup.startSnipDockClient({ host: a.host })).rejects.toThrow();
    // The binding of the failed start is gone, so another host may start.
    document.body.insertAdjacentHTML('afterbegin', '<div id="app"></div>');
    const b = await desk();
    await expect(startup.startSnipDockClient({ host: b.host, registerCleanupOnUnload: false })).resolves.toBeUndefined();
  });
});

describe('watching the clipboard', () => {
  it('polling starts once the listeners stand, the previews follow the clipboard, and after the stop no change is taken in', async () => {
    document.body.insertAdjacentHTML(
      'beforeend',
      '<div id="quick-prompt-preview"><div id="quick-prompt-preview-content"></div></div>' +
        '<div id="quick-add-container"><div id="quick-add-preview"><div id="quick-add-preview-content"></div></div><div id="quick-add-status" hidden></div>' +
        '<form id="quick-add-form"><button id="quick-add-submit" disabled><span id="quick-add-submit-label"></span></button></form></div>',
    );
    const { host, requests } = await desk();
    const ephemeral = (await import('./scratchpad/store')).scratchpadEphemeralStore;
    const order: string[] = [];
    await startup.startSnipDockClient({
      host,
      registerCleanupOnUnload: false,
      startNativePolling: async () => {
        order.push(`polling after ${types(requests).filter((t) => t === 'accessibility.read').length} checks`);
        runtimeHost.publishSnipDockRuntimeHostEvent({ type: 'source.changed', sequence: 50, snapshot: { contentType: 'text', content: 'first copy' } });
      },
    });
    expect(order).toEqual(['polling after 0 checks']);
    expect(ephemeral.getCurrentClipboard()).toEqual({ contentType: 'text', content: 'first copy' });
    expect(document.getElementById('quick-prompt-preview-content')!.textContent).toBe('first copy');
    expect(document.getElementById('quick-add-preview-content')!.textContent).toBe('first copy');
    await startup.stopSnipDockClient();
    runtimeHost.publishSnipDockRuntimeHostEvent({ type: 'source.changed', sequence: 51, snapshot: { contentType: 'text', content: 'after the stop' } });
    expect(ephemeral.getCurrentClipboard()).toEqual({ contentType: 'text', content: 'first copy' });
    expect(document.getElementById('quick-prompt-preview-content')!.textContent).toBe('first copy');
  });

  it("the exit's drain waits for a captured selection until it is saved and acknowledged", async () => {
    const { host, requests } = await desk();
    await startup.startSnipDockClient({ host, registerCleanupOnUnload: false });
    runtimeHost.publishSnipDockRuntimeHostEvent({ type: 'source.selection-captured', sequence: 60, snapshot: { contentType: 'text', content: 'captured' } });
    await appInitializer.drainClipboardEventHandlers();
    expect(requests.filter((r) => r.type === 'source.selection-capture-ack')).toEqual([{ type: 'source.selection-capture-ack', handled: true }]);
    const notes = (await import('./scratchpad/store')).getScratchpadStore().getState().notes;
    expect(notes.map((n) => n.content)).toEqual(['captured']);
  });
});

describe('the views at start-up', () => {
  it('the prompts view is drawn once the client is interactive, and a new note after the stop draws nothing', async () => {
    document.body.innerHTML = `
      <div id="app"><button data-view="prompts"></button><button data-view="notes"></button>
        <div class="app-scroll"><div id="prompts-content"></div><div id="notes-content"></div></div></div>
      <div id="loading-overlay"></div>`;
    const { host } = await desk();
    await startup.startSnipDockClient({ host, registerCleanupOnUnload: false });
    const rows = () => document.querySelectorAll('#prompts-content .entries-list > *').length;
    const prompts = (await import('./prompts/store')).getPromptsStore().getState().prompts.length;
    expect(prompts).toBeGreaterThan(0);
    expect(rows()).toBe(prompts);
    expect(document.getElementById('app')!.getAttribute('data-view')).toBe('prompts');
    expect(document.querySelector('button[data-view="prompts"]')!.getAttribute('aria-current')).toBe('page');
    const { uiStateStore } = await import('./views/store');
    expect(uiStateStore.getState().isLoading).toBe(false);

    await startup.stopSnipDockClient();
    uiStateStore.setCurrentView('notes');
    (await import('./scratchpad/store')).getScratchpadStore().addNote('after the stop');
    expect(document.getElementById('notes-content')!.children).toHaveLength(0);
    expect(document.getElementById('app')!.getAttribute('data-view')).toBe('prompts');
  });
});

describe('input routing at start-up', () => {
  it('keys are routed while the client runs, and not after the stop', async () => {
    document.body.innerHTML = `
      <div id="app"><div class="app-scroll"><div id="prompts-content"></div><div id="notes-content"></div></div></div>
      <div id="loading-overlay"></div>`;
    const { host } = await desk();
    await startup.startSnipDockClient({ host, registerCleanupOnUnload: false });
    const { uiStateStore } = await import('./views/store');
    const ctrlTab = () => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', ctrlKey: true, bubbles: true, cancelable: true }));

    expect(ctrlTab()).toBe(false);
    expect(uiStateStore.getState().currentView).toBe('notes');

    await startup.stopSnipDockClient();
    expect(ctrlTab()).toBe(true);
    expect(uiStateStore.getState().currentView).toBe('notes');
  });
});

describe('the event routing seams at start-up', () => {
  it('every seam is filled once the client runs, and gaining the window focus checks the session', async () => {
    const { host } = await desk();
    const { authService } = await import('./auth/auth-service');
    const check = vi.spyOn(authService, 'checkSession').mockResolvedValue();
    await startup.startSnipDockClient({ host, registerCleanupOnUnload: false });
    const { unfilledRegistrationSeams } = await import('./lib/registration-seams');
    expect(unfilledRegistrationSeams()).toEqual([]);
    runtimeHost.publishSnipDockRuntimeHostEvent({ type: 'window.focus-changed', sequence: 70, focused: false });
    expect(check).not.toHaveBeenCalled();
    runtimeHost.publishSnipDockRuntimeHostEvent({ type: 'window.focus-changed', sequence: 71, focused: true });
    expect(check).toHaveBeenCalledTimes(1);
  });
});

describe('stopping the client', () => {
  it('during start-up: the start stops quietly at its next check and the clean-up runs', async () => {
    const { host, requests, releaseRead } = await desk({ holdRead: true });
    const started = startup.startSnipDockClient({ host, registerCleanupOnUnload: false });
    await vi.waitFor(() => expect(types(requests)).toContain('storage.read'));
    const stopped = startup.stopSnipDockClient();
    releaseRead();
    await expect(started).rejects.toThrow('SnipDock is shutting down');
    await stopped;
    expect(types(requests)).not.toContain('dialog.alert');
    expect(types(requests)).toContain('storage.flush');
  });

  it('after start-up: flushes the host storage and releases the runtime host', async () => {
    const { host, requests } = await desk();
    await startup.startSnipDockClient({ host, registerCleanupOnUnload: false });
    await startup.stopSnipDockClient();
    expect(requests.at(-1)).toEqual({ type: 'storage.flush' });
    await expect(runtimeHost.requestSnipDockRuntimeHostOrThrow({ type: 'storage.flush' })).rejects.toMatchObject({ code: 'unavailable' });
  });

  it('a failed flush fails the clean-up, still releases the client binding, and a later clean-up runs again', async () => {
    const { host, requests } = await desk({ flushFails: true });
    const releaseEntryBinding = runtimeHost.bindSnipDockRuntimeHost(host);
    await startup.startSnipDockClient({ host, registerCleanupOnUnload: false });
    const flushes = () => requests.filter((r) => r.type === 'storage.flush').length;
    // The signed-out start saves the sync status (and flushes) on its own; let that settle first.
    await (await import('./sync')).syncManager.disableSync().catch(() => undefined);
    const before = flushes();
    await expect(startup.stopSnipDockClient()).rejects.toThrow('storage.flush failed (internal): disk full');
    expect(flushes()).toBe(before + 1);
    await expect(appInitializer.cleanupApp()).rejects.toThrow('disk full');
    expect(flushes()).toBe(before + 2);
    // Only the entry's binding is left: releasing it unbinds the host.
    releaseEntryBinding();
    await expect(runtimeHost.requestSnipDockRuntimeHostOrThrow({ type: 'storage.flush' })).rejects.toMatchObject({ code: 'unavailable' });
  });
});
