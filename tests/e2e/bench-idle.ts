// What the idle app costs: the client started, a short text held unchanged on
// the clipboard, polling at 2000 ms and at 500 ms. For each interval, the CPU
// share of the whole process tree (the native process and its WebKit
// processes) and the wake-ups per second of every thread that woke at all.
// Prints figures only. Run: npx tsx tests/e2e/bench-idle.ts

import { readdirSync, readFileSync } from 'node:fs';
import { Harness, procInfo, waitFor, type App } from './harness/index.js';

const INTERVALS_MS = [2000, 500];
// Long enough that a few wake-ups a minute still show, and that the first
// polls after a change of interval have passed.
const SETTLE_MS = 5_000;
const WINDOW_MS = 30_000;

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

async function measure(app: App, intervalMs: number): Promise<string[]> {
  const set = await app.invoke('set_polling_interval', { intervalMs });
  if (!set.ok) throw new Error(`set_polling_interval failed: ${String(set.error)}`);
  await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
  const pids = treeOf(app);
  const before = sample(pids);
  const started = performance.now();
  await new Promise((resolve) => setTimeout(resolve, WINDOW_MS));
  const after = sample(pids);
  const seconds = (performance.now() - started) / 1000;

  let cpuNs = 0;
  const byProcess = new Map<string, number>();
  const wakes: { label: string; perSecond: number; ns: number }[] = [];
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
  const share = (ns: number) => `${((ns / 1e9 / seconds) * 100).toFixed(3)}% of a core`;
  wakes.sort((a, b) => b.perSecond - a.perSecond);
  return [
    `polling every ${intervalMs} ms, a short text held, ${seconds.toFixed(0)} s: whole process tree ${share(cpuNs)}`,
    ...[...byProcess].map(([label, ns]) => `  ${label}: ${share(ns)}`),
    '  wake-ups per second of each thread that woke, and its CPU share:',
    ...wakes.map(({ label, perSecond, ns }) => `    ${label}: ${perSecond.toFixed(2)} (${share(ns)})`),
  ];
}

async function main(): Promise<void> {
  const harness = await Harness.start();
  try {
    const app = await harness.launchAppAndWait();
    await app.waitForClient();
    await harness.tools.own('idle bench text');
    const started = await app.invoke('start_clipboard_polling', {});
    if (!started.ok) throw new Error(`start_clipboard_polling failed: ${String(started.error)}`);
    await waitFor(() => /\[CLIPBOARD_POLLER\] Polling started/.test(app.output()), { description: 'polling to start', timeoutMs: 10_000 });
    const lines = [`idle app (${app.binary}):`];
    for (const interval of INTERVALS_MS) lines.push(...(await measure(app, interval)));
    console.log(lines.join('\n'));
  } finally {
    await harness.teardown();
  }
}

main().catch((error: unknown) => {
  console.error(error);
  process.exitCode = 1;
});
