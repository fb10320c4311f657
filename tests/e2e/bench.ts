// Figures of the real app under the end-to-end harness: launch time to the
// client being interactive and memory of its three processes, each beside a
// minimal WebKitGTK page measured in the same run, IPC round trip, a 64 MB
// binary reply, hide-and-paste into another application, the show/hide
// shortcut, the capture shortcut, a copy to the desktop host's
// `source.changed` for text and images.
// Prints figures only. Run: npx tsx tests/e2e/bench.ts [source]
// ("source": only the copies to `source.changed`, for work on the clipboard read).

import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { descendantsOf, e2eExecutable, Harness, memoryOf, PasteTarget, waitFor, type App, type Memory } from './harness/index.js';
import { runBench } from './harness/bench-program.js';
import { dismissErrorAlert } from './harness/error-alert.js';
import { drawPng } from './harness/png.js';
import { bundleClientModule, clientBuildDefines } from './harness/page-modules.js';
import { signalPid, startProcess, type ManagedProcess } from './harness/procs.js';
import { median, percentile } from './harness/stats.js';

const LAUNCHES = 5;
const ROUND_TRIPS = 1000;
const TRIP_BATCH = 10;
const BINARY_SIZE = 64 * 1024 * 1024;
const BINARY_RUNS = 5;
const PASTE_RUNS = 20;
const SHORTCUT_RUNS = 20;
const CAPTURE_RUNS = 20;
const SOURCE_RUNS = 6;
const SOURCE_POLL_MS = 500;
// The toggle refuses presses closer than this to its last accepted one.
const SHORTCUT_DEBOUNCE_MS = 200;

/**
 * hide_and_paste from the command (sent through the WebDriver session) to
 * the text showing in the paste target's entry, the window shown over the
 * target before each run.
 */
async function hideAndPaste(harness: Harness, app: App): Promise<{ times: number[]; missed: number }> {
  const [main] = await harness.tools.searchWindows('^SnipDock$');
  const target = await PasteTarget.start(harness.env, harness.dirs.logs, 'Bench Paste Target');
  try {
    const times: number[] = [];
    let missed = 0;
    for (let i = 0; i < PASTE_RUNS; i++) {
      const text = ` run-${i}`;
      await harness.tools.own(text);
      await harness.xdotool('windowactivate', '--sync', String(target.window));
      await waitFor(async () => (await harness.tools.activeWindow()) === target.window, { description: 'the target to be active', timeoutMs: 10_000 });
      await app.invoke('show_app', {});
      await waitFor(async () => (await harness.tools.activeWindow()) === main, { description: 'the main window to be active', timeoutMs: 10_000 });
      const expected = target.text() + text;
      const start = performance.now();
      const reply = await app.invoke('hide_and_paste', {});
      if (!reply.ok) throw new Error(`hide_and_paste failed: ${String(reply.error)}`);
      try {
        await waitFor(() => target.text() === expected, { description: 'the pasted text', timeoutMs: 10_000, intervalMs: 1 });
        times.push(performance.now() - start);
      } catch {
        // A paste that did not land: the client shows the failure in its alert, which a user closes.
        missed += 1;
        const alertOpen = await app.executeScript<boolean>("return document.getElementById('error-modal')?.open === true;");
        if (alertOpen) await dismissErrorAlert(harness);
      }
    }
    return { times, missed };
  } finally {
    await target.stop();
  }
}

/**
 * "alt+v" typed with xdotool (its process start included) to the page
 * seeing itself visible, the window hidden before each run. The page's
 * visibilitychange follows the webview's widget being mapped.
 */
async function showHideShortcut(harness: Harness, app: App): Promise<number[]> {
  const reply = await app.invoke<{ showHide: { registered: boolean } }>('register_global_shortcuts', {});
  if (!reply.ok || !reply.value.showHide.registered) throw new Error(`alt+v could not be registered: ${JSON.stringify(reply)}`);
  await app.executeScript(`
    window.__benchShownAt = 0;
    document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'visible') window.__benchShownAt = Date.now(); });`);
  const times: number[] = [];
  let lastPress = 0;
  for (let i = 0; i < SHORTCUT_RUNS; i++) {
    await app.invoke('hide_app', {});
    await waitFor(async () => (await harness.tools.searchWindows('^SnipDock$', { onlyVisible: true })).length === 0, { description: 'the main window to be hidden', timeoutMs: 10_000 });
    await waitFor(() => app.executeScript<boolean>(`return document.visibilityState === 'hidden'`), { description: 'the page to see itself hidden', timeoutMs: 10_000 });
    await waitFor(() => Date.now() - lastPress > SHORTCUT_DEBOUNCE_MS + 50, { description: 'the debounce window of the last press to pass' });
    await app.executeScript('window.__benchShownAt = 0');
    lastPress = Date.now();
    await harness.xdotool('key', 'alt+v');
    const shownAt = await waitFor(() => app.executeScript<number>('return window.__benchShownAt'), { description: 'the page to see itself visible after alt+v', timeoutMs: 10_000, intervalMs: 1 });
    times.push(shownAt - lastPress);
  }
  return times;
}

