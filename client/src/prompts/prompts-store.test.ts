import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { uuid } from '../test-support/notes-fixture';
import { promptsFixture, storedPrompts } from '../test-support/prompts-fixture';
import { settle } from '../test-support/scripted-storage';
import { RAW_PROMPTS_BY_LANGUAGE } from './prompts-store';
import { DEFAULT_PROMPT_CREATED_AT, isBuiltInPrompt } from './prompt-ownership';

const A = 'user-a';
const B = 'user-b';
const TEMPLATE_IDS = ['summarize-001', 'grammar-fix-001', 'make-concise-001', 'action-items-001', 'improve-prompt-001', 'translate-001', 'image-ocr-001'];
const builtIn = (n: number, templateId: string) => ({
  id: uuid(n),
  timestamp: n,
  description: `Built-in ${n}`,
  content: 'Instruction',
  metadata: { templateId, createdAt: DEFAULT_PROMPT_CREATED_AT, updatedAt: DEFAULT_PROMPT_CREATED_AT },
});
const own = (n: number, owner?: string, extra: object = {}) => ({
  id: uuid(n),
  timestamp: n,
  description: `Own ${n}`,
  content: 'Mine',
  metadata: owner === undefined ? {} : { syncOwnerUserId: owner },
  ...extra,
});

describe('built-in prompt tables', () => {
  it.each(['en', 'es', 'pt'] as const)('%s holds the seven templates in order, trimmed, paragraphs split by one empty line', (language) => {
    const table = RAW_PROMPTS_BY_LANGUAGE[language];
    expect(table.map((raw) => raw.id)).toEqual(TEMPLATE_IDS);
    for (const raw of table) {
      expect(raw.content).toBe(raw.content.trim());
      expect(raw.content).not.toMatch(/\n{3,}/);
      expect(raw.description.trim()).not.toBe('');
    }
  });

  it.each([
    ['es', 'Traducir al inglés', '[poco claro]'],
    ['pt', 'Traduzir para inglês', '[pouco claro]'],
    ['en', 'Translate to Spanish', '[unclear]'],
  ] as const)('%s translates into the other language and marks unclear text its own way', (language, translateTitle, unclear) => {
    const table = RAW_PROMPTS_BY_LANGUAGE[language];
    expect(table[5]!.description).toBe(translateTitle);
    expect(table[6]!.content).toContain(unclear);
  });
});

describe('seeding', () => {
  it('seeds the seven built-ins of the settings language once, and the seed write stores the whole state', async () => {
    const { store, stored } = await promptsFixture({ language: 'es' });
    store.ensureBuiltInPrompts();
    expect(store.getPrompts().map((p) => p.metadata?.templateId)).toEqual(TEMPLATE_IDS);
    expect(store.getPrompts()[0]!.description).toBe('Resumir este texto');
    expect(store.getPrompts().every(isBuiltInPrompt)).toBe(true);
    await store.flush();
    expect(stored()!.state.defaultsInitialized).toBe(true);
    expect(stored()!.state.prompts.map((p) => p.id)).toEqual(store.getState().prompts.map((p) => p.id));

    const again = await promptsFixture({ stored: JSON.stringify(stored()) });
    again.store.ensureBuiltInPrompts();
    expect(again.store.getState().prompts.length).toBe(7);
    expect(again.logs).toContain('debug [PROMPTS_STORE] Defaults already initialized previously - skipping');
  });

  it('only sets the flag when built-ins are present, and never reseeds a store whose flag is set', async () => {
    const present = await promptsFixture({ stored: storedPrompts({ prompts: [builtIn(1, 'summarize-001')] }) });
    present.store.ensureBuiltInPrompts();
    expect(present.store.getState().prompts.length).toBe(1);
    expect(present.store.getState().defaultsInitialized).toBe(true);

    const emptied = await promptsFixture({ stored: storedPrompts({ prompts: [], defaultsInitialized: true }) });
    emptied.store.ensureBuiltInPrompts();
    expect(emptied.store.getState().prompts).toEqual([]);
    emptied.store.importDefaultPrompts();
    expect(emptied.store.getState().prompts.length).toBe(7);
  });

  it('adds no second summarize template when storage already holds one under another id', async () => {
    const text = storedPrompts({ prompts: [builtIn(1, 'summarize-001'), own(2)], defaultsInitialized: false });
    const { store, host, stored } = await promptsFixture();
    store.ensureBuiltInPrompts();
    // Another context wrote storage meanwhile: the seed merges into that.
    host.values.set('prompts-store-v4', text);
    await store.flush();
    await settle();
    const templates = stored()!.state.prompts.map((p) => (p.metadata as { templateId?: string } | undefined)?.templateId);
    expect(templates.filter((t) => t === 'summarize-001')).toHaveLength(1);
    expect(templates.filter((t) => t !== undefined)).toHaveLength(7);
    expect(stored()!.state.prompts.at(-1)!.id).toBe(uuid(2));
    expect(stored()!.state.defaultsInitialized).toBe(true);
  });
});

