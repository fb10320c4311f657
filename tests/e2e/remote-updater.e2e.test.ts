// The test executable's updater against the update host stand-in: called
// through the real bridge from the page, and run by the client itself at
// start-up with its progress in the settings footer. The app runs as the
// program of a stand-in AppImage (harness/appimage.ts): the file at APPIMAGE
// is what an installation may replace, and what every refused installation
// must leave as it was.

import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { APPIMAGE_NAME as IMAGE_NAME, e2eExecutable, fakeAppImage, Harness, waitFor, type App, type FakeAppImage, type InvokeResult } from './harness/index.js';
import { start, type StandIns } from '../standins/index.js';
import { LINUX_PLATFORM, type Release, type UpdateHost } from '../standins/update-host.js';

const RUNNING_VERSION = '0.4.9';

/** The text the native side refused with; a success fails the test. */
function refusal(answer: InvokeResult<unknown>): string {
  if (answer.ok) throw new Error(`expected a refusal, got ${JSON.stringify(answer.value)}`);
  return String(answer.error);
}

const sha256 = (path: string) => createHash('sha256').update(readFileSync(path)).digest('hex');

function release(version: string, artifact: Buffer): Release {
  return { version, notes: `What changed in ${version}`, pub_date: '2026-12-01T10:00:00Z', artifacts: { [LINUX_PLATFORM]: artifact } };
}

/** Writes the stored settings the next launch starts with: the client's own run only checks while automatic updates are on. */
function storeSettings(harness: Harness, settings: Record<string, unknown>): void {
  const dir = join(harness.dirs.data, 'dev.snipdock.app');
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const state = { autostartInitialized: true, ...settings };
  writeFileSync(join(dir, 'app-store.json'), JSON.stringify({ 'settings-store': JSON.stringify({ state, version: 0 }) }), { mode: 0o600 });
}