/**
 * "alt+s" typed with xdotool (its process start included) over the paste
 * target with its text selected, to the page receiving
 * `capture-selection-as-note`. Another client owns the clipboard before
 * each run, as when the user copied something earlier.
 */
async function captureShortcut(harness: Harness, app: App): Promise<number[]> {
  const reply = await app.invoke<{ captureSelection: { registered: boolean } }>('register_global_shortcuts', {});
  if (!reply.ok || !reply.value.captureSelection.registered) throw new Error(`alt+s could not be registered: ${JSON.stringify(reply)}`);
  await app.invoke('hide_app', {});
  await app.evalAsync(`
    window.__benchCaptured = [];
    await window.__SNIPDOCK_INTERNALS__.listen('capture-selection-as-note', (ev) => window.__benchCaptured.push({ text: ev.payload, at: Date.now() }));
    await window.__SNIPDOCK_INTERNALS__.listen('selection-capture-error', (ev) => window.__benchCaptured.push({ error: ev.payload, at: Date.now() }));`);
  const target = await PasteTarget.start(harness.env, harness.dirs.logs, 'Bench Capture Target');
  try {
    const times: number[] = [];
    let lastPress = 0;
    for (let i = 0; i < CAPTURE_RUNS; i++) {
      const text = `captured run ${i}`;
      await harness.tools.own(text);
      await harness.xdotool('windowactivate', '--sync', String(target.window));
      await waitFor(async () => (await harness.tools.activeWindow()) === target.window, { description: 'the target to be active', timeoutMs: 10_000 });
      await harness.xdotool('key', '--clearmodifiers', 'ctrl+a', 'ctrl+v');
      await waitFor(() => target.text() === text, { description: 'the text in the target', timeoutMs: 10_000 });
      await harness.tools.own(`held before run ${i}`);
      await harness.xdotool('key', '--clearmodifiers', 'ctrl+a');
      await waitFor(() => Date.now() - lastPress > SHORTCUT_DEBOUNCE_MS + 50, { description: 'the debounce window of the last press to pass' });
      lastPress = Date.now();
      await harness.xdotool('key', 'alt+s');
      const seen = await waitFor(() => app.executeScript<{ text?: string; error?: string; at: number } | null>('return window.__benchCaptured.shift() ?? null'), { description: 'the capture event after alt+s', timeoutMs: 10_000, intervalMs: 1 });
      if (seen.text !== text) throw new Error(`run ${i} captured ${JSON.stringify(seen)} instead of ${JSON.stringify(text)}`);
      times.push(seen.at - lastPress);
      await app.invoke('acknowledge_selection_capture', { handled: true });
    }
    return times;
  } finally {
    await target.stop();
  }
}

interface SourceRun {
  /** From starting the clipboard owner to `source.changed` in the page. */
  copy: number;
  /** From the native `clipboard-changed` to `source.changed`: the adapter's read. */
  read: number;
  /** The longest gap between two turns of the page's event loop during the read. */
  busy: number;
}

/**
 * The desktop host mounted in the page (injected, as the end-to-end suite
 * does), and a turn counter on the page's event loop that records the longest
 * gap between two turns while a read runs.
 */
async function mountDesktopHost(app: App): Promise<void> {
  const bundle = await bundleClientModule(
    'tests/e2e/harness/desktop-host-entry.ts',
    ['createDesktopHostFactory', 'instantiateSnipDockHost'],
    '__benchDesktopHost',
    clientBuildDefines(),
  );
  await app.executeScript(`${bundle}\nreturn null;`);
  await app.evalAsync(`
    const bridge = window.__SNIPDOCK_INTERNALS__;
    const bench = (window.__benchSource = { announcedAt: 0, delivered: [], longest: 0, last: performance.now(), reading: false });
    // The turn counter runs only during a read: left running, it cost the
    // page most of a core and slowed every read it was meant to watch.
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const now = performance.now();
      if (bench.reading) bench.longest = Math.max(bench.longest, now - bench.last);
      bench.last = now;
      if (bench.reading) setTimeout(() => channel.port2.postMessage(0), 0);
    };
    await bridge.listen('clipboard-changed', () => {
      if (bench.reading) return;
      bench.reading = true;
      bench.announcedAt = Date.now();
      bench.longest = 0;
      bench.last = performance.now();
      channel.port2.postMessage(0);
    });
    const mounted = await window.__benchDesktopHost.instantiateSnipDockHost(window.__benchDesktopHost.createDesktopHostFactory(), {
      onEvent: (event) => {
        if (event.type !== 'source.changed') return;
        bench.delivered.push({ at: Date.now(), read: Date.now() - bench.announcedAt, busy: bench.longest, kind: event.snapshot && event.snapshot.contentType });
        bench.reading = false;
      },
    });
    if (!mounted.ok) throw new Error(mounted.error.message);
    window.__benchHost = mounted.value;
    await bridge.invoke('start_clipboard_polling', {});
    await bridge.invoke('set_polling_interval', { intervalMs: ${SOURCE_POLL_MS} });`);
}

