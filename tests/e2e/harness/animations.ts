// The page's running animations and transitions, as the engine lists them: a
// page at rest runs none, and one left running repaints its window every frame.

import type { App } from './app.js';
import { waitFor, WaitTimeoutError } from './wait.js';

export interface RunningAnimation {
  /** The keyframes' name, the transitioned property, or the kind of animation. */
  name: string;
  /** The animated element as a selector: tag, id and classes. */
  target: string;
}

export function runningAnimations(app: App): Promise<RunningAnimation[]> {
  return app.executeScript<RunningAnimation[]>(`
    const describe = (element) => !element ? '' :
      element.tagName.toLowerCase() + (element.id ? '#' + element.id : '') +
      (element.getAttribute('class') ? '.' + element.getAttribute('class').trim().split(/\\s+/).join('.') : '');
    return document.getAnimations()
      .filter((animation) => animation.playState === 'running')
      .map((animation) => ({
        name: animation.animationName || animation.transitionProperty || animation.constructor.name,
        target: describe(animation.effect && animation.effect.target),
      }));`);
}

/**
 * Waits for every animation of the page to end: a transition of the last
 * change may still run for a moment, one that never ends is a fault. Fails
 * naming those still running.
 */
export async function waitForAnimationsToEnd(app: App, after: string, timeoutMs = 10_000): Promise<void> {
  try {
    await waitFor(async () => (await runningAnimations(app)).length === 0, { description: `every animation to end ${after}`, timeoutMs });
  } catch (error) {
    if (!(error instanceof WaitTimeoutError)) throw error;
    throw new Error(`animations still running ${after}: ${JSON.stringify(await runningAnimations(app))}`);
  }
}
