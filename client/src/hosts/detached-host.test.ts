import { describe, expect, it } from 'vitest';
import { instantiateSnipDockHost, type HostEvent } from '@snipdock/client-app';
import { createDetachedHostFactory } from './detached-host';

describe('detached host', () => {
  it('connects and disposes by the contract and answers every capability unsupported', async () => {
    const events: HostEvent['type'][] = [];
    const result = await instantiateSnipDockHost(createDetachedHostFactory(), { onEvent: (e) => events.push(e.type) });
    if (!result.ok) throw new Error(result.error.message);
    const host = result.value;
    expect(await host.request({ type: 'app.info' })).toEqual({
      ok: false,
      error: { code: 'unsupported', message: 'app.info is not available without the desktop shell.', retryable: false },
    });
    expect(await host.dispose()).toEqual({ ok: true, value: undefined });
    expect(events).toEqual(['host.connected', 'host.disposing', 'host.disposed']);
  });
});
