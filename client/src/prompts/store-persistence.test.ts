import { describe, expect, it } from 'vitest';
import { uuid } from '../test-support/notes-fixture';
import { PROMPTS_KEY, promptsFixture, storedPrompts } from '../test-support/prompts-fixture';
import { settle } from '../test-support/scripted-storage';
import type { LockManagerLike } from './store-persistence';

const prompt = (extra: object = {}) => ({ id: uuid(1), timestamp: 1, description: 'T', content: 'C', ...extra });
const pending = (id: string, owners: object, fences: object) => ({ pendingDeletedPromptIds: [id], pendingPromptDeletionOwners: owners, pendingPromptDeletionFences: fences });

describe('loading the stored prompts', () => {
  it.each([
    ['a state that is a list', [], 'Prompts persisted state must be an object'],
    ['prompts null', { prompts: null }, 'Prompts prompts must be an array'],
    ['a prompt that is no object', { prompts: [1] }, 'Prompts persisted state must be an object'],
    ['an id that is no UUID', { prompts: [prompt({ id: 'p1' })] }, 'Prompts prompts contains an invalid prompt ID'],
    ['a duplicate id', { prompts: [prompt(), prompt()] }, 'Prompts prompts contains duplicate prompt IDs'],
    ['a blank description', { prompts: [prompt({ description: ' \n' })] }, 'Prompts prompts contains an invalid prompt'],
    ['a null sortOrder', { prompts: [prompt({ sortOrder: null })] }, 'Prompts prompts contains an invalid prompt'],
    ['a null metadata', { prompts: [prompt({ metadata: null })] }, 'Prompts persisted state must be an object'],
    ['isSynced as text', { prompts: [prompt({ metadata: { isSynced: 'yes' } })] }, 'Prompt metadata.isSynced has an invalid persisted value'],
    ['an empty owner', { prompts: [prompt({ metadata: { syncOwnerUserId: '' } })] }, 'Prompts prompts contains an invalid owner'],
    ['a pending list that is no list', { pendingDeletedPromptIds: {} }, 'Prompts pendingDeletedPromptIds must be an array'],
    ['a pending id that is no UUID', { pendingDeletedPromptIds: [uuid(1), 'x', uuid(1)] }, 'Prompts pendingDeletedPromptIds contains an invalid prompt ID'],
    ['a pending id twice', { pendingDeletedPromptIds: [uuid(1), uuid(1)] }, 'Prompts pendingDeletedPromptIds contains duplicate prompt IDs'],
    ['owners that are a list', { pendingPromptDeletionOwners: [] }, 'Prompts persisted state must be an object'],
    ['an owner under a bad id', { pendingPromptDeletionOwners: { x: 'a' } }, 'Prompts pendingPromptDeletionOwners contains an invalid prompt ID'],
    ['an empty owner value', { pendingPromptDeletionOwners: { [uuid(1)]: '' } }, 'Prompts pendingPromptDeletionOwners contains an invalid owner'],
    ['a fence under a bad id', { pendingPromptDeletionFences: { x: null } }, 'Prompts pendingPromptDeletionFences contains an invalid prompt ID'],
    ['an empty fence', { pendingPromptDeletionFences: { [uuid(1)]: '' } }, 'Prompts pendingPromptDeletionFences contains an invalid fence'],
    ['an owner without a pending deletion', pending(uuid(1), { [uuid(1)]: 'a', [uuid(2)]: 'a' }, { [uuid(1)]: null }), 'Prompts persisted state contains an owner without a pending deletion'],
    ['a pending id without owner', pending(uuid(1), {}, { [uuid(1)]: null }), 'Prompts persisted state contains an unowned pending deletion'],
    ['a fence without a pending deletion', pending(uuid(1), { [uuid(1)]: 'a' }, { [uuid(1)]: null, [uuid(2)]: 'v' }), 'Prompts persisted state contains a fence without a pending deletion'],
    ['a pending id without fence', pending(uuid(1), { [uuid(1)]: 'a' }, {}), 'Prompts persisted state contains a pending deletion without a fence'],
    ['a flag that is text', { defaultsInitialized: 'true' }, 'Prompts defaultsInitialized must be a boolean'],
  ])('fails with %s and leaves the stored text as it was', (_name, state, message) => expectLoadFails(storedPrompts(state), message));

  // Values that are JSON but hold no state object must fail too: loaded as
  // empty, the next ordinary write would replace what the user had stored.
  it.each([
    ['null', 'null'],
    ['a list', '[{"state":{"prompts":[]}}]'],
    ['a text', '"prompts"'],
    ['a number', '0'],
    ['an object without state', '{"version":0}'],
  ])('fails with a stored value that is %s and leaves it as it was', (_name, text) =>
    expectLoadFails(text, 'Prompts persisted state must contain an object state'),
  );

  async function expectLoadFails(text: string, message: string) {
    const { store, host, logs } = await promptsFixture({ stored: text });
    await expect(store.hydrationFailure).rejects.toThrow(message);
    expect(store.hasHydrated()).toBe(false);
    expect(logs).toContain(`error [PROMPTS_STORE] Prompts store hydration failed: ${message}`);
    await settle();
    expect(host.values.get(PROMPTS_KEY)).toBe(text);
    expect(host.log).toEqual([]);
  }

  it('loads a state without the flag with it false, and a null fence as a fence', async () => {
    const { store } = await promptsFixture({ stored: storedPrompts({ prompts: [prompt()], ...pending(uuid(2), { [uuid(2)]: 'a' }, { [uuid(2)]: null }) }) });
    expect(store.hasHydrated()).toBe(true);
    expect(store.getState().defaultsInitialized).toBe(false);
    expect(store.getPendingDeletedPromptFence(uuid(2), 'a')).toBeNull();
  });
});

