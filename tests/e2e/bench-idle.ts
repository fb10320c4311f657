// What the idle app costs: the client started, a short text held unchanged on
// the clipboard, polling at 2000 ms and at 500 ms. For each interval, the CPU
// share of the whole process tree (the native process and its WebKit
// processes) and the wake-ups per second of every thread that woke at all.
// Then the window at rest, at the default interval: hidden before it was ever
// shown, shown and left alone, shown with the pointer resting on a row, and
// hidden again; for the test executable and, when it is built, the release
// one (`make build`), which runs without the WebDriver session: a second
// launch shows it and alt+v hides it again.
// Prints figures only. Run: npx tsx tests/e2e/bench-idle.ts
// (SNIPDOCK_BENCH_RELEASE_EXE: the release executable, default build/bin/snipdock).

import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { descendantsOf, procInfo, waitFor, type App, type Harness } from './harness/index.js';
import { runBench, withHarness } from './harness/bench-program.js';
import { waitForAnimationsToEnd } from './harness/animations.js';
import { restPointerOn } from './harness/pointer.js';
import { startProcess, type ManagedProcess } from './harness/procs.js';

const INTERVALS_MS = [2000, 500];
// Long enough that a few wake-ups a minute still show, and that the first
// polls after a change of interval have passed.
const SETTLE_MS = 5_000;
const WINDOW_MS = 30_000;
const STATE_WINDOW_MS = 20_000;
/**
 * The first show paints the whole window afresh and plays the loading
 * overlay's fade, which took up to 5 s of a loaded machine: the figure is of
 * the window at rest, after that.
 */
const STATE_SETTLE_MS = 10_000;
const DEFAULT_INTERVAL_MS = 2000;
const WINDOW_NAME = '^SnipDock$';
/** The toggle refuses presses closer than this to its last accepted one. */
const SHORTCUT_DEBOUNCE_MS = 200;

interface ThreadSample {
  name: string;
  /** Time on a CPU, in nanoseconds (schedstat: finer than the tick counters of stat). */
  cpuNs: number;
  /** Voluntary and involuntary context switches: each is one time the thread ran after sleeping or being preempted. */
  switches: number;
}

function readThread(pid: number, tid: string): ThreadSample | undefined {
  try {
    const dir = `/proc/${pid}/task/${tid}`;
    const name = readFileSync(`${dir}/comm`, 'utf8').trim();
    const cpuNs = Number(readFileSync(`${dir}/schedstat`, 'utf8').split(' ')[0]);
    const status = readFileSync(`${dir}/status`, 'utf8');
    const count = (key: string) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? 0);
    return { name, cpuNs, switches: count('voluntary_ctxt_switches') + count('nonvoluntary_ctxt_switches') };
  } catch {
    return undefined; // ended meanwhile
  }
}

/** Every thread of every process of the app, keyed "pid/tid". */
function sample(pids: number[]): Map<string, ThreadSample & { process: string }> {
  const out = new Map<string, ThreadSample & { process: string }>();
  for (const pid of pids) {
    const process = procInfo(pid)?.comm ?? String(pid);
    let tids: string[] = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      const thread = readThread(pid, tid);
      if (thread) out.set(`${pid}/${tid}`, { ...thread, process });
    }
  }
  return out;
}

function treeOf(app: App): number[] {
  const set = app.processes();
  return [set.ui, ...set.web, ...set.network];
}

interface Usage {
  seconds: number;
  cpuNs: number;
  byProcess: Map<string, number>;
  wakes: { label: string; perSecond: number; ns: number }[];
}

/** CPU time and wake-ups of every thread of the processes over the next `windowMs`. */
async function usageOver(pids: number[], windowMs: number): Promise<Usage> {
  const before = sample(pids);
  const started = performance.now();
  await new Promise((resolve) => setTimeout(resolve, windowMs));
  const after = sample(pids);
  const seconds = (performance.now() - started) / 1000;
  let cpuNs = 0;
  const byProcess = new Map<string, number>();
  const wakes: Usage['wakes'] = [];
  for (const [key, end] of after) {
    const start = before.get(key);
    if (!start) continue;
    const used = end.cpuNs - start.cpuNs;
    cpuNs += used;
    const pid = key.split('/')[0]!;
    const processLabel = `${end.process} (${pid})`;
    byProcess.set(processLabel, (byProcess.get(processLabel) ?? 0) + used);
    const woke = end.switches - start.switches;
    if (woke > 0) wakes.push({ label: `${processLabel} ${end.name} [${key.split('/')[1]}]`, perSecond: woke / seconds, ns: used });
  }
  wakes.sort((a, b) => b.perSecond - a.perSecond);
  return { seconds, cpuNs, byProcess, wakes };
}

