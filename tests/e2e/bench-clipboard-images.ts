// Large clipboard images in the real app, as the client itself meets them, on
// all cores and pinned to two (`taskset -c 0,1`, a two-core laptop): the copy
// to `source.changed` and to the preview showing the thumbnail, the longest
// stretch the page's event loop stayed busy meanwhile, the CPU of the app's
// whole process tree while a photo (or a short text) is held and unchanged,
// and how often an owner that stalls its transfer is asked for its image.
// The busy stretch is measured in runs of its own: its turn counter keeps the
// page's thread busy, which on two cores delayed the very copy it measured.
// Prints figures only. Run: npx tsx tests/e2e/bench-clipboard-images.ts

import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { images } from './bench.js';
import { e2eExecutable, waitFor, type App, type Harness } from './harness/index.js';
import { runBench, withHarness } from './harness/bench-program.js';
import { signalPid, startProcess } from './harness/procs.js';
import { median } from './harness/stats.js';

const POLL_MS = 500;
const COPY_RUNS = 6;
const COPY_DEADLINE_MS = 8000;
// The poller reads held content in full again every 30 s, and a large image
// up to every two minutes, by its size: a window that long holds one full
// read of a held 4K photo, so the figure is its average over a whole hold.
// A 20 s window once missed the 30 s read.
const HELD_SECONDS = 120;
// The copy's own aftermath (the page collecting the read's buffers and
// strings) is the copy's cost, not the hold's: the hold is measured once the
// process tree has used no CPU for this long.
const QUIET_MS = 2000;
const QUIET_DEADLINE_MS = 30_000;
const STALLED_POLLS = 20;
const CORES: Array<string | null> = [null, '0,1'];

/** The page records when the preview's thumbnail has loaded and the longest gap between two turns of its event loop. */
async function watchPage(app: App): Promise<void> {
  await app.evalAsync(`
    const content = document.getElementById('quick-prompt-preview-content');
    // The turn counter runs only while a copy is on its way: left running it
    // would cost the page a core and spoil the held figures.
    const bench = (window.__benchImages = { shown: [], source: [], longest: 0, last: performance.now(), ticking: false });
    // The client marks the document with where the clipboard came from on every source.changed it handles.
    new MutationObserver(() => bench.source.push(Date.now())).observe(document.documentElement, { attributes: true, attributeFilter: ['data-snipdock-source'] });
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const now = performance.now();
      bench.longest = Math.max(bench.longest, now - bench.last);
      bench.last = now;
      if (bench.ticking) setTimeout(() => channel.port2.postMessage(0), 0);
    };
    bench.start = (counted) => {
      bench.longest = 0;
      bench.last = performance.now();
      if (counted && !bench.ticking) {
        bench.ticking = true;
        channel.port2.postMessage(0);
      }
    };
    content.addEventListener('load', () => {
      bench.shown.push({ at: Date.now(), longest: bench.longest });
      bench.ticking = false;
    }, true);
    await window.__SNIPDOCK_INTERNALS__.invoke('set_polling_interval', { intervalMs: ${POLL_MS} });`);
}

interface CopyFigures {
  source: number[];
  shown: number[];
  busy: number[];
  missed: number;
}

/** Copies one image after another; with `counted` the page's turns are counted, for its longest busy stretch. */
async function copyRuns(harness: Harness, app: App, images: Buffer[], counted: boolean): Promise<CopyFigures> {
  const figures: CopyFigures = { source: [], shown: [], busy: [], missed: 0 };
  for (let i = 0; i < COPY_RUNS; i++) {
    const [seen, sourced] = await app.executeScript<[number, number]>(
      'window.__benchImages.start(arguments[0]); return [window.__benchImages.shown.length, window.__benchImages.source.length]',
      [counted],
    );
    const start = Date.now();
    try {
      await harness.tools.own(images[i % images.length]!, { target: 'image/png' });
      const shown = await waitFor(
        () =>
          app.executeScript<{ at: number; longest: number; source: number | null } | null>(
            `const [seen, sourced] = arguments; const bench = window.__benchImages;
             const shown = bench.shown[seen];
             return shown ? { ...shown, source: bench.source[sourced] ?? null } : null`,
            [seen, sourced],
          ),
        { description: `the thumbnail of run ${i}`, timeoutMs: COPY_DEADLINE_MS, intervalMs: 5 },
      );
      figures.shown.push(shown.at - start);
      if (shown.source !== null) figures.source.push(shown.source - start);
      if (counted) figures.busy.push(shown.longest);
    } catch {
      figures.missed += 1;
      await app.executeScript('window.__benchImages.ticking = false; return null;');
    }
  }
  return figures;
}

