import { describe, expect, it } from 'vitest';
import { waitForStoreHydrated, type HydratingStore } from './store-utils';

/** A store whose load the test finishes, optionally right between the first check and the registration. */
function store(options: { hydrated?: boolean; finishOnRegistration?: boolean } = {}) {
  let hydrated = options.hydrated ?? false;
  const callbacks = new Set<() => void>();
  const fake: HydratingStore = {
    hasHydrated: () => hydrated,
    onFinishHydration(callback) {
      // A load that ends here calls the callbacks registered before this one, not this one.
      if (options.finishOnRegistration) hydrated = true;
      callbacks.add(callback);
      return () => callbacks.delete(callback);
    },
  };
  return {
    fake,
    registered: () => callbacks.size,
    finish: () => {
      hydrated = true;
      for (const callback of [...callbacks]) callback();
    },
  };
}

describe('waitForStoreHydrated', () => {
  it('resolves at once for a loaded store, registering nothing', async () => {
    const s = store({ hydrated: true });
    await waitForStoreHydrated(s.fake, 'settings');
    expect(s.registered()).toBe(0);
  });

  it('resolves when the load finishes and unregisters', async () => {
    const s = store();
    const waiting = waitForStoreHydrated(s.fake, 'settings');
    expect(s.registered()).toBe(1);
    s.finish();
    await waiting;
    expect(s.registered()).toBe(0);
  });

  it('does not miss a load that finished between the first check and the registration', async () => {
    const s = store({ finishOnRegistration: true });
    await waitForStoreHydrated(s.fake, 'settings');
    expect(s.registered()).toBe(0);
  });

  it('rejects with the failure when it comes first, and a later load changes nothing', async () => {
    const s = store();
    const failure = Promise.reject(new Error('notes invalid'));
    await expect(waitForStoreHydrated(s.fake, 'scratchpad', failure)).rejects.toThrow('notes invalid');
    expect(s.registered()).toBe(0);
    s.finish();
  });

  it('resolves when the load comes first and a later failure changes nothing', async () => {
    const s = store();
    let fail: (error: Error) => void = () => {};
    const failure = new Promise<never>((_resolve, reject) => (fail = reject));
    const waiting = waitForStoreHydrated(s.fake, 'prompts', failure);
    s.finish();
    fail(new Error('too late'));
    await expect(waiting).resolves.toBeUndefined();
  });
});