/** Runs that did not arrive within the deadline count as not delivered, not as figures. */
const SOURCE_DEADLINE_MS = 8000;

async function sourceRuns(harness: Harness, app: App, contents: Array<{ data: Buffer; target: string }>): Promise<{ runs: SourceRun[]; missed: number }> {
  const runs: SourceRun[] = [];
  let missed = 0;
  for (let i = 0; i < SOURCE_RUNS; i++) {
    const { data, target } = contents[i % contents.length]!;
    const seen = await app.executeScript<number>('return window.__benchSource.delivered.length');
    const start = Date.now();
    try {
      // The client's own reads of a large image keep its owner busy: an owner that never answers is a run not delivered.
      await harness.tools.own(data, { target });
      const delivered = await waitFor(
        () => app.executeScript<{ at: number; read: number; busy: number } | null>(`return window.__benchSource.delivered[${seen}] ?? null`),
        { description: `source.changed for run ${i}`, timeoutMs: SOURCE_DEADLINE_MS, intervalMs: 5 },
      );
      runs.push({ copy: delivered.at - start, read: delivered.read, busy: delivered.busy });
    } catch {
      missed += 1;
      // The next owner replaces this content; its read starts afresh.
      await app.executeScript('window.__benchSource.reading = false; return null;');
    }
  }
  return { runs, missed };
}

/**
 * Copy to the product's own preview showing it: the client's polling, read,
 * current clipboard and dock preview, with nothing of the bench in between.
 * A text counts as shown when the preview holds it, an image when its
 * thumbnail has loaded.
 */
export async function previewRuns(harness: Harness, app: App, contents: Array<{ data: Buffer; target: string; text?: string }>): Promise<{ runs: number[]; missed: number }> {
  await app.evalAsync(`
    const content = document.getElementById('quick-prompt-preview-content');
    const bench = (window.__benchPreview = { shown: [] });
    new MutationObserver(() => {
      const paragraph = content.querySelector('p');
      if (paragraph) bench.shown.push({ at: Date.now(), text: paragraph.textContent });
    }).observe(content, { childList: true, subtree: true, characterData: true });
    content.addEventListener('load', () => bench.shown.push({ at: Date.now(), image: true }), true);
    await window.__SNIPDOCK_INTERNALS__.invoke('set_polling_interval', { intervalMs: ${SOURCE_POLL_MS} });`);
  const runs: number[] = [];
  let missed = 0;
  for (let i = 0; i < SOURCE_RUNS; i++) {
    const { data, target, text } = contents[i % contents.length]!;
    const seen = await app.executeScript<number>('return window.__benchPreview.shown.length');
    const start = Date.now();
    try {
      await harness.tools.own(data, { target });
      const shown = await waitFor(
        () =>
          app.executeScript<number | null>(
            `const [seen, text] = arguments;
             const hit = window.__benchPreview.shown.slice(seen).find((s) => (text === null ? s.image === true : s.text === text));
             return hit ? hit.at : null;`,
            [seen, text ?? null],
          ),
        { description: `the preview for run ${i}`, timeoutMs: SOURCE_DEADLINE_MS, intervalMs: 5 },
      );
      runs.push(shown - start);
    } catch {
      missed += 1;
    }
  }
  return { runs, missed };
}

const LIST_ROWS = 10_000;
const LIST_RUNS = 5;

/**
 * A 10000-row notes list drawn by the client's own renderer in the real page,
 * into a container beside the prompts view's (whose own list is hidden
 * meanwhile, so only one list is laid out): the first drawing of a fresh
 * container to the frame after it, and one drawing after a single row changed
 * to the frame after it. Both end when the page has produced the next frame
 * (two animation frames: the first runs before that frame's layout and paint).
 */
