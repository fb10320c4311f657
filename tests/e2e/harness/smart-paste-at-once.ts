// Smart Paste at the speed a user works: text copied in another application,
// alt+v, a few letters of a prompt's name, Return well under a second after
// the copy, the answer pasted back into that application. The clipboard
// poller announces a copy only at its next poll, so this is the road on which
// a run can meet the text copied before. Shared by the end-to-end suite and
// the bench.

import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { start, TEST_BUILD_JWT_SECRET, type StandIns } from '../../standins/index.js';
import { completionText } from '../../standins/website.js';
import { Harness, PasteTarget, waitFor, WaitTimeoutError, type App } from './index.js';
import { dismissErrorAlert } from './error-alert.js';
import { clientBuildSettings } from './page-modules.js';

/** Typed after alt+v: its first result is "Summarize this text" (with or without its first letter). */
export const TYPED = 'summ';
export const SUMMARIZE = (JSON.parse(readFileSync('client/src/assets/initial-prompts.json', 'utf8')) as Array<{ description: string; content: string }>).find(
  (prompt) => prompt.description === 'Summarize this text',
)!;
const WINDOW_NAME = '^SnipDock$';
const PREVIEW = 'quick-prompt-preview-content';

interface CompletionBody {
  prompt: string;
  clipboardText?: string;
}

export interface AtOnceRound {
  /** The clipboard text the completion service received. */
  readonly sent: string | undefined;
  readonly prompt: string;
  /** From the copy (readable by others) to the Return key. */
  readonly returnAfterMs: number;
  /** The message of the error alert the run showed instead of sending. */
  readonly alert?: string;
  /** The answer reached the paste target's entry. */
  readonly pasted?: boolean;
}

/**
 * The user's own pauses: how long they take between two actions. These are
 * the scenario's timing, not waits for the app; every wait for the app is a
 * `waitFor` with a deadline.
 */
export const pace = (ms: number): Promise<void> => (ms > 0 ? delay(ms).then(() => undefined) : Promise.resolve());

/**
 * A user's shortest gap between two presses of alt+v: the shortcut ignores a
 * press within 200 ms of the last, and a window shown within 150 ms is not
 * hidden again.
 */
const SHORTCUT_GAP_MS = 250;

export class SmartPasteAtOnce {
  private lastShortcutAt = -Infinity;

  private constructor(
    readonly standIns: StandIns,
    readonly harness: Harness,
    readonly app: App,
    readonly target: PasteTarget,
    readonly main: number,
  ) {}

  /** A signed-in app with its shortcuts registered and the paste target mapped; `settings` are seeded into the store file. */
  static async start(email: string, settings: Record<string, unknown> = {}): Promise<SmartPasteAtOnce> {
    const standIns = await start({ services: ['backend', 'website'], fixedPorts: true, jwtSecret: TEST_BUILD_JWT_SECRET });
    let harness: Harness | undefined;
    try {
      harness = await Harness.start({ env: { SNIPDOCK_TEST_TLS_CERT: standIns.certFile } });
      const backend = standIns.backend!.control;
      const account = backend.seedAccount({ email });
      const storeDir = join(harness.dirs.data, 'dev.snipdock.app');
      mkdirSync(storeDir, { recursive: true });
      const settingsKey = clientBuildSettings().developmentBuild ? 'dev-settings-store' : 'settings-store';
      const store: Record<string, string> = { 'snipdock-auth-token': backend.sessionStoreValue(backend.createSession(account.id)) };
      if (Object.keys(settings).length > 0) store[settingsKey] = JSON.stringify({ state: settings, version: 0 });
      writeFileSync(join(storeDir, 'app-store.json'), JSON.stringify(store), { mode: 0o600 });
      const app = await harness.launchAppAndWait();
      await app.waitForClient();
      await waitFor(() => app.executeScript<boolean>("return document.getElementById('settings-account-email')?.textContent === arguments[0]", [email]), {
        description: 'the seeded account to be signed in',
        timeoutMs: 20_000,
      });
      await waitFor(() => app.executeScript<number>("return document.querySelectorAll('#prompts-content .prompt-entry').length"), {
        description: 'the built-in prompt rows',
        timeoutMs: 15_000,
      });
      await app.waitForOutput(/\[SHORTCUT\] === GLOBAL SHORTCUTS REGISTRATION COMPLETED ===/, 15_000);
      const [main] = await harness.tools.searchWindows(WINDOW_NAME);
      if (main === undefined) throw new Error('the main window is not on the display');
      const target = await PasteTarget.start(harness.env, harness.dirs.logs, 'Smart Paste At Once Target');
      return new SmartPasteAtOnce(standIns, harness, app, target, main);
    } catch (error) {
      await harness?.teardown();
      await standIns.stop();
      throw error;
    }
  }

