import { hostFailure, hostSuccess, type HostFailureCode, type HostRequest, type HostResult } from '@snipdock/client-app';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readBuildSettings } from '../config';
import { hostAnswering } from '../test-support/host-answering';

// The updater keeps its run and snapshot for the life of the page, so every
// test loads fresh copies of it and of the host binding it requests through.
type Updater = typeof import('./app-updater');
type RuntimeHost = typeof import('../hosts/runtime-host');
let updater: Updater;
let runtimeHost: RuntimeHost;
let release: (() => void) | null = null;
// Footer bindings listen on the window, which outlives the fresh modules.
const cleanups: Array<() => void> = [];

beforeEach(async () => {
  vi.resetModules();
  updater = await import('./app-updater');
  runtimeHost = await import('../hosts/runtime-host');
});
afterEach(() => {
  release?.();
  release = null;
  for (const cleanup of cleanups.splice(0)) cleanup();
  document.body.innerHTML = '';
});

type Answer = { ok: unknown } | { fail: HostFailureCode; message: string };
interface Script {
  'app.info'?: Answer;
  'update.check'?: Answer;
  'update.install'?: Answer;
}

const answer = (a: Answer | undefined): HostResult<unknown> =>
  a === undefined ? hostFailure('internal', 'not scripted') : 'ok' in a ? hostSuccess(a.ok) : hostFailure(a.fail, a.message);

async function scriptedHost(script: Script) {
  const { host, requests } = await hostAnswering((request: HostRequest) => answer(script[request.type as keyof Script]));
  release = runtimeHost.bindSnipDockRuntimeHost(host);
  return requests;
}

const APP_INFO = { ok: { version: '0.4.9', platform: 'linux', deviceName: 'workstation' } };
const UPDATE = { ok: { version: '0.5.0', currentVersion: '0.4.9' } };
const INSTALL_REQUEST = { type: 'update.install', update: { version: '0.5.0', currentVersion: '0.4.9' } };

interface Case {
  name: string;
  dev?: boolean;
  automatic?: boolean;
  script: Script;
  snapshots: Array<[string, string | null, string | null, string?]>;
  requests: string[];
  spans: string[];
  log: string[];
}

/** A run that finds 0.5.0 and whose installation the host answers with a failure. */
function failedInstall(name: string, code: HostFailureCode, message: string): Case {
  const errorMessage = `update.install failed (${code}): ${message}`;
  return {
    name,
    script: { 'app.info': APP_INFO, 'update.check': UPDATE, 'update.install': { fail: code, message } },
    snapshots: [
      ['checking', '0.4.9', null],
      ['available', '0.4.9', '0.5.0'],
      ['installing', '0.4.9', '0.5.0'],
      ['failed', '0.4.9', null, errorMessage],
    ],
    requests: ['app.info', 'update.check', 'update.install'],
    spans: ['app.updater.check', 'app.updater.install'],
    log: [
      'info [UPDATER] Found update 0.5.0',
      'info [UPDATER] Downloading and installing update 0.5.0 in the background',
      `warn [UPDATER] Update check failed: ${errorMessage}`,
    ],
  };
}

const cases: Case[] = [
  { name: 'a development build', dev: true, script: { 'update.check': UPDATE }, snapshots: [['unsupported', null, null]], requests: [], spans: [], log: [] },
  { name: 'automatic updates off', automatic: false, script: { 'update.check': UPDATE }, snapshots: [['disabled', null, null]], requests: [], spans: [], log: [] },
  {
    name: 'no newer version',
    script: { 'app.info': APP_INFO, 'update.check': { ok: null } },
    snapshots: [['checking', '0.4.9', null], ['up-to-date', '0.4.9', null]],
    requests: ['app.info', 'update.check'],
    spans: ['app.updater.check'],
    log: ['info [UPDATER] App is up to date'],
  },
  {
    name: 'a newer version installed',
    script: { 'app.info': APP_INFO, 'update.check': UPDATE, 'update.install': { ok: undefined } },
    snapshots: [
      ['checking', '0.4.9', null],
      ['available', '0.4.9', '0.5.0'],
      ['installing', '0.4.9', '0.5.0'],
      ['pending-restart', '0.4.9', '0.5.0'],
    ],
    requests: ['app.info', 'update.check', 'update.install'],
    spans: ['app.updater.check', 'app.updater.install'],
    log: [
      'info [UPDATER] Found update 0.5.0',
      'info [UPDATER] Downloading and installing update 0.5.0 in the background',
      'info [UPDATER] Installed update 0.5.0; it will activate on the next app launch',
    ],
  },
  failedInstall('an installation the host refuses', 'internal', "Host request failed: The update's signature does not match its file"),
  // Only the check's own "unsupported" means the host manages updates.
  failedInstall('an installation answered unsupported', 'unsupported', 'no installer'),
  failedInstall('an installation of a version not checked', 'conflict', 'The requested update was not checked in this session.'),
  {
    name: 'a host that manages updates itself',
    script: { 'app.info': APP_INFO, 'update.check': { fail: 'unsupported', message: 'updates come from the package manager' } },
    snapshots: [['checking', '0.4.9', null], ['unsupported', '0.4.9', null]],
    requests: ['app.info', 'update.check'],
    spans: ['app.updater.check'],
    log: ['info [UPDATER] Host manages updates outside SnipDock'],
  },
  {
    name: 'an unreachable update host',
    script: { 'app.info': APP_INFO, 'update.check': { fail: 'internal', message: 'Host request failed: Cannot reach the update host' } },
    snapshots: [['checking', '0.4.9', null], ['failed', '0.4.9', null, 'update.check failed (internal): Host request failed: Cannot reach the update host']],
    requests: ['app.info', 'update.check'],
    spans: ['app.updater.check'],
    log: ['warn [UPDATER] Update check failed: update.check failed (internal): Host request failed: Cannot reach the update host'],
  },
  {
    name: 'a failed version read',
    script: { 'app.info': { fail: 'unavailable', message: 'no version' }, 'update.check': UPDATE },
    snapshots: [['failed', null, null, 'app.info failed (unavailable): no version']],
    requests: ['app.info'],
    spans: [],
    log: ['warn [UPDATER] Update check failed: app.info failed (unavailable): no version'],
  },
  {
    name: 'a running version the host does not know',
    script: { 'app.info': { ok: { version: null, platform: 'linux', deviceName: 'workstation' } }, 'update.check': { ok: null } },
    snapshots: [['checking', null, null], ['up-to-date', null, null]],
    requests: ['app.info', 'update.check'],
    spans: ['app.updater.check'],
    log: ['info [UPDATER] App is up to date'],
  },
];

