// Switching views in the real app with real input: each list view keeps its
// own scroll offset across a visit to the other, a view that did not change is
// not drawn again (its row elements are the same), and a search left open is
// closed and emptied by the switch.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, waitFor, type App } from './harness/index.js';
import { clientBuildSettings } from './harness/page-modules.js';

const WINDOW_NAME = '^SnipDock$';
const NOTE_COUNT = 40;
const noteId = (i: number) => `00000000-0000-4000-8000-${String(i + 1).padStart(12, '0')}`;

describe('view switching in the real app', () => {
  let harness: Harness;
  let app: App;
  let windowId: number;

  beforeAll(async () => {
    const development = clientBuildSettings().developmentBuild;
    harness = await Harness.start();
    const dir = join(harness.dirs.data, 'dev.snipdock.app');
    mkdirSync(dir, { recursive: true, mode: 0o700 });
    const notes = Array.from({ length: NOTE_COUNT }, (_, i) => ({
      id: noteId(i),
      timestamp: 1_700_000_000_000 + i,
      content: `note number ${i + 1}`,
      contentType: 'text',
      sortOrder: i + 1,
    }));
    const value = { state: { notes, pendingUpsertNoteIntents: [], pendingDeletedNoteIntents: [] }, version: 0 };
    writeFileSync(join(dir, 'app-store.json'), JSON.stringify({ [development ? 'dev-scratchpad-store' : 'scratchpad-store']: JSON.stringify(value) }), { mode: 0o600 });
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    await app.waitForOutput(/\[SHORTCUT\] === GLOBAL SHORTCUTS REGISTRATION COMPLETED ===/, 15_000);
    await harness.xdotool('key', '--clearmodifiers', 'alt+v');
    windowId = await harness.tools.waitForShownWindow(WINDOW_NAME, 'the main window shown by alt+v', 15_000);
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  async function keys(...names: string[]): Promise<void> {
    await harness.xdotool('windowactivate', '--sync', String(windowId));
    for (const name of names) await harness.xdotool('key', '--clearmodifiers', name);
  }

  const view = () => app.executeScript<string | undefined>(`return document.getElementById('app')?.dataset.view;`);
  const scrollTop = () => app.executeScript<number>(`return document.querySelector('.app-scroll').scrollTop;`);
  const noteRows = () => app.executeScript<number>(`return document.querySelectorAll('#notes-content .entries-list > .note-entry').length;`);
  const searchValue = () => app.executeScript<string | null>(`return document.querySelector('#notes-content input[data-inline-search-input="true"]')?.value ?? null;`);

  async function switchTo(target: string): Promise<void> {
    await keys('ctrl+Tab');
    await waitFor(async () => (await view()) === target, { description: `the ${target} view shown`, timeoutMs: 5_000 });
  }

  /** Scrolls the notes with the mouse wheel over the list, as a user does. */
  async function wheelDownUntil(minimum: number): Promise<number> {
    const box = await app.executeScript<{ x: number; y: number }>(
      `const rect = document.querySelector('.app-scroll').getBoundingClientRect();
       return { x: Math.round(rect.left + rect.width / 2), y: Math.round(rect.top + rect.height / 3) };`,
    );
    await harness.xdotool('windowactivate', '--sync', String(windowId));
    await harness.xdotool('mousemove', '--window', String(windowId), String(box.x), String(box.y));
    await waitFor(
      async () => {
        if ((await scrollTop()) >= minimum) return true;
        await harness.xdotool('click', '5');
        return undefined;
      },
      { description: `the notes scrolled past ${minimum} px`, timeoutMs: 10_000 },
    );
    // A wheel scroll glides on for a while: the offset counts once it stands still.
    let last = -1;
    return waitFor(
      async () => {
        const top = await scrollTop();
        const settled = top === last;
        last = top;
        return settled ? top : undefined;
      },
      { description: 'the wheel scroll to come to rest', timeoutMs: 10_000, intervalMs: 200 },
    );
  }

  it('each view keeps its scroll offset, and an unchanged view keeps its row elements', async () => {
    await switchTo('notes');
    await waitFor(async () => (await noteRows()) === NOTE_COUNT, { description: 'the seeded notes listed', timeoutMs: 10_000 });
    const notesOffset = await wheelDownUntil(400);
    // A mark on one row element: a redraw would replace the element and lose it.
    await app.executeScript(`document.querySelector('#notes-content .note-entry').__kept = true; return null;`);

    await switchTo('prompts');
    await waitFor(async () => (await scrollTop()) === 0, { description: 'the prompts view at its own (top) offset', timeoutMs: 5_000 });

    await switchTo('notes');
    await waitFor(async () => Math.abs((await scrollTop()) - notesOffset) <= 1, { description: `the notes back at ${notesOffset} px`, timeoutMs: 5_000 });
    expect(await app.executeScript<boolean>(`return document.querySelector('#notes-content .note-entry').__kept === true;`)).toBe(true);
  });

  it('a search left open is closed and emptied by a switch, and the whole list is back', async () => {
    expect(await view()).toBe('notes');
    await app.executeScript(`document.activeElement?.blur(); return null;`);
    // The first character opens the search; the rest go into its input once it has the focus.
    await keys('n');
    await waitFor(async () => (await searchValue()) === 'n' && (await app.executeScript<boolean>(`return document.activeElement?.matches('#notes-content input[data-inline-search-input="true"]') === true;`)), {
      description: 'the search opened with "n" and focused',
      timeoutMs: 5_000,
    });
    await keys('u', 'm', 'b', 'e', 'r', 'space', '7');
    await waitFor(async () => (await searchValue()) === 'number 7', { description: 'the search holding "number 7"', timeoutMs: 5_000 });
    await waitFor(async () => (await noteRows()) === 1, { description: 'one result', timeoutMs: 5_000 });

    await switchTo('prompts');
    await switchTo('notes');
    await waitFor(async () => (await searchValue()) === '' && (await noteRows()) === NOTE_COUNT, {
      description: 'the search emptied and every note listed',
      timeoutMs: 5_000,
    });
  });
});
