// The client's in-window error alert, as a suite meets it: found in the page
// by its title, read, and dismissed with a real key press on the main window.

import type { App } from './app.js';
import type { Harness } from './index.js';
import { waitFor } from './wait.js';

const MAIN_WINDOW = '^SnipDock$';

/** Waits until the alert with this title is open and answers its message. */
export function waitForErrorAlert(app: App, title: string, timeoutMs = 30_000): Promise<string> {
  return waitFor(
    () =>
      app.executeScript<string | null>(
        `const alert = document.getElementById('error-modal');
         if (!alert?.open || document.getElementById('error-modal-title')?.textContent !== arguments[0]) return null;
         return document.getElementById('error-modal-message')?.textContent ?? '';`,
        [title],
      ),
    { description: `the in-window error alert "${title}"`, timeoutMs },
  ).then((message) => message ?? '');
}

/** Presses Return on the main window, where the alert's button has the focus. */
export async function dismissErrorAlert(harness: Harness): Promise<void> {
  const window = await waitFor(async () => (await harness.tools.searchWindows(MAIN_WINDOW, { onlyVisible: true }))[0], {
    description: 'the main window showing the alert',
    timeoutMs: 10_000,
  });
  await harness.xdotool('windowactivate', '--sync', String(window));
  await harness.xdotool('key', '--clearmodifiers', 'Return');
}