describe('the updater against the update host stand-in', () => {
  let standIns: StandIns;
  let host: UpdateHost;
  let harness: Harness;
  let app: App;
  let appImage: FakeAppImage;
  let dir: string;
  let image: string;
  let originalDigest: string;
  let hostDown = false;
  const goDown = async (h: UpdateHost) => {
    hostDown = true;
    await h.control.unreachable();
  };

  beforeAll(async () => {
    // The executable's endpoint is the test build's fixed port.
    standIns = await start({ services: ['updateHost'], fixedPorts: true });
    host = standIns.updateHost!;
    appImage = fakeAppImage();
    dir = appImage.dir;
    image = appImage.image;
    originalDigest = sha256(e2eExecutable());
    harness = await Harness.start({
      env: { SNIPDOCK_TEST_UPDATER_PUBKEY: host.publicKeyBase64, SNIPDOCK_TEST_UPDATER_CA: standIns.caFile, ...appImage.env },
    });
    // The client's own run at start-up stays out of the way of the cases,
    // which drive the updater themselves.
    storeSettings(harness, { automaticUpdates: false });
    app = await harness.launchAppAndWait({ binary: appImage.binary });
    await app.waitForClient();
  });
  afterAll(async () => {
    await harness?.teardown();
    await standIns?.stop();
    appImage?.remove();
  });
  beforeEach(async () => {
    host.control.reset();
    if (hostDown) await host.control.reachable();
    hostDown = false;
    appImage.resetImage();
  });

  const check = () => app.invoke('plugin:updater|check', {});
  const install = (version: string) => app.invoke('plugin:updater|download_and_install', { version });
  const expectImageUntouched = () => {
    expect(sha256(image)).toBe(originalDigest);
    expect(statSync(image).mode & 0o777).toBe(0o755);
    expect(readdirSync(dir)).toEqual([IMAGE_NAME]);
  };

  it('offers nothing when the published version is the running one or older', async () => {
    for (const version of [RUNNING_VERSION, '0.4.8', '0.4.9-rc.1', '0.3.12']) {
      host.control.publish(release(version, randomBytes(256)));
      expect(await check(), version).toEqual({ ok: true, value: null });
    }
    expect(host.control.requests().every((r) => r.path === '/releases/latest.json')).toBe(true);
  });

  it('offers a newer version, and installing it replaces the image with the signed artifact', async () => {
    const artifact = Buffer.concat([Buffer.from('#!/bin/sh\necho SnipDock 0.5.0\n'), randomBytes(200_000)]);
    host.control.publish(release('0.5.0', artifact));
    expect(await check()).toEqual({
      ok: true,
      value: { version: '0.5.0', currentVersion: RUNNING_VERSION, notes: 'What changed in 0.5.0', date: '2026-12-01T10:00:00Z' },
    });
    // What a download killed half-way in an earlier run left beside the image.
    writeFileSync(join(dir, `.${IMAGE_NAME}.update-Ab12Cd`), randomBytes(4096));
    expect(await install('0.5.0')).toEqual({ ok: true, value: null });
    expect(readFileSync(image).equals(artifact)).toBe(true);
    expect(statSync(image).mode & 0o777).toBe(0o755);
    expect(readdirSync(dir)).toEqual([IMAGE_NAME]);
    // Installed once: the offer is used up until the next check.
    expect(await install('0.5.0')).toEqual({
      ok: false,
      errorType: 'string',
      error: 'No check in this session offered the update to version 0.5.0',
    });
    // The running program itself is untouched and keeps answering.
    expect(await app.invoke('plugin:app|version', {})).toEqual({ ok: true, value: RUNNING_VERSION });
    // A reloaded page checks again: the release already on disk is not offered twice.
    const downloadsBefore = host.control.requests().filter((r) => r.path.startsWith('/artifacts/')).length;
    expect(await check()).toEqual({ ok: true, value: null });
    expect(host.control.requests().filter((r) => r.path.startsWith('/artifacts/')).length).toBe(downloadsBefore);
  });

  // Each fault: what the host does after a check offered 0.6.0, and the refusal the page receives.
  const refusals: Array<[string, (h: UpdateHost) => Promise<void> | void, RegExp]> = [
    ['a flipped byte in the artifact', (h) => h.control.tamperArtifact(LINUX_PLATFORM, 1000), /^The update's signature does not match its file/],
    ['a download cut short', (h) => h.control.cutDownloadsAfter(4096), /^The update download was cut short after \d+ bytes$/],
    ['an artifact the host fails to serve', (h) => h.control.failNext(1, 503), /^The update host answered HTTP 503 for the update download$/],
    ['a host gone before the download', (h) => goDown(h), /^Cannot reach the update host: /],
  ];

  it.each(refusals)('refuses %s and leaves the image untouched', async (_what, fault, error) => {
    host.control.publish(release('0.6.0', randomBytes(64 * 1024)));
    expect((await check()).ok).toBe(true);
    await fault(host);
    expect(refusal(await install('0.6.0'))).toMatch(error);
    expectImageUntouched();
  });

  // A check that cannot read a release, or reads one it could not install,
  // fails with its reason and offers nothing to install.
  const brokenChecks: Array<[string, (h: UpdateHost) => Promise<void> | void, RegExp]> = [
    ['an unreachable host', (h) => goDown(h), /^Cannot reach the update host: /],
    ['a manifest that is not JSON', (h) => h.control.serveMalformedManifest('not-json'), /^The update manifest is not valid JSON$/],
    ['a manifest without its version', (h) => h.control.serveMalformedManifest('missing-fields'), /^The update manifest has no "version"$/],
    ['a manifest whose signature is not one', (h) => h.control.serveMalformedManifest('bad-signature-field'), /^The update's signature is not a valid minisign signature/],
    ['a malformed version', (h) => h.control.publish(release('v0.8', randomBytes(16))), /^The update manifest's version "v0.8" is not a release version$/],
    ['a host answering 500', (h) => h.control.failNext(1, 500), /^The update host answered HTTP 500 for the update manifest$/],
    [
      'an older release under a newer label',
      (h) => h.control.publishRelabelled(release('0.4.5', randomBytes(64 * 1024)), '9.9.9'),
      /^The update is signed as version 0\.4\.5, not the offered 9\.9\.9: it is not installed$/,
    ],
    [
      'a release signed by another key',
      (h) => h.control.publishSignedByAnotherKey(release('0.7.0', randomBytes(64 * 1024))),
      /^The update was signed with another key \([0-9A-F]{16}\) than SnipDock's update key/,
    ],
  ];

  it.each(brokenChecks)('a check against %s fails with its reason', async (_what, fault, error) => {
    host.control.publish(release('0.8.0', randomBytes(16)));
    await fault(host);
    expect(refusal(await check())).toMatch(error);
    expect(host.control.requests().filter((r) => r.path.startsWith('/artifacts/'))).toEqual([]);
    expectImageUntouched();
  });
  // The client's own run: once per launch, at start-up, without asking. Each
  // case is a fresh launch that finds the host as the case left it.
  describe("the client's update at start-up, in the settings footer", () => {
    let launched: App | undefined;

    beforeAll(async () => {
      await harness.closeApp(app);
    });
    afterEach(async () => {
      if (launched) await harness.closeApp(launched);
      launched = undefined;
    });

    async function launch(automaticUpdates = true): Promise<App> {
      storeSettings(harness, { automaticUpdates });
      launched = await harness.launchAppAndWait({ binary: appImage.binary });
      await launched.waitForClient();
      return launched;
    }

    const footer = (page: App) =>
      page.executeScript<{ text: string; hidden: boolean }>(`
        return {
          text: document.getElementById('footer-updater-status').textContent,
          hidden: document.getElementById('footer-updater-group').hidden,
        };`);

    const waitForFooter = (page: App, text: string) =>
      waitFor(
        async () => {
          const shown = await footer(page);
          return text === '' ? shown.hidden && shown.text === '' : !shown.hidden && shown.text === text;
        },
        { description: text === '' ? 'the footer to hide its updater status' : `the footer to read "${text}"`, timeoutMs: 30_000 },
      );

    const downloads = () => host.control.requests().filter((r) => r.path.startsWith('/artifacts/') && !r.path.endsWith('.minisig'));

    it('a newer release: the footer shows it installing, then ready, and the copy at APPIMAGE is that release', async () => {
      const artifact = Buffer.concat([Buffer.from('#!/bin/sh\necho SnipDock 0.5.0\n'), randomBytes(150_000)]);
      host.control.publish(release('0.5.0', artifact));
      const letGo = host.control.holdDownloads();
      const page = await launch();
      await waitForFooter(page, 'Updating to v0.5.0...');
      expect(sha256(image)).toBe(originalDigest);
      letGo();
      await waitForFooter(page, 'Update v0.5.0 ready. Restart SnipDock to update.');
      expect(readFileSync(image).equals(artifact)).toBe(true);
      expect(readdirSync(dir)).toEqual([IMAGE_NAME]);
      // Installed without a restart: the running program goes on as it was.
      expect(await page.invoke('plugin:app|version', {})).toEqual({ ok: true, value: RUNNING_VERSION });
    });

    it('a tampered artifact is refused: the footer hides again and the copy is unchanged', async () => {
      host.control.publish(release('0.6.0', randomBytes(64 * 1024)));
      host.control.tamperArtifact(LINUX_PLATFORM, 1000);
      const letGo = host.control.holdDownloads();
      const page = await launch();
      await waitForFooter(page, 'Updating to v0.6.0...');
      letGo();
      await page.waitForOutput(/\[UPDATER\] plugin:updater\|download_and_install failed: The update's signature does not match its file/, 30_000);
      await waitForFooter(page, '');
      expectImageUntouched();
    });

    // No installation follows: what the host offers (or does not), the native
    // line that shows the check ended, and the requests the host saw.
    const quiet: Array<[string, boolean, (h: UpdateHost) => Promise<void> | void, RegExp | null, string[]]> = [
      ['the running version published', true, (h) => h.control.publish(release(RUNNING_VERSION, randomBytes(256))), null, ['/releases/latest.json']],
      ['an unreachable host', true, (h) => goDown(h), /\[UPDATER\] plugin:updater\|check failed: Cannot reach the update host: /, []],
      ['automatic updates turned off', false, (h) => h.control.publish(release('0.9.0', randomBytes(256))), null, []],
    ];

    it.each(quiet)('%s: no download, the footer stays hidden, the copy unchanged', async (_what, automatic, prepare, ended, paths) => {
      await prepare(host);
      const page = await launch(automatic);
      if (ended) await page.waitForOutput(ended, 30_000);
      if (paths.length > 0) {
        await waitFor(() => host.control.requests().some((r) => r.path === paths[0] && r.outcome === 200), {
          description: 'the client to have checked',
          timeoutMs: 30_000,
        });
      }
      expect(host.control.requests().map((r) => r.path)).toEqual(paths);
      expect(downloads()).toEqual([]);
      expect(await footer(page)).toEqual({ text: '', hidden: true });
      expectImageUntouched();
    });
  });
});
