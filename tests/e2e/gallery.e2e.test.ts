// Every screen of the app as a user reaches it, with real keys and a real
// pointer, in both themes and two languages, at the smallest window size and
// a larger one. Each screen is left as a screenshot in test-artifacts/gallery
// for a person to look at, and checked for what can be measured: dialogs
// centred inside the window and within their widths, nothing scrolling
// sideways, a quick help with a surface that fits, action buttons at their
// heights, labels clear of their controls, no text below the type scale,
// the dock under the list, and a painted answer to hover and focus.

import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, waitFor, type App } from './harness/index.js';
import { dismissErrorAlert, waitForErrorAlert } from './harness/error-alert.js';
import { clientBuildSettings } from './harness/page-modules.js';
import { LABEL_GAP_PX, MINIMUM_HEIGHTS, PAINT_OF, SCREEN_CHECKS, SMALLEST_TEXT_PX, sameLook, type Paint } from './harness/screen-checks.js';

const WINDOW_NAME = '^SnipDock$';
const PASTE_FAILED = {
  en: { title: 'Hide and paste failed.', message: "SnipDock couldn't paste it, but the text is on the clipboard: press Ctrl+V to paste it." },
  es: { title: 'No se pudo ocultar y pegar.', message: 'SnipDock no pudo pegarlo, pero el texto está en el portapapeles: pulsa Ctrl+V para pegarlo.' },
} as const;

interface Combination {
  readonly theme: 'light' | 'dark';
  readonly language: 'en' | 'es';
  readonly width: number;
  readonly height: number;
}

// One launch each; the window sizes alternate so each theme and each
// language is seen at the smallest size and at a larger one.
const COMBINATIONS: readonly Combination[] = [
  { theme: 'light', language: 'en', width: 640, height: 480 },
  { theme: 'dark', language: 'en', width: 1024, height: 720 },
  { theme: 'light', language: 'es', width: 1024, height: 720 },
  { theme: 'dark', language: 'es', width: 640, height: 480 },
];

const LONG_NOTE = Array.from({ length: 14 }, (_, i) => `Line ${i + 1}: a long note that wraps across the row and is cut after two lines.`).join('\n');

function artifactDir(): string {
  return join(process.env.SNIPDOCK_E2E_ARTIFACTS ?? join(new URL('../..', import.meta.url).pathname, 'test-artifacts'), 'gallery');
}

describe('telling two looks apart', () => {
  const look = (background: number[], shapes = 'none'): Paint => ({
    colours: { background, text: [24, 24, 27, 255], border: [24, 24, 27, 255] },
    shapes,
    focusVisible: false,
  });
  it.each<[string, Paint, Paint, boolean]>([
    ['the same paint', look([255, 255, 255, 255]), look([255, 255, 255, 255]), true],
    ['a fill one small step darker (the dark palette hover)', look([24, 24, 27, 255]), look([39, 39, 42, 255]), true],
    ['a fill a visible step darker', look([255, 255, 255, 255]), look([228, 228, 231, 255]), false],
    ['a fill appearing from transparent', look([0, 0, 0, 0]), look([63, 63, 70, 255]), false],
    ['a deeper shadow on the same fill', look([24, 24, 27, 255], '4px 4px 0'), look([24, 24, 27, 255], '6px 6px 0'), false],
  ])('%s', (_case, a, b, same) => {
    expect(sameLook(a, b) !== null).toBe(same);
  });
});

