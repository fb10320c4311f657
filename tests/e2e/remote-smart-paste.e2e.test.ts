// Smart Paste in the real app against the website stand-in: a signed-in
// session is put in the store file before launch, the paste-target fixture
// has the focus when the window is shown, and a prompt row is run.

import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, PasteTarget, waitFor, type App } from './harness/index.js';
import { dismissErrorAlert, waitForErrorAlert } from './harness/error-alert.js';
import { waitForAnimationsToEnd } from './harness/animations.js';
import { pressAltV } from './harness/alt-v.js';
import { start, TEST_BUILD_JWT_SECRET, type StandIns } from '../standins/index.js';
import { completionText, RATE_LIMIT_TEXT } from '../standins/website.js';

const WINDOW_NAME = '^SnipDock$';
const BUILT_IN = JSON.parse(readFileSync('client/src/assets/initial-prompts.json', 'utf8')) as Array<{ description: string; content: string }>;

interface CompletionBody {
  prompt: string;
  clipboardText?: string;
  imageData?: { base64: string; mimeType: string };
  language?: string;
}

describe('Smart Paste in the real app', () => {
  let standIns: StandIns;
  let harness: Harness;
  let app: App;
  let target: PasteTarget;
  let main: number;

  beforeAll(async () => {
    standIns = await start({ services: ['backend', 'website'], fixedPorts: true, jwtSecret: TEST_BUILD_JWT_SECRET });
    harness = await Harness.start({ env: { SNIPDOCK_TEST_TLS_CERT: standIns.certFile } });
    const backend = standIns.backend!.control;
    const account = backend.seedAccount({ email: 'e2e-smart-paste@snipdock.test' });
    const storeDir = join(harness.dirs.data, 'dev.snipdock.app');
    mkdirSync(storeDir, { recursive: true });
    writeFileSync(join(storeDir, 'app-store.json'), JSON.stringify({ 'snipdock-auth-token': backend.sessionStoreValue(backend.createSession(account.id)) }), { mode: 0o600 });
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    await waitFor(() => app.executeScript<boolean>("return document.getElementById('settings-account-email')?.textContent === 'e2e-smart-paste@snipdock.test'"), {
      description: 'the seeded account to be signed in',
      timeoutMs: 20_000,
    });
    await waitFor(() => app.executeScript<number>("return document.querySelectorAll('#prompts-content .prompt-entry').length"), {
      description: 'the built-in prompt rows',
      timeoutMs: 15_000,
    });
    const [id] = await harness.tools.searchWindows(WINDOW_NAME);
    if (id === undefined) throw new Error('the main window is not on the display');
    main = id;
    target = await PasteTarget.start(harness.env, harness.dirs.logs);
  });

  afterAll(async () => {
    await target?.stop();
    await harness?.teardown();
    await standIns?.stop();
  });

  const visible = async () => (await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true })).includes(main);
  const completions = () => standIns.website!.control.requests().filter((r) => r.method === 'POST' && r.path === '/api/completion/');

  async function showOverTarget(): Promise<void> {
    await harness.xdotool('windowactivate', '--sync', String(target.window));
    await waitFor(async () => (await harness.tools.activeWindow()) === target.window, { description: 'the paste target to be active', timeoutMs: 10_000 });
    expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    await waitFor(async () => (await harness.tools.activeWindow()) === main, { description: 'the main window over the target', timeoutMs: 10_000 });
  }

  /** Copies in another client and waits until the app's current clipboard holds it. */
  async function copyText(text: string): Promise<void> {
    await harness.tools.own(text);
    await waitFor(() => app.executeScript<boolean>("return document.getElementById('quick-prompt-preview-content').textContent.includes(arguments[0])", [text.trim()]), {
      description: 'the copy in the clipboard preview',
      timeoutMs: 15_000,
    });
  }

  /** Clicks the row with the real pointer, as the user does. */
  async function clickRow(description: string): Promise<string> {
    const box = await app.executeScript<{ x: number; y: number; id: string } | null>(
      `const row = [...document.querySelectorAll('#prompts-content .prompt-entry')].find((r) => r.textContent.trim() === arguments[0]);
       if (!row) return null;
       row.scrollIntoView({ block: 'center' });
       const rect = row.getBoundingClientRect();
       return { x: Math.round(rect.left + rect.width / 2), y: Math.round(rect.top + rect.height / 2), id: row.dataset.promptId };`,
      [description],
    );
    if (box === null) throw new Error(`no prompt row "${description}"`);
    await harness.xdotool('mousemove', '--window', String(main), String(box.x), String(box.y));
    await harness.xdotool('click', '1');
    return box.id;
  }

  const setSetting = (id: string, to: boolean) =>
    app.executeScript(
      `const control = document.getElementById(arguments[0]);
       control.checked = arguments[1];
       control.dispatchEvent(new Event('change', { bubbles: true }));`,
      [id, to],
    );

  const rowMarked = (id: string) =>
    app.executeScript<boolean>(
      "return [...document.querySelectorAll('#prompts-content .prompt-entry')].some((r) => r.dataset.promptId === arguments[0] && r.classList.contains('prompt-on-clipboard'))",
      [id],
    );

  const clipboardText = () => harness.tools.readText();

  async function activate(window: number, description: string): Promise<void> {
    await harness.xdotool('windowactivate', '--sync', String(window));
    await waitFor(async () => (await harness.tools.activeWindow()) === window, { description, timeoutMs: 10_000 });
  }

  /** Clicks the row and waits until its completion request is under way. */
  async function startRun(description: string): Promise<void> {
    const before = completions().length;
    await clickRow(description);
    await waitFor(() => completions().length > before, { description: 'the completion request under way', timeoutMs: 15_000 });
  }

  /** Return on the alert until it is closed: a press that came before its button had the focus leaves it open over the rows. */
  async function dismissAlert(): Promise<void> {
    await waitFor(
      async () => {
        if (!(await app.executeScript<boolean>("return document.getElementById('error-modal')?.open === true"))) return true;
        await dismissErrorAlert(harness);
        return false;
      },
      { description: 'the error alert dismissed', timeoutMs: 15_000 },
    );
  }

  const pasteSequenceEnded = (logFrom: number) =>
    waitFor(() => /\[HIDE_AND_PASTE\] (Paste triggered successfully|Paste target changed|Could not capture paste target|Paste failed)/.test(app.output().slice(logFrom)), {
      description: 'the paste sequence to end',
      timeoutMs: 10_000,
    });

  it('runs a built-in prompt on copied text: the stand-in gets prompt and text, the answer lands in the other application, the row is marked', async () => {
    const prompt = BUILT_IN[1]!;
    const copied = '  he go to school yesterday ';
    await copyText(copied);
    await showOverTarget();
    const before = completions().length;
    const typed = target.text();
    const id = await clickRow(prompt.description);
    const answer = completionText(prompt.content, { clipboardText: copied });
    await target.waitForText(typed + answer, 30_000);
    const sent = completions().slice(before);
    expect(sent).toHaveLength(1);
    expect(JSON.parse(sent[0]!.body) as CompletionBody).toEqual({ prompt: prompt.content, clipboardText: copied, language: 'en' });
    expect(sent[0]!.headers.authorization).toMatch(/^Bearer \S+$/);
    expect(await visible()).toBe(false);
    expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    await waitFor(() => rowMarked(id), { description: 'the row marked as on the clipboard', timeoutMs: 10_000 });
  });

  it('runs it on an image: the stand-in gets one JPEG, scaled to the longest side, flattened on white', async () => {
    const prompt = BUILT_IN[0]!;
    // Half-transparent blue: flattened on white it comes out light blue, on black it would be dark.
    const png = execFileSync('convert', ['-size', '2000x100', 'xc:rgba(0,0,255,0.5)', 'png:-']);
    await harness.tools.own(png, { target: 'image/png' });
    await waitFor(() => app.executeScript<boolean>("return document.querySelector('#quick-prompt-preview-content img') !== null"), {
      description: 'the image in the clipboard preview',
      timeoutMs: 15_000,
    });
    await showOverTarget();
    const before = completions().length;
    const typed = target.text();
    await clickRow(prompt.description);
    await waitFor(() => completions().length > before, { description: 'the completion request', timeoutMs: 30_000 });
    const body = JSON.parse(completions()[before]!.body) as CompletionBody;
    expect(Object.keys(body)).toEqual(['prompt', 'imageData', 'language']);
    expect(body.prompt).toBe(prompt.content);
    expect(body.imageData!.mimeType).toBe('image/jpeg');
    const jpeg = Buffer.from(body.imageData!.base64, 'base64');
    expect(jpeg.length).toBeLessThanOrEqual(4 * 1024 * 1024);
    expect(execFileSync('identify', ['-format', '%m %w %h', 'jpeg:-'], { input: jpeg }).toString()).toBe('JPEG 1568 78');
    const [red, green, blue] = execFileSync('convert', ['jpeg:-', '-format', '%[fx:int(255*p{20,20}.r)] %[fx:int(255*p{20,20}.g)] %[fx:int(255*p{20,20}.b)]', 'info:'], { input: jpeg })
      .toString()
      .split(' ')
      .map(Number);
    expect(red).toBeGreaterThan(100);
    expect(green).toBeGreaterThan(100);
    expect(blue).toBeGreaterThan(200);
    await target.waitForText(typed + completionText(prompt.content, { imageData: body.imageData! }), 30_000);
    expect(await visible()).toBe(false);
  });

  const setLanguage = async (language: string) => {
    await app.executeScript(
      `const control = document.getElementById('language');
       control.value = arguments[0];
       control.dispatchEvent(new Event('change', { bubbles: true }));`,
      [language],
    );
    await waitFor(() => app.executeScript<boolean>('return document.documentElement.lang === arguments[0]', [language]), {
      description: `the interface in ${language}`,
      timeoutMs: 10_000,
    });
  };

  it('an answer that arrives after the user hid the window and moved to another application is only copied, and the next show says so in their language', async () => {
    const other = await PasteTarget.start(harness.env, harness.dirs.logs, 'Other Application');
    try {
      await setLanguage('es');
      const prompt = BUILT_IN[1]!;
      const copied = 'they was late again';
      await copyText(copied);
      await showOverTarget();
      standIns.website!.control.answerNext({ kind: 'slow', ms: 4000 });
      const here = target.text();
      const there = other.text();
      const logFrom = app.output().length;
      await startRun(prompt.description);
      await harness.xdotool('key', '--clearmodifiers', 'alt+v');
      await waitFor(async () => !(await visible()), { description: 'the window hidden by alt+v', timeoutMs: 10_000 });
      await activate(other.window, 'the other application active');
      const answer = completionText(prompt.content, { clipboardText: copied });
      await waitFor(async () => (await clipboardText()) === answer, { description: 'the answer on the clipboard', timeoutMs: 30_000 });
      await pasteSequenceEnded(logFrom);
      expect(other.text()).toBe(there);
      expect(target.text()).toBe(here);
      expect(await visible()).toBe(false);
      await harness.xdotool('key', '--clearmodifiers', 'alt+v');
      expect(await waitForErrorAlert(app, 'No se pudo ocultar y pegar.')).toBe(
        'Cambiaste a otra aplicación, así que SnipDock no pegó allí. El texto está en el portapapeles: pulsa Ctrl+V para pegarlo.',
      );
      await dismissAlert();
    } finally {
      await setLanguage('en');
      await other.stop();
    }
  });

  // The user goes on working while the run is held: hides the window, moves
  // to another application and brings the window up over it, then hides it
  // again over the application named last. Only the application the run was
  // started over may get the answer, and only while it has the focus.
  it.each([
    ['the other application', 'other', false],
    ['the application the run was started over', 'target', true],
  ] as const)('a run started over one application, the window shown again over %s while it ran, then hidden there', async (_name, last, pasted) => {
    const other = await PasteTarget.start(harness.env, harness.dirs.logs, 'Other Application');
    let release = (): void => undefined;
    try {
      const prompt = BUILT_IN[1]!;
      const copied = `we was there ${last}`;
      await copyText(copied);
      await showOverTarget();
      standIns.website!.control.answerNext({ kind: 'held', until: new Promise<void>((resolve) => (release = resolve)) });
      const here = target.text();
      const there = other.text();
      const logFrom = app.output().length;
      await startRun(prompt.description);
      await pressAltV(harness, app);
      await waitFor(async () => !(await visible()), { description: 'the window hidden by alt+v', timeoutMs: 10_000 });
      await activate(other.window, 'the other application active');
      await pressAltV(harness, app);
      await waitFor(async () => (await harness.tools.activeWindow()) === main, { description: 'the window shown over the other application', timeoutMs: 10_000 });
      await pressAltV(harness, app);
      await waitFor(async () => !(await visible()), { description: 'the window hidden again', timeoutMs: 10_000 });
      if (last === 'target') {
        await activate(target.window, 'the application the run was started over active');
        await pressAltV(harness, app);
        await waitFor(async () => (await harness.tools.activeWindow()) === main, { description: 'the window shown over the first application', timeoutMs: 10_000 });
        await pressAltV(harness, app);
        await waitFor(async () => !(await visible()), { description: 'the window hidden over the first application', timeoutMs: 10_000 });
      }
      await waitFor(async () => (await harness.tools.activeWindow()) === (last === 'target' ? target.window : other.window), {
        description: 'the application the window was hidden over active',
        timeoutMs: 10_000,
      });
      release();
      const answer = completionText(prompt.content, { clipboardText: copied });
      await waitFor(async () => (await clipboardText()) === answer, { description: 'the answer on the clipboard', timeoutMs: 30_000 });
      await pasteSequenceEnded(logFrom);
      expect(other.text()).toBe(there);
      if (pasted) {
        await target.waitForText(here + answer);
        return;
      }
      expect(target.text()).toBe(here);
      expect(await visible()).toBe(false);
      await pressAltV(harness, app);
      expect(await waitForErrorAlert(app, 'Hide and paste failed.')).toBe(
        "You switched to another app, so SnipDock didn't paste there. The text is on the clipboard: press Ctrl+V to paste it.",
      );
      await dismissAlert();
    } finally {
      release();
      await other.stop();
    }
  });

  it('with paste off the answer is on the clipboard and the window stays', async () => {
    await setSetting('auto-paste-on-select', false);
    const prompt = BUILT_IN[1]!;
    const copied = 'she dont like it';
    await copyText(copied);
    await showOverTarget();
    const typed = target.text();
    await clickRow(prompt.description);
    const answer = completionText(prompt.content, { clipboardText: copied });
    await waitFor(async () => (await clipboardText()) === answer, { description: 'the answer on the clipboard', timeoutMs: 30_000 });
    expect(await visible()).toBe(true);
    expect(target.text()).toBe(typed);
    // The run's pulse and spinner end with it: left running they would repaint the window that stays open.
    await waitForAnimationsToEnd(app, 'after the run finished');
  });

  it.each([
    ['429', { kind: 'rate-limited' } as const, 'Smart Paste limit reached', RATE_LIMIT_TEXT],
    ['504', { kind: 'gateway-timeout' } as const, "Smart Paste couldn't run", 'Smart Paste took too long. Please try again.'],
  ])('a %s shows its message and leaves the clipboard as it was', async (_status, answer, title, message) => {
    const copied = `left alone ${_status}`;
    await copyText(copied);
    await showOverTarget();
    standIns.website!.control.answerNext(answer);
    const before = completions().length;
    await clickRow(BUILT_IN[1]!.description);
    expect((await waitForErrorAlert(app, title)).startsWith(message)).toBe(true);
    expect(completions()).toHaveLength(before + 1);
    expect(await clipboardText()).toBe(copied);
    await dismissErrorAlert(harness);
    await waitForAnimationsToEnd(app, 'after the failed run');
  });

  it('signed out, a click on a row opens the account dialog and sends nothing', async () => {
    await app.executeScript("document.getElementById('settings-logout-btn').click();");
    await waitFor(() => app.executeScript<boolean>("return document.getElementById('settings-account-email')?.textContent !== 'e2e-smart-paste@snipdock.test'"), {
      description: 'the signed-out state',
      timeoutMs: 15_000,
    });
    await showOverTarget();
    const before = completions().length;
    await clickRow(BUILT_IN[1]!.description);
    await waitFor(() => app.executeScript<boolean>("return document.getElementById('account-modal')?.open === true"), { description: 'the account dialog', timeoutMs: 10_000 });
    expect(completions()).toHaveLength(before);
  });
});
