// Modal dialogs in the real webview, driven by real keys: Tab stays inside
// an open dialog (the engine lets it leave the page from the last control),
// Escape on a form dialog asks before discarding changes, however often it is
// pressed, and the error alert takes the focus and goes with Escape.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, waitFor, type App } from './harness/index.js';
import { bundleClientModule, clientBuildDefines } from './harness/page-modules.js';
import { POINTER_PRESS_DEADLINE_MS } from './harness/pointer.js';

const WINDOW_NAME = '^SnipDock$';
const MODULES = '__snipdockE2EDialogs';

const FORM_DIALOG = `
  <dialog id="e2e-modal" class="modal">
    <div class="modal-content">
      <button id="e2e-close" type="button">×</button>
      <form id="e2e-form">
        <input type="hidden" name="id" value="7">
        <input id="e2e-description" name="description" value="">
        <textarea id="e2e-content" name="content"></textarea>
        <button id="e2e-cancel" type="button">Cancel</button>
        <button id="e2e-save" type="submit">Save</button>
      </form>
    </div>
  </dialog>`;

describe('modal dialogs in the real webview', () => {
  let harness: Harness;
  let app: App;
  let windowId: number;

  beforeAll(async () => {
    const bundle = await bundleClientModule(
      'tests/e2e/harness/dialogs-entry.ts',
      ['setupModal', 'showErrorAlert', 'answer', 'questions', 'bindQuestionHost'],
      MODULES,
      clientBuildDefines(),
    );
    harness = await Harness.start();
    app = await harness.launchAppAndWait();
    await app.waitForShell();
    await app.waitForClient();
    await app.executeScript(`${bundle}\nreturn null;`);
    await app.evalAsync(`await window.${MODULES}.bindQuestionHost();`);
    // Every focus change, so a step through the page outside the dialog shows.
    await app.executeScript(`
      window.__focusTrail = [];
      document.addEventListener('focusin', (event) => window.__focusTrail.push(event.target.id || event.target.tagName));
      return null;`);
    expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    windowId = await waitFor(
      async () => {
        const ids = await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true });
        return ids.length === 1 ? ids[0] : undefined;
      },
      { description: 'the main window to be shown', timeoutMs: 10_000 },
    );
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  async function keys(...names: string[]): Promise<void> {
    await harness.xdotool('windowactivate', '--sync', String(windowId));
    for (const name of names) await harness.xdotool('key', '--clearmodifiers', name);
  }

  const active = () => app.executeScript<string>('return document.activeElement ? (document.activeElement.id || document.activeElement.tagName) : "none";');
  const trail = () => app.executeScript<string[]>('return window.__focusTrail.splice(0);');
  const isOpen = (id: string) => app.executeScript<boolean>('return document.getElementById(arguments[0])?.open === true;', [id]);
  const questions = () => app.executeScript<number>(`return window.${MODULES}.questions.length;`);

  /** Puts a fresh form dialog into the page, wired, and opens it modally. */
  async function openFormDialog(): Promise<void> {
    await app.executeScript(
      `document.getElementById('e2e-modal')?.remove();
       document.body.insertAdjacentHTML('beforeend', arguments[0]);
       window.__wired?.cleanup();
       window.__wired = window.${MODULES}.setupModal(
         { modalId: 'e2e-modal', formId: 'e2e-form', closeBtnId: 'e2e-close', cancelBtnId: 'e2e-cancel' },
         () => document.getElementById('e2e-modal').close());
       document.getElementById('e2e-modal').showModal();
       window.__focusTrail = [];
       return null;`,
      [FORM_DIALOG],
    );
  }

  it('Tab and Shift+Tab wrap inside an open form dialog and never reach the page behind it', async () => {
    await openFormDialog();
    expect(await active()).toBe('e2e-close');
    await keys('Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab');
    await waitFor(async () => (await active()) === 'e2e-description', { description: 'the focus back on the first field', timeoutMs: 5_000 });
    expect(await trail()).toEqual(['e2e-description', 'e2e-content', 'e2e-cancel', 'e2e-save', 'e2e-close', 'e2e-description']);
    await keys('shift+Tab', 'shift+Tab');
    await waitFor(async () => (await active()) === 'e2e-save', { description: 'the focus wrapped back to the last control', timeoutMs: 5_000 });
    expect(await trail()).toEqual(['e2e-close', 'e2e-save']);
  });

  it('Escape closes an unchanged form at once; on a changed one it asks once, no keeps the text, yes closes', async () => {
    await openFormDialog();
    await keys('Escape');
    await waitFor(async () => !(await isOpen('e2e-modal')), { description: 'the unchanged dialog to close', timeoutMs: 5_000 });
    expect(await questions()).toBe(0);

    await openFormDialog();
    await keys('Tab');
    await harness.xdotool('type', '--delay', '5', 'Summarise');
    await keys('Escape', 'Escape', 'Escape');
    await waitFor(async () => (await questions()) === 1, { description: 'the discard question', timeoutMs: 5_000 });
    expect(await isOpen('e2e-modal')).toBe(true);

    expect(await app.executeScript<boolean>(`return window.${MODULES}.answer(false);`)).toBe(true);
    // Escape again after a "no": the engine still lets the guard decide.
    await keys('Escape');
    await waitFor(async () => (await questions()) === 2, { description: 'the question asked again', timeoutMs: 5_000 });
    expect(await isOpen('e2e-modal')).toBe(true);
    expect(await app.executeScript<string>("return document.getElementById('e2e-description').value;")).toBe('Summarise');

    expect(await app.executeScript<boolean>(`return window.${MODULES}.answer(true);`)).toBe(true);
    await waitFor(async () => !(await isOpen('e2e-modal')), { description: 'the dialog to close after yes', timeoutMs: 5_000 });
  });

  it('a click on the dialog’s own padding keeps it open; a click on the backdrop closes it', async () => {
    await openFormDialog();
    // The dialog opens scaled up from 98%. On this display that animation may
    // stay pending until a frame is drawn, or run at any later moment, so a
    // box read now can be smaller than the one a click meets. It is finished
    // first: the clicks land on the box they were aimed at.
    const box = await app.executeScript<{ left: number; top: number; right: number; bottom: number; contentLeft: number; viewHeight: number }>(`
      const modal = document.getElementById('e2e-modal');
      modal.getAnimations().forEach((animation) => animation.finish());
      const dialog = modal.getBoundingClientRect();
      const content = modal.querySelector('.modal-content').getBoundingClientRect();
      return { left: dialog.left, top: dialog.top, right: dialog.right, bottom: dialog.bottom, contentLeft: content.left, viewHeight: innerHeight };`);
    // The style sheet pads the dialog: there is room between its edge and its content.
    expect(box.contentLeft - box.left).toBeGreaterThan(2);
    // Aimed below the dialog, where the backdrop has room wherever the dialog sits.
    expect(box.viewHeight - box.bottom, 'backdrop below the dialog').toBeGreaterThan(20);
    await app.executeScript("window.__clicks = 0; document.getElementById('e2e-modal').addEventListener('click', () => window.__clicks++); return null;");
    const click = async (x: number, y: number, count: number) => {
      await harness.xdotool('mousemove', '--window', String(windowId), String(Math.round(x)), String(Math.round(y)), 'click', '1');
      await waitFor(async () => (await app.executeScript<number>('return window.__clicks;')) === count, {
        description: `click ${count} on the dialog`,
        timeoutMs: POINTER_PRESS_DEADLINE_MS,
      });
    };
    const middleY = (box.top + box.bottom) / 2;
    await click((box.left + box.contentLeft) / 2, middleY, 1);
    expect(await isOpen('e2e-modal')).toBe(true);
    await click((box.left + box.right) / 2, (box.bottom + box.viewHeight) / 2, 2);
    await waitFor(async () => !(await isOpen('e2e-modal')), { description: 'the dialog to close on the backdrop click', timeoutMs: 5_000 });
  });

  it('the error alert takes the focus, keeps Tab on its button, and Escape dismisses it', async () => {
    await app.executeScript(
      `window.__alertDone = false;
       window.${MODULES}.showErrorAlert({ title: 'Save failed', message: 'The disk is full.\\nFree some space.', dismissLabel: 'Close' })
         .then(() => { window.__alertDone = true; });
       return null;`,
    );
    expect(await isOpen('error-modal')).toBe(true);
    expect(await active()).toBe('BUTTON');
    // Where the focus is once each Tab has been handled.
    await app.executeScript(`
      window.__afterTab = [];
      document.addEventListener('keydown', (event) => {
        if (event.keyCode === 9) setTimeout(() => window.__afterTab.push(document.activeElement?.tagName ?? 'none'), 0);
      });
      return null;`);
    await keys('Tab', 'Tab', 'shift+Tab');
    const afterTab = await waitFor(
      async () => {
        const seen = await app.executeScript<string[]>('return window.__afterTab;');
        return seen.length === 3 ? seen : undefined;
      },
      { description: 'three Tab presses handled', timeoutMs: 5_000 },
    );
    expect(afterTab).toEqual(['BUTTON', 'BUTTON', 'BUTTON']);
    await keys('Escape');
    await waitFor(() => app.executeScript<boolean>('return window.__alertDone;'), { description: 'the alert to be dismissed', timeoutMs: 5_000 });
    expect(await app.executeScript<number>("return document.querySelectorAll('#error-modal').length;")).toBe(0);
  });
});
