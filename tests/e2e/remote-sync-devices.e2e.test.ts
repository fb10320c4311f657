// Two instances of the real app, each with a home, display and session bus
// of its own and signed in to the same account, against one backend stand-in:
// a note typed in the first appears in the second's notes list without a
// restart, and deleted there through its actions dialog, it leaves the first.

import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, waitFor, type App } from './harness/index.js';
import { clientBuildSettings } from './harness/page-modules.js';
import { clickUncovered } from './harness/pointer.js';
import { start, TEST_BUILD_JWT_SECRET, type StandIns } from '../standins/index.js';

const AUTH_KEY = 'snipdock-auth-token';
const WINDOW_NAME = '^SnipDock$';

/** One instance of the app and the real input that drives it. */
class Instance {
  private windowId = 0;
  private constructor(
    readonly name: string,
    readonly harness: Harness,
    readonly app: App,
    private readonly storeFile: string,
  ) {}

  /** Starts the app in a fresh home whose store already holds the account's session, as after a sign-in. */
  static async start(name: string, standIns: StandIns, sessionText: string): Promise<Instance> {
    const harness = await Harness.start({ env: { SNIPDOCK_TEST_TLS_CERT: standIns.certFile } });
    const storeFile = join(harness.dirs.data, 'dev.snipdock.app', 'app-store.json');
    mkdirSync(dirname(storeFile), { recursive: true });
    writeFileSync(storeFile, JSON.stringify({ [AUTH_KEY]: sessionText }), { mode: 0o600 });
    const app = await harness.launchAppAndWait();
    await app.waitForClient();
    return new Instance(name, harness, app, storeFile);
  }

  /** Shows the main window and goes to the notes view (the app opens in the prompts view). */
  async showNotes(): Promise<void> {
    expect(await this.app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    this.windowId = await waitFor(
      async () => {
        const ids = await this.harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true });
        return ids.length === 1 ? ids[0] : undefined;
      },
      { description: `the main window of ${this.name} shown`, timeoutMs: 15_000 },
    );
    await this.keys('ctrl+Tab');
    await waitFor(() => this.app.executeScript<boolean>(`return document.getElementById('app')?.dataset.view === 'notes';`), {
      description: `the notes view of ${this.name}`,
      timeoutMs: 10_000,
    });
  }

  async keys(...names: string[]): Promise<void> {
    await this.harness.xdotool('windowactivate', '--sync', String(this.windowId));
    for (const name of names) await this.harness.xdotool('key', '--clearmodifiers', name);
  }

  async typeText(text: string): Promise<void> {
    await this.harness.xdotool('windowactivate', '--sync', String(this.windowId));
    await this.harness.xdotool('type', '--delay', '5', text);
  }

  clickOn(selector: string, button = '1'): Promise<void> {
    return clickUncovered(this.harness, this.app, this.windowId, selector, button, ` in ${this.name}`);
  }

  dialogOpen(id: string): Promise<boolean> {
    return this.app.executeScript<boolean>('return document.getElementById(arguments[0])?.open === true;', [id]);
  }

  /** The notes list as shown: each row's element id and text. */
  rows(): Promise<Array<{ id: string; text: string }>> {
    return this.app.executeScript<Array<{ id: string; text: string }>>(
      `return [...document.querySelectorAll('#notes-content .entries-list > .note-entry')]
         .map((row) => ({ id: row.id, text: row.querySelector('.entry-body')?.textContent ?? '' }));`,
    );
  }

  async shows(text: string): Promise<boolean> {
    return (await this.rows()).some((row) => row.text === text);
  }

  stored(key: string): unknown {
    return existsSync(this.storeFile) ? (JSON.parse(readFileSync(this.storeFile, 'utf8')) as Record<string, unknown>)[key] : undefined;
  }

  /** The note texts as this instance's store file holds them. */
  storedNotes(notesKey: string): string[] {
    const value = this.stored(notesKey);
    if (typeof value !== 'string') return [];
    return (JSON.parse(value) as { state: { notes: Array<{ content: string }> } }).state.notes.map((note) => note.content);
  }

  /** Answers the app's yes/no question with this title. */
  async answerQuestion(title: string, yes: boolean): Promise<void> {
    const main = new Set(await this.harness.tools.searchWindows(WINDOW_NAME));
    const question = await waitFor(
      async () => (await this.harness.tools.searchWindows(`^${title}$`, { onlyVisible: true })).filter((id) => !main.has(id)).at(-1),
      { description: `the question "${title}" in ${this.name}`, timeoutMs: 10_000 },
    );
    await this.harness.xdotool('windowactivate', '--sync', String(question));
    await this.harness.xdotool('key', '--clearmodifiers', yes ? 'alt+y' : 'alt+n');
    await waitFor(async () => (await this.harness.tools.searchWindows(`^${title}$`, { onlyVisible: true })).length === 0, {
      description: `the question "${title}" answered in ${this.name}`,
      timeoutMs: 10_000,
    });
  }
}