async function listRuns(app: App): Promise<{ firstPaint: number[]; oneRowChanged: number[] }> {
  // A hidden page produces no frames.
  await app.invoke('show_app', {});
  const bundle = await bundleClientModule('tests/e2e/harness/list-bench-entry.ts', ['renderNotesView', 'getVirtualizedItemKeys'], '__benchList', clientBuildDefines());
  await app.executeScript(`${bundle}\nreturn null;`);
  return app.evalAsync<{ firstPaint: number[]; oneRowChanged: number[] }>(
    `const [rows, runs] = arguments;
     const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
     const notes = Array.from({ length: rows }, (_, i) => ({
       id: '00000000-0000-4000-8000-' + String(i).padStart(12, '0'),
       timestamp: 1700000000000 + i, content: 'Bench note ' + i + ' with a line of text to lay out', contentType: 'text', metadata: {}, sortOrder: i,
     }));
     // A long list mounts only the rows near the view: it holds every row
     // (in the order the view gives them), and every row of it on screen is drawn.
     const missingRows = (container, keys) => {
       const list = container.querySelector('.entries-list');
       if (list === null) return 'no list';
       const mounted = Array.from(list.children).filter((row) => row.dataset.key !== undefined);
       if (list.dataset.virtualized !== 'true') return mounted.length === keys.length ? null : mounted.length + ' of ' + keys.length + ' rows drawn';
       const held = window.__benchList.getVirtualizedItemKeys(list);
       // The notes view keys its rows "note-<id>".
       const wanted = new Set(keys.map((id) => 'note-' + id));
       if (held.length !== keys.length || new Set(held).size !== held.length || held.some((key) => !wanted.has(key))) return 'the list holds ' + held.length + ' rows, not the ' + keys.length + ' notes each once';
       if (mounted.length === 0) return 'no row mounted';
       const first = held.indexOf(mounted[0].dataset.key);
       if (mounted.some((row, i) => row.dataset.key !== held[first + i])) return 'the mounted rows are not a run of the list';
       const view = document.querySelector('.app-scroll').getBoundingClientRect();
       const box = list.getBoundingClientRect();
       const onScreen = { top: Math.max(view.top, box.top), bottom: Math.min(view.bottom, box.bottom) };
       if (onScreen.bottom <= onScreen.top) return null;
       const drawnTop = mounted[0].getBoundingClientRect().top;
       const drawnBottom = mounted[mounted.length - 1].getBoundingClientRect().bottom;
       return drawnTop <= onScreen.top && drawnBottom >= onScreen.bottom ? null : 'rows on screen not drawn';
     };
     const own = document.getElementById('prompts-content');
     own.style.display = 'none';
     const firstPaint = [];
     const oneRowChanged = [];
     try {
       for (let run = 0; run < runs; run++) {
         const container = document.createElement('div');
         container.className = own.className;
         own.after(container);
         await frame();
         let start = performance.now();
         window.__benchList.renderNotesView(container, notes, null, false, '', []);
         await frame();
         firstPaint.push(performance.now() - start);
         const missing = missingRows(container, notes.map((note) => note.id));
         if (missing !== null) throw new Error('the list does not show its rows: ' + missing);
         const changed = notes.slice();
         changed[run * 97] = { ...changed[run * 97], content: 'Changed in run ' + run, timestamp: changed[run * 97].timestamp + 1 };
         start = performance.now();
         window.__benchList.renderNotesView(container, changed, null, false, '', []);
         await frame();
         oneRowChanged.push(performance.now() - start);
         container.remove();
       }
     } finally {
       own.style.display = '';
     }
     return { firstPaint, oneRowChanged };`,
    [LIST_ROWS, LIST_RUNS],
  );
}

export function images(width: number, height: number): Array<{ data: Buffer; target: string }> {
  // Plasma, not a gradient: noisy pixels are what makes a screenshot's PNG expensive.
  return [1, 2].map((seed) => ({
    data: drawPng(width, height, ['plasma:'], seed),
    target: 'image/png',
  }));
}

export function gradients(width: number, height: number): Array<{ data: Buffer; target: string }> {
  return ['#2040c0-#f0a020', '#20c040-#a020f0'].map((colours) => ({
    data: drawPng(width, height, [`gradient:${colours}`]),
    target: 'image/png',
  }));
}

function ms(value: number): string {
  return `${value.toFixed(value < 10 ? 3 : 1)} ms`;
}

function mb(kb: number): string {
  return `${(kb / 1024).toFixed(1)} MB`;
}

/** Epoch time of the page's load event end, read from the page's own navigation timing. */
async function loadEventEnd(app: App): Promise<number> {
  return waitFor(
    () =>
      app.executeScript<number>(`
        const entry = performance.getEntriesByType('navigation')[0];
        return entry && entry.loadEventEnd > 0 ? performance.timeOrigin + entry.loadEventEnd : 0;`),
    { description: 'the load event to end', timeoutMs: 30_000 },
  );
}

/** Epoch time at which the client hid its loading overlay (the mark start-up sets). */
export async function clientInteractive(app: App, timeoutMs = 30_000): Promise<number> {
  return waitFor(
    () =>
      app.executeScript<number>(`
        const mark = performance.getEntriesByName('snipdock-client-interactive')[0];
        return mark ? performance.timeOrigin + mark.startTime : 0;`),
    { description: 'the client to become interactive', timeoutMs },
  );
}

