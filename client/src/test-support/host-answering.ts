// Hosts for unit tests: a real validated host over an adapter that answers
// every request with a handler, so requests are checked exactly as in the app.
import {
  defineSnipDockHostFactory,
  hostSuccess,
  instantiateSnipDockHost,
  type HostRequest,
  type HostResult,
  type SnipDockHost,
} from '@snipdock/client-app';

export type Handler = (request: HostRequest) => HostResult<unknown> | Promise<HostResult<unknown>>;

export async function hostAnswering(handler: Handler): Promise<{ host: SnipDockHost; requests: HostRequest[] }> {
  const requests: HostRequest[] = [];
  const factory = defineSnipDockHostFactory({
    profile: { windowControls: 'shown' },
    createAdapter: () => ({
      profile: { windowControls: 'shown' },
      connect: async (emit) => {
        emit({ type: 'host.connected', sequence: 1 });
        return hostSuccess({
          request: async (request: HostRequest) => {
            requests.push(request);
            return handler(request);
          },
          dispose: async () => hostSuccess(undefined),
        });
      },
    }),
  });
  const result = await instantiateSnipDockHost(factory);
  if (!result.ok) throw new Error(result.error.message);
  return { host: result.value, requests };
}