function recorder() {
  const log: string[] = [];
  const spans: string[] = [];
  return {
    log,
    spans,
    overrides: {
      logger: { info: (m: string) => log.push(`info ${m}`), warn: (m: string) => log.push(`warn ${m}`) },
      runRendererSpan: <T>(name: string, context: { operation: string; phase?: string }, step: () => Promise<T>) => {
        spans.push(name);
        expect(context).toEqual({ operation: 'updater', phase: name.slice('app.updater.'.length) });
        return step();
      },
    },
  };
}

describe('the background update run against a scripted host', () => {
  it.each(cases)('$name', async (c) => {
    const requests = await scriptedHost(c.script);
    const seen: unknown[] = [];
    updater.subscribeAppUpdater((s) => seen.push(s));
    const rec = recorder();
    await expect(
      updater.initializeAppUpdater({ isDev: () => c.dev ?? false, isAutomaticUpdatesEnabled: () => c.automatic ?? true, ...rec.overrides }),
    ).resolves.toBeUndefined();
    const expected = c.snapshots.map(([status, appVersion, updateVersion, errorMessage]) =>
      errorMessage === undefined ? { status, appVersion, updateVersion } : { status, appVersion, updateVersion, errorMessage },
    );
    expect(seen).toEqual([{ status: 'idle', appVersion: null, updateVersion: null }, ...expected]);
    expect(updater.getAppUpdaterSnapshot()).toEqual(expected.at(-1));
    expect(requests.map((r) => r.type)).toEqual(c.requests);
    if (c.requests.includes('update.install')) expect(requests.at(-1)).toEqual(INSTALL_REQUEST);
    expect(rec.spans).toEqual(c.spans);
    expect(rec.log).toEqual(c.log);
  });
});

describe('one run per page', () => {
  it('a second call after a run started sends nothing and publishes nothing', async () => {
    const requests = await scriptedHost({ 'app.info': APP_INFO, 'update.check': { ok: null } });
    const rec = recorder();
    await updater.initializeAppUpdater(rec.overrides);
    const seen: string[] = [];
    updater.subscribeAppUpdater((s) => seen.push(s.status));
    await updater.initializeAppUpdater(rec.overrides);
    expect(requests.map((r) => r.type)).toEqual(['app.info', 'update.check']);
    expect(seen).toEqual(['up-to-date']);
  });

  it('a run refused as disabled does not count: a later call still checks', async () => {
    const requests = await scriptedHost({ 'app.info': APP_INFO, 'update.check': { ok: null } });
    const rec = recorder();
    await updater.initializeAppUpdater({ ...rec.overrides, isAutomaticUpdatesEnabled: () => false });
    expect(updater.getAppUpdaterSnapshot().status).toBe('disabled');
    await updater.initializeAppUpdater({ ...rec.overrides, isAutomaticUpdatesEnabled: () => true });
    expect(updater.getAppUpdaterSnapshot().status).toBe('up-to-date');
    expect(requests.map((r) => r.type)).toEqual(['app.info', 'update.check']);
  });

  it('subscribers are called in order, once each; a late one gets the final snapshot at once', async () => {
    await scriptedHost({ 'app.info': APP_INFO, 'update.check': UPDATE, 'update.install': { ok: undefined } });
    const calls: string[] = [];
    const first = (s: { status: string }) => calls.push(`first ${s.status}`);
    updater.subscribeAppUpdater(first);
    updater.subscribeAppUpdater(first);
    const stop = updater.subscribeAppUpdater((s) => calls.push(`second ${s.status}`));
    calls.length = 0;
    await updater.initializeAppUpdater({ ...recorder().overrides, checkForUpdate: async () => {
      stop();
      return { version: '0.5.0', currentVersion: '0.4.9', downloadAndInstall: async () => undefined };
    } });
    expect(calls).toEqual(['first checking', 'second checking', 'first available', 'first installing', 'first pending-restart']);
    const late: string[] = [];
    updater.subscribeAppUpdater((s) => late.push(`${s.status} ${s.updateVersion}`));
    expect(late).toEqual(['pending-restart 0.5.0']);
  });
});

