// The real pointer on an element of the app's page. The point is taken only
// once nothing covers the element's middle there (a dialog still fading in, a
// dock over the list), so the click lands where a user would aim it.

import type { App } from './app.js';
import type { Harness } from './index.js';
import { waitFor } from './wait.js';

/**
 * How long a suite waits for a click's effect. The first press into a newly
 * shown window reached the page seconds late on a loaded machine (the
 * pointer's move arrived at once, the press after it that much later), while
 * the presses after it took milliseconds.
 */
export const POINTER_PRESS_DEADLINE_MS = 20_000;

/** Where the middle of the element lies, in window coordinates, once it is on screen and nothing covers it there. */
export async function uncoveredPoint(app: App, selector: string, where = ''): Promise<{ x: number; y: number }> {
  return waitFor(
    () =>
      app.executeScript<{ x: number; y: number } | null>(
        `const element = document.querySelector(arguments[0]);
         if (!element) return null;
         element.scrollIntoView({ block: 'center' });
         const rect = element.getBoundingClientRect();
         const x = Math.round(rect.left + rect.width / 2), y = Math.round(rect.top + rect.height / 2);
         return document.elementFromPoint(x, y)?.closest(arguments[0]) ? { x, y } : null;`,
        [selector],
      ),
    { description: `${selector} on screen and uncovered${where}`, timeoutMs: 10_000 },
  );
}

export async function clickUncovered(harness: Harness, app: App, windowId: number, selector: string, button = '1', where = ''): Promise<void> {
  const point = await uncoveredPoint(app, selector, where);
  await harness.xdotool('windowactivate', '--sync', String(windowId));
  await harness.xdotool('mousemove', '--window', String(windowId), String(point.x), String(point.y));
  await harness.xdotool('click', button);
}

/** Moves the real pointer onto the element and leaves it there, once the page sees it hovered; answers the point. */
export async function restPointerOn(harness: Harness, app: App, windowId: number, selector: string): Promise<{ x: number; y: number }> {
  const point = await uncoveredPoint(app, selector);
  await harness.xdotool('mousemove', '--window', String(windowId), String(point.x), String(point.y));
  await waitFor(() => app.executeScript<boolean>(`return document.querySelector(arguments[0])?.matches(':hover') === true;`, [selector]), {
    description: `${selector} under the pointer`,
    timeoutMs: 10_000,
  });
  return point;
}
