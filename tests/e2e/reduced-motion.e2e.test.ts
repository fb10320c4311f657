// The app on a desktop that asks for less motion (GTK's animations off, which
// WebKitGTK reports as prefers-reduced-motion): a scroll the app would glide
// is asked for as an instant one. The active Quick Notes tab, clicked with
// the real pointer, brings the row of the current clipboard into view.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, waitFor, type App } from './harness/index.js';
import { clientBuildSettings } from './harness/page-modules.js';
import { clickUncovered } from './harness/pointer.js';

const WINDOW_NAME = '^SnipDock$';
const NOTE_COUNT = 40;
/** Far enough down that the list can bring it to its top. */
const CURRENT = 24;
const noteId = (i: number) => `00000000-0000-4000-8000-${String(i + 1).padStart(12, '0')}`;
const content = (i: number) => `motion note ${i + 1}`;

describe('reduced motion in the real app', () => {
  let harness: Harness;
  let app: App;
  let windowId: number;

  beforeAll(async () => {
    harness = await Harness.start();
    const gtkDir = join(harness.dirs.config, 'gtk-3.0');
    mkdirSync(gtkDir, { recursive: true, mode: 0o700 });
    writeFileSync(join(gtkDir, 'settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
    const dir = join(harness.dirs.data, 'dev.snipdock.app');
    mkdirSync(dir, { recursive: true, mode: 0o700 });
    const notes = Array.from({ length: NOTE_COUNT }, (_, i) => ({
      id: noteId(i),
      timestamp: 1_700_000_000_000 + i,
      content: content(i),
      contentType: 'text',
      sortOrder: i + 1,
    }));
    const value = { state: { notes, pendingUpsertNoteIntents: [], pendingDeletedNoteIntents: [] }, version: 0 };
    const key = clientBuildSettings().developmentBuild ? 'dev-scratchpad-store' : 'scratchpad-store';
    writeFileSync(join(dir, 'app-store.json'), JSON.stringify({ [key]: JSON.stringify(value) }), { mode: 0o600 });
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    await app.waitForOutput(/\[SHORTCUT\] === GLOBAL SHORTCUTS REGISTRATION COMPLETED ===/, 15_000);
    await harness.xdotool('key', '--clearmodifiers', 'alt+v');
    windowId = await harness.tools.waitForShownWindow(WINDOW_NAME, 'the main window shown by alt+v', 15_000);
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  const scrollTop = () => app.executeScript<number>(`return document.querySelector('.app-scroll').scrollTop;`);

  it('the active Quick Notes tab brings the clipboard’s row into view without a glide', async () => {
    // Without this the check below would pass or fail for reasons of its own.
    expect(await app.executeScript<boolean>(`return matchMedia('(prefers-reduced-motion: reduce)').matches;`)).toBe(true);
    await harness.xdotool('windowactivate', '--sync', String(windowId));
    await harness.xdotool('key', '--clearmodifiers', 'ctrl+Tab');
    await waitFor(() => app.executeScript<boolean>(`return document.getElementById('app')?.dataset.view === 'notes';`), {
      description: 'the notes view',
      timeoutMs: 5_000,
    });
    await harness.tools.own(content(CURRENT));
    const row = `#note-${noteId(CURRENT)}`;
    await waitFor(() => app.executeScript<boolean>(`return document.querySelector(arguments[0])?.classList.contains('selected') === true;`, [row]), {
      description: 'the row of the clipboard marked as current',
      timeoutMs: 10_000,
    });
    expect(await scrollTop()).toBe(0);
    // This display draws no frames, so even a smooth scroll lands in one step
    // here: what counts is the scroll the page asks the engine for.
    await app.executeScript(`
      window.__rowScrolls = [];
      const original = Element.prototype.scrollIntoView;
      Element.prototype.scrollIntoView = function (options) {
        if (this.classList.contains('entry-base')) window.__rowScrolls.push({ id: this.id, behavior: options?.behavior ?? 'auto' });
        return original.call(this, options);
      };
      return null;`);

    await clickUncovered(harness, app, windowId, '#titlebar [data-view="notes"]');
    const asked = await waitFor(
      async () => {
        const scrolls = await app.executeScript<Array<{ id: string; behavior: string }>>('return window.__rowScrolls;');
        return scrolls.length > 0 ? scrolls : undefined;
      },
      { description: 'the row of the clipboard scrolled into view', timeoutMs: 5_000 },
    );
    expect(asked).toEqual([{ id: `note-${noteId(CURRENT)}`, behavior: 'instant' }]);
    await waitFor(
      () =>
        app.executeScript<boolean>(
          `const list = document.querySelector('.app-scroll').getBoundingClientRect();
           const row = document.querySelector(arguments[0]).getBoundingClientRect();
           return row.top >= list.top - 1 && row.bottom <= list.bottom + 1;`,
          [row],
        ),
      { description: 'the row of the clipboard in view', timeoutMs: 5_000 },
    );
    expect(await scrollTop()).toBeGreaterThan(0);
  });
});
