// A fresh device's first sync in the real app against the backend stand-in,
// at 5000 notes beside 500 in the same run: the app is launched as a
// session starts it (window hidden, client started, polling on) with the
// account's session on disk, as after a sign-in, so it enables sync as it
// starts. The enable's first backend request is held until the page's
// recorders are in; from its release to the first "[SYNC] Bidirectional
// initial sync complete" the page's own clock times the run and keeps the
// longest stretch its event loop was held. Hidden is the case that matters:
// the engine holds back a hidden page's nested timers, which the in-process
// sync bench never sees; the same run with the window shown tells the
// throttling from the work.
// Prints figures only. Run: SNIPDOCK_E2E_EXE=build-test/bin/snipdock-e2e npx tsx tests/e2e/bench-first-sync.ts [rounds]

import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { Harness, waitFor, type App } from './harness/index.js';
import { runBench } from './harness/bench-program.js';
import { median } from './harness/stats.js';
import { start, TEST_BUILD_JWT_SECRET, type StandIns } from '../standins/index.js';
import { seedNotes } from '../bench/seed-notes.js';

const SIZES = [500, 5000] as const;
const ROUNDS = Number(process.argv[2] ?? 3);
/** No task on the page may hold it longer while the first sync runs. */
const TASK_GOAL_MS = 100;
const MAIN_WINDOW = '^SnipDock$';

/** Never shown since the launch, as a session starts it, and shown. */
type Mode = 'hidden' | 'shown';
const MODES: readonly Mode[] = ['hidden', 'shown'];
const AUTH_KEY = 'snipdock-auth-token';
/** The requests held, for the report: each run's should be the enable's first. */
const heldPaths = new Set<string>();

interface Run {
  /** The release of the enable's held request to the first "complete" line, page clock. */
  enableToDone: number;
  /** The longest gap between two turns of the page's event loop within that span. */
  longest: number;
  /** The recorder's own longest gap over its first 200 turns before the sign-in: what the figure above cannot go below. */
  idleLongest: number;
  /** What the page itself says of its visibility at the release. */
  visibility: string;
}

/**
 * The page's recorders: a loop of one message and one unnested zero timer
 * per turn (neither is held back in a hidden page) keeps the longest gap
 * between turns, and a console wrapper times the sync's lines. The longest
 * gap restarts at `start()` and is kept at the first "complete".
 */
async function installRecorders(app: App): Promise<void> {
  await app.executeScript(`
    const page = (window.__firstSync = { longest: 0, turns: 0, last: performance.now(), startedAt: 0, doneAt: 0, longestAtDone: 0, applied: [], visibility: '' });
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const now = performance.now();
      page.longest = Math.max(page.longest, now - page.last);
      page.last = now;
      page.turns += 1;
      setTimeout(() => channel.port2.postMessage(0), 0);
    };
    channel.port2.postMessage(0);
    page.start = () => {
      page.longest = 0;
      page.last = page.startedAt = performance.now();
      page.visibility = document.visibilityState;
    };
    const original = console.info.bind(console);
    console.info = (...args) => {
      const text = args.map(String).join(' ');
      if (text.startsWith('[SYNC] Applied ') && text.includes(' cloud items locally')) {
        page.applied.push(text);
      } else if (text.startsWith('[SYNC] Bidirectional initial sync complete') && page.startedAt > 0 && page.doneAt === 0) {
        page.doneAt = performance.now();
        page.longestAtDone = Math.max(page.longest, page.doneAt - page.last);
      }
      original(...args);
    };
    return null;`);
}

async function showWindow(harness: Harness, app: App): Promise<void> {
  await app.invoke('show_app', {});
  await waitFor(async () => (await harness.tools.searchWindows(MAIN_WINDOW, { onlyVisible: true })).length === 1, {
    description: 'the main window shown',
    timeoutMs: 15_000,
  });
}

/**
 * One fresh device (a home of its own whose store holds only the account's
 * session, as the remote suites start it): the app enables sync as it
 * starts, and the enable's first backend request is held until the page's
 * recorders are in, so the span starts at its release.
 */
