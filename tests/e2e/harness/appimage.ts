// What an AppImage looks like from inside: the runtime mounts the image,
// exports the mount point as APPDIR and the image's path as APPIMAGE, and
// starts the program from inside the mount. Here the "mount" is a directory
// holding a copy of the test executable (with the web-process extension it
// loads from beside it), and the "image" a file of its own that an update may
// replace.

import { chmodSync, copyFileSync, cpSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { e2eExecutable } from './app.js';

export const APPIMAGE_NAME = 'SnipDock-x86_64.AppImage';

export interface FakeAppImage {
  /** The directory that holds the image and nothing else. */
  readonly dir: string;
  readonly image: string;
  /** The mount point, APPDIR. */
  readonly mount: string;
  /** The program inside the mount: launch this one. */
  readonly binary: string;
  /** What the runtime exports to the program. */
  readonly env: { APPIMAGE: string; APPDIR: string };
  /** Puts a fresh copy of the executable at the image's path. */
  resetImage(): void;
  remove(): void;
}

export function fakeAppImage(): FakeAppImage {
  const dir = mkdtempSync(join(tmpdir(), 'snipdock-appimage-'));
  const mount = mkdtempSync(join(tmpdir(), '.mount_SnipDo'));
  const source = e2eExecutable();
  const bin = join(mount, 'usr', 'bin');
  mkdirSync(bin, { recursive: true });
  const binary = join(bin, basename(source));
  copyFileSync(source, binary);
  chmodSync(binary, 0o755);
  cpSync(join(dirname(source), 'web-extensions'), join(bin, 'web-extensions'), { recursive: true });
  const image = join(dir, APPIMAGE_NAME);
  const resetImage = () => {
    copyFileSync(source, image);
    chmodSync(image, 0o755);
  };
  resetImage();
  return {
    dir,
    image,
    mount,
    binary,
    env: { APPIMAGE: image, APPDIR: mount },
    resetImage,
    remove: () => {
      rmSync(dir, { recursive: true, force: true });
      rmSync(mount, { recursive: true, force: true });
    },
  };
}

/** The variables that make the test executable trust an update host stand-in running on a port of its own. */
export function updateHostTrust(host: { publicKeyBase64: string; manifestUrl: string }, caFile: string): Record<string, string> {
  return {
    SNIPDOCK_TEST_UPDATER_PUBKEY: host.publicKeyBase64,
    SNIPDOCK_TEST_UPDATER_CA: caFile,
    SNIPDOCK_TEST_UPDATER_ENDPOINT: host.manifestUrl,
  };
}