describe.each(COMBINATIONS)('every screen, $theme theme, $language, $width x $height', (combo) => {
  const tag = `${combo.theme}-${combo.language}-${combo.width}x${combo.height}`;
  let harness: Harness;
  let app: App;
  let windowId: number;

  beforeAll(async () => {
    harness = await Harness.start();
    const dev = clientBuildSettings().developmentBuild;
    const dir = join(harness.dirs.data, 'dev.snipdock.app');
    mkdirSync(dir, { recursive: true, mode: 0o700 });
    // A click on a note pastes it: with no application to paste into, that is
    // how a user meets the error alert.
    const settings = {
      state: { language: combo.language, themePreference: combo.theme, hideOnSelect: true, autoPasteOnSelect: true, transparentBackground: false },
      version: 0,
    };
    // No prompts yet (a user who removed them all): the list offers the defaults.
    const prompts = { state: { prompts: [], defaultsInitialized: true }, version: 0 };
    const key = (name: string) => (dev ? `dev-${name}` : name);
    writeFileSync(
      join(dir, 'app-store.json'),
      JSON.stringify({ [key('settings-store')]: JSON.stringify(settings), [key('prompts-store-v4')]: JSON.stringify(prompts) }),
      { mode: 0o600 },
    );
    mkdirSync(artifactDir(), { recursive: true });

    app = await harness.launchAppAndWait();
    await app.waitForClient();
    await app.waitForOutput(/\[SHORTCUT\] === GLOBAL SHORTCUTS REGISTRATION COMPLETED ===/, 15_000);
    await harness.xdotool('key', '--clearmodifiers', 'alt+v');
    windowId = await harness.tools.waitForShownWindow(WINDOW_NAME, 'the main window shown by alt+v', 15_000);
    await harness.xdotool('windowsize', '--sync', String(windowId), String(combo.width), String(combo.height));
    await waitFor(
      () => app.executeScript<boolean>('return window.innerWidth === arguments[0] && window.innerHeight === arguments[1];', [combo.width, combo.height]),
      { description: `the page at ${combo.width}x${combo.height}`, timeoutMs: 10_000 },
    );
    await waitFor(() => app.executeScript<boolean>('return document.documentElement.lang === arguments[0];', [combo.language]), {
      description: `the interface in ${combo.language}`,
      timeoutMs: 10_000,
    });
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  async function keys(...names: string[]): Promise<void> {
    await harness.xdotool('windowactivate', '--sync', String(windowId));
    for (const name of names) await harness.xdotool('key', '--clearmodifiers', name);
  }

  /**
   * Types into the focused field and waits until the field holds the text:
   * the engine may take a key after a later click, so the next step waits.
   */
  async function type(text: string): Promise<void> {
    // The click that chose the field may not have reached the page yet.
    const field = await waitFor(
      () =>
        app.executeScript<string | null>(
          "const f = document.activeElement; if (!(f instanceof HTMLInputElement || f instanceof HTMLTextAreaElement)) return null; f.dataset.galleryTyping = ''; return f.tagName;",
        ),
      { description: `a text field focused to type "${text}"`, timeoutMs: 10_000 },
    );
    await harness.xdotool('windowactivate', '--sync', String(windowId));
    await harness.xdotool('type', '--delay', '4', text);
    await waitFor(
      () =>
        app.executeScript<boolean>(
          "const f = document.querySelector('[data-gallery-typing]'); if (!f?.value.endsWith(arguments[0])) return false; delete f.dataset.galleryTyping; return true;",
          [text],
        ),
      { description: `"${text}" typed into the ${field.toLowerCase()}`, timeoutMs: 10_000 },
    );
  }

  /** The middle of an element that nothing covers there, in window coordinates. */
  async function pointOf(selector: string): Promise<{ x: number; y: number }> {
    return waitFor(
      () =>
        app.executeScript<{ x: number; y: number } | null>(
          `const element = [...document.querySelectorAll(arguments[0])].find((el) => el.getClientRects().length > 0);
           if (!element) return null;
           // Scrolled to, as a user would before aiming at it.
           element.scrollIntoView({ block: 'nearest' });
           const rect = element.getBoundingClientRect();
           const x = Math.round(rect.left + rect.width / 2), y = Math.round(rect.top + rect.height / 2);
           if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return null;
           return element.contains(document.elementFromPoint(x, y)) ? { x, y } : null;`,
          [selector],
        ),
      { description: `${selector} on screen and uncovered`, timeoutMs: 10_000 },
    );
  }

  async function pointAt(selector: string): Promise<void> {
    const { x, y } = await pointOf(selector);
    await harness.xdotool('windowactivate', '--sync', String(windowId));
    await harness.xdotool('mousemove', '--window', String(windowId), String(x), String(y));
  }

  const hovered = (selector: string) =>
    app.executeScript<boolean>('return [...document.querySelectorAll(arguments[0])].find((el) => el.getClientRects().length > 0)?.matches(":hover") === true;', [selector]);

  async function click(selector: string, { button = '1', modifier }: { button?: string; modifier?: string } = {}): Promise<void> {
    await pointAt(selector);
    if (modifier) await harness.xdotool('keydown', modifier);
    await harness.xdotool('click', button);
    if (modifier) await harness.xdotool('keyup', modifier);
  }

  /** The pointer on the window's bottom-left corner, over nothing that answers it. */
  async function pointerAway(): Promise<void> {
    await harness.xdotool('mousemove', '--window', String(windowId), '1', String(combo.height - 1));
  }

  /** Two frames after every finite animation and transition has ended. */
  async function settle(): Promise<void> {
    await waitFor(
      () =>
        app.executeScript<boolean>(
          `return document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity);`,
        ),
      { description: 'animations to end', timeoutMs: 5_000 },
    );
    await app.evalAsync('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
  }

  /** Waits until a page script answers true. */
  const until = (script: string, description: string, timeoutMs: number) => waitFor(() => app.executeScript<boolean>(script), { description, timeoutMs });
  const isOpen = (id: string) => app.executeScript<boolean>('return document.getElementById(arguments[0])?.open === true;', [id]);
  const waitOpen = (id: string, open = true) =>
    waitFor(async () => (await isOpen(id)) === open, { description: `#${id} to ${open ? 'open' : 'close'}`, timeoutMs: 10_000 });
  const view = () => app.executeScript<string>("return document.getElementById('app').dataset.view;");
  const paint = (selector: string) => app.executeScript<Paint | null>(PAINT_OF, [selector]);

  /**
   * Gives the element the keyboard focus with a real Tab from the control
   * before it (Shift+Tab from the one after, for the first), so the engine
   * counts it as keyboard focus.
   */
  async function tabTo(selector: string): Promise<void> {
    const step = await app.executeScript<'Tab' | 'shift+Tab' | null>(
      `const target = document.querySelector(arguments[0]);
       const scope = target.closest('dialog[open]') ?? document;
       const focusable = [...scope.querySelectorAll('button, a[href], input:not([type="hidden"]), select, textarea, [tabindex]')].filter(
         (el) => el.tabIndex >= 0 && !el.disabled && el.getClientRects().length > 0);
       const at = focusable.indexOf(target);
       if (at < 0) return null;
       // Alone in a dialog that keeps Tab inside: Tab stays on it.
       if (focusable.length === 1) { target.focus(); return 'Tab'; }
       if (at > 0) { focusable[at - 1].focus(); return 'Tab'; }
       focusable[1].focus();
       return 'shift+Tab';`,
      [selector],
    );
    if (step === null) throw new Error(`${selector} cannot take the focus from the keyboard`);
    await keys(step);
    await waitFor(() => app.executeScript<boolean>('return document.activeElement === document.querySelector(arguments[0]);', [selector]), {
      description: `${step} to reach ${selector}`,
      timeoutMs: 5_000,
    });
  }

  /** Hover with the real pointer and keyboard focus each change what the element paints. */
  async function answersHoverAndFocus(selector: string): Promise<string[]> {
    const problems: string[] = [];
    await pointerAway();
    // Dialogs focus their first button as they open: the look at rest is the unfocused one.
    await app.executeScript('const el = document.querySelector(arguments[0]); if (el && document.activeElement === el) el.blur(); return null;', [selector]);
    await settle();
    // The page sees the pointer some time after xdotool has moved it.
    await waitFor(async () => !(await hovered(selector)), { description: `the pointer off ${selector}`, timeoutMs: 5_000 });
    await settle();
    const rest = await paint(selector);
    if (rest === null) return [`${selector} is not on the screen`];
    await pointAt(selector);
    const reached = await waitFor(() => hovered(selector), { description: `${selector} under the pointer`, timeoutMs: 5_000 }).then(
      () => true,
      () => false,
    );
    if (!reached) problems.push(`${selector} never counts as under the pointer`);
    await settle();
    const hover = sameLook(rest, (await paint(selector))!);
    if (hover !== null) problems.push(`${selector} under the pointer ${hover}`);
    await pointerAway();
    await tabTo(selector);
    await settle();
    const focused = (await paint(selector))!;
    if (!focused.focusVisible) problems.push(`${selector} has the focus but no visible focus`);
    const focus = sameLook(rest, focused);
    if (focus !== null) problems.push(`${selector} with the keyboard focus ${focus}`);
    return problems;
  }

  /** Screenshot, then every measurable check of the screen, then hover and focus of its controls. */
  async function checkScreen(name: string, controls: readonly string[] = [], found: readonly string[] = []): Promise<void> {
    await settle();
    const png = await app.session.screenshot();
    writeFileSync(join(artifactDir(), `${tag}-${name}.png`), png);
    const problems = [...found, ...(await app.executeScript<string[]>(SCREEN_CHECKS, [MINIMUM_HEIGHTS, SMALLEST_TEXT_PX, LABEL_GAP_PX]))];
    for (const control of controls) problems.push(...(await answersHoverAndFocus(control)));
    // Soft: the steps after the check still run, so the next screens are reached and checked too.
    expect.soft(problems, `${name} (${tag})`).toEqual([]);
  }

  it('the prompts view, empty, offers the defaults', async () => {
    expect(await view()).toBe('prompts');
    await until("return document.querySelector('#prompts-content .empty-action-btn') !== null;", 'the empty prompt list', 10_000);
    await checkScreen('prompts-empty', ['#prompts-content .empty-action-btn', '#prompts-content .add-prompt-btn']);
  });

  it('the prompts view with the clipboard preview and a quick prompt typed', async () => {
    await harness.tools.own('Meeting notes: ship the gallery on Friday, review on Monday.');
    await until("return document.getElementById('quick-prompt-preview').textContent.includes('Meeting notes');", 'the clipboard in the prompts preview', 15_000);
    await click('#prompts-content .empty-action-btn');
    await until("return document.querySelectorAll('#prompts-content .prompt-entry').length > 0;", 'the default prompts', 10_000);
    const before = await app.executeScript<number>("return document.getElementById('quick-prompt-input').getBoundingClientRect().height;");
    await click('#quick-prompt-input');
    await type('Fix typos');
    await until("return !document.getElementById('quick-prompt-submit').disabled;", 'the quick prompt ready to run', 5_000);
    const field = await app.executeScript<{ height: number; scrolls: boolean }>(
      "const f = document.getElementById('quick-prompt-input'); return { height: f.getBoundingClientRect().height, scrolls: f.scrollHeight > f.clientHeight };",
    );
    // One line typed into a one-line field: it keeps its height and shows no scroll bar.
    const found: string[] = [];
    if (field.height !== before) found.push(`the quick prompt field went from ${before} to ${field.height} px high with one line typed`);
    if (field.scrolls) found.push('the quick prompt field scrolls with one line typed');
    await checkScreen('prompts-preview', ['#prompts-content .prompt-entry', '#quick-prompt-submit', '#prompts-content .add-prompt-btn'], found);
  });

  it('the prompt dialog, adding a prompt', async () => {
    await click('#prompts-content .add-prompt-btn');
    await waitOpen('prompt-modal');
    await click('#prompt-description');
    await type('Gallery prompt');
    await click('#prompt-content');
    await type('Turn this into a short list.');
    await checkScreen('prompt-add', ['#prompt-modal-close-btn', '#prompt-save-btn']);
    await click('#prompt-save-btn');
    await waitOpen('prompt-modal', false);
  });

  it('the entry actions of a prompt', async () => {
    const row = await waitFor(
      () =>
        app.executeScript<string | null>(
          "return [...document.querySelectorAll('#prompts-content .prompt-entry')].find((r) => r.textContent.includes('Gallery prompt'))?.id ?? null;",
        ),
      { description: 'the new prompt in the list', timeoutMs: 10_000 },
    );
    await click(`#${row}`, { button: '3' });
    await waitOpen('entry-actions-modal');
    await checkScreen('prompt-actions', ['#entry-actions-modal .entry-action-button', '#entry-actions-modal .entry-action-button-destructive']);
    await keys('Escape');
    await waitOpen('entry-actions-modal', false);
  });

  it('the quick help, which goes after one quick move away', async () => {
    await pointAt('#titlebar-help');
    await until("return document.querySelector('.quick-help-tooltip') !== null;", 'the quick help tooltip', 5_000);
    await checkScreen('quick-help');
    // One quick move away to a point clear of the tooltip, where the pointer rests.
    const tooltip = await app.executeScript<{ right: number }>("return { right: document.querySelector('.quick-help-tooltip').getBoundingClientRect().right };");
    const x = Math.round((tooltip.right + combo.width) / 2);
    await harness.xdotool('mousemove', '--window', String(windowId), String(x), String(Math.round(combo.height * 0.6)));
    await until("return document.querySelector('.quick-help-tooltip') === null;", 'the quick help to close after the pointer left', 5_000);
  });

  it('the notes view, empty', async () => {
    await click('#titlebar-notes');
    await waitFor(async () => (await view()) === 'notes', { description: 'the notes view', timeoutMs: 5_000 });
    await checkScreen('notes-empty', ['#notes-content .add-note-btn', '#quick-add-submit', '#titlebar-prompts']);
  });

  it('the note dialog, adding a note', async () => {
    await click('#notes-content .add-note-btn');
    await waitOpen('note-modal');
    await click('#note-content');
    await type('Call the printer shop about the invoice.');
    await checkScreen('note-add', ['#note-modal-close-btn', '#note-submit-btn']);
    await click('#note-submit-btn');
    await waitOpen('note-modal', false);
    await waitFor(() => app.executeScript<number>("return document.querySelectorAll('#notes-content .note-entry').length;").then((n) => n === 1), {
      description: 'the note in the list',
      timeoutMs: 10_000,
    });
    await checkScreen('notes-text', ['#notes-content .note-entry']);
  });

  it('the notes view with a long note and an image note', async () => {
    const addFromClipboard = async (count: number) => {
      await until("return !document.getElementById('quick-add-submit').disabled;", 'the quick add button ready', 15_000);
      await click('#quick-add-submit');
      await waitFor(() => app.executeScript<number>("return document.querySelectorAll('#notes-content .note-entry').length;").then((n) => n === count), {
        description: `${count} notes in the list`,
        timeoutMs: 10_000,
      });
    };
    await harness.tools.own(LONG_NOTE);
    await until("return document.getElementById('quick-add-preview').textContent.includes('Line 1');", 'the long text in the preview', 15_000);
    await addFromClipboard(2);
    await harness.tools.own(execFileSync('convert', ['-size', '560x350', 'gradient:#2040c0-#f0a020', 'png:-']), { target: 'image/png' });
    await until("return document.getElementById('quick-add-preview').classList.contains('is-image');", 'the image in the preview', 15_000);
    await addFromClipboard(3);
    const image = await app.executeScript<{ row: DOMRectLike; img: DOMRectLike } | null>(`
      const row = document.querySelector('#notes-content .note-entry.image-entry');
      const img = row?.querySelector('img');
      if (!row || !img) return null;
      const box = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
      return { row: box(row.getBoundingClientRect()), img: box(img.getBoundingClientRect()) };`);
    expect(image).not.toBeNull();
    // The picture is drawn inside its row, not cut off by it.
    const inside = image!.img.left >= image!.row.left - 0.5 && image!.img.right <= image!.row.right + 0.5 && image!.img.top >= image!.row.top - 0.5 && image!.img.bottom <= image!.row.bottom + 0.5;
    const found = inside ? [] : [`the image ${JSON.stringify(image!.img)} is cut off by its row ${JSON.stringify(image!.row)}`];
    await checkScreen('notes-long-image', ['#notes-content .note-entry:not(.selected)'], found);
  });

  it('the entry actions of a note, and the note dialog editing it', async () => {
    const row = await app.executeScript<string>(
      "return [...document.querySelectorAll('#notes-content .note-entry')].find((r) => r.textContent.includes('printer shop')).id;",
    );
    await click(`#${row}`, { button: '3' });
    await waitOpen('entry-actions-modal');
    await checkScreen('note-actions', ['#entry-actions-modal .entry-action-button']);
    await click('#entry-actions-modal .entry-action-button[data-action="edit-note"]');
    await waitOpen('note-modal');
    await checkScreen('note-edit');
    await keys('Escape');
    await waitOpen('note-modal', false);
  });

  it('a search in progress', async () => {
    await click('#notes-content .title-search-label');
    await type('note');
    await until("return document.querySelector('#notes-content .entries-list')?.dataset.searchActive === 'true';", 'the search to run', 5_000);
    await checkScreen('search');
    await keys('Escape');
  });

  it('a selection of two rows', async () => {
    // Two rows that are not on the clipboard: one selected, one focused, to compare.
    const current = await app.executeScript<string>("return document.querySelector('#notes-content .note-entry.selected').id;");
    const rows = await app.executeScript<string[]>("return [...document.querySelectorAll('#notes-content .note-entry:not(.selected)')].map((r) => r.id);");
    expect(rows).toHaveLength(2);
    await click(`#${current}`, { modifier: 'ctrl' });
    await click(`#${rows[0]}`, { modifier: 'ctrl' });
    await waitFor(() => app.executeScript<number>("return document.querySelectorAll('#notes-content .note-entry.is-selected').length;").then((n) => n === 2), {
      description: 'two selected rows',
      timeoutMs: 5_000,
    });
    // The keyboard focus on an unselected row must read differently from a selected row.
    await tabTo(`#${rows[1]}`);
    await pointerAway();
    await settle();
    const focused = (await paint(`#${rows[1]}`))!;
    const same = sameLook((await paint(`#${rows[0]}`))!, focused);
    // The list moves this focus itself, from its Tab handling: the row must still show its ring.
    const found = focused.shapes.includes('solid 2px') ? [] : [`the row reached with Tab shows no focus ring (${focused.shapes})`];
    if (same !== null) found.push(`a selected row and the focused row look alike: ${same}`);
    await checkScreen('selection', [], found);
    await click(`#${rows[0]}`);
    await waitFor(() => app.executeScript<number>("return document.querySelectorAll('.is-selected').length;").then((n) => n === 0), {
      description: 'the selection to clear',
      timeoutMs: 5_000,
    });
  });

  it('the settings view, top and bottom', async () => {
    const rest = (await paint('#titlebar-settings'))!;
    await click('#titlebar-settings');
    await waitFor(async () => (await view()) === 'settings', { description: 'the settings view', timeoutMs: 5_000 });
    await pointerAway();
    await settle();
    // The title bar says which view is open.
    const same = sameLook(rest, (await paint('#titlebar-settings'))!);
    await checkScreen('settings-top', ['#language', '#hide-on-select', '#polling-interval'], same === null ? [] : [`the settings button shows no sign that settings is open: ${same}`]);
    await pointAt('#settings-view .settings-section-title');
    await harness.xdotool('click', '--repeat', '15', '--delay', '20', '5');
    await waitFor(
      () => app.executeScript<boolean>("const s = document.querySelector('.app-scroll'); return s.scrollTop + s.clientHeight >= s.scrollHeight - 1;"),
      { description: 'the settings scrolled to the bottom', timeoutMs: 5_000 },
    );
    await checkScreen('settings-bottom', ['#cloud-sync-login-btn', '#footer-support-link']);
  });

  it('the account dialog', async () => {
    await click('#cloud-sync-login-btn');
    await waitOpen('account-modal');
    await checkScreen('account', ['#account-close-btn', '#account-modal .oauth-button']);
    await keys('Escape');
    await waitOpen('account-modal', false);
  });

  it('the error alert', async () => {
    await click('#titlebar-notes');
    await waitFor(async () => (await view()) === 'notes', { description: 'the notes view', timeoutMs: 5_000 });
    const row = await app.executeScript<string>(
      "return [...document.querySelectorAll('#notes-content .note-entry')].find((r) => r.textContent.includes('printer shop')).id;",
    );
    // Copy and paste, with nothing to paste into: the user is told when the
    // window is shown again.
    const errorsBefore = (app.output().match(/\[HIDE_AND_PASTE\] Could not capture paste target/g) ?? []).length;
    await click(`#${row}`);
    await waitFor(() => (app.output().match(/\[HIDE_AND_PASTE\] Could not capture paste target/g) ?? []).length > errorsBefore, {
      description: 'the paste to find no target',
      timeoutMs: 10_000,
    });
    expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    expect(await waitForErrorAlert(app, PASTE_FAILED[combo.language].title)).toBe(PASTE_FAILED[combo.language].message);
    windowId = await harness.tools.waitForShownWindow(WINDOW_NAME, 'the main window back with the alert', 15_000);
    await checkScreen('error-alert', ['#error-modal button']);
    await dismissErrorAlert(harness);
    await until("return document.getElementById('error-modal') === null;", 'the alert to go', 5_000);
  });
});

interface DOMRectLike {
  left: number;
  top: number;
  right: number;
  bottom: number;
}
