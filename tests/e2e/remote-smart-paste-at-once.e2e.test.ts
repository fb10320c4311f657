// Smart Paste as a user runs it, in the real app against the website
// stand-in: copy in another application, alt+v, "summ", Return, all within a
// second. The clipboard poller announces a copy only at its next poll, so the
// run and the preview must not wait for it: every answer has to be for the
// text just copied.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { waitFor } from './harness/index.js';
import { SmartPasteAtOnce, SUMMARIZE } from './harness/smart-paste-at-once.js';

const ROUNDS = 20;
const POLL_MS = 2000;

describe('with the poller far behind (an interval of 50 s)', () => {
  let road: SmartPasteAtOnce;

  beforeAll(async () => {
    road = await SmartPasteAtOnce.start('e2e-at-once-slow-poll@snipdock.test', { pollingInterval: 50_000 });
  });

  afterAll(async () => {
    await road?.stop();
  });

  it('the window shown after a copy previews that copy, and the run sends it', async () => {
    for (const copied of ['the first thing copied', 'the second thing copied', 'a third, copied right after']) {
      await road.prepareRound();
      const copiedAt = await road.copy(copied);
      await road.show();
      await waitFor(() => road.previewShows(copied), { description: `the shown preview to read "${copied}" after alt+v`, timeoutMs: 5_000 });
      const round = await road.finishRound(copiedAt, 0);
      expect(round).toMatchObject({ sent: copied, prompt: SUMMARIZE.content });
    }
  });

  it('a run started with the window left open sends what was copied meanwhile in another application', async () => {
    const copied = 'copied while the window stayed open';
    await road.prepareRound();
    await road.show();
    // Stay-on-top keeps the window visible while the other application copies.
    await road.harness.xdotool('windowactivate', '--sync', String(road.target.window));
    await waitFor(async () => (await road.activeWindow()) === road.target.window, { description: 'the paste target in front of the open window', timeoutMs: 10_000 });
    expect(await road.visible()).toBe(true);
    await road.copy(copied);
    const before = road.completions().length;
    // A click on the row: the pointer, not alt+v, brings the window back.
    const box = await road.app.executeScript<{ x: number; y: number }>(
      `const row = [...document.querySelectorAll('#prompts-content .prompt-entry')].find((r) => r.textContent.trim() === arguments[0]);
       row.scrollIntoView({ block: 'center' });
       const rect = row.getBoundingClientRect();
       return { x: Math.round(rect.left + rect.width / 2), y: Math.round(rect.top + rect.height / 2) };`,
      [SUMMARIZE.description],
    );
    await road.harness.xdotool('mousemove', '--window', String(road.main), String(box.x), String(box.y));
    await road.harness.xdotool('click', '1');
    expect(await road.runOutcome(before)).toEqual({ sent: copied, prompt: SUMMARIZE.content });
  });
});

describe(`at the default interval (${POLL_MS} ms), at human speed`, () => {
  let road: SmartPasteAtOnce;

  beforeAll(async () => {
    road = await SmartPasteAtOnce.start('e2e-at-once@snipdock.test');
  });

  afterAll(async () => {
    await road?.stop();
  });

  it(`${ROUNDS} rounds of copy, alt+v, type, Return 300 to 900 ms after the copy: every answer is for the text just copied`, { timeout: 600_000 }, async () => {
    const rounds = [];
    for (let i = 0; i < ROUNDS; i++) {
      const copied = `round ${i}: text copied a moment ago (${Math.random().toString(36).slice(2, 8)})`;
      const round = await road.round(copied, { phaseMs: Math.random() * POLL_MS, returnAfterMs: 300 + Math.random() * 600 });
      rounds.push({ copied, ...round });
    }
    const stale = rounds.filter((round) => round.sent !== round.copied);
    expect(stale.map((round) => ({ copied: round.copied, sent: round.sent, alert: round.alert, returnAfterMs: Math.round(round.returnAfterMs) }))).toEqual([]);
    expect(rounds.every((round) => round.prompt === SUMMARIZE.content)).toBe(true);
  });
});
