// A session revoked on the website while the user looks at the notes list of
// the real app: signed in with a stored session against the backend and
// website stand-ins, a note typed in and listed, the session is revoked at
// the website, and the window loses and regains the focus (another window is
// activated, then the app's own again). The focus check must sign this device
// out and the note must leave the list on screen, without a view switch.

import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, PasteTarget, waitFor, type App } from './harness/index.js';
import { clientBuildSettings } from './harness/page-modules.js';
import { clickUncovered } from './harness/pointer.js';
import { start, TEST_BUILD_JWT_SECRET, type StandIns } from '../standins/index.js';

const AUTH_KEY = 'snipdock-auth-token';
const WINDOW_NAME = '^SnipDock$';
const NOTE = 'written before the session was revoked';

describe('a session revoked on the website, in the real app', () => {
  let standIns: StandIns;
  let harness: Harness;
  let app: App;
  let target: PasteTarget;
  let windowId: number;
  let storeFile: string;
  let notesKey: string;
  let sessionId: string;

  beforeAll(async () => {
    notesKey = clientBuildSettings().developmentBuild ? 'dev-scratchpad-store' : 'scratchpad-store';
    standIns = await start({ services: ['backend', 'website'], fixedPorts: true, jwtSecret: TEST_BUILD_JWT_SECRET });
    const control = standIns.backend!.control;
    const account = control.seedAccount({ email: 'e2e-revoked@snipdock.test' });
    const session = control.createSession(account.id);
    sessionId = (JSON.parse(Buffer.from(session.access_token.split('.')[1]!, 'base64url').toString('utf8')) as { session_id: string }).session_id;
    harness = await Harness.start({ env: { SNIPDOCK_TEST_TLS_CERT: standIns.certFile } });
    storeFile = join(harness.dirs.data, 'dev.snipdock.app', 'app-store.json');
    mkdirSync(dirname(storeFile), { recursive: true });
    writeFileSync(storeFile, JSON.stringify({ [AUTH_KEY]: control.sessionStoreValue(session) }), { mode: 0o600 });
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    await app.executeScript(`
      window.__lines = [];
      for (const level of ['debug', 'info', 'warn', 'error']) {
        const original = console[level].bind(console);
        console[level] = (...args) => { window.__lines.push(args.map(String).join(' ')); original(...args); };
      }`);
    await waitFor(async () => (await accountShown()).signedIn, { description: 'the stored account signed in', timeoutMs: 20_000 });
    await waitFor(() => standIns.website!.control.sessions().some((s) => s.sessionId.toLowerCase() === sessionId.toLowerCase()), {
      description: 'the session registered with the website',
      timeoutMs: 20_000,
    });
    target = await PasteTarget.start(harness.env, harness.dirs.logs, 'Elsewhere');
    expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    windowId = await waitFor(
      async () => {
        const ids = await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true });
        return ids.length === 1 ? ids[0] : undefined;
      },
      { description: 'the main window shown', timeoutMs: 15_000 },
    );
    await keys('ctrl+Tab');
    await waitFor(() => currentView().then((view) => view === 'notes'), { description: 'the notes view', timeoutMs: 10_000 });
  });

  afterAll(async () => {
    await target?.stop();
    await harness?.teardown();
    await standIns?.stop();
  });

  async function keys(...names: string[]): Promise<void> {
    await harness.xdotool('windowactivate', '--sync', String(windowId));
    for (const name of names) await harness.xdotool('key', '--clearmodifiers', name);
  }

  const currentView = () => app.executeScript<string | undefined>(`return document.getElementById('app')?.dataset.view;`);
  const clientLines = () => app.executeScript<string[]>('return window.__lines');
  const listed = () =>
    app.executeScript<string[]>(
      `return [...document.querySelectorAll('#notes-content .entries-list > .note-entry .entry-body')].map((body) => body.textContent);`,
    );
  const accountShown = () =>
    app.executeScript<{ signedIn: boolean; signInNotice: string | null }>(`
      const signIn = document.getElementById('sign-in-group');
      return {
        signedIn: !document.getElementById('sign-out-group').hidden,
        signInNotice: signIn.hidden ? null : signIn.textContent,
      };`);
  const stored = (): Record<string, string> => (existsSync(storeFile) ? (JSON.parse(readFileSync(storeFile, 'utf8')) as Record<string, string>) : {});
  const bodyClasses = () => app.executeScript<string[]>('return [...document.body.classList];');

  it('the focus check signs this device out and the note leaves the list on screen', async () => {
    await clickUncovered(harness, app, windowId, '#notes-content .add-note-btn');
    await waitFor(() => app.executeScript<boolean>(`return document.getElementById('note-modal')?.open === true;`), {
      description: 'the note dialog',
      timeoutMs: 10_000,
    });
    await harness.xdotool('windowactivate', '--sync', String(windowId));
    await harness.xdotool('type', '--delay', '5', NOTE);
    await waitFor(() => app.executeScript<boolean>(`return document.getElementById('note-content').value === arguments[0];`, [NOTE]), {
      description: 'the typed text in the note dialog',
      timeoutMs: 10_000,
    });
    await clickUncovered(harness, app, windowId, '#note-submit-btn');
    await waitFor(async () => (await listed()).includes(NOTE), { description: 'the note listed', timeoutMs: 10_000 });

    standIns.website!.control.revokeSession(sessionId);
    const checksBefore = standIns.website!.control.requests().filter((r) => r.path === '/api/auth/session/').length;
    await harness.xdotool('windowactivate', '--sync', String(target.window));
    await waitFor(async () => (await bodyClasses()).includes('window-blurred'), { description: 'the app to lose the focus', timeoutMs: 10_000 });
    await harness.xdotool('windowactivate', '--sync', String(windowId));

    await waitFor(async () => !(await accountShown()).signedIn, { description: 'this device signed out', timeoutMs: 20_000 });
    await waitFor(async () => !(await listed()).includes(NOTE), { description: 'the note gone from the list on screen', timeoutMs: 10_000 });
    expect(await currentView()).toBe('notes');
    expect((await accountShown()).signInNotice).toContain('Sync requires sign in');
    const checks = standIns.website!.control.requests().filter((r) => r.path === '/api/auth/session/').slice(checksBefore);
    expect(checks.map((r) => r.outcome)).toContain(401);
    const lines = await clientLines();
    expect(lines).toContain('[ACCOUNT] User signed out');
    await waitFor(() => !(AUTH_KEY in stored()), { description: 'the session gone from app-store.json', timeoutMs: 15_000 });
    // Hidden from the signed-out list, the account's note stays on this device.
    const notes = JSON.parse(stored()[notesKey] ?? '{"state":{"notes":[]}}') as { state: { notes: Array<{ content: string }> } };
    expect(notes.state.notes.map((note) => note.content)).toContain(NOTE);
  });
});