const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

/** CPU seconds (user and system) of the app's processes so far: the native one and its WebKit helpers. */
function cpuSeconds(app: App): { native: number; helpers: number } {
  const { ui, web, network } = app.processes();
  return { native: processCpuSeconds([ui]), helpers: processCpuSeconds([...web, ...network]) };
}

function treeCpuSeconds(app: App): number {
  const { native, helpers } = cpuSeconds(app);
  return native + helpers;
}

function processCpuSeconds(pids: number[]): number {
  let ticks = 0;
  for (const pid of pids) {
    try {
      // The command name is in parentheses and may hold blanks: count fields after it.
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // a helper that ended meanwhile
    }
  }
  return ticks / TICKS_PER_SECOND;
}

/** Percent of one core the app's processes use while `content` stays on the clipboard, once it is shown. */
interface HeldFigure {
  percent: number;
  native: number;
  quiet: boolean;
}

async function heldCpu(harness: Harness, app: App, content: { data: Buffer; target: string; shown: string }): Promise<HeldFigure> {
  const seen = await app.executeScript<number>('return window.__benchImages.shown.length');
  await harness.tools.own(content.data, { target: content.target });
  await waitFor(
    () =>
      app.executeScript<boolean>(
        `const [seen, text] = arguments;
         if (text === null) return window.__benchImages.shown.length > seen;
         return document.getElementById('quick-prompt-preview-content').textContent === text;`,
        [seen, content.target === 'image/png' ? null : content.shown],
      ),
    { description: `the preview to show the held ${content.shown}`, timeoutMs: 30_000 },
  );
  // The read, the acknowledgement, the page's drawing and its collection settle first.
  // A tree that never quiets is measured all the same, and said so: that is a figure too.
  let quietFrom = { at: Date.now(), cpu: treeCpuSeconds(app) };
  const quiet = await waitFor(
    () => {
      const cpu = treeCpuSeconds(app);
      if (cpu !== quietFrom.cpu) quietFrom = { at: Date.now(), cpu };
      return Date.now() - quietFrom.at >= QUIET_MS;
    },
    { description: 'the copy to settle', timeoutMs: QUIET_DEADLINE_MS, intervalMs: 100 },
  ).then(
    () => true,
    () => false,
  );
  const before = cpuSeconds(app);
  const started = Date.now();
  await waitFor(() => Date.now() - started >= HELD_SECONDS * 1000, { description: `${HELD_SECONDS} s of the held content`, timeoutMs: HELD_SECONDS * 1000 + 5000, intervalMs: 1000 });
  const elapsed = (Date.now() - started) / 1000;
  const after = cpuSeconds(app);
  const percent = (seconds: number) => (seconds / elapsed) * 100;
  return { percent: percent(after.native + after.helpers - before.native - before.helpers), native: percent(after.native - before.native), quiet };
}

/** Requests for the image that an owner stalling every transfer saw over the polls, per ownership. */
async function stalledReads(harness: Harness, file: string): Promise<number[]> {
  const fixture = join(dirname(e2eExecutable()), 'clipboard-owner-fixture');
  const log = join(harness.dirs.logs, 'stalled-owner.log');
  const owner = startProcess('stalled owner', fixture, ['serve', 'image/png', file, 'stall-incr'], { env: harness.env, logFile: log });
  try {
    const requests = () => owner.output().split('\n').filter((line) => line === 'request image/png').length;
    await waitFor(() => owner.output().includes('ready'), { description: 'the stalling owner to own the clipboard', timeoutMs: 10_000 });
    const counts: number[] = [];
    for (let copy = 0; copy < 2; copy++) {
      // The first copy's read may come before its owner's "ready" was seen.
      const before = copy === 0 ? 0 : requests();
      // The same owner acquiring the selection again is a new copy.
      if (copy > 0) signalPid(owner.pid, 'SIGUSR1');
      const started = Date.now();
      await waitFor(() => Date.now() - started >= STALLED_POLLS * POLL_MS, { description: `${STALLED_POLLS} polls`, timeoutMs: STALLED_POLLS * POLL_MS + 5000 });
      counts.push(requests() - before);
    }
    return counts;
  } finally {
    await owner.stop();
  }
}