/**
 * When the process was started, in epoch ms (to the kernel's tick, 10 ms): a
 * launch read from here leaves out whoever started it (the WebDriver session
 * for the app, nothing for the minimal page).
 */
export function processStartedAt(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  // Fields after the command (which may hold spaces) start at the state, the third field; the start time is the 22nd.
  const startTicks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  // Both counted from the boot, on the same clock; the boot time the kernel
  // states in whole seconds is up to a second off the wall clock.
  const upSeconds = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (upSeconds - startTicks / clockTicksPerSecond()) * 1000;
}

let ticksPerSecond: number | undefined;
const clockTicksPerSecond = () => (ticksPerSecond ??= Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' })));

export interface MinimalPage {
  launchToLoaded: number[];
  /** The same, from the process's start as the kernel recorded it. */
  processToLoaded: number[];
  pssKb: number;
  /** The same PSS by what holds it, to read the app's split against. */
  byHolder: Map<Holder, number>;
  /** PSS after the tenth and the last show and hide, when cycles were asked for. */
  afterCycles?: { afterTenth: Pss; afterLast: Pss; byHolder: Map<Holder, number> };
}

export type Holder = 'libraries and files' | 'anonymous (heaps, JS heap, engine caches)' | 'shared memory and GPU buffers' | 'stacks and other';

/** PSS of one process per kind of mapping, from /proc/<pid>/smaps. */
export function pssByHolder(pid: number): Map<Holder, number> {
  const split = new Map<Holder, number>();
  let holder: Holder = 'stacks and other';
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const mapping = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (mapping) {
      const name = mapping[1]!;
      if (name === '' || name === '[heap]' || name.startsWith('[anon')) holder = 'anonymous (heaps, JS heap, engine caches)';
      else if (name.startsWith('/memfd:') || name.startsWith('/dev/') || name.startsWith('/SYSV') || name.includes('(deleted)')) holder = 'shared memory and GPU buffers';
      else if (name.startsWith('/')) holder = 'libraries and files';
      else holder = 'stacks and other';
      continue;
    }
    const pss = /^Pss:\s+(\d+) kB/.exec(line);
    if (pss) split.set(holder, (split.get(holder) ?? 0) + Number(pss[1]));
  }
  return split;
}

export const ANONYMOUS: Holder = 'anonymous (heaps, JS heap, engine caches)';

/** PSS in kB, all of it and the processes' own anonymous part. */
export interface Pss {
  total: number;
  anonymous: number;
}

/** The holders' PSS summed over processes. */
export function pssByHolderOf(pids: number[]): Map<Holder, number> {
  const total = new Map<Holder, number>();
  for (const pid of pids) {
    try {
      for (const [holder, kb] of pssByHolder(pid)) total.set(holder, (total.get(holder) ?? 0) + kb);
    } catch {
      // a helper that ended meanwhile holds nothing
    }
  }
  return total;
}

const MINIMAL_WINDOW_NAME = '^Minimal WebKitGTK page$';

function pssOfTree(root: number): Pss {
  const split = pssByHolderOf([root, ...descendantsOf(root)]);
  return { total: [...split.values()].reduce((a, b) => a + b, 0), anonymous: split.get(ANONYMOUS) ?? 0 };
}

/**
 * The smallest WebKitGTK page on the same display: time from starting it to
 * its load finishing, and the PSS of it and its WebKit helpers once loaded.
 * With `cycles`, the last launch is then shown and hidden that many times (a
 * repaint of new text on each show), so memory after the app's shows has a
 * page that was shown as often to be read against.
 */
export async function minimalPage(harness: Harness, { cycles = 0 }: { cycles?: number } = {}): Promise<MinimalPage> {
  const executable = join(dirname(e2eExecutable()), 'minimal-webview-fixture');
  const launchToLoaded: number[] = [];
  const processToLoaded: number[] = [];
  let pssKb = 0;
  let byHolder = new Map<Holder, number>();
  let afterCycles: MinimalPage['afterCycles'];
  for (let i = 0; i < LAUNCHES; i++) {
    const logFile = join(harness.dirs.logs, `minimal-webview-${i}.log`);
    const started = Date.now();
    const page = startProcess('minimal-webview', executable, [], { env: harness.env, logFile });
    try {
      const loadedAt = await waitFor(() => Number(/\[MINIMAL\] loaded at (\d+)/.exec(page.output())?.[1] ?? 0), {
        description: 'the minimal page to load',
        timeoutMs: 30_000,
      });
      launchToLoaded.push(loadedAt - started);
      processToLoaded.push(loadedAt - processStartedAt(page.pid));
      if (i === LAUNCHES - 1) {
        byHolder = pssByHolderOf([page.pid, ...descendantsOf(page.pid)]);
        pssKb = [...byHolder.values()].reduce((a, b) => a + b, 0);
        if (cycles > 0) afterCycles = await minimalPageCycles(harness, page, cycles);
      }
    } finally {
      await page.stop();
    }
  }
  return { launchToLoaded, processToLoaded, pssKb, byHolder, ...(afterCycles ? { afterCycles } : {}) };
}