describe('the build setting', () => {
  it.each([
    [undefined, true],
    ['', true],
    ['true', true],
    ['no', true],
    ['FALSE', true],
    ['false', false],
  ])('AUTOMATIC_UPDATES_ENABLED %j allows updates: %s', (value, allowed) => {
    const settings = readBuildSettings({ SNIPDOCK_AUTOMATIC_UPDATES_ENABLED: value }, '0.4.9');
    expect(updater.areAutomaticUpdatesAllowedByBuild(settings)).toBe(allowed);
  });
});

describe('the settings footer', () => {
  const footer = (withGroup = true) => {
    document.body.innerHTML = withGroup
      ? '<div id="footer-updater-group" role="status" aria-live="polite"><span id="footer-updater-status"></span></div>'
      : '<span id="footer-updater-status"></span>';
    return {
      text: () => document.getElementById('footer-updater-status')!.textContent,
      hidden: () => document.getElementById(withGroup ? 'footer-updater-group' : 'footer-updater-status')!.hidden,
    };
  };

  it.each([
    ['idle', null, ''],
    ['checking', null, ''],
    ['available', '0.5.0', ''],
    ['installing', '0.5.0', 'Updating to v0.5.0...'],
    ['pending-restart', '0.5.0', 'Update v0.5.0 ready. Restart SnipDock to update.'],
    ['pending-restart', null, ''],
    ['failed', null, ''],
  ] as const)('%s with update %s reads %j', (status, updateVersion, message) => {
    expect(updater.getUpdaterFooterMessage({ status, appVersion: '0.4.9', updateVersion })).toBe(message);
  });

  it.each([true, false])('follows the run from hidden to installing to ready (group present: %s)', async (withGroup) => {
    const view = footer(withGroup);
    let finishInstall!: () => void;
    await scriptedHost({ 'app.info': APP_INFO });
    const cleanup = updater.setupUpdaterFooterStatus();
    expect(cleanup).toBeTypeOf('function');
    expect([view.text(), view.hidden()]).toEqual(['', true]);
    const run = updater.initializeAppUpdater({
      ...recorder().overrides,
      checkForUpdate: async () => ({
        version: '0.5.0',
        currentVersion: '0.4.9',
        downloadAndInstall: () => new Promise<void>((resolve) => (finishInstall = resolve)),
      }),
    });
    await vi.waitFor(() => expect(updater.getAppUpdaterSnapshot().status).toBe('installing'));
    expect([view.text(), view.hidden()]).toEqual(['Updating to v0.5.0...', false]);
    finishInstall();
    await run;
    expect([view.text(), view.hidden()]).toEqual(['Update v0.5.0 ready. Restart SnipDock to update.', false]);
    cleanup!();
  });

  it('hides again when the installation fails', async () => {
    const view = footer();
    await scriptedHost({ 'app.info': APP_INFO, 'update.check': UPDATE, 'update.install': { fail: 'internal', message: 'disk full' } });
    cleanups.push(updater.setupUpdaterFooterStatus()!);
    await updater.initializeAppUpdater(recorder().overrides);
    expect(updater.getAppUpdaterSnapshot().status).toBe('failed');
    expect([view.text(), view.hidden()]).toEqual(['', true]);
  });

  it('renders in the new language on a language change, and not after clean-up', async () => {
    const i18n = await import('../i18n');
    const view = footer();
    await scriptedHost({ 'app.info': APP_INFO, 'update.check': UPDATE, 'update.install': { ok: undefined } });
    const cleanup = updater.setupUpdaterFooterStatus()!;
    await updater.initializeAppUpdater(recorder().overrides);
    i18n.setLanguage('es');
    window.dispatchEvent(new CustomEvent('language-changed', { detail: { language: 'es' } }));
    expect(view.text()).toBe('Actualización v0.5.0 lista. Reinicia SnipDock para actualizar.');
    cleanup();
    i18n.setLanguage('pt');
    window.dispatchEvent(new CustomEvent('language-changed', { detail: { language: 'pt' } }));
    expect(view.text()).toBe('Actualización v0.5.0 lista. Reinicia SnipDock para actualizar.');
    i18n.setLanguage('en');
  });

  it('without its status element does nothing', () => {
    document.body.innerHTML = '<div id="footer-updater-group"></div>';
    expect(updater.setupUpdaterFooterStatus()).toBeUndefined();
    updater.renderUpdaterFooterStatus({ status: 'pending-restart', appVersion: '0.4.9', updateVersion: '0.5.0' });
    expect(document.getElementById('footer-updater-group')!.hidden).toBe(false);
  });
});