  async stop(): Promise<void> {
    await this.target.stop();
    await this.harness.teardown();
    await this.standIns.stop();
  }

  completions() {
    return this.standIns.website!.control.requests().filter((r) => r.method === 'POST' && r.path === '/api/completion/');
  }

  async activeWindow(): Promise<number | undefined> {
    return this.harness.tools.activeWindow();
  }

  async visible(): Promise<boolean> {
    return (await this.harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true })).includes(this.main);
  }

  /** The message of the in-window error alert, when one is open. */
  openAlert(): Promise<string | null> {
    return this.app.executeScript<string | null>(
      `const alert = document.getElementById('error-modal');
       return alert?.open ? (document.getElementById('error-modal-message')?.textContent ?? '') : null;`,
    );
  }

  /** The page is visible and its preview shows `text`. */
  previewShows(text: string): Promise<boolean> {
    return this.app.executeScript<boolean>(
      "return document.visibilityState === 'visible' && (document.getElementById(arguments[0])?.textContent ?? '').includes(arguments[1])",
      [PREVIEW, text],
    );
  }

  /** The other application in front, the SnipDock window hidden. */
  async focusTarget(): Promise<void> {
    if (await this.visible()) {
      await this.pressShowHide();
      await waitFor(async () => !(await this.visible()), { description: 'the main window to hide', timeoutMs: 10_000 });
    }
    await this.harness.xdotool('windowactivate', '--sync', String(this.target.window));
    await waitFor(async () => (await this.activeWindow()) === this.target.window, { description: 'the paste target to be active', timeoutMs: 10_000 });
  }

  /**
   * The prompts view's search left empty and without the focus, so that the
   * letters typed next start a new search. How a new show treats an old
   * search is not what these rounds look at.
   */
  async clearSearch(): Promise<void> {
    await this.app.executeScript(
      `const input = document.querySelector('#prompts-content input[data-inline-search-input="true"]');
       if (input) {
         input.value = '';
         input.dispatchEvent(new Event('input', { bubbles: true }));
         input.blur();
       }`,
    );
  }

  /**
   * alt+v, no sooner after the last press than a user presses it again;
   * `typed` follows it at once, in the same xdotool run. Answers when the
   * press was sent on its way.
   */
  async pressShowHide(typed?: string): Promise<number> {
    await pace(this.lastShortcutAt + SHORTCUT_GAP_MS - performance.now());
    this.lastShortcutAt = performance.now();
    await this.harness.xdotool('key', '--clearmodifiers', 'alt+v', ...(typed === undefined ? [] : ['type', typed]));
    return this.lastShortcutAt;
  }

  /** alt+v, and the window in front with the page drawn: what a user waits to see before typing. */
  async show(): Promise<void> {
    await this.pressShowHide();
    await waitFor(async () => (await this.activeWindow()) === this.main, { description: 'the main window in front after alt+v', timeoutMs: 10_000, intervalMs: 5 });
    await waitFor(() => this.app.executeScript<boolean>("return document.visibilityState === 'visible' && document.hasFocus()"), {
      description: 'the page visible with the keyboard focus',
      timeoutMs: 10_000,
      intervalMs: 5,
    });
  }

  /** Copies in another application; answers when the copy reads back to others. */
  async copy(text: string): Promise<number> {
    await this.harness.tools.own(text);
    return performance.now();
  }

  /** The search field, the focused element and the window's state, for a round that started no run. */
  private async pageState(): Promise<string> {
    try {
      return await this.app.executeScript<string>(`
        const search = document.querySelector('#prompts-content input[data-inline-search-input="true"]');
        const focused = document.activeElement;
        const name = focused === null ? 'none' : focused.id || focused.className || focused.tagName;
        return 'search ' + JSON.stringify(search === null ? null : search.value) + ', focus on ' + name + ', ' + document.visibilityState + (document.hasFocus() ? ' and focused' : ' without focus');`);
    } catch (error) {
      return `not readable: ${error instanceof Error ? error.message : String(error)}`;
    }
  }

  /** Before a round: the paste target in front, the window hidden, the search empty. */
  async prepareRound(): Promise<void> {
    await this.focusTarget();
    await this.clearSearch();
  }

  /**
   * One round: the paste target in front, a pause of `phaseMs` (where in the
   * poller's interval the copy falls), copy, alt+v, then `finishRound`.
   */
  async round(copied: string, { phaseMs, returnAfterMs }: { phaseMs: number; returnAfterMs: number }): Promise<AtOnceRound> {
    await this.prepareRound();
    await pace(phaseMs);
    const copiedAt = await this.copy(copied);
    await this.show();
    return this.finishRound(copiedAt, returnAfterMs);
  }

  /**
   * With the window in front: type, Return `returnAfterMs` after the copy (or
   * as soon as the letters are typed, when that is later); answers what the
   * completion service received, once the answer is in the paste target.
   */
  async finishRound(copiedAt: number, returnAfterMs: number): Promise<AtOnceRound> {
    const before = this.completions().length;
    const typedBefore = this.target.text();
    await this.harness.xdotool('type', '--delay', '40', TYPED);
    await pace(copiedAt + returnAfterMs - performance.now());
    const returnedAt = performance.now();
    await this.harness.xdotool('key', 'Return');
    const run = await this.runOutcome(before);
    if (run.alert !== undefined) return { ...run, returnAfterMs: returnedAt - copiedAt };
    if (run.sent === undefined) throw new Error('the round sent no clipboard text');
    const answer = completionText(run.prompt, { clipboardText: run.sent });
    await waitFor(async () => (await this.harness.tools.readText()) === answer, { description: 'the answer on the clipboard', timeoutMs: 30_000 });
    // Whether the paste reached the target is the paste road's business, not
    // this one's: a round whose paste went missing still counts for what it sent.
    let pasted = true;
    try {
      await this.target.waitForText(typedBefore + answer, 10_000);
    } catch (error) {
      if (!(error instanceof WaitTimeoutError)) throw error;
      pasted = false;
    }
    return { ...run, pasted, returnAfterMs: returnedAt - copiedAt };
  }

  /**
   * How the run started after `before` completion requests ended: the request
   * it sent, or the error alert it showed instead (dismissed here).
   */
  async runOutcome(before: number): Promise<Omit<AtOnceRound, 'returnAfterMs'>> {
    const description = 'the completion request of the run, or an error alert';
    let outcome;
    try {
      outcome = await waitFor(
        async () => {
          if (this.completions().length > before) return 'sent' as const;
          return (await this.openAlert()) ?? undefined;
        },
        { description, timeoutMs: 30_000 },
      );
    } catch (error) {
      if (!(error instanceof WaitTimeoutError)) throw error;
      // Which keys the page lost is read off what they left behind.
      throw new WaitTimeoutError(`${description} (the page then: ${await this.pageState()})`, error.timeoutMs, error.lastValue, error.lastError);
    }
    if (outcome !== 'sent') {
      await dismissErrorAlert(this.harness);
      await waitFor(async () => (await this.openAlert()) === null, { description: 'the error alert to close', timeoutMs: 10_000 });
      return { sent: undefined, prompt: SUMMARIZE.content, alert: outcome };
    }
    const body = JSON.parse(this.completions()[before]!.body) as CompletionBody;
    return { sent: body.clipboardText, prompt: body.prompt };
  }
}