describe('two instances of the real app signed in to one account', () => {
  let standIns: StandIns;
  let accountId: string;
  let notesKey: string;
  const instances: Instance[] = [];
  const [first, second] = [() => instances[0]!, () => instances[1]!];
  const text = 'typed in the first instance';

  beforeAll(async () => {
    notesKey = clientBuildSettings().developmentBuild ? 'dev-scratchpad-store' : 'scratchpad-store';
    standIns = await start({ services: ['backend'], fixedPorts: true, jwtSecret: TEST_BUILD_JWT_SECRET });
    const control = standIns.backend!.control;
    accountId = control.seedAccount({ email: 'e2e-devices@snipdock.test' }).id;
    for (const name of ['the first instance', 'the second instance']) {
      instances.push(await Instance.start(name, standIns, control.sessionStoreValue(control.createSession(accountId))));
    }
    // Both are live once each has registered its device and joined the change feed.
    await waitFor(
      async () =>
        (await control.rows('devices')).filter((row) => row.user_id === accountId).length === 2 && control.activeTopics().length === 2,
      { description: 'both instances registered and subscribed', timeoutMs: 30_000 },
    );
    for (const instance of instances) await instance.showNotes();
  });

  afterAll(async () => {
    await Promise.allSettled(instances.map((instance) => instance.harness.teardown()));
    await standIns?.stop();
  });

  const rows = async () => (await standIns.backend!.control.rows('synced_items')).filter((row) => row.user_id === accountId);

  it('a note typed in the first instance appears in the second without a restart', async () => {
    const launchedAt = second().app.launchedAt;
    await first().clickOn('#notes-content .add-note-btn');
    await waitFor(() => first().dialogOpen('note-modal'), { description: 'the note dialog of the first instance', timeoutMs: 10_000 });
    await first().typeText(text);
    await waitFor(() => first().app.executeScript<boolean>(`return document.getElementById('note-content').value === arguments[0];`, [text]), {
      description: 'the typed text in the note dialog of the first instance',
      timeoutMs: 10_000,
    });
    await first().clickOn('#note-submit-btn');
    await waitFor(() => first().shows(text), { description: 'the note listed in the first instance', timeoutMs: 10_000 });

    await waitFor(() => second().shows(text), { description: 'the note listed in the second instance', timeoutMs: 20_000 });
    await waitFor(() => second().storedNotes(notesKey).includes(text), { description: 'the note in the second store file', timeoutMs: 10_000 });
    expect(second().app.launchedAt).toBe(launchedAt);
    expect(second().app.alive).toBe(true);
    const row = (await rows()).find((r) => (JSON.parse(r.content as string) as { content: string }).content === text);
    expect(row).toMatchObject({ type: 'scratchpad-note' });
    // The row is the first instance's write: the second took it in without sending it back as its own.
    expect(row!.device_id).toBe(first().stored('snipdock.sync.device-id'));
    expect((await rows()).length).toBe(1);
  });

  it('deleted in the second instance, the note disappears from the first', async () => {
    const row = (await second().rows()).find((entry) => entry.text === text);
    expect(row).toBeDefined();
    await second().clickOn(`#${row!.id}`, '3');
    await waitFor(() => second().dialogOpen('entry-actions-modal'), { description: 'the actions dialog in the second instance', timeoutMs: 10_000 });
    await second().clickOn('#entry-actions-modal-content [data-action="delete-note"]');
    await second().answerQuestion('Delete note', true);
    await waitFor(async () => !(await second().shows(text)), { description: 'the note gone from the second instance', timeoutMs: 10_000 });

    await waitFor(async () => !(await first().shows(text)), { description: 'the note gone from the first instance', timeoutMs: 20_000 });
    await waitFor(() => !first().storedNotes(notesKey).includes(text), { description: 'the note gone from the first store file', timeoutMs: 10_000 });
    await waitFor(async () => (await rows()).length === 0, { description: 'the row gone from the backend', timeoutMs: 10_000 });
    for (const instance of instances) expect(instance.app.output()).not.toContain(text);
  });
});
