// A run from a fake AppImage against the update host: the host on a port of
// its own (these suites run beside the fixed-port ones), the fake mount, and
// a harness whose environment trusts the host and carries what the AppImage
// runtime exports.
import { start as startStandIns, type StandIns } from '../../standins/index.js';
import { fakeAppImage, updateHostTrust, type FakeAppImage } from './appimage.js';
import { Harness } from './index.js';

export interface AppImageRun {
  readonly standIns: StandIns;
  readonly install: FakeAppImage;
  readonly harness: Harness;
  stop(): Promise<void>;
}

export async function startAppImageRun(): Promise<AppImageRun> {
  const standIns = await startStandIns({ services: ['updateHost'] });
  const install = fakeAppImage();
  const stopServices = async () => {
    // A download still held would keep the host from closing.
    standIns.updateHost?.control.reset();
    await standIns.stop();
    install.remove();
  };
  let harness: Harness;
  try {
    harness = await Harness.start({ env: { ...updateHostTrust(standIns.updateHost!, standIns.caFile), ...install.env } });
  } catch (error) {
    await stopServices();
    throw error;
  }
  return {
    standIns,
    install,
    harness,
    async stop() {
      await harness.teardown();
      await stopServices();
    },
  };
}
