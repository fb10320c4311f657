// Pointer input the way a user gives it, through the X server: dragging the
// borderless window by its title bar, and links that ask for a new window.

import { existsSync, readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { installRecordingBrowser, websiteUrl } from './harness/browser.js';
import { Harness, waitFor, type App } from './harness/index.js';

const WINDOW_NAME = '^SnipDock$';

interface Point {
  x: number;
  y: number;
}

// The first point, scanning the title bar, where the bar's own surface is
// hit (no control on top of it); in page coordinates.
const EMPTY_BAR_POINT = `
  const bar = document.getElementById('titlebar');
  const r = bar.getBoundingClientRect();
  const y = Math.round(r.top + r.height / 2);
  for (let x = Math.round(r.left) + 2; x < r.right - 2; x += 4) {
    if (document.elementFromPoint(x, y) === bar) return { x, y };
  }
  return null;
`;

const CENTRE_OF = `
  const r = document.querySelector(arguments[0]).getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
`;

describe('pointer input on the real window', () => {
  let harness: Harness;
  let app: App;
  let windowId: number;
  let openedFile: string;

  beforeAll(async () => {
    harness = await Harness.start();
    openedFile = installRecordingBrowser(harness.dirs).urlsFile;
    app = await harness.launchAppAndWait();
    await app.waitForShell();
    await app.waitForClient();
    expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    windowId = await waitFor(
      async () => {
        const ids = await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true });
        return ids.length === 1 ? ids[0] : undefined;
      },
      { description: 'the main window to be shown', timeoutMs: 10_000 },
    );
    // Seen by the page only when no window-manager move has taken the pointer.
    await app.executeScript(`
      window.__mouseDowns = 0;
      window.__mouseUps = 0;
      document.addEventListener('mousedown', () => { window.__mouseDowns++; }, true);
      document.addEventListener('mouseup', () => { window.__mouseUps++; }, true);
    `);
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  async function windowOrigin(): Promise<Point> {
    const out = await harness.xdotool('getwindowgeometry', '--shell', String(windowId));
    const value = (key: string) => Number(new RegExp(`^${key}=(-?\\d+)$`, 'm').exec(out)?.[1]);
    return { x: value('X'), y: value('Y') };
  }

  // `mousemove --sync` waits for motion, so it would wait for ever when the
  // pointer already stands there.
  async function movePointer(to: Point): Promise<void> {
    const out = await harness.xdotool('getmouselocation', '--shell');
    const at = (key: string) => Number(new RegExp(`^${key}=(-?\\d+)$`, 'm').exec(out)?.[1]);
    if (at('X') === to.x && at('Y') === to.y) return;
    await harness.xdotool('mousemove', '--sync', String(to.x), String(to.y));
  }

  async function pressAndDrag(page: Point, by: Point): Promise<void> {
    const origin = await windowOrigin();
    const start = { x: origin.x + page.x, y: origin.y + page.y };
    await movePointer(start);
    const downsBefore = await app.executeScript<number>('return window.__mouseDowns');
    await harness.xdotool('mousedown', '1');
    // The hand moves only once the press has landed, as a person's does.
    await waitFor(async () => (await app.executeScript<number>('return window.__mouseDowns')) > downsBefore, {
      description: 'the page to see the press',
      timeoutMs: 10_000,
    });
    // In steps, as a hand moves: the window manager follows motion events.
    for (let step = 1; step <= 4; step++) {
      await movePointer({ x: start.x + Math.round((by.x * step) / 4), y: start.y + Math.round((by.y * step) / 4) });
    }
    await harness.xdotool('mouseup', '1');
  }

  describe('dragging the window by its title bar', () => {
  it('moves the window when the press is on the bar itself', async () => {
    const point = await app.executeScript<Point | null>(EMPTY_BAR_POINT);
    expect(point, 'no empty surface on the title bar').not.toBeNull();
    const before = await windowOrigin();
    await pressAndDrag(point!, { x: 120, y: 80 });
    const after = await waitFor(
      async () => {
        const now = await windowOrigin();
        return now.x - before.x >= 100 && now.y - before.y >= 60 ? now : undefined;
      },
      { description: 'the window to follow the drag', timeoutMs: 10_000 },
    );
    expect(after.x - before.x).toBeLessThanOrEqual(140);
    expect(after.y - before.y).toBeLessThanOrEqual(100);
  });

  // The framework's own command is what the drag region calls; the window
  // facility's is the one the page may call itself. Both hand over only a
  // press that is really held.
  it.each(['framework:start_dragging', 'plugin:window|start_dragging'])(
    'refuses %s when no button is held',
    async (command) => {
      expect(await app.invoke(command, {})).toEqual({
        ok: false,
        errorType: 'string',
        error: 'No mouse button is held on the window to drag it with',
      });
    },
  );

  it.each([
    ['a tab', '#titlebar-prompts'],
    ['a window control', '#titlebar-close'],
    ['the settings button', '#titlebar-settings'],
  ])('leaves the window where it is when the press is on %s', async (_what, selector) => {
    const point = await app.executeScript<Point>(CENTRE_OF, [selector]);
    const before = await windowOrigin();
    const upsBefore = await app.executeScript<number>('return window.__mouseUps');
    await pressAndDrag(point, { x: 90, y: 70 });
    await waitFor(async () => (await app.executeScript<number>('return window.__mouseUps')) > upsBefore, {
      description: 'the page to see the button released',
      timeoutMs: 10_000,
    });
    expect(await windowOrigin()).toEqual(before);
  });
});

  describe('links that ask for a new window', () => {
    const opened = (): string[] =>
      existsSync(openedFile) ? readFileSync(openedFile, 'utf8').split('\n').filter((l) => l.length > 0) : [];

    // A link of the page at the top left, clicked with the real pointer.
    async function clickLink(attributes: Record<string, string>, modifier?: string): Promise<void> {
      const point = await app.executeScript<Point>(
        `
        document.getElementById('e2e-link')?.remove();
        const a = document.createElement('a');
        a.id = 'e2e-link';
        a.textContent = 'link';
        for (const [k, v] of Object.entries(arguments[0])) a.setAttribute(k, v);
        // Through the style object: the policy refuses style attributes.
        Object.assign(a.style, { position: 'fixed', left: '200px', top: '200px', zIndex: '100000', padding: '10px', background: '#fff' });
        if (arguments[1]) a.addEventListener('click', (e) => e.preventDefault());
        document.body.append(a);
        const r = a.getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
        `,
        [attributes, attributes['data-cancelled'] === 'true'],
      );
      const origin = await windowOrigin();
      // One xdotool process, so the move, the keys and the click stay in order.
      const at = ['mousemove', String(origin.x + point.x), String(origin.y + point.y)];
      await harness.xdotool(...at, ...(modifier ? ['keydown', modifier, 'click', '1', 'keyup', modifier] : ['click', '1']));
    }

    async function expectOpened(urls: string[]): Promise<void> {
      await waitFor(() => opened().length >= urls.length, { description: `${urls.length} addresses in the browser`, timeoutMs: 10_000 });
      expect(opened()).toEqual(urls);
    }

    it('opens an allowed address in the default browser, for target _blank and for a ctrl-click', async () => {
      const site = websiteUrl();
      await clickLink({ href: `${site}/support?from=link`, target: '_blank' });
      await expectOpened([`${site}/support?from=link`]);
      await clickLink({ href: `${site}/download` }, 'ctrl');
      await expectOpened([`${site}/support?from=link`, `${site}/download`]);
    });

    it('opens nothing for an address outside the allow-list or a click the page cancelled', async () => {
      const site = websiteUrl();
      const before = opened();
      const refusals = (app.output().match(/\[OPENER\] refused a URL outside the allow-list/g) ?? []).length;
      await clickLink({ href: 'https://not-allowed.example/page', target: '_blank' });
      await waitFor(() => (app.output().match(/\[OPENER\] refused a URL outside the allow-list/g) ?? []).length > refusals, {
        description: 'the opener to refuse the address',
        timeoutMs: 10_000,
      });
      await clickLink({ href: `${site}/cancelled`, target: '_blank', 'data-cancelled': 'true' });
      // A later click that does open shows the cancelled one has had its turn.
      await clickLink({ href: `${site}/after`, target: '_blank' });
      await expectOpened([...before, `${site}/after`]);
    });
  });
});