const ms = (value: number) => `${value.toFixed(0)} ms`;
const spread = (values: number[]) => (values.length === 0 ? 'n/a' : `median ${ms(median(values))}, max ${ms(Math.max(...values))}`);

async function main(harness: Harness): Promise<void> {
  await harness.driver();
  const app = await harness.launchAppAndWait();
  await app.waitForClient();
  await watchPage(app);
  const kinds = [
    { label: '1920x1080 photo', images: images(1920, 1080).map(({ data }) => data) },
    { label: '3840x2160 photo', images: images(3840, 2160).map(({ data }) => data) },
  ];
  const lines = [
    `executable: ${app.binary}`,
    `copy in another client (from starting the owner) to the client's source.changed and to its preview showing the thumbnail (polling every ${POLL_MS} ms, ${COPY_RUNS} runs each; the busy stretch in ${COPY_RUNS} more runs with the page's turns counted):`,
  ];
  const held: string[] = [];
  for (const cores of CORES) {
    app.pinTo(cores);
    const where = cores === null ? 'all cores' : `taskset -c ${cores}`;
    const medians: number[] = [];
    for (const kind of kinds) {
      const runs = await copyRuns(harness, app, kind.images, false);
      const counted = await copyRuns(harness, app, kind.images, true);
      medians.push(runs.source.length === 0 ? Number.NaN : median(runs.source));
      lines.push(
        `  ${kind.label}, ${where}: copy to source.changed ${spread(runs.source)}; to thumbnail shown ${spread(runs.shown)}; not shown within ${COPY_DEADLINE_MS} ms: ${runs.missed + counted.missed} of ${2 * COPY_RUNS}  [${runs.source.map((v) => v.toFixed(0)).join(', ')}]`,
        `    turns counted: longest stretch of the page's event loop busy ${counted.busy.length === 0 ? 'n/a' : ms(Math.max(...counted.busy))}; copy to thumbnail shown meanwhile ${spread(counted.shown)}`,
      );
    }
    lines.push(`  ${where}: ${kinds[1]!.label} against ${kinds[0]!.label}, copy to source.changed medians: x${(medians[1]! / medians[0]!).toFixed(2)}`);
    try {
      const text = await heldCpu(harness, app, { data: Buffer.from('a short text held'), target: 'UTF8_STRING', shown: 'a short text held' });
      const photo = await heldCpu(harness, app, { data: kinds[1]!.images[0]!, target: 'image/png', shown: '3840x2160 photo' });
      const figure = ({ percent, native, quiet }: HeldFigure) =>
        `${percent.toFixed(3)}% (native ${native.toFixed(3)}%)${quiet ? '' : ` (never ${QUIET_MS} ms without CPU within ${QUIET_DEADLINE_MS} ms)`}`;
      held.push(
        `  ${where}: 3840x2160 photo ${figure(photo)}, short text ${figure(text)}; ratio ${(photo.percent / Math.max(text.percent, 0.01)).toFixed(1)}`,
      );
    } catch (error) {
      // A copy that could not be set up (an owner that never served) is a missing figure, not the end of the bench.
      held.push(`  ${where}: n/a (${error instanceof Error ? error.message : String(error)})`);
    }
  }
  app.pinTo(null);
  lines.push(
    `the app's whole process tree (native, web, network) with the content held and unchanged, polling every ${POLL_MS} ms, ${HELD_SECONDS} s from ${QUIET_MS} ms without CPU after the copy, percent of one core:`,
    ...held,
  );
  const file = join(harness.dirs.logs, 'stalled-photo.png');
  writeFileSync(file, kinds[1]!.images[1]!);
  const stalled = await stalledReads(harness, file);
  lines.push(
    `a 3840x2160 photo whose owner stalls every transfer, over ${STALLED_POLLS} polls: asked for its image ${stalled[0]} time(s) for the first copy, ${stalled[1]} for the next copy of the same owner`,
  );
  console.log(lines.join('\n'));
}

runBench(() => withHarness(main));
