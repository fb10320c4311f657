// What SnipDock costs before the user ever opens it, beside the smallest
// hidden WebKitGTK page measured in the same run: launch to the client being
// interactive, where that time goes in the page, the memory of every process
// after start-up split by what holds it, and the memory after the window was
// shown and hidden twenty times with a view switch each time (beside the
// minimal page shown and hidden as often); then the roads
// a user feels (alt+v to visible, copy to the preview), which the start-up
// work must not slow. Smart Paste click to answer is bench-smart-paste.ts.
// Prints figures only. Run: npx tsx tests/e2e/bench-startup.ts [resident]
// ("resident": only the start-up and memory figures and alt+v, for trying engine settings).

import { existsSync, readdirSync, realpathSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { waitFor, type App, type Harness } from './harness/index.js';
import { runBench, withHarness } from './harness/bench-program.js';
import { ANONYMOUS, clientInteractive, processStartedAt, gradients, images, minimalPage, previewRuns, pssByHolder, pssByHolderOf, type Holder } from './bench.js';
import { median, percentile } from './harness/stats.js';

const LAUNCHES = 5;
const CYCLES = 20;
const WINDOW_NAME = '^SnipDock$';
const SHORTCUT_DEBOUNCE_MS = 200;

/** Goals of the start-up work, as ratios against the minimal page. */
const GOALS = { launch: 1.2, pssAfterStart: 1.15, pssAfterCycles: 1.2 };

function splitByProcess(app: App): Array<{ label: string; pid: number; split: Map<Holder, number> }> {
  const processes = app.processes();
  return [
    { label: 'UI (app)', pid: processes.ui },
    ...processes.web.map((pid) => ({ label: 'web (WebKitWebProcess)', pid })),
    ...processes.network.map((pid) => ({ label: 'network (WebKitNetworkProcess)', pid })),
  ].map((entry) => ({ ...entry, split: pssByHolder(entry.pid) }));
}

const holders = (split: Map<Holder, number>) => [...split].sort((a, b) => b[1] - a[1]).map(([holder, kb]) => `${holder} ${mb(kb)}`).join('; ');

/** PSS of all the app's processes, and the part of it that is their own anonymous memory. */
function pssOf(app: App): { total: number; anonymous: number } {
  const { ui, web, network } = app.processes();
  const split = pssByHolderOf([ui, ...web, ...network]);
  return { total: [...split.values()].reduce((a, b) => a + b, 0), anonymous: split.get(ANONYMOUS) ?? 0 };
}

const mb = (kb: number) => `${(kb / 1024).toFixed(1)} MB`;
const ms = (value: number) => `${value.toFixed(0)} ms`;
const ratio = (value: number, base: number, goal: number) => `ratio ${(value / base).toFixed(2)} (goal at most ${goal})`;

interface PageProfile {
  /** Epoch ms of the page's time origin. */
  origin: number;
  responseEnd: number;
  domContentLoaded: number;
  loadEventEnd: number;
  interactive: number;
  phases: Array<{ name: string; start: number; duration: number }>;
  /** The entry's own steps, before and around the phases. */
  entrySteps: Array<{ name: string; start: number; duration: number }>;
  /** Every start-up step inside the phases. */
  startupSteps: Array<{ name: string; start: number; duration: number }>;
}

/** The page's own timeline of the start: navigation, each script chunk fetched, the start-up phases. */
function pageProfile(app: App): Promise<PageProfile> {
  return app.executeScript<PageProfile>(`
    const nav = performance.getEntriesByType('navigation')[0];
    const mark = performance.getEntriesByName('snipdock-client-interactive')[0];
    const measures = (prefix) => performance.getEntriesByType('measure')
      .filter((m) => m.name.startsWith(prefix))
      .map((m) => ({ name: m.name.slice(prefix.length), start: m.startTime, duration: m.duration }));
    return {
      origin: performance.timeOrigin,
      responseEnd: nav.responseEnd,
      domContentLoaded: nav.domContentLoadedEventEnd,
      loadEventEnd: nav.loadEventEnd,
      interactive: mark ? mark.startTime : 0,
      phases: measures('app.startup.'),
      entrySteps: measures('snipdock.entry.'),
      startupSteps: measures('snipdock.startup-step.'),
    };`);
}

/**
 * The built client's script chunks by size, from the build beside the
 * executable (the engine keeps no resource timing for our own scheme).
 */
function chunkSizes(executable: string): string[] {
  const assets = join(dirname(dirname(realpathSync(executable))), 'client-dist', 'assets');
  if (!existsSync(assets)) return [`  (no built client at ${assets} to list its chunks)`];
  const chunks = readdirSync(assets)
    .filter((name) => name.endsWith('.js'))
    .map((name) => ({ name, kb: statSync(join(assets, name)).size / 1024 }))
    .sort((a, b) => b.kb - a.kb);
  return [`  script chunks of the built client (${chunks.reduce((sum, c) => sum + c.kb, 0).toFixed(0)} KB): ${chunks.map((c) => `${c.name} ${c.kb.toFixed(0)} KB`).join(', ')}`];
}

/** A full style recalculation and layout of the shell, forced. */
function styleAndLayout(app: App): Promise<number> {
  return app.executeScript<number>(`
    const root = document.documentElement;
    const start = performance.now();
    root.classList.toggle('bench-invalidate');
    void document.body.getBoundingClientRect().height;
    const spent = performance.now() - start;
    root.classList.toggle('bench-invalidate');
    return spent;`);
}

/**
 * The window shown with alt+v, the view switched with ctrl+Tab, hidden with
 * alt+v again, with the client's clipboard polling running throughout; the
 * PSS of all processes after the tenth and after the last cycle.
 */
async function showHideCycles(harness: Harness, app: App): Promise<{ afterTenth: { total: number; anonymous: number }; afterLast: { total: number; anonymous: number }; repeated: number; toVisible: number[] }> {
  await app.invoke('set_polling_interval', { intervalMs: 500 });
  await app.executeScript(`
    window.__benchShownAt = 0;
    document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'visible') window.__benchShownAt = Date.now(); });`);
  const toVisible: number[] = [];
  const view = () => app.executeScript<string | undefined>(`return document.getElementById('app')?.dataset.view;`);
  let afterTenth = { total: 0, anonymous: 0 };
  let lastPress = 0;
  let repeated = 0;
  const shownWindows = () => harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true });
  // The toggle refuses a press closer than its debounce to the last one it
  // took, as the shortcut thread sees them (under load two presses can reach
  // it closer together than they were typed); a press it refused is typed
  // again.
  const toggleTo = async (shown: boolean, cycle: number) => {
    for (let attempt = 0; ; attempt++) {
      await waitFor(() => Date.now() - lastPress > SHORTCUT_DEBOUNCE_MS * 2, { description: 'the debounce of the last press to pass' });
      await app.executeScript('window.__benchShownAt = 0');
      lastPress = Date.now();
      await harness.xdotool('key', '--clearmodifiers', 'alt+v');
      try {
        if (shown) {
          // From typing the key (xdotool's start included) to the page seeing itself visible.
          const shownAt = await waitFor(() => app.executeScript<number>('return window.__benchShownAt'), { description: `the page visible in cycle ${cycle}`, timeoutMs: 3_000, intervalMs: 1 });
          if (attempt === 0) toVisible.push(shownAt - lastPress);
        }
        await waitFor(async () => (await shownWindows()).length === (shown ? 1 : 0), { description: `the window ${shown ? 'shown' : 'hidden'} in cycle ${cycle}`, timeoutMs: 3_000, intervalMs: 100 });
        return;
      } catch (error) {
        if (attempt === 2) throw error;
        repeated += 1;
      }
    }
  };
  for (let cycle = 1; cycle <= CYCLES; cycle++) {
    await toggleTo(true, cycle);
    const [windowId] = await shownWindows();
    await harness.xdotool('windowactivate', '--sync', String(windowId));
    const before = await view();
    await harness.xdotool('key', '--clearmodifiers', 'ctrl+Tab');
    await waitFor(async () => (await view()) !== before, { description: `the view switched in cycle ${cycle}`, timeoutMs: 5_000 });
    await toggleTo(false, cycle);
    if (cycle === 10) afterTenth = pssOf(app);
  }
  return { afterTenth, afterLast: pssOf(app), repeated, toVisible };
}