async function minimalPageCycles(harness: Harness, page: ManagedProcess, cycles: number): Promise<NonNullable<MinimalPage['afterCycles']>> {
  let afterTenth: Pss = { total: 0, anonymous: 0 };
  const shownWindows = async () => (await harness.tools.searchWindows(MINIMAL_WINDOW_NAME, { onlyVisible: true })).length;
  for (let cycle = 1; cycle <= cycles; cycle++) {
    signalPid(page.pid, 'SIGUSR1');
    await waitFor(() => page.output().includes(`[MINIMAL] shown ${cycle}\n`), { description: `the minimal page painted in show ${cycle}`, timeoutMs: 5_000 });
    await waitFor(async () => (await shownWindows()) === 1, { description: `the minimal page shown in cycle ${cycle}`, timeoutMs: 5_000, intervalMs: 50 });
    signalPid(page.pid, 'SIGUSR2');
    await waitFor(async () => (await shownWindows()) === 0, { description: `the minimal page hidden in cycle ${cycle}`, timeoutMs: 5_000, intervalMs: 50 });
    if (cycle === Math.min(10, cycles)) afterTenth = pssOfTree(page.pid);
  }
  return { afterTenth, afterLast: pssOfTree(page.pid), byHolder: pssByHolderOf([page.pid, ...descendantsOf(page.pid)]) };
}

async function sourceFigures(harness: Harness, app: App): Promise<string[]> {
  await mountDesktopHost(app);
  const texts = ['bench text one', 'bench text two'].map((text) => ({ data: Buffer.from(text), target: 'UTF8_STRING' }));
  const sourceKinds = [
    { label: 'text', contents: texts },
    { label: '1920x1080 image', contents: images(1920, 1080) },
    { label: '3840x2160 image', contents: images(3840, 2160) },
  ];
  const figures: Array<{ label: string; cores: string; runs: SourceRun[]; missed: number }> = [];
  for (const cores of [null, '0,1']) {
    app.pinTo(cores);
    for (const kind of sourceKinds) {
      figures.push({ label: kind.label, cores: cores === null ? 'all cores' : `taskset -c ${cores}`, ...(await sourceRuns(harness, app, kind.contents)) });
    }
  }
  app.pinTo(null);
  return [
    `copy to source.changed through the desktop host (polling every ${SOURCE_POLL_MS} ms, so up to one interval of the copy figure is the wait for the next poll), ${SOURCE_RUNS} runs each:`,
    ...figures.map(({ label, cores, runs, missed }) => {
      const figure = (pick: (r: SourceRun) => number) =>
        runs.length === 0 ? 'n/a' : `median ${ms(median(runs.map(pick)))}, max ${ms(Math.max(...runs.map(pick)))}`;
      return `  ${label}, ${cores}: copy to source.changed ${figure((r) => r.copy)}; clipboard-changed to source.changed (the read, limit 1000 ms) ${figure((r) => r.read)}; longest event-loop stretch during the read ${runs.length === 0 ? 'n/a' : ms(Math.max(...runs.map((r) => r.busy)))}; not delivered within ${SOURCE_DEADLINE_MS} ms: ${missed} of ${SOURCE_RUNS}`;
    }),
  ];
}

/** The figures that could not be measured, each already printed with its reason. */
const failedFigures: string[] = [];

/**
 * Measures one figure and prints its lines at once; a measurement that fails
 * prints why instead, and the figures after it are still measured.
 */
async function figure(label: string, measure: () => Promise<string[]>): Promise<void> {
  try {
    console.log((await measure()).join('\n'));
  } catch (error) {
    failedFigures.push(label);
    console.log(`${label}: not measured: ${error instanceof Error ? error.message : String(error)}`);
  }
}

