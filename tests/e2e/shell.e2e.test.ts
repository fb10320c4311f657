// The shell in the real webview: it mounts from the embedded entry document,
// with every element id the client addresses, under the document's security
// policy and without breaking it.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SHELL_ELEMENT_IDS } from '../../packages/client-app/src/test-support/shell-ids.js';
import { Harness, type App } from './harness/index.js';

interface FrameReplay {
  violations: string[];
  mounted: boolean;
  theme: string | null;
  missingIds: string[];
}

// Replays a document in a same-origin frame, which inherits this page's
// security policy, with a violation listener in place before the first byte is
// parsed; the page itself cannot be observed that early. Waits (with a
// deadline) for the shell to mount, or for a violation when none will mount.
//
// The shell's bridge exists only in the top frame, and the entry mounts the
// shell only on the desktop host: the frame gets a bridge of its own that
// answers like a fresh installation and reaches nothing native, so the
// replayed entry mounts and starts the client without touching the real app.
const REPLAY_IN_FRAME = `
  const [html, ids, expectShell] = arguments;
  const frame = document.createElement('iframe');
  document.body.append(frame);
  const win = frame.contentWindow;
  const doc = frame.contentDocument;
  const violations = [];
  doc.open();
  win.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
  const answers = {
    take_pending_app_exit: false,
    register_global_shortcuts: { showHide: { shortcut: 'alt+v', registered: true }, captureSelection: { shortcut: 'alt+s', registered: true } },
    'plugin:app|version': '0.4.9',
    'plugin:os|hostname': 'replay',
    'plugin:window|is_focused': true,
  };
  win.__SNIPDOCK_DESKTOP__ = true;
  win.__SNIPDOCK_OS_PLATFORM__ = 'linux';
  win.__SNIPDOCK_INTERNALS__ = {
    platform: 'linux',
    invoke: async (cmd) => (Object.hasOwn(answers, cmd) ? answers[cmd] : null),
    listen: async () => () => {},
  };
  doc.write(html);
  doc.close();
  // What the early theme step left, before the entry's module (deferred) runs
  // and the client applies the stored preference itself.
  const earlyTheme = doc.documentElement.getAttribute('data-theme');
  const deadline = Date.now() + 15000;
  const settled = () => expectShell
    ? doc.getElementById('snipdock-root')?.getAttribute('data-snipdock-shared-shell') === 'true'
    : violations.length > 0;
  while (!settled() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
  const result = {
    violations,
    mounted: doc.getElementById('snipdock-root')?.getAttribute('data-snipdock-shared-shell') === 'true',
    theme: earlyTheme,
    missingIds: ids.filter((id) => doc.querySelectorAll('[id="' + id + '"]').length !== 1),
  };
  frame.remove();
  return result;
`;

describe('shell in the real webview', () => {
  let harness: Harness;
  let app: App;

  beforeAll(async () => {
    harness = await Harness.start();
    app = await harness.launchAppAndWait();
    await app.waitForShell();
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  it('renders every shell element id exactly once', async () => {
    const counts = await app.executeScript<Record<string, number>>(
      'return Object.fromEntries(arguments[0].map((id) => [id, document.querySelectorAll("[id=\\"" + id + "\\"]").length]));',
      [SHELL_ELEMENT_IDS],
    );
    const wrong = Object.entries(counts).filter(([, count]) => count !== 1);
    expect(wrong).toEqual([]);
  });

  it('ran the entry script from our own origin, and the client replaced the early theme with the stored preference', async () => {
    await app.waitForClient();
    const state = await app.executeScript<{ theme: string | null; scripts: string[]; sheets: string[] }>(`
      return {
        theme: document.documentElement.getAttribute('data-theme'),
        scripts: [...document.scripts].map((s) => s.src ? new URL(s.src).pathname : 'inline'),
        sheets: [...document.styleSheets].map((s) => s.href ? new URL(s.href).pathname : 'inline'),
      };`);
    // A fresh installation follows the system: no attribute once the client
    // has applied it (the early step's own value is checked in the replay).
    expect(state.theme).toBeNull();
    expect(state.scripts[0]).toBe('inline');
    expect(state.scripts.slice(1).every((path) => /^\/assets\/.+\.js$/.test(path))).toBe(true);
    expect(state.sheets.length).toBeGreaterThan(0);
    expect(state.sheets.every((path) => /^\/assets\/.+\.css$/.test(path))).toBe(true);
  });

  it('starts without a single security policy violation, while the policy does refuse an inline style', async () => {
    const entryDocument = await app.evalAsync<string>("return await (await fetch('/index.html')).text();");
    const replay = await app.evalAsync<FrameReplay>(REPLAY_IN_FRAME, [entryDocument, SHELL_ELEMENT_IDS, true]);
    expect(replay).toEqual({ violations: [], mounted: true, theme: expect.stringMatching(/^(light|dark)$/), missingIds: [] });

    // Controls: the same road must report what the policy refuses, or the empty
    // list above would prove nothing. A changed inline script no longer matches
    // its admitted hash; a style element is never admitted.
    const controls: Array<[string, RegExp]> = [
      [entryDocument.replace('(function () {', '(function () { '), /^(script-src|script-src-elem|default-src)$/],
      ['<!doctype html><html><head><style>body { color: red; }</style></head><body></body></html>', /^(style-src|style-src-elem|default-src)$/],
    ];
    for (const [html, directive] of controls) {
      const control = await app.evalAsync<FrameReplay>(REPLAY_IN_FRAME, [html, [], false]);
      expect(control.violations).toEqual([expect.stringMatching(directive)]);
      // Refused means not run: the altered theme step must not have set its attribute.
      expect(control.theme).toBeNull();
    }
  });

  it('applies its linked stylesheet and leaves no inline style in the mounted shell', async () => {
    const state = await app.executeScript<{ rootDisplay: string; styled: string[]; styleElements: number }>(`
      return {
        rootDisplay: getComputedStyle(document.getElementById('snipdock-root')).display,
        styled: [...document.querySelectorAll('[style]')].map((element) => element.id + ': ' + element.getAttribute('style')),
        styleElements: document.querySelectorAll('style').length,
      };`);
    // The one style the client sets at run time: the dock's measured height,
    // through the style object (which the policy does not refuse), for the
    // list's bottom space.
    expect(state).toMatchObject({ rootDisplay: 'contents', styleElements: 0 });
    expect(state.styled).toHaveLength(1);
    expect(state.styled[0]).toMatch(/^app: --app-dock-height: \d+px;$/);
  });

  it('opens on the prompts view with its dock, and the other views hidden', async () => {
    const shown = await app.executeScript<Record<string, boolean>>(`
      const visible = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
      return Object.fromEntries(['prompts-view', 'notes-view', 'settings-view', 'quick-prompt-container', 'quick-add-container'].map((id) => [id, visible(id)]));`);
    expect(shown).toEqual({
      'prompts-view': true,
      'notes-view': false,
      'settings-view': false,
      'quick-prompt-container': true,
      'quick-add-container': false,
    });
  });
});
