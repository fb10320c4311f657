// Sign-in in the real app against the backend and website stand-ins. The
// user's browser is replaced by a small URL handler registered for https in
// the test home: it records the page the app opened. The test follows that
// page to the stand-in's redirect, as a browser would, and hands the callback
// link to the app the way a browser does: `xdg-open` with the app's installed
// desktop entry as the handler of its scheme, which starts a launch that
// hands the link to the running app.

import { chmodSync, existsSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { e2eExecutable, Harness, waitFor, type App } from './harness/index.js';
import { start, TEST_BUILD_JWT_SECRET, type StandIns } from '../standins/index.js';
import { followAsBrowser } from '../standins/backend/client.js';
import { dismissErrorAlert, waitForErrorAlert } from './harness/error-alert.js';
import { installAppDesktopEntry, openLink, setDefaultApplications, writeDesktopEntry } from './harness/desktop-entry.js';

const AUTH_KEY = 'snipdock-auth-token';
const PENDING_KEY = 'snipdock-pending-sign-in';
const NOT_STARTED_HERE = "This sign-in link doesn't belong to a sign-in started in SnipDock. Sign in from SnipDock and try again.";

describe('account and sign-in in the real app', () => {
  let standIns: StandIns;
  let harness: Harness;
  let app: App;
  const earlierOutput: string[] = [];
  let usedCallback = '';
  let storeFile: string;
  let openedFile: string;
  const secrets: string[] = [];

  beforeAll(async () => {
    standIns = await start({ services: ['backend', 'website'], fixedPorts: true, jwtSecret: TEST_BUILD_JWT_SECRET });
    harness = await Harness.start({ env: { SNIPDOCK_TEST_TLS_CERT: standIns.certFile } });
    storeFile = join(harness.dirs.data, 'dev.snipdock.app', 'app-store.json');
    openedFile = join(harness.dirs.home, 'opened-urls.txt');
    const handler = join(harness.dirs.home, 'record-url.sh');
    writeFileSync(handler, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedFile}'\n`);
    chmodSync(handler, 0o755);
    writeDesktopEntry(
      harness.dirs,
      'e2e-browser.desktop',
      `[Desktop Entry]\nType=Application\nName=E2E browser\nExec=${handler} %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n`,
    );
    setDefaultApplications(harness.dirs, { 'x-scheme-handler/https': 'e2e-browser.desktop' });
    installAppDesktopEntry(harness.dirs, e2eExecutable());
    await launch();
  });

  /** Launches the app; the client's own log lines stay in the page, so a copy is kept there to read. */
  async function launch(): Promise<void> {
    app = await harness.launchAppAndWait();
    await app.waitForStartupComplete();
    await app.executeScript(`
      window.__lines = [];
      for (const level of ['debug', 'info', 'warn', 'error']) {
        const original = console[level].bind(console);
        console[level] = (...args) => { window.__lines.push(args.map(String).join(' ')); original(...args); };
      }`);
  }

  afterAll(async () => {
    await harness?.teardown();
    await standIns?.stop();
  });

  const clientLines = () => app.executeScript<string[]>('return window.__lines');
  const opened = () => (existsSync(openedFile) ? readFileSync(openedFile, 'utf8').split('\n').filter(Boolean) : []);
  const storedKeys = () => (existsSync(storeFile) ? Object.keys(JSON.parse(readFileSync(storeFile, 'utf8')) as object) : []);
  const accountShown = () =>
    app.executeScript<{ email: string; signedIn: boolean }>(`
      return { email: document.getElementById('settings-account-email').textContent, signedIn: !document.getElementById('sign-out-group').hidden };`);
  const openInApp = (link: string) => openLink(harness.dirs, harness.env, link);
  const tokenRequests = () => standIns.backend!.control.requests().filter((r) => r.path === '/auth/v1/token');

  it('signs in through the browser and a callback link: the account is shown, the session is on disk and registered', async () => {
    const account = standIns.backend!.control.seedAccount({ email: 'e2e-browser@snipdock.test' });
    standIns.backend!.control.signInNextAs(account.id);
    await app.executeScript(`
      document.getElementById('cloud-sync-login-btn').click();
      document.querySelector('#account-modal [data-auth-element="google-button"]').click();`);
    const authorizationUrl = await waitFor(() => opened()[0], { description: 'the browser to be sent to the authorization page', timeoutMs: 15_000 });
    expect(new URL(authorizationUrl).pathname).toBe('/auth/v1/authorize');
    const callback = await followAsBrowser(standIns.ca, authorizationUrl);
    expect(callback).toMatch(/^snipdock:\/\/auth\/callback\?code=/);
    secrets.push(new URL(callback).searchParams.get('code')!, callback);

    await openInApp(callback);
    await waitFor(async () => (await accountShown()).signedIn, { description: 'the account in the settings screen', timeoutMs: 20_000 });
    expect(await accountShown()).toEqual({ email: 'e2e-browser@snipdock.test', signedIn: true });
    // One application of the account draws both the settings screen and the open dialog.
    expect(await app.executeScript<string>("return document.getElementById('account-modal-title-text').textContent")).toBe('Manage account');

    await waitFor(() => storedKeys().includes(AUTH_KEY), { description: 'the session in app-store.json', timeoutMs: 15_000 });
    expect(statSync(storeFile).mode & 0o777).toBe(0o600);
    const session = JSON.parse((JSON.parse(readFileSync(storeFile, 'utf8')) as Record<string, string>)[AUTH_KEY]!) as {
      access_token: string;
      refresh_token: string;
      user: { id: string };
    };
    expect(session.user.id).toBe(account.id);
    secrets.push(session.access_token, session.refresh_token);
    await waitFor(() => standIns.website!.control.sessions().some((s) => s.userId === account.id), { description: 'the session registration', timeoutMs: 15_000 });
    expect(standIns.website!.control.sessions().find((s) => s.userId === account.id)).toMatchObject({ client_type: 'desktop', os: 'linux' });
  });

  it('refuses a callback link with no sign-in pending, and says so in the window', async () => {
    const before = tokenRequests().length;
    const stray = 'snipdock://auth/callback?code=stray-code-from-elsewhere';
    secrets.push('stray-code-from-elsewhere');
    await openInApp(stray);
    expect(await waitForErrorAlert(app, 'Authentication failed', 15_000)).toBe(NOT_STARTED_HERE);
    await dismissErrorAlert(harness);
    expect((await clientLines()).some((l) => l.includes('[DEEP_LINK] Refusing sign-in link with no sign-in pending: auth/callback'))).toBe(true);
    expect(tokenRequests().length).toBe(before);
    expect((await accountShown()).signedIn).toBe(true);
  });

  it('is still signed in after a restart, without a new sign-in', async () => {
    const exchanges = tokenRequests().filter((r) => r.rawQuery.includes('pkce')).length;
    earlierOutput.push(app.output(), ...(await clientLines()));
    await harness.closeApp(app);
    await launch();
    await waitFor(async () => (await accountShown()).signedIn, { description: 'the stored account in the settings screen', timeoutMs: 20_000 });
    expect((await accountShown()).email).toBe('e2e-browser@snipdock.test');
    expect(tokenRequests().filter((r) => r.rawQuery.includes('pkce')).length).toBe(exchanges);
  });

  it('signing out with the backend unreachable still removes the session from app-store.json', async () => {
    const logged = standIns.backend!.control.requests().length;
    // More than one: the webview's network layer may send a request again on a cut connection.
    standIns.backend!.control.dropNextRequests(5, { kinds: ['auth'] });
    try {
      await app.executeScript("document.getElementById('settings-logout-btn').click();");
      await waitFor(async () => !(await accountShown()).signedIn, { description: 'the signed-out settings screen', timeoutMs: 15_000 });
      await waitFor(() => !storedKeys().includes(AUTH_KEY), { description: 'the session gone from app-store.json', timeoutMs: 15_000 });
      await waitFor(async () => (await clientLines()).some((l) => l.includes('signing out on this device only')), {
        description: 'the local-only sign-out',
        timeoutMs: 15_000,
      });
      // Nothing reached the backend: every auth request of the sign-out (past its preflight) was cut.
      const sent = standIns.backend!.control.requests().slice(logged).filter((r) => r.kind === 'auth' && r.method !== 'OPTIONS');
      expect(sent.length).toBeGreaterThan(0);
      expect(sent.every((r) => r.fault === 'drop')).toBe(true);
    } finally {
      standIns.backend!.control.clearFaults();
    }
  });

  it('a sign-in started before a restart completes with its callback after it', async () => {
    const account = standIns.backend!.control.seedAccount({ email: 'e2e-restart@snipdock.test' });
    standIns.backend!.control.signInNextAs(account.id);
    const openedBefore = opened().length;
    await app.executeScript(`
      document.getElementById('cloud-sync-login-btn').click();
      document.querySelector('#account-modal [data-auth-element="google-button"]').click();`);
    const authorizationUrl = await waitFor(() => opened()[openedBefore], { description: 'the browser sent to the authorization page', timeoutMs: 15_000 });
    // The started sign-in is on disk before the app goes away: the auth client's verifier and the app's own record of it.
    await waitFor(() => storedKeys().includes(PENDING_KEY) && storedKeys().some((key) => key.endsWith('-code-verifier')), {
      description: 'the started sign-in in app-store.json',
      timeoutMs: 15_000,
    });
    earlierOutput.push(app.output(), ...(await clientLines()));
    await harness.closeApp(app);
    await launch();
    const callback = await followAsBrowser(standIns.ca, authorizationUrl);
    secrets.push(new URL(callback).searchParams.get('code')!, callback);
    await openInApp(callback);
    await waitFor(async () => (await accountShown()).email === 'e2e-restart@snipdock.test', {
      description: 'the account signed in after the restart',
      timeoutMs: 20_000,
    });
    await waitFor(() => !storedKeys().some((key) => key.endsWith('-code-verifier') || key === PENDING_KEY), {
      description: 'nothing of the finished sign-in left in app-store.json',
      timeoutMs: 15_000,
    });
  });

  const signOut = async () => {
    await app.executeScript("document.getElementById('settings-logout-btn').click();");
    await waitFor(async () => !(await accountShown()).signedIn, { description: 'the signed-out settings screen', timeoutMs: 15_000 });
  };
  // The window shown and focused before the click, as when the user clicks in it: a link then
  // arrives without a change of focus, which alone would end the signing-in look.
  const startGoogleSignIn = async (): Promise<string> => {
    const openedBefore = opened().length;
    expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    const window = await harness.tools.waitForShownWindow('^SnipDock$', 'the main window', 10_000);
    await harness.xdotool('windowactivate', '--sync', String(window));
    await app.executeScript(`
      document.getElementById('cloud-sync-login-btn').click();
      document.querySelector('#account-modal [data-auth-element="google-button"]').click();`);
    expect(await googleButton()).toEqual({ label: 'Signing in...', disabled: true });
    return waitFor(() => opened()[openedBefore], { description: 'the browser sent to the authorization page', timeoutMs: 15_000 });
  };
  const googleButton = () =>
    app.executeScript<{ label: string; disabled: boolean } | null>(`
      const button = document.querySelector('#account-modal[open] [data-auth-element="google-button"]');
      return button && { label: button.querySelector('span').textContent, disabled: button.disabled };`);
  const verifyRequests = () => standIns.backend!.control.requests().filter((r) => r.path === '/auth/v1/verify');

  it('refuses an e-mail link after a browser sign-in the user gave up, and stays signed out', async () => {
    await signOut();
    // The user opens the sign-in page and closes it: the sign-in is never finished.
    await startGoogleSignIn();
    const attacker = standIns.backend!.control.emailLink('someone-else@snipdock.test');
    const link = `snipdock://auth/otp?token_hash=${attacker.tokenHash}&type=magiclink`;
    secrets.push(attacker.tokenHash, link);
    await openInApp(link);
    expect(await waitForErrorAlert(app, 'Authentication failed', 15_000)).toBe(NOT_STARTED_HERE);
    expect(await googleButton()).toEqual({ label: 'Continue with Google', disabled: false });
    await dismissErrorAlert(harness);
    expect(verifyRequests()).toEqual([]);
    expect(await accountShown()).toMatchObject({ signedIn: false });
  });

  it.each([
    {
      case: 'a callback whose exchange cannot reach the backend',
      text: "Couldn't reach the sign-in service. Check your connection and sign in again.",
      // The browser comes back with a fresh code, and the network is gone when the app exchanges it.
      callback: async (authorizationUrl: string) => {
        const link = await followAsBrowser(standIns.ca, authorizationUrl);
        standIns.backend!.control.dropNextRequests(5, { kinds: ['auth'] });
        return link;
      },
    },
    {
      case: 'a used callback handed back while a new sign-in waits',
      text: 'This sign-in link has expired or was already used. Sign in again from SnipDock.',
      // The one that signed in at the end of the case before: the browser's history gives it back.
      callback: async () => usedCallback,
    },
  ])('$case tells the user, leaves "Signing in..." and lets the user start again', async ({ text, callback }) => {
    try {
      const link = await callback(await startGoogleSignIn());
      secrets.push(new URL(link).searchParams.get('code')!, link);
      await openInApp(link);
      expect(await waitForErrorAlert(app, 'Authentication failed', 20_000)).toBe(text);
      expect(await googleButton()).toEqual({ label: 'Continue with Google', disabled: false });
    } finally {
      standIns.backend!.control.clearFaults();
    }
    await dismissErrorAlert(harness);
    // Started again, the sign-in completes.
    const account = standIns.backend!.control.seedAccount({ email: `again-${secrets.length}@snipdock.test` });
    standIns.backend!.control.signInNextAs(account.id);
    usedCallback = await followAsBrowser(standIns.ca, await startGoogleSignIn());
    secrets.push(new URL(usedCallback).searchParams.get('code')!, usedCallback);
    await openInApp(usedCallback);
    await waitFor(async () => (await accountShown()).email === account.email, { description: 'the account signed in at the second try', timeoutMs: 20_000 });
    await signOut();
  });

  it('writes no code, token or sign-in link to any log', async () => {
    const logs = [...earlierOutput, app.output(), ...(await clientLines())];
    const walk = (dir: string): string[] =>
      readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
        const path = join(dir, entry.name);
        if (entry.isDirectory()) return walk(path);
        return entry.name.endsWith('.log') ? [readFileSync(path, 'utf8')] : [];
      });
    logs.push(...walk(harness.dirs.home));
    expect(secrets.length).toBeGreaterThan(0);
    for (const secret of secrets) for (const text of logs) expect(text.includes(secret), `a log holds ${secret.slice(0, 12)}…`).toBe(false);
  });
});