describe('prompt writes', () => {
  it('reports a failed write on flush until a later write of the key succeeds', async () => {
    const { store, host } = await promptsFixture();
    host.failNextWrites(1, 'disk full');
    store.addPrompt('One', 'x');
    await expect(store.flush()).rejects.toThrow('disk full');
    store.addPrompt('Two', 'y');
    await expect(store.flush()).resolves.toBeUndefined();
    expect(JSON.parse(host.values.get(PROMPTS_KEY)!).state.prompts.map((p: { description: string }) => p.description)).toEqual(['Two', 'One']);
  });

  it('re-runs the failed write on retry when nothing newer was written', async () => {
    const { store, host, persistence } = await promptsFixture();
    host.failNextWrites(1, 'disk full');
    store.addPrompt('Only', 'x');
    await expect(store.flush()).rejects.toThrow('disk full');
    await persistence.retryPromptsPersistence();
    expect(host.log).toHaveLength(1);
    expect(JSON.parse(host.values.get(PROMPTS_KEY)!).state.prompts[0].description).toBe('Only');
    await expect(store.flush()).resolves.toBeUndefined();
  });

  it('retries first on the flush after a failed one', async () => {
    const { store, host } = await promptsFixture();
    host.failNextWrites(2, 'disk full');
    store.addPrompt('Only', 'x');
    await expect(store.flush()).rejects.toThrow('disk full');
    // The retry inside this flush fails too and fails the flush.
    await expect(store.flush()).rejects.toThrow('disk full');
    await expect(store.flush()).resolves.toBeUndefined();
    expect(host.values.has(PROMPTS_KEY)).toBe(true);
  });

  it('waits for writes issued while a flush waits', async () => {
    const { store, host } = await promptsFixture();
    const release = host.holdNextWrite();
    store.addPrompt('First', 'x');
    const flushed = store.flush();
    await settle();
    store.addPrompt('Second', 'y');
    release();
    await flushed;
    expect(JSON.parse(host.values.get(PROMPTS_KEY)!).state.prompts).toHaveLength(2);
  });

  it('has a deletion on disk, with its pending entry, when the flush answers, even behind a slow lock', async () => {
    let releaseLock!: () => void;
    const lockHeld = new Promise<void>((resolve) => (releaseLock = resolve));
    const locks: LockManagerLike = {
      request: async (_name, callback) => {
        await lockHeld;
        await callback();
      },
    };
    const owned = { id: uuid(7), timestamp: 1, description: 'T', content: 'C', metadata: { syncOwnerUserId: 'a', cloudUpdatedAt: 'v3' } };
    const { store, host } = await promptsFixture({ stored: storedPrompts({ prompts: [owned] }), locks });
    store.deletePrompt(uuid(7), { syncUserId: 'a' });
    let flushed = false;
    const flush = store.flush().then(() => (flushed = true));
    await settle();
    expect(flushed).toBe(false);
    releaseLock();
    await flush;
    const onDisk = JSON.parse(host.values.get(PROMPTS_KEY)!).state;
    expect(onDisk.prompts).toEqual([]);
    expect(onDisk.pendingDeletedPromptIds).toEqual([uuid(7)]);
    expect(onDisk.pendingPromptDeletionFences).toEqual({ [uuid(7)]: 'v3' });
  });
});