async function firstSync(standIns: StandIns, accountId: string, count: number, mode: Mode): Promise<Run> {
  const control = standIns.backend!.control;
  const harness = await Harness.start({ env: { SNIPDOCK_TEST_TLS_CERT: standIns.certFile } });
  const release = control.holdNextRequests(1, { kinds: ['rest'] });
  try {
    const storeFile = join(harness.dirs.data, 'dev.snipdock.app', 'app-store.json');
    mkdirSync(dirname(storeFile), { recursive: true });
    writeFileSync(storeFile, JSON.stringify({ [AUTH_KEY]: control.sessionStoreValue(control.createSession(accountId)) }), { mode: 0o600 });
    control.clearLog();
    const app = await harness.launchAppAndWait();
    await app.waitForClient();
    if (mode !== 'hidden') await showWindow(harness, app);
    await installRecorders(app);
    await waitFor(() => app.executeScript<boolean>('return window.__firstSync.turns >= 200;'), { description: 'the recorder turning', timeoutMs: 20_000 });
    const idleLongest = await app.executeScript<number>('return window.__firstSync.longest;');
    const held = await waitFor(() => control.requests().find((r) => r.fault === 'hold'), { description: 'the enable to reach the backend', timeoutMs: 30_000 });
    const early = await app.executeScript<string[]>(
      "return window.__SNIPDOCK_E2E_CONSOLE__.map((l) => l.text).filter((t) => t.startsWith('[SYNC] Enabling') || t.startsWith('[SYNC] Bidirectional'));",
    );
    if (!early.includes('[SYNC] Enabling') || early.some((t) => t.startsWith('[SYNC] Bidirectional')))
      throw new Error(`the held request ${held.method} ${held.path} is not the enable's: ${early.join('; ')}`);
    heldPaths.add(`${held.method} ${held.path}`);
    await app.executeScript('window.__firstSync.start(); return null;');
    release();

    const figures = await waitFor(
      () =>
        app.executeScript<{ startedAt: number; doneAt: number; longestAtDone: number; applied: string[]; visibility: string } | null>(
          'const p = window.__firstSync; return p.doneAt > 0 ? { startedAt: p.startedAt, doneAt: p.doneAt, longestAtDone: p.longestAtDone, applied: p.applied, visibility: p.visibility } : null;',
        ),
      { description: `the first sync of ${count} notes to complete`, timeoutMs: 300_000, intervalMs: 50 },
    );
    const applied = figures.applied.map((line) => Number(/Applied (\d+) cloud items/.exec(line)?.[1] ?? 0)).reduce((a, b) => a + b, 0);
    if (applied !== count) throw new Error(`the first sync applied ${applied} cloud items, not ${count}: ${figures.applied.join('; ')}`);
    await harness.closeApp(app);
    return { enableToDone: figures.doneAt - figures.startedAt, longest: figures.longestAtDone, idleLongest, visibility: figures.visibility };
  } finally {
    release();
    await harness.teardown();
  }
}

const ms = (value: number) => `${value.toFixed(0)} ms`;
const list = (runs: readonly Run[], pick: (run: Run) => number) => runs.map((run) => pick(run).toFixed(0)).join(', ');

async function main(): Promise<void> {
  const standIns = await start({ services: ['backend', 'website'], fixedPorts: true, jwtSecret: TEST_BUILD_JWT_SECRET });
  try {
    const backend = standIns.backend!;
    const accounts = new Map<number, string>();
    for (const count of SIZES) {
      const id = backend.control.seedAccount({ email: `bench-first-sync-${count}@snipdock.test` }).id;
      await seedNotes(backend, standIns.ca, id, count);
      accounts.set(count, id);
    }
    const lines = [`first sync of a fresh device in the real app, enable to the first "initial sync complete", median of ${ROUNDS} rounds:`];
    for (const mode of MODES) {
      const runs = new Map<number, Run[]>(SIZES.map((count) => [count, []]));
      // In turn, so the machine's load falls on both sizes alike.
      for (let round = 0; round < ROUNDS; round += 1) {
        for (const count of SIZES) runs.get(count)!.push(await firstSync(standIns, accounts.get(count)!, count, mode));
      }
      const [small, large] = SIZES.map((count) => runs.get(count)!);
      const enable = (r: readonly Run[]) => median(r.map((run) => run.enableToDone));
      const worst = (r: readonly Run[]) => Math.max(...r.map((run) => run.longest));
      lines.push(
        `  window ${mode} (page visibility ${[...new Set([...small!, ...large!].map((r) => r.visibility))].join('/')}): ${SIZES[1]} notes ${ms(enable(large!))} (runs ${list(large!, (r) => r.enableToDone)}), ${SIZES[0]} notes ${ms(enable(small!))} (runs ${list(small!, (r) => r.enableToDone)}), x${(enable(large!) / Math.max(enable(small!), 1)).toFixed(2)} (goal: at most x5; linear x10)`,
        `    longest event-loop stretch meanwhile, worst of ${ROUNDS}: ${SIZES[1]} notes ${ms(worst(large!))} (runs ${list(large!, (r) => r.longest)}), ${SIZES[0]} notes ${ms(worst(small!))} (runs ${list(small!, (r) => r.longest)}); goal: under ${TASK_GOAL_MS} ms; the recorder's own longest before the release ${ms(Math.max(...[...small!, ...large!].map((r) => r.idleLongest)))}`,
      );
    }
    lines.push(`  (each run held the enable at ${[...heldPaths].join(', ')} until the recorders were in)`);
    console.log(lines.join('\n'));
  } finally {
    await standIns.stop();
  }
}

runBench(main);