async function main(): Promise<void> {
  const harness = await Harness.start();
  try {
    await harness.driver();
    if (process.argv[2] === 'source') {
      const app = await harness.launchAppAndWait();
      await figure('copy to source.changed', async () => [`executable: ${app.binary}`, ...(await sourceFigures(harness, app))]);
      return;
    }
    // First, while nothing else runs: with the app up, the pages both map
    // would be split between them and the page's share would read too low.
    let minimal: MinimalPage | undefined;
    await figure('minimal WebKitGTK page', async () => {
      minimal = await minimalPage(harness);
      return [`minimal WebKitGTK page, start to load finished, median of ${LAUNCHES}: ${ms(median(minimal.launchToLoaded))}  [${minimal.launchToLoaded.map((v) => v.toFixed(0)).join(', ')}]; PSS with its helpers: ${mb(minimal.pssKb)}`];
    });
    let app: App | undefined;
    // A figure after a failed launch still gets an app of its own.
    const currentApp = async (): Promise<App> => (app ??= await harness.launchAppAndWait());

    await figure('launch', async () => {
      const launchToLoad: number[] = [];
      const launchToReady: number[] = [];
      const launchToInteractive: number[] = [];
      for (let i = 0; i < LAUNCHES; i++) {
        if (app) await harness.closeApp(app);
        app = undefined;
        const started = Date.now();
        app = await harness.launchAppAndWait();
        launchToReady.push(Date.now() - started);
        launchToLoad.push((await loadEventEnd(app)) - started);
        launchToInteractive.push((await clientInteractive(app)) - started);
      }
      return [
        `executable: ${app!.binary}`,
        `launch to client interactive (session request to the loading overlay hidden), median of ${LAUNCHES}: ${ms(median(launchToInteractive))}  [${launchToInteractive.map((v) => v.toFixed(0)).join(', ')}]` +
          (minimal ? `; ratio to the minimal page ${(median(launchToInteractive) / median(minimal.launchToLoaded)).toFixed(2)}` : ''),
        `launch to page loaded (session request to load event end), median of ${LAUNCHES}: ${ms(median(launchToLoad))}  [${launchToLoad.map((v) => v.toFixed(0)).join(', ')}]`,
        `launch to bridge ready as polled by the harness, median of ${LAUNCHES}: ${ms(median(launchToReady))}`,
      ];
    });

    await figure('memory after start-up', async () => {
      const processes = (await currentApp()).processes();
      const memory: { label: string; pid: number; memory: Memory }[] = [
        { label: 'UI (app)', pid: processes.ui },
        ...processes.web.map((pid) => ({ label: 'web (WebKitWebProcess)', pid })),
        ...processes.network.map((pid) => ({ label: 'network (WebKitNetworkProcess)', pid })),
      ].map((entry) => ({ ...entry, memory: memoryOf(entry.pid) }));
      const appPssKb = memory.reduce((sum, e) => sum + e.memory.pssKb, 0);
      return [
        `PSS of all the app's processes after start-up: ${mb(appPssKb)}` +
          (minimal ? `; minimal WebKitGTK page with its helpers: ${mb(minimal.pssKb)}; ratio ${(appPssKb / minimal.pssKb).toFixed(2)}` : ''),
        'memory after start-up (RSS / PSS):',
        ...memory.map(({ label, pid, memory: m }) => `  ${label} pid ${pid}: ${mb(m.rssKb)} / ${mb(m.pssKb)}`),
        `  total: ${mb(memory.reduce((sum, e) => sum + e.memory.rssKb, 0))} / ${mb(appPssKb)}`,
      ];
    });

    // The page's clock ticks in whole milliseconds (no cross-origin
    // isolation), finer than one call: calls are timed in batches of ten and
    // the median is taken over the batches.
    await figure('IPC round trip', async () => {
      const trips = await (await currentApp()).evalAsync<{ batches: number[]; total: number; resolution: number }>(
        `const [count, batch] = arguments;
         const bridge = window.__SNIPDOCK_INTERNALS__;
         for (let i = 0; i < 20; i++) await bridge.invoke('plugin:e2e|echo', { value: i });
         const batches = [];
         const first = performance.now();
         for (let b = 0; b < count / batch; b++) {
           const start = performance.now();
           for (let i = 0; i < batch; i++) await bridge.invoke('plugin:e2e|echo', { value: b * batch + i });
           batches.push((performance.now() - start) / batch);
         }
         const total = performance.now() - first;
         let resolution = Infinity;
         for (let a = performance.now(), i = 0; i < 100000; i++) {
           const b = performance.now();
           if (b > a) { resolution = Math.min(resolution, b - a); a = b; }
         }
         return { batches, total, resolution };`,
        [ROUND_TRIPS, TRIP_BATCH],
      );
      return [
        `IPC round trip (plugin:e2e|echo, timed in the page, ${ROUND_TRIPS} calls): median ${ms(median(trips.batches))} per call over batches of ${TRIP_BATCH}, mean ${ms(trips.total / ROUND_TRIPS)}  (page clock resolution ${ms(trips.resolution)})`,
      ];
    });

    // The reply beside a plain copy of the same bytes in the same page: the
    // ratio says what the road costs over touching the memory once.
    await figure('64 MB binary reply', async () => {
      const binary: number[] = [];
      const copy: number[] = [];
      for (let i = 0; i < BINARY_RUNS; i++) {
        const run = await (await currentApp()).evalAsync<{ reply: number; copy: number }>(
          `const start = performance.now();
           const reply = await window.__SNIPDOCK_INTERNALS__.invoke('plugin:e2e|binary', { size: arguments[0] });
           const replied = performance.now();
           const copied = new Uint8Array(reply).slice();
           const done = performance.now();
           if (reply.byteLength !== arguments[0] || copied.length !== arguments[0]) throw new Error('short reply: ' + reply.byteLength);
           return { reply: replied - start, copy: done - replied };`,
          [BINARY_SIZE],
        );
        binary.push(run.reply);
        copy.push(run.copy);
      }
      return [
        `64 MB binary reply: ${ms(median(binary))}; memory copy of 64 MB: ${ms(median(copy))}; ratio ${(median(binary) / median(copy)).toFixed(1)}  (medians of ${BINARY_RUNS}; replies [${binary.map((v) => v.toFixed(0)).join(', ')}], copies [${copy.map((v) => v.toFixed(0)).join(', ')}])`,
      ];
    });

    await figure('hide_and_paste', async () => {
      const { times: paste, missed: pasteMissed } = await hideAndPaste(harness, await currentApp());
      return [
        `hide_and_paste to the text in the paste target's entry, ${PASTE_RUNS} runs: median ${ms(median(paste))}, p95 ${ms(percentile(paste, 95))}  (includes the WebDriver call and the window's hidden-state check; not landed within 10 s: ${pasteMissed}; [${paste.map((v) => v.toFixed(0)).join(', ')}])`,
      ];
    });
    await figure('"alt+v" key press to the window visible', async () => {
      const shortcut = await showHideShortcut(harness, await currentApp());
      return [
        `"alt+v" key press to the window visible, ${SHORTCUT_RUNS} runs: median ${ms(median(shortcut))}, p95 ${ms(percentile(shortcut, 95))}  (from starting xdotool to the page's visibilitychange; the shortcut thread polls every 50 ms; [${shortcut.map((v) => v.toFixed(0)).join(', ')}])`,
      ];
    });
    await figure('"alt+s" key press to capture-selection-as-note', async () => {
      const capture = await captureShortcut(harness, await currentApp());
      return [
        `"alt+s" key press to capture-selection-as-note in the page, ${CAPTURE_RUNS} runs: median ${ms(median(capture))}, p95 ${ms(percentile(capture, 95))}  (from starting xdotool over the selected text; includes the copy keystroke through xdotool and the clipboard looks every 20 ms; [${capture.map((v) => v.toFixed(0)).join(', ')}])`,
      ];
    });

    // Before the bench mounts a second desktop host, whose reads would contend with the client's.
    await figure("copy to the client's clipboard preview", async () => {
      const previewApp = await currentApp();
      const previewTexts = ['preview text one', 'preview text two'].map((text) => ({ data: Buffer.from(text), target: 'UTF8_STRING', text }));
      const previewFigures = [
        { label: 'text', ...(await previewRuns(harness, previewApp, previewTexts)) },
        { label: '1920x1080 gradient image', ...(await previewRuns(harness, previewApp, gradients(1920, 1080))) },
        { label: '3840x2160 plasma image', ...(await previewRuns(harness, previewApp, images(3840, 2160))) },
      ];
      return [
        `copy to the client's clipboard preview showing it (polling every ${SOURCE_POLL_MS} ms), ${SOURCE_RUNS} runs each:`,
        ...previewFigures.map(({ label, runs, missed }) =>
          `  ${label}: ${runs.length === 0 ? 'n/a' : `median ${ms(median(runs))}, max ${ms(Math.max(...runs))}`}; not shown within ${SOURCE_DEADLINE_MS} ms: ${missed} of ${SOURCE_RUNS}  [${runs.map((v) => v.toFixed(0)).join(', ')}]`,
        ),
      ];
    });

    await figure('10000-row notes list', async () => {
      const list = await listRuns(await currentApp());
      return [
        `10000-row notes list through the client's renderer, to the next frame, median of ${LIST_RUNS}: first drawing ${ms(median(list.firstPaint))}  [${list.firstPaint.map((v) => v.toFixed(0)).join(', ')}]; again after one row changed ${ms(median(list.oneRowChanged))}  [${list.oneRowChanged.map((v) => v.toFixed(1)).join(', ')}]`,
      ];
    });

    await figure('copy to source.changed', async () => sourceFigures(harness, await currentApp()));
  } finally {
    await harness.teardown();
    // Here, not after: the source-only run returns early, and a figure it
    // missed must still fail the bench.
    if (failedFigures.length > 0) {
      console.error(`figures not measured: ${failedFigures.join('; ')}`);
      process.exitCode = 1;
    }
  }
}

// Other benches borrow its figures; only run as a program does it measure.
if (process.argv[1] !== undefined && import.meta.url === pathToFileURL(process.argv[1]).href) runBench(main);
