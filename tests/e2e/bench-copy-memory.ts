// What a day of copying leaves behind in the app, which keeps no clipboard
// history: the PSS of the app's whole process tree (native, web, network)
// after start-up, and 60 s after 200 short texts and 10 3840x2160 photos were
// copied in another client one after another, each seen by the client's
// preview before the next, polling every 500 ms; then 60 s after a short text
// was copied over the last photo, which the clipboard no longer holds. Split
// by process and by what holds the memory, to read where any growth stays.
// Prints figures only. Run: npx tsx tests/e2e/bench-copy-memory.ts

import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { Harness, waitFor, type App } from './harness/index.js';
import { runBench } from './harness/bench-program.js';
import { ANONYMOUS, pssByHolderOf, type Holder } from './bench.js';

const POLL_MS = 500;
const TEXTS = 200;
const PHOTOS = 10;
const SETTLE_SECONDS = 60;
const COPY_DEADLINE_MS = 20_000;
const GOAL = 1.2;
// Start-up work (the first drawing, the collections after it) is over once the tree used no CPU this long.
const QUIET_MS = 3000;

function photos(count: number): Buffer[] {
  // Plasma, not a gradient: a screenshot's PNG is noisy, and large.
  return Array.from({ length: count }, (_, seed) =>
    execFileSync('convert', ['-seed', String(seed + 1), '-size', '3840x2160', 'plasma:', 'png:-'], { maxBuffer: 512 * 1024 * 1024 }),
  );
}

interface Snapshot {
  total: number;
  byProcess: Array<{ label: string; kb: number; anonymous: number }>;
  byHolder: Map<Holder, number>;
}

function snapshot(app: App): Snapshot {
  const { ui, web, network } = app.processes();
  const entries = [
    { label: 'native', pids: [ui] },
    { label: 'web', pids: web },
    { label: 'network', pids: network },
  ];
  const byHolder = pssByHolderOf([ui, ...web, ...network]);
  const byProcess = entries.map(({ label, pids }) => {
    const split = pssByHolderOf(pids);
    return { label, kb: [...split.values()].reduce((a, b) => a + b, 0), anonymous: split.get(ANONYMOUS) ?? 0 };
  });
  return { total: [...byHolder.values()].reduce((a, b) => a + b, 0), byProcess, byHolder };
}

function treeCpuTicks(app: App): number {
  const { ui, web, network } = app.processes();
  let ticks = 0;
  for (const pid of [ui, ...web, ...network]) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // a helper that ended meanwhile
    }
  }
  return ticks;
}

async function settled(app: App): Promise<boolean> {
  let quietFrom = { at: Date.now(), ticks: treeCpuTicks(app) };
  return waitFor(
    () => {
      const ticks = treeCpuTicks(app);
      if (ticks !== quietFrom.ticks) quietFrom = { at: Date.now(), ticks };
      return Date.now() - quietFrom.at >= QUIET_MS;
    },
    { description: 'the app to use no CPU for a while', timeoutMs: 60_000, intervalMs: 200 },
  ).then(
    () => true,
    () => false,
  );
}

/** The page counts the thumbnails its preview loaded. */
async function watchPreview(app: App): Promise<void> {
  await app.evalAsync(`
    const content = document.getElementById('quick-prompt-preview-content');
    window.__copyMemory = { loaded: 0 };
    content.addEventListener('load', () => { window.__copyMemory.loaded += 1; }, true);
    await window.__SNIPDOCK_INTERNALS__.invoke('set_polling_interval', { intervalMs: ${POLL_MS} });`);
}

async function copyText(harness: Harness, app: App, text: string): Promise<void> {
  await harness.tools.own(text);
  await waitFor(
    () => app.executeScript<boolean>(`return document.getElementById('quick-prompt-preview-content').textContent === arguments[0];`, [text]),
    { description: `the preview to show "${text}"`, timeoutMs: COPY_DEADLINE_MS, intervalMs: 20 },
  );
}

