// The product's own time on the Smart Paste road, with the website stand-in
// answering at once: from the click that runs a built-in prompt (sent through
// the WebDriver session) to the answer's text in the paste target's entry;
// from a copy in another application to the dock's preview showing it, with
// the window shown by alt+v after the copy and with the window left open;
// from the alt+v that hides the window left open to a letter typed at once
// reaching the application in front; and how often a run at human speed
// (copy, alt+v, type, Return 300 to 900 ms after the copy, at random phases
// of the poll) sends the text just copied.
// Needs the stand-in build (its endpoints point at the loopback stand-ins).
// Prints figures only. Run: SNIPDOCK_E2E_EXE=build-test/bin/snipdock-e2e npx tsx tests/e2e/bench-smart-paste.ts

import { completionText } from '../standins/website.js';
import { waitFor, WaitTimeoutError } from './harness/index.js';
import { pace, SmartPasteAtOnce, SUMMARIZE } from './harness/smart-paste-at-once.js';
import { median, percentile } from './harness/stats.js';

const RUNS = 10;
const PREVIEW_RUNS = 20;
const ROUNDS = 20;
/** The default polling interval: copies fall at random phases of it. */
const POLL_MS = 2000;

const ms = (values: number[]) =>
  values.length === 0 ? 'n/a' : `median ${median(values).toFixed(1)} ms, p95 ${percentile(values, 95).toFixed(1)} ms`;

async function clickToAnswer(road: SmartPasteAtOnce): Promise<number[]> {
  const times: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const copied = `bench text number ${i}`;
    await road.prepareRound();
    await road.copy(copied);
    await road.show();
    await waitFor(() => road.previewShows(copied), { description: 'the copy in the preview', timeoutMs: 15_000 });
    const expected = road.target.text() + completionText(SUMMARIZE.content, { clipboardText: copied });
    const started = performance.now();
    await road.app.executeScript("[...document.querySelectorAll('#prompts-content .prompt-entry')].find((r) => r.textContent.trim() === arguments[0]).click()", [
      SUMMARIZE.description,
    ]);
    await waitFor(() => road.target.text() === expected, { description: 'the answer in the target', timeoutMs: 30_000, intervalMs: 1 });
    times.push(performance.now() - started);
  }
  return times;
}

/** Copy in another application, then alt+v: the copy to the preview showing it. */
async function copyThenShow(road: SmartPasteAtOnce): Promise<number[]> {
  const times: number[] = [];
  for (let i = 0; i < PREVIEW_RUNS; i++) {
    const copied = `copied before alt+v ${i}`;
    await road.prepareRound();
    await pace(Math.random() * POLL_MS);
    const copiedAt = await road.copy(copied);
    await road.pressShowHide();
    await waitFor(() => road.previewShows(copied), { description: 'the copy in the shown preview after alt+v', timeoutMs: 15_000, intervalMs: 1 });
    times.push(performance.now() - copiedAt);
  }
  return times;
}

/** The window left open on top while another application copies: the copy to the preview showing it. */
async function copyWhileOpen(road: SmartPasteAtOnce): Promise<number[]> {
  await road.prepareRound();
  await road.show();
  await road.harness.xdotool('windowactivate', '--sync', String(road.target.window));
  await waitFor(async () => (await road.activeWindow()) === road.target.window, { description: 'the target in front of the open window', timeoutMs: 10_000 });
  const times: number[] = [];
  for (let i = 0; i < PREVIEW_RUNS; i++) {
    const copied = `copied with the window open ${i}`;
    await pace(Math.random() * POLL_MS);
    const copiedAt = await road.copy(copied);
    await waitFor(() => road.previewShows(copied), { description: 'the copy in the open preview', timeoutMs: 15_000, intervalMs: 1 });
    times.push(performance.now() - copiedAt);
  }
  return times;
}

/**
 * The window left open over another application that has the focus: alt+v
 * hides it, and a letter typed at once after it reaches that application.
 */
async function hideThenType(road: SmartPasteAtOnce): Promise<number[]> {
  const times: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    await road.prepareRound();
    await road.show();
    await road.harness.xdotool('windowactivate', '--sync', String(road.target.window));
    await waitFor(async () => (await road.activeWindow()) === road.target.window, { description: 'the target in front of the open window', timeoutMs: 10_000 });
    const expected = `${road.target.text()}x`;
    const pressed = await road.pressShowHide('x');
    await waitFor(() => road.target.text() === expected, { description: 'the letter typed after alt+v in the target', timeoutMs: 15_000, intervalMs: 1 });
    times.push(performance.now() - pressed);
  }
  return times;
}

async function freshness(
  road: SmartPasteAtOnce,
): Promise<{ fresh: number; pasted: number; unanswered: number; firstUnanswered?: string; returnAfter: number[] }> {
  let fresh = 0;
  let firstUnanswered: string | undefined;
  let pasted = 0;
  let unanswered = 0;
  const returnAfter: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    const copied = `bench round ${i} (${Math.random().toString(36).slice(2, 8)})`;
    let round;
    try {
      round = await road.round(copied, { phaseMs: Math.random() * POLL_MS, returnAfterMs: 300 + Math.random() * 600 });
    } catch (error) {
      // Keys lost after the show start no run at all: the round is not fresh, the bench goes on.
      if (!(error instanceof WaitTimeoutError)) throw error;
      unanswered += 1;
      firstUnanswered ??= error.description;
      continue;
    }
    if (round.sent === copied) fresh += 1;
    if (round.pasted === true) pasted += 1;
    returnAfter.push(round.returnAfterMs);
  }
  return { fresh, pasted, unanswered, ...(firstUnanswered === undefined ? {} : { firstUnanswered }), returnAfter };
}

async function main(): Promise<void> {
  const road = await SmartPasteAtOnce.start('bench-smart-paste@snipdock.test');
  try {
    const click = await clickToAnswer(road);
    console.log(`Smart Paste, click to answer in the other application (stand-in answers at once), ${RUNS} runs: ${ms(click)}`);
    const shown = await copyThenShow(road);
    console.log(`Smart Paste, copy in another application then alt+v, copy to the preview showing it, ${PREVIEW_RUNS} runs: ${ms(shown)}`);
    const open = await copyWhileOpen(road);
    console.log(
      `Smart Paste, window left open while another application copies, copy to the preview showing it (polling every ${POLL_MS} ms), ${PREVIEW_RUNS} runs: ${ms(open)}`,
    );
    const typed = await hideThenType(road);
    console.log(`alt+v hiding the window left open over the focused application, to a letter typed at once reaching it, ${RUNS} runs: ${ms(typed)}`);
    const rounds = await freshness(road);
    console.log(
      `Smart Paste at human speed (copy, alt+v, "summ", Return ${ms(rounds.returnAfter)} after the copy, random poll phases): ${rounds.fresh} of ${ROUNDS} rounds fresh (${rounds.pasted} pasted into the other application, ${rounds.unanswered} started no run${rounds.firstUnanswered === undefined ? '' : `, the first timed out waiting for ${rounds.firstUnanswered}`})`,
    );
  } finally {
    await road.stop();
  }
}

await main();
