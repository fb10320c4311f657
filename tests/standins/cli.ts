// `npm run standins`: every stand-in on the ports a test build points at,
// until Ctrl-C or SIGTERM.

import { start, TEST_BUILD_PORTS, type Service } from './index.js';

// SNIPDOCK_STANDINS=website,updateHost starts only those (say, without PostgreSQL).
const only = process.env.SNIPDOCK_STANDINS?.split(',').filter(Boolean) as Service[] | undefined;
const standIns = await start({ fixedPorts: true, ...(only?.length ? { services: only } : {}) });
const lines = [
  `website        ${standIns.urls.website ?? '-'}`,
  `backend        ${standIns.urls.backend ?? '-'}   anon key ${standIns.anonKey ?? '-'}`,
  `update host    ${standIns.urls.updateHost ?? '-'}`,
  `crash receiver ${standIns.urls.crashReceiver ?? '-'}`,
  `CA file        ${standIns.caFile}`,
  `server cert    ${standIns.certFile}  (SNIPDOCK_TEST_TLS_CERT for the test executable)`,
  `JWT secret     ${standIns.jwtSecret}`,
];
if (standIns.updateHost) lines.push(`update key     ${standIns.updateHost.publicKeyBase64}`);
console.log(`Stand-ins running on ports ${Object.values(TEST_BUILD_PORTS).join(', ')}; Ctrl-C stops them.\n${lines.join('\n')}`);

let stopping = false;
const stop = (signal: NodeJS.Signals) => {
  if (stopping) return;
  stopping = true;
  console.log(`\n${signal}: stopping the stand-ins`);
  standIns.stop().then(
    () => process.exit(0),
    (error: Error) => {
      console.error(error.message);
      process.exit(1);
    },
  );
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