async function copyPhoto(harness: Harness, app: App, photo: Buffer): Promise<void> {
  const seen = await app.executeScript<number>('return window.__copyMemory.loaded');
  await harness.tools.own(photo, { target: 'image/png' });
  await waitFor(() => app.executeScript<boolean>('return window.__copyMemory.loaded > arguments[0]', [seen]), {
    description: 'the preview to show the photo',
    timeoutMs: COPY_DEADLINE_MS,
    intervalMs: 20,
  });
}

const anonymous = (s: Snapshot) => s.byHolder.get(ANONYMOUS) ?? 0;
const mb = (kb: number) => `${(kb / 1024).toFixed(1)} MB`;
const split = (s: Snapshot) =>
  `${s.byProcess.map((p) => `${p.label} ${mb(p.kb)} (anonymous ${mb(p.anonymous)})`).join('; ')}; by holder: ${[...s.byHolder]
    .sort((a, b) => b[1] - a[1])
    .map(([holder, kb]) => `${holder} ${mb(kb)}`)
    .join('; ')}`;

async function main(): Promise<void> {
  const images = photos(PHOTOS);
  const harness = await Harness.start();
  try {
    await harness.driver();
    const app = await harness.launchAppAndWait();
    await app.waitForClient();
    await watchPreview(app);
    const quietAtStart = await settled(app);
    const start = snapshot(app);
    const copiesBegan = Date.now();
    for (let i = 0; i < TEXTS; i++) await copyText(harness, app, `copied text number ${i}`);
    for (const photo of images) await copyPhoto(harness, app, photo);
    const copiesTook = (Date.now() - copiesBegan) / 1000;
    const justAfter = snapshot(app);
    const ended = Date.now();
    await waitFor(() => Date.now() - ended >= SETTLE_SECONDS * 1000, {
      description: `${SETTLE_SECONDS} s after the last copy`,
      timeoutMs: SETTLE_SECONDS * 1000 + 5000,
      intervalMs: 1000,
    });
    const after = snapshot(app);
    // The last photo is still on the clipboard, and the client holds it as
    // the current content: a short text copied over it shows what stays when
    // no image is held any more.
    await copyText(harness, app, 'a short text copied over the photo');
    const replaced = Date.now();
    await waitFor(() => Date.now() - replaced >= SETTLE_SECONDS * 1000, {
      description: `${SETTLE_SECONDS} s after the text copied over the photo`,
      timeoutMs: SETTLE_SECONDS * 1000 + 5000,
      intervalMs: 1000,
    });
    const textHeld = snapshot(app);
    console.log(
      [
        `executable: ${app.binary}`,
        `PSS of the app's whole process tree, polling every ${POLL_MS} ms:`,
        `  after start-up${quietAtStart ? '' : ` (never ${QUIET_MS} ms without CPU within 60 s)`}: ${mb(start.total)}  [${split(start)}]`,
        `  right after ${TEXTS} texts and ${PHOTOS} 3840x2160 photos were copied (${copiesTook.toFixed(0)} s): ${mb(justAfter.total)}  [${split(justAfter)}]`,
        `  ${SETTLE_SECONDS} s later: ${mb(after.total)}  [${split(after)}]`,
        `  ${SETTLE_SECONDS} s after the copies against after start-up: ratio ${(after.total / start.total).toFixed(2)} (goal at most ${GOAL}); the processes' own anonymous memory ${mb(anonymous(after))} against ${mb(anonymous(start))}, ratio ${(anonymous(after) / anonymous(start)).toFixed(2)} (the libraries' share moves with what else runs on the machine)`,
        `  ${SETTLE_SECONDS} s after a short text was copied over the last photo: ${mb(textHeld.total)}, ratio ${(textHeld.total / start.total).toFixed(2)}; own anonymous memory ${mb(anonymous(textHeld))}, ratio ${(anonymous(textHeld) / anonymous(start)).toFixed(2)}  [${split(textHeld)}]`,
      ].join('\n'),
    );
  } finally {
    await harness.teardown();
  }
}

runBench(main);
