// Every stand-in of the remote services, started together on one test CA:
// the backend, the website API, the update host and the web client's crash
// receiver. Tests call start() and stop(); `npm run standins` starts them on
// the fixed ports a test build points at.

import type { Backend, BackendOptions } from './backend/index.js';
import { startCrashReceiver, type CrashReceiver } from './crash-receiver.js';
import { createTestCa, type TestCa } from './tls.js';
import { startUpdateHost, type UpdateHost, type UpdateHostOptions } from './update-host.js';
import { startWebsite, type Website } from './website.js';

export type { Backend } from './backend/index.js';

/** The loopback ports a test build's endpoint settings name (native/manifest/build-settings.cmake). */
/**
 * The secret the test build's anonymous key is signed with
 * (native/manifest/build-settings.cmake): a suite whose app talks to the
 * backend stand-in starts the stand-ins with it. A test value, trusted nowhere else.
 */
export const TEST_BUILD_JWT_SECRET = 'snipdock-test-build-jwt-secret';

export const TEST_BUILD_PORTS = { website: 9443, backend: 9444, updateHost: 9445, crashReceiver: 9446 } as const;

export type Service = keyof typeof TEST_BUILD_PORTS;
export const SERVICES: readonly Service[] = ['backend', 'website', 'updateHost', 'crashReceiver'];

export interface StartOptions {
  /** Which stand-ins to start; all of them when left out. */
  services?: readonly Service[];
  /** The test build's fixed ports; otherwise each stand-in takes a free port. */
  fixedPorts?: boolean;
  jwtSecret?: string;
  accessTokenSeconds?: number;
  release?: UpdateHostOptions['release'];
}

export interface StandIns {
  ca: TestCa;
  /** The authority's certificate on disk, for clients that take a CA file. */
  caFile: string;
  /** The server certificate the stand-ins present, for a client that trusts exactly it. */
  certFile: string;
  jwtSecret: string;
  backend?: Backend;
  website?: Website;
  updateHost?: UpdateHost;
  crashReceiver?: CrashReceiver;
  urls: Partial<Record<Service, string>>;
  /** The backend's anonymous key, when the backend runs. */
  anonKey?: string;
  /** Stops every stand-in (the backend ends its PostgreSQL server by pid) and removes the CA's files. */
  stop(): Promise<void>;
}

async function loadBackend(): Promise<(options: BackendOptions) => Promise<Backend>> {
  // Loaded only when asked for: a run of the other stand-ins needs neither
  // the module (nor its database client) nor a PostgreSQL server.
  return (await import('./backend/index.js')).startBackend;
}

export async function start(options: StartOptions = {}): Promise<StandIns> {
  const wanted = new Set(options.services ?? SERVICES);
  for (const name of wanted) if (!SERVICES.includes(name)) throw new Error(`unknown stand-in "${name}"`);
  const port = (name: Service) => (options.fixedPorts ? TEST_BUILD_PORTS[name] : 0);
  const jwtSecret = options.jwtSecret ?? `stand-in-secret-${process.pid}-${Date.now()}`;
  const ca = await createTestCa();
  const stops: Array<() => Promise<void>> = [];
  const result: StandIns = {
    ca,
    caFile: ca.caFile,
    certFile: ca.certFile,
    jwtSecret,
    urls: {},
    async stop() {
      const failures: string[] = [];
      for (const stop of stops.splice(0).reverse()) {
        try {
          await stop();
        } catch (error) {
          failures.push((error as Error).message);
        }
      }
      await ca.dispose();
      if (failures.length > 0) throw new Error(`stand-ins did not all stop: ${failures.join('; ')}`);
    },
  };
  try {
    if (wanted.has('backend')) {
      const startBackend = await loadBackend();
      const backend = await startBackend({
        ca,
        port: port('backend'),
        jwtSecret,
        ...(options.accessTokenSeconds !== undefined ? { accessTokenSeconds: options.accessTokenSeconds } : {}),
      });
      stops.push(() => backend.stop());
      result.backend = backend;
      result.urls.backend = backend.url;
      result.anonKey = backend.anonKey;
    }
    if (wanted.has('website')) {
      const website = await startWebsite({ ca, jwtSecret, port: port('website') });
      stops.push(() => website.stop());
      result.website = website;
      result.urls.website = website.url;
    }
    if (wanted.has('updateHost')) {
      const updateHost = await startUpdateHost({ ca, port: port('updateHost'), ...(options.release ? { release: options.release } : {}) });
      stops.push(() => updateHost.stop());
      result.updateHost = updateHost;
      result.urls.updateHost = updateHost.manifestUrl;
    }
    if (wanted.has('crashReceiver')) {
      const receiver = await startCrashReceiver({ port: port('crashReceiver') });
      stops.push(() => receiver.close());
      result.crashReceiver = receiver;
      result.urls.crashReceiver = receiver.dsn;
    }
  } catch (error) {
    await result.stop().catch(() => undefined);
    throw error;
  }
  return result;
}