describe('local actions', () => {
  it('refuses to edit or delete a built-in prompt; reordering changes only its sortOrder', async () => {
    const { store, logs } = await promptsFixture({ stored: storedPrompts({ prompts: [builtIn(1, 'summarize-001'), own(2)] }) });
    const before = store.getPromptById(uuid(1))!;
    expect(store.updatePrompt(uuid(1), 'x', 'y')).toBe(false);
    expect(store.deletePrompt(uuid(1))).toBe(false);
    expect(logs).toContain(`warn [PROMPTS_STORE] Refusing to update built-in prompt: ${uuid(1)}`);
    expect(logs).toContain(`warn [PROMPTS_STORE] Refusing to delete built-in prompt: ${uuid(1)}`);
    store.reorderPrompts([uuid(2), uuid(1)]);
    const after = store.getPromptById(uuid(1))!;
    expect(after).toEqual({ ...before, sortOrder: 1 });
    expect(after.metadata).toBe(before.metadata);
    expect(isBuiltInPrompt(after)).toBe(true);
    expect(store.getPromptById(uuid(2))!.metadata).toMatchObject({ isSynced: false, updatedAt: '2025-01-01T00:00:00.000Z' });
  });

  it.each([
    ['signed out', null, [3]],
    ['signed in as A', A, [1, 3]],
    ['signed in as B', B, [2, 3]],
    ['no filter', undefined, [1, 2, 3]],
  ] as const)('%s lists only what that account may see', async (_name, userId, visible) => {
    const { store } = await promptsFixture({ stored: storedPrompts({ prompts: [own(1, A), own(2, B), own(3)] }) });
    expect(store.getPrompts(userId).map((p) => p.id)).toEqual(visible.map(uuid));
  });

  it('hides a deleted owned prompt at once, with its owner and fence; an unowned one leaves nothing pending', async () => {
    const { store } = await promptsFixture({ stored: storedPrompts({ prompts: [own(1, A, { metadata: { syncOwnerUserId: A, cloudUpdatedAt: 'v7' } }), own(2, A), own(3)] }) });
    expect(store.deletePrompt(uuid(1), { syncUserId: A })).toBe(true);
    expect(store.deletePrompt(uuid(2), { syncUserId: B })).toBe(false);
    store.deletePrompt(uuid(2), { syncUserId: A });
    store.deletePrompt(uuid(3), { syncUserId: null });
    const state = store.getState();
    expect(state.pendingDeletedPromptIds).toEqual([uuid(1), uuid(2)]);
    expect(state.pendingPromptDeletionOwners).toEqual({ [uuid(1)]: A, [uuid(2)]: A });
    expect(state.pendingPromptDeletionFences).toEqual({ [uuid(1)]: 'v7', [uuid(2)]: null });
    expect(store.getPendingDeletedPromptIds(A)).toEqual([uuid(1), uuid(2)]);
    expect(store.getPendingDeletedPromptFence(uuid(1), B)).toBeUndefined();
  });

  it('addPrompt under a pending deletion\'s id clears it; a duplicate id fails and changes nothing', async () => {
    const { store } = await promptsFixture({ stored: storedPrompts({ prompts: [own(1, A), own(2)] }) });
    store.deletePrompt(uuid(1), { syncUserId: A });
    store.addPrompt('Again', 'Back', uuid(1), { syncOwnerUserId: A });
    expect(store.getState().pendingDeletedPromptIds).toEqual([]);
    const before = store.getState();
    expect(() => store.addPrompt('Dup', 'Dup', uuid(2))).toThrow(`Prompt ${uuid(2)} already exists`);
    expect(store.getState()).toBe(before);
  });

  it('orders positioned prompts first, the others oldest first, equal keys most recently added first', async () => {
    const { store, clock } = await promptsFixture();
    const first = store.addPrompt('first', 'c');
    clock.now += 10;
    const second = store.addPrompt('second', 'c');
    const sameTime = store.addPrompt('same time', 'c');
    store.reorderPrompts([second.id]);
    expect(store.getPrompts().map((p) => p.description)).toEqual(['second', 'first', 'same time']);
    expect(first.timestamp).toBeLessThan(sameTime.timestamp);
  });

  it('counts positions over the visible ids only', async () => {
    const { store } = await promptsFixture({ stored: storedPrompts({ prompts: [own(1, A), own(2, B), own(3, A)] }) });
    store.reorderPrompts([uuid(2), uuid(3), uuid(1)], A);
    expect(store.getPrompts(A).map((p) => [p.id, p.sortOrder])).toEqual([
      [uuid(3), 0],
      [uuid(1), 1],
    ]);
    expect(store.getPromptById(uuid(2))!.sortOrder).toBeUndefined();
  });

  it('never stores the running state', async () => {
    const { store, stored } = await promptsFixture({ stored: storedPrompts({ prompts: [own(1)] }) });
    const controller = new AbortController();
    store.setExecuting(uuid(1), true, controller);
    await store.flush();
    expect(stored()!.state.prompts[0]).toEqual(own(1));
    store.clearExecutingState(uuid(1));
    expect(controller.signal.aborted).toBe(true);
    expect(store.getPromptById(uuid(1))!.isExecuting).toBe(false);
  });
});