async function main(harness: Harness): Promise<void> {
  const residentOnly = process.argv[2] === 'resident';
  await harness.driver();
  // Alone first: with the app up, the libraries both map would be shared and the page's share read too low.
  const minimal = await minimalPage(harness, { cycles: CYCLES });
  const launchToInteractive: number[] = [];
  const processToInteractive: number[] = [];
  let app: App | undefined;
  for (let i = 0; i < LAUNCHES; i++) {
    if (app) await harness.closeApp(app);
    const started = Date.now();
    app = await harness.launchAppAndWait();
    const interactive = await clientInteractive(app);
    launchToInteractive.push(interactive - started);
    processToInteractive.push(interactive - processStartedAt(app.processes().ui));
  }
  app = app!;
  const launchedAt = app.launchedAt;
  // Resident cost is what stays once the whole start, shortcuts included, is over.
  await app.waitForOutput(/\[SHORTCUT\] === GLOBAL SHORTCUTS REGISTRATION COMPLETED ===/, 30_000);
  const perProcess = splitByProcess(app);
  const pssAfterStart = perProcess.reduce((sum, p) => sum + [...p.split.values()].reduce((a, b) => a + b, 0), 0);

  const profile = await pageProfile(app);
  const styleLayout = await styleAndLayout(app);
  const cycles = await showHideCycles(harness, app);
  const perProcessAfterCycles = splitByProcess(app);
  const previewTexts = ['preview text one', 'preview text two'].map((text) => ({ data: Buffer.from(text), target: 'UTF8_STRING', text }));
  const preview = residentOnly
    ? []
    : [
        { label: 'text', ...(await previewRuns(harness, app, previewTexts)) },
        { label: '1920x1080 gradient image', ...(await previewRuns(harness, app, gradients(1920, 1080))) },
        { label: '3840x2160 plasma image', ...(await previewRuns(harness, app, images(3840, 2160))) },
      ];

  const at = (pageMs: number) => ms(profile.origin + pageMs - launchedAt);
  const minimalLoad = median(minimal.launchToLoaded);
  const minimalShown = minimal.afterCycles!;
  const lines = [
    `executable: ${app.binary}`,
    `launch to client interactive, median of ${LAUNCHES}: ${ms(median(launchToInteractive))} [${launchToInteractive.map(ms).join(', ')}]; minimal page start to load finished: ${ms(minimalLoad)} [${minimal.launchToLoaded.map(ms).join(', ')}]; ${ratio(median(launchToInteractive), minimalLoad, GOALS.launch)}`,
    `  the same from the process's start (the kernel's record, to 10 ms; leaves out the WebDriver session's own work before it starts the app): ${ms(median(processToInteractive))} [${processToInteractive.map(ms).join(', ')}]; minimal page ${ms(median(minimal.processToLoaded))} [${minimal.processToLoaded.map(ms).join(', ')}]; ${ratio(median(processToInteractive), median(minimal.processToLoaded), GOALS.launch)}`,
    `PSS of all processes after start-up, empty store: ${mb(pssAfterStart)}; minimal page with its helpers: ${mb(minimal.pssKb)}; ${ratio(pssAfterStart, minimal.pssKb, GOALS.pssAfterStart)}`,
    `PSS of all processes after ${CYCLES} shows and hides (polling on, a view switch each): ${mb(cycles.afterLast.total)}; minimal page shown and hidden as often (new text painted each show): ${mb(minimalShown.afterLast.total)}; ${ratio(cycles.afterLast.total, minimalShown.afterLast.total, GOALS.pssAfterCycles)}; against the never-shown minimal page ${(cycles.afterLast.total / minimal.pssKb).toFixed(2)} (alt+v typed again after a refused press: ${cycles.repeated})`,
    `  growth from the tenth show to the last: anonymous memory ${mb(cycles.afterLast.anonymous - cycles.afterTenth.anonymous)} (minimal page ${mb(minimalShown.afterLast.anonymous - minimalShown.afterTenth.anonymous)}); all PSS, which moves with what else on the machine shares the libraries, ${mb(cycles.afterLast.total - cycles.afterTenth.total)} (minimal page ${mb(minimalShown.afterLast.total - minimalShown.afterTenth.total)})`,
    'PSS after start-up by process and holder:',
    ...perProcess.map(({ label, pid, split }) => `  ${label} pid ${pid}: ${holders(split)}`),
    `  minimal page and its helpers after start-up: ${holders(minimal.byHolder)}`,
    `PSS after the ${CYCLES} shows by process and holder (libraries are shared with whatever else runs on the machine, so read the anonymous memory):`,
    ...perProcessAfterCycles.map(({ label, pid, split }) => `  ${label} pid ${pid}: ${holders(split)}`),
    `  minimal page and its helpers after as many shows: ${holders(minimalShown.byHolder)}`,
    `start-up timeline of the last launch (from the session request): page time origin ${at(0)}, entry document fetched ${at(profile.responseEnd)}, DOMContentLoaded (static scripts parsed and run) ${at(profile.domContentLoaded)}, load event end ${at(profile.loadEventEnd)}, client interactive ${at(profile.interactive)}`,
    ...chunkSizes(app.binary),
    '  start-up phases (start; duration):',
    ...profile.phases.map((p) => `    ${p.name}: ${at(p.start)}; ${ms(p.duration)}`),
    '  the entry\'s steps (start; duration; a chunk\'s step is its fetch, parse and run):',
    ...profile.entrySteps.map((p) => `    ${p.name}: ${at(p.start)}; ${ms(p.duration)}`),
    `  start-up steps of 5 ms or more (start; duration): ${profile.startupSteps.filter((p) => p.duration >= 5).map((p) => `${p.name} ${at(p.start)}; ${ms(p.duration)}`).join(', ')}`,
    `  full style recalculation and layout of the shell, forced: ${styleLayout.toFixed(1)} ms`,
    `"alt+v" key press to the page visible, in the cycles above (${cycles.toVisible.length} presses taken at once): median ${ms(median(cycles.toVisible))}, p95 ${ms(percentile(cycles.toVisible, 95))}`,
    ...(residentOnly ? [] : ['copy to the client\'s clipboard preview showing it (polling every 500 ms):']),
    ...preview.map(({ label, runs, missed }) => `  ${label}: ${runs.length === 0 ? 'n/a' : `median ${ms(median(runs))}`}; not shown: ${missed} of ${runs.length + missed}`),
  ];
  console.log(lines.join('\n'));
}

runBench(() => withHarness(main));
