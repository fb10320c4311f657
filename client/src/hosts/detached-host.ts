// A host with no native capabilities: it connects, keeps its event sequence and
// disposes by the contract, and answers every capability "unsupported". The page
// mounts it where no native side can be reached, so the shell still renders and
// callers take their missing-feature paths instead of failing.
import {
  defineSnipDockHostFactory,
  hostFailure,
  hostSuccess,
  type HostConnection,
  type HostEventListener,
  type SnipDockHostFactory,
} from '@snipdock/client-app/host';

const PROFILE = { windowControls: 'shown' } as const;

export function createDetachedHostFactory(): SnipDockHostFactory {
  return defineSnipDockHostFactory({
    profile: PROFILE,
    createAdapter: () => ({
      profile: PROFILE,
      connect: async (emit: HostEventListener) => {
        let sequence = 0;
        emit({ type: 'host.connected', sequence: ++sequence });
        const connection: HostConnection = {
          request: async (request) => hostFailure('unsupported', `${request.type} is not available without the desktop shell.`),
          dispose: async () => {
            emit({ type: 'host.disposing', sequence: ++sequence });
            emit({ type: 'host.disposed', sequence: ++sequence });
            return hostSuccess(undefined);
          },
        };
        return hostSuccess(connection);
      },
    }),
  });
}