describe('sync actions', () => {
  const cloud = (extra: object = {}) => ({ id: uuid(50), description: ' Cloud ', content: 'Text', cloudUpdatedAt: 'v2', cloudCreatedAt: 'v1', ...extra });

  it('replaces an owned template match in place under the cloud id', async () => {
    const { store } = await promptsFixture({ stored: storedPrompts({ prompts: [own(1), own(2, A, { metadata: { syncOwnerUserId: A, templateId: 't' }, sortOrder: 4 })] }) });
    expect(store.applyCloudPrompt(cloud({ templateId: 't' }), A)).toBe(true);
    const prompts = store.getState().prompts;
    expect(prompts.map((p) => p.id)).toEqual([uuid(1), uuid(50)]);
    expect(prompts[1]).toEqual({
      id: uuid(50),
      timestamp: 2,
      description: 'Cloud',
      content: 'Text',
      metadata: { syncOwnerUserId: A, templateId: 't', cloudCreatedAt: 'v1', cloudUpdatedAt: 'v2', lastSyncedCloudUpdatedAt: 'v2', isSynced: true },
    });
  });

  it.each([
    ['the id of a built-in prompt', { id: uuid(1) }, `warn [PROMPTS_STORE] Refusing a cloud prompt ID collision with built-in prompt: ${uuid(1)}`],
    ['a prompt owned by another account', { id: uuid(2) }, `warn [PROMPTS_STORE] Refusing to merge cloud prompt owned by another user: ${uuid(2)}`],
    ['an id that is no UUID', { id: 'legacy-id' }, 'warn [PROMPTS_STORE] Skipping a cloud prompt whose id is not a UUID'],
  ])('refuses %s', async (_name, extra, line) => {
    const { store, logs } = await promptsFixture({ stored: storedPrompts({ prompts: [builtIn(1, 'summarize-001'), own(2, B)] }) });
    const before = store.getState();
    expect(store.applyCloudPrompt(cloud(extra), A)).toBe(false);
    expect(store.getState()).toBe(before);
    expect(logs).toContain(line);
  });

  it('puts a new cloud prompt in front with a timestamp one past the largest, and defers one behind a pending deletion', async () => {
    const { store } = await promptsFixture({ stored: storedPrompts({ prompts: [own(1, A), own(9)] }) });
    store.applyCloudPrompt(cloud(), A);
    expect(store.getState().prompts[0]).toMatchObject({ id: uuid(50), timestamp: 10 });
    store.deletePrompt(uuid(1), { syncUserId: A });
    expect(store.applyCloudPrompt(cloud({ id: uuid(1) }), A)).toBe(false);
    expect(store.advancePendingDeletedPromptFence(uuid(1), 'v9', B)).toBe(false);
    expect(store.advancePendingDeletedPromptFence(uuid(1), 'v9', A)).toBe(true);
    expect(() => store.advancePendingDeletedPromptFence(uuid(1), '', A)).toThrow('Pending prompt delete fence must not be empty');
    expect(store.clearPendingDeletedPrompt(uuid(1), B)).toBe(false);
    expect(store.clearPendingDeletedPrompt(uuid(1), A)).toBe(true);
    expect(store.getState().pendingPromptDeletionFences).toEqual({});
  });

  it('claims unowned ordinary prompts only, and nothing twice', async () => {
    const { store } = await promptsFixture({ stored: storedPrompts({ prompts: [builtIn(1, 'summarize-001'), own(2, B), own(3)] }) });
    expect(() => store.claimUnownedPrompts('')).toThrow('Prompt ownership claims require a user ID');
    expect(store.claimUnownedPrompts(A)).toBe(1);
    expect(store.getPromptById(uuid(3))!.metadata).toEqual({ syncOwnerUserId: A });
    const before = store.getState();
    expect(store.claimUnownedPrompts(A)).toBe(0);
    expect(store.getState()).toBe(before);
  });

  it('merges a claim into what storage holds, and writes back unchanged text when nothing there is unowned', async () => {
    const { store, host, stored } = await promptsFixture({ stored: storedPrompts({ prompts: [own(3)] }) });
    const otherContext = storedPrompts({ prompts: [own(3), own(4)] });
    host.values.set('prompts-store-v4', otherContext);
    store.claimUnownedPrompts(A);
    await store.flush();
    expect(stored()!.state.prompts.map((p) => (p.metadata as { syncOwnerUserId?: string }).syncOwnerUserId)).toEqual([A, A]);

    const allOwned = storedPrompts({ prompts: [own(5, B)] });
    const second = await promptsFixture({ stored: storedPrompts({ prompts: [own(3)] }) });
    second.host.values.set('prompts-store-v4', allOwned);
    second.store.claimUnownedPrompts(A);
    await second.store.flush();
    expect(second.host.values.get('prompts-store-v4')).toBe(allOwned);
  });
});