const shareOf = (usage: Usage, ns = usage.cpuNs) => (ns / 1e9 / usage.seconds) * 100;
const share = (usage: Usage, ns?: number) => `${shareOf(usage, ns).toFixed(3)}% of a core`;

function usageLines(heading: string, usage: Usage, { wakeLimit = Infinity } = {}): string[] {
  return [
    `${heading}, ${usage.seconds.toFixed(0)} s: whole process tree ${share(usage)}`,
    ...[...usage.byProcess].map(([label, ns]) => `  ${label}: ${share(usage, ns)}`),
    '  wake-ups per second of each thread that woke, and its CPU share:',
    ...usage.wakes.slice(0, wakeLimit).map(({ label, perSecond, ns }) => `    ${label}: ${perSecond.toFixed(2)} (${share(usage, ns)})`),
  ];
}

async function measure(app: App, intervalMs: number): Promise<string[]> {
  const set = await app.invoke('set_polling_interval', { intervalMs });
  if (!set.ok) throw new Error(`set_polling_interval failed: ${String(set.error)}`);
  await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
  return usageLines(`polling every ${intervalMs} ms, a short text held`, await usageOver(treeOf(app), WINDOW_MS));
}

/** How one executable's window is shown, hidden and pointed at, and which processes it has. */
interface WindowRoad {
  tree(): number[];
  show(): Promise<void>;
  hide(): Promise<void>;
  /** Rests the pointer on a row; answers where, in window coordinates. */
  pointAtRow(): Promise<{ x: number; y: number }>;
}

/**
 * The four states of the window at rest, each after a settling pause, with
 * the goals beside them: at most 1 % of a core shown, alone or with the
 * pointer on a row, and hidden again as cheap as before it was shown.
 */
async function windowStates(label: string, road: WindowRoad): Promise<{ lines: string[]; point: { x: number; y: number } }> {
  const settle = () => new Promise((resolve) => setTimeout(resolve, STATE_SETTLE_MS));
  await settle();
  const hiddenBefore = await usageOver(road.tree(), STATE_WINDOW_MS);
  await road.show();
  await settle();
  const shown = await usageOver(road.tree(), STATE_WINDOW_MS);
  const point = await road.pointAtRow();
  await settle();
  const pointer = await usageOver(road.tree(), STATE_WINDOW_MS);
  await road.hide();
  await settle();
  const hiddenAgain = await usageOver(road.tree(), STATE_WINDOW_MS);
  const wakeLimit = 5;
  const lines = [
    `window at rest, ${label}, polling every ${DEFAULT_INTERVAL_MS} ms: hidden before shown ${share(hiddenBefore)}; shown and left alone ${share(shown)} (goal at most 1%); pointer resting on a row ${share(pointer)} (goal at most 1%); hidden again ${share(hiddenAgain)} (goal: as before shown)`,
    ...usageLines('  hidden before it was shown', hiddenBefore, { wakeLimit }),
    ...usageLines('  shown and left alone', shown, { wakeLimit }),
    ...usageLines(`  shown, the pointer resting on a row at (${point.x}, ${point.y})`, pointer, { wakeLimit }),
    ...usageLines('  hidden again', hiddenAgain, { wakeLimit }),
  ];
  return { lines, point };
}

