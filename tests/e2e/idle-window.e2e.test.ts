// The shown window at rest, in the real app: once start-up has ended nothing
// animates, neither left alone nor with the pointer resting on a row, and the
// app's whole process tree stays near idle. A see-through loading overlay
// whose pulse kept running made the engine repaint the whole window on every
// frame, several cores' worth on a display without acceleration.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, waitFor, type App } from './harness/index.js';
import { waitForAnimationsToEnd } from './harness/animations.js';
import { cpuShareOver } from './harness/cpu.js';
import { restPointerOn } from './harness/pointer.js';

const WINDOW_NAME = '^SnipDock$';
/** Long enough that a cost of every frame shows; the fault cost most of a core. */
const CPU_WINDOW_MS = 4_000;
/**
 * Far above an app at rest (its clipboard look every two seconds costs well
 * under 1 % of a core) and far below repainting every frame, so neither a
 * loaded machine nor the measurement's own tick granularity decides the result.
 */
const CPU_SHARE_BOUND = 0.2;

describe('the shown window at rest', () => {
  let harness: Harness;
  let app: App;
  let windowId: number;

  beforeAll(async () => {
    harness = await Harness.start();
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    const shown = await app.invoke('show_app', {});
    if (!shown.ok) throw new Error(`show_app failed: ${String(shown.error)}`);
    windowId = await harness.tools.waitForShownWindow(WINDOW_NAME, 'the main window shown');
    await waitFor(() => app.executeScript<boolean>(`return document.visibilityState === 'visible';`), {
      description: 'the page to see itself visible',
      timeoutMs: 10_000,
    });
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  const tree = () => {
    const { ui, web, network } = app.processes();
    return [ui, ...web, ...network];
  };

  /**
   * The work of the last change (the first frames of a newly shown window,
   * start-up's late steps) may take a moment on a loaded machine: the tree is
   * given time to come to rest, and must then stay there over a whole window.
   */
  async function expectTreeAtRest(): Promise<void> {
    await waitFor(async () => (await cpuShareOver(tree(), 1_000)) < CPU_SHARE_BOUND, {
      description: 'the app to come to rest',
      timeoutMs: 30_000,
    });
    expect(await cpuShareOver(tree(), CPU_WINDOW_MS)).toBeLessThan(CPU_SHARE_BOUND);
  }

  it('runs no animation and stays near idle once left alone', async () => {
    // The overlay fades out once the page draws frames, so only after the window is shown.
    await waitFor(() => app.executeScript<boolean>(`return getComputedStyle(document.getElementById('loading-overlay')).visibility === 'hidden';`), {
      description: 'the loading overlay hidden for real after its fade',
      timeoutMs: 10_000,
    });
    await waitForAnimationsToEnd(app, 'after start-up');
    await expectTreeAtRest();
  });

  it('runs no animation and stays near idle with the pointer resting on a row', async () => {
    await restPointerOn(harness, app, windowId, '#prompts-content .entry-base');
    await waitForAnimationsToEnd(app, 'with the pointer resting on a row');
    await expectTreeAtRest();
  });
});