describe('which prompts are in the file', () => {
  const FULL = 'Cannot write app-store.json: No space left on device';
  type Fixture = Awaited<ReturnType<typeof promptsFixture>>;
  const unsaved = ({ store }: Fixture) =>
    store
      .getPrompts()
      .filter((prompt) => !store.isPromptSaved(prompt))
      .map((prompt) => prompt.description);
  const storedDescriptions = ({ stored }: Fixture) => stored()!.state.prompts.map((prompt) => prompt.description);

  it('marks exactly the change a failed save left out, until a later save holds it', async () => {
    const f = await promptsFixture({ stored: storedPrompts({ prompts: [own(1), own(2)], defaultsInitialized: true }) });
    expect(unsaved(f)).toEqual([]);
    f.host.failNextWrites(1, FULL);
    f.store.updatePrompt(uuid(1), 'Edited 1', 'Mine');
    await settle();
    expect(unsaved(f)).toEqual(['Edited 1']);
    expect(storedDescriptions(f)).toEqual(['Own 1', 'Own 2']);

    // Space is back: a change to another prompt writes the whole state, the failed change with it.
    f.store.updatePrompt(uuid(2), 'Edited 2', 'Mine');
    await settle();
    expect(unsaved(f)).toEqual([]);
    expect(storedDescriptions(f)).toEqual(['Edited 1', 'Edited 2']);
  });

  it('counts a retried save as the one that stored its change', async () => {
    const f = await promptsFixture({ stored: storedPrompts({ prompts: [own(1), own(2)], defaultsInitialized: true }) });
    f.host.failNextWrites(1, FULL);
    f.store.updatePrompt(uuid(1), 'Edited 1', 'Mine');
    await settle();
    await f.persistence.retryPromptsPersistence();
    expect(unsaved(f)).toEqual([]);
    expect(storedDescriptions(f)).toEqual(['Edited 1', 'Own 2']);

    f.host.failNextWrites(1, FULL);
    f.store.updatePrompt(uuid(2), 'Edited 2', 'Mine');
    await settle();
    // The retry put the first change in the file: only the second is out.
    expect(unsaved(f)).toEqual(['Edited 2']);
  });

  // A merge write builds its text from what storage holds; after a failed
  // write storage lacks changes this window made, and the merge must carry them.
  const ownedIn = ({ stored }: Fixture) =>
    stored()!
      .state.prompts.map((prompt) => ({ description: prompt.description as string, metadata: prompt.metadata as { templateId?: string; syncOwnerUserId?: string } }))
      .filter(({ metadata }) => metadata.templateId === undefined)
      .map(({ description, metadata }) => `${description} ${metadata.syncOwnerUserId ?? 'unowned'}`);
  const mergeAfterFailure = [
    {
      name: 'an edit fails and a later claim succeeds',
      failures: 1,
      steps: async (f: Fixture) => {
        f.store.updatePrompt(uuid(1), 'Edited 1', 'Mine');
        await settle();
        f.store.claimUnownedPrompts(A);
      },
      retries: false,
    },
    {
      name: 'an edit fails while the claim is already queued behind it',
      failures: 1,
      steps: async (f: Fixture) => {
        f.store.updatePrompt(uuid(1), 'Edited 1', 'Mine');
        f.store.claimUnownedPrompts(A);
      },
      retries: false,
    },
    {
      name: 'an edit and the claim after it both fail, then a retry succeeds',
      failures: 2,
      steps: async (f: Fixture) => {
        f.store.updatePrompt(uuid(1), 'Edited 1', 'Mine');
        await settle();
        f.store.claimUnownedPrompts(A);
      },
      retries: true,
    },
    {
      name: 'an edit and then a claim fail, and a later import of the built-ins succeeds',
      failures: 1,
      steps: async (f: Fixture) => {
        f.store.updatePrompt(uuid(1), 'Edited 1', 'Mine');
        await settle();
        f.host.failNextWrites(1, FULL);
        f.store.claimUnownedPrompts(A);
        await settle();
        f.store.importDefaultPrompts();
      },
      retries: false,
    },
  ];

  it.each(mergeAfterFailure)('when $name, the file ends up with every change made here', async ({ failures, steps, retries }) => {
    const f = await promptsFixture({ stored: storedPrompts({ prompts: [own(1), own(2, B)], defaultsInitialized: true }) });
    f.host.failNextWrites(failures, FULL);
    await steps(f);
    await settle();
    if (retries) {
      expect(f.persistence.saveFailing()).toBe(true);
      expect(unsaved(f)).toEqual(['Edited 1']);
      await f.persistence.retryPromptsPersistence();
    }
    expect(ownedIn(f)).toEqual(['Edited 1 user-a', 'Own 2 user-b']);
    expect(f.persistence.saveFailing()).toBe(false);
    expect(unsaved(f)).toEqual([]);
  });

  // Any mix of changes, claims, full disks, flushes and retries (the retry
  // that only runs the barrier's own failed writes included), with no other
  // window writing: whenever saves succeed the file holds every prompt as it
  // is here, and while they fail exactly the prompts the file lacks are
  // marked. (An import keeps the built-ins the file already holds, so it is
  // left out.)
  const step = fc.oneof(
    fc.record({ kind: fc.constant('edit' as const), which: fc.nat(), text: fc.constantFrom('One', 'Two', 'Three') }),
    ...(['add', 'claim', 'retry', 'flush', 'settle'] as const).map((kind) => fc.record({ kind: fc.constant(kind) })),
    fc.record({ kind: fc.constant('fail' as const), writes: fc.integer({ min: 1, max: 3 }) }),
  );
  it('marks a prompt exactly while the file lacks it, whatever the order of saves, merges and retries', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(step, { minLength: 3, maxLength: 16 }), async (steps) => {
        const f = await promptsFixture({ stored: storedPrompts({ prompts: [own(1), own(2, B)], defaultsInitialized: true }) });
        const check = async () => {
          await settle();
          const inFile = new Set(f.stored()!.state.prompts.map((prompt) => JSON.stringify(prompt)));
          const lacking = f.store
            .getPrompts()
            .filter((prompt) => !inFile.has(JSON.stringify(prompt)))
            .map((prompt) => prompt.id);
          const marked = f.store
            .getPrompts()
            .filter((prompt) => !f.store.isPromptSaved(prompt))
            .map((prompt) => prompt.id);
          if (!f.persistence.saveFailing()) {
            expect(lacking).toEqual([]);
            expect(f.stored()!.state.prompts.length).toBe(f.store.getState().prompts.length);
          }
          expect(marked).toEqual(lacking);
        };
        for (const next of steps) {
          const ordinary = f.store.getPrompts().filter((prompt) => !isBuiltInPrompt(prompt));
          if (next.kind === 'edit' && ordinary.length > 0) {
            const target = ordinary[next.which % ordinary.length]!;
            f.store.updatePrompt(target.id, `${target.description} ${next.text}`, 'Mine');
          } else if (next.kind === 'add') f.store.addPrompt('Added', 'Mine');
          else if (next.kind === 'claim') f.store.claimUnownedPrompts(A);
          else if (next.kind === 'fail') f.host.failNextWrites(next.writes, FULL);
          else if (next.kind === 'retry') await f.persistence.retryPromptsPersistence().catch(() => undefined);
          else if (next.kind === 'flush') await f.store.flush().catch(() => undefined);
          else await check();
        }
        await check();
      }),
      { seed: 20261217 },
    );
  });

  it('after a merged write, counts only the prompts the file holds as they are here', async () => {
    const f = await promptsFixture({ stored: storedPrompts({ prompts: [own(3), own(5, B)], defaultsInitialized: true }) });
    // Another window changed prompt 3 in storage; the claim merges into what storage holds.
    f.host.values.set('prompts-store-v4', storedPrompts({ prompts: [own(3, undefined, { description: 'Changed elsewhere' }), own(5, B)], defaultsInitialized: true }));
    f.store.claimUnownedPrompts(A);
    await f.store.flush();
    expect(storedDescriptions(f)).toEqual(['Changed elsewhere', 'Own 5']);

    f.host.failNextWrites(1, FULL);
    f.store.updatePrompt(uuid(5), 'Edited 5', 'Mine');
    await settle();
    expect(unsaved(f).sort()).toEqual(['Edited 5', 'Own 3']);
  });
});