function testExecutableRoad(harness: Harness, app: App): WindowRoad {
  let windowId = 0;
  return {
    tree: () => treeOf(app),
    async show() {
      const shown = await app.invoke('show_app', {});
      if (!shown.ok) throw new Error(`show_app failed: ${String(shown.error)}`);
      windowId = await harness.tools.waitForShownWindow(WINDOW_NAME, 'the main window shown');
      await waitFor(() => app.executeScript<boolean>(`return document.visibilityState === 'visible';`), { description: 'the page to see itself visible', timeoutMs: 10_000 });
      await waitForAnimationsToEnd(app, 'after the window was shown');
    },
    async hide() {
      const hidden = await app.invoke('hide_app', {});
      if (!hidden.ok) throw new Error(`hide_app failed: ${String(hidden.error)}`);
      await waitFor(() => app.executeScript<boolean>(`return document.visibilityState === 'hidden';`), { description: 'the page to see itself hidden', timeoutMs: 10_000 });
    },
    pointAtRow: () => restPointerOn(harness, app, windowId, '#prompts-content .entry-base'),
  };
}

/**
 * The release executable started on its own, as at login: no WebDriver
 * session, so it is read from outside only. The row is aimed at the point
 * where the test executable showed one, the same page in the same window.
 */
async function releaseRoad(harness: Harness, executable: string, rowAt: { x: number; y: number }): Promise<{ road: WindowRoad; app: ManagedProcess }> {
  const app = startProcess('snipdock-release', executable, [], { env: harness.env, logFile: join(harness.dirs.logs, 'snipdock-release.log') });
  // The page registers the shortcuts once the client's start-up has finished.
  await waitFor(() => /\[SHORTCUT\] === GLOBAL SHORTCUTS REGISTRATION COMPLETED ===/.test(app.output()), {
    description: 'the release app to start its client and register its shortcuts',
    timeoutMs: 60_000,
  });
  let windowId = 0;
  let lastPress = 0;
  const road: WindowRoad = {
    tree: () => [app.pid, ...descendantsOf(app.pid)],
    async show() {
      // A second launch hands over to the running one, which shows its window.
      const second = startProcess('snipdock-release-second', executable, [], { env: harness.env, logFile: join(harness.dirs.logs, 'snipdock-release-second.log') });
      await second.exited;
      windowId = await harness.tools.waitForShownWindow(WINDOW_NAME, 'the release window shown by a second launch');
    },
    async hide() {
      await waitFor(() => Date.now() - lastPress > SHORTCUT_DEBOUNCE_MS + 50, { description: 'the debounce window of the last press to pass' });
      lastPress = Date.now();
      await harness.xdotool('key', '--clearmodifiers', 'alt+v');
      await waitFor(async () => (await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true })).length === 0, { description: 'the release window hidden by alt+v', timeoutMs: 10_000 });
    },
    async pointAtRow() {
      await harness.xdotool('mousemove', '--window', String(windowId), String(rowAt.x), String(rowAt.y));
      return rowAt;
    },
  };
  return { road, app };
}

async function main(): Promise<void> {
  const rowAt = await withHarness(async (harness) => {
    const app = await harness.launchAppAndWait();
    await app.waitForClient();
    await harness.tools.own('idle bench text');
    const started = await app.invoke('start_clipboard_polling', {});
    if (!started.ok) throw new Error(`start_clipboard_polling failed: ${String(started.error)}`);
    await waitFor(() => /\[CLIPBOARD_POLLER\] Polling started/.test(app.output()), { description: 'polling to start', timeoutMs: 10_000 });
    const lines = [`idle app (${app.binary}):`];
    for (const interval of INTERVALS_MS) lines.push(...(await measure(app, interval)));
    console.log(lines.join('\n'));
    const reset = await app.invoke('set_polling_interval', { intervalMs: DEFAULT_INTERVAL_MS });
    if (!reset.ok) throw new Error(`set_polling_interval failed: ${String(reset.error)}`);
    const states = await windowStates(`test executable (${app.binary})`, testExecutableRoad(harness, app));
    console.log(states.lines.join('\n'));
    return states.point;
  });

  const release = resolve(process.env.SNIPDOCK_BENCH_RELEASE_EXE ?? 'build/bin/snipdock');
  if (!existsSync(release)) {
    console.log(`window at rest, release executable: ${release} is not built (make build), not measured`);
    return;
  }
  await withHarness(async (releaseHarness) => {
    await releaseHarness.tools.own('idle bench text');
    const { road, app } = await releaseRoad(releaseHarness, release, rowAt);
    try {
      console.log((await windowStates(`release executable (${release})`, road)).lines.join('\n'));
    } finally {
      await app.stop();
    }
  });
}

runBench(main);
