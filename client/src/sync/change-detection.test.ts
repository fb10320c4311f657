import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextTurn } from '../lib/next-turn';
import type { PromptEntry } from '../prompts/types';
import type { ScratchpadNote } from '../scratchpad/types';
import { createChangeDetection, getChangedIds, resolvePromptTransition, resolveScratchpadNoteTransition } from './change-detection';

const note = (patch: Partial<ScratchpadNote> = {}): ScratchpadNote => ({ id: 'n1', content: 'text', contentType: 'text', timestamp: 1, sortOrder: 0, ...patch }) as ScratchpadNote;
const prompt = (patch: Partial<PromptEntry> = {}): PromptEntry =>
  ({ id: 'p1', description: 'Title', content: 'Do it', timestamp: 1, sortOrder: 0, metadata: { syncOwnerUserId: 'me' }, ...patch }) as PromptEntry;

describe('getChangedIds', () => {
  it('lists new and replaced records in the new order, then removed ones in the old order', () => {
    const kept = note({ id: 'kept' });
    const previous = new Map([
      ['gone-1', note({ id: 'gone-1' })],
      ['kept', kept],
      ['changed', note({ id: 'changed' })],
      ['gone-2', note({ id: 'gone-2' })],
    ]);
    const current = new Map([
      ['added', note({ id: 'added' })],
      ['changed', note({ id: 'changed' })],
      ['kept', kept],
    ]);
    expect([...getChangedIds(current, previous)]).toEqual(['added', 'changed', 'gone-1', 'gone-2']);
  });
});

describe('resolveScratchpadNoteTransition', () => {
  const synced = note({ metadata: { isSynced: true, cloudUpdatedAt: 't1' } });
  it.each([
    ['nothing', undefined, undefined, 'none', 'both states undefined'],
    ['a new local note', undefined, note(), 'create', 'new scratchpad note created locally'],
    ['a note from the cloud', undefined, synced, 'none', 'new note already synced (from remote)'],
    ['a deletion', note(), undefined, 'delete', 'scratchpad note deleted'],
    ['a cloud row applied over new content', synced, note({ content: 'cloud', metadata: { isSynced: true, cloudUpdatedAt: 't2' } }), 'none', 'remote scratchpad note update already applied locally'],
    ['a local edit of a synced note', synced, note({ content: 'edited', metadata: { isSynced: true, cloudUpdatedAt: 't1' } }), 'update', 'scratchpad note content changed'],
    ['a reorder', note(), note({ sortOrder: 3 }), 'update', 'scratchpad note content changed'],
    ['a content type change', note(), note({ contentType: 'image' }), 'update', 'scratchpad note content changed'],
    ['an acknowledgement storing only the cloud timestamp', note(), note({ metadata: { cloudUpdatedAt: 't9' } }), 'none', 'no meaningful change to scratchpad note'],
    ['a new owner or time stamp', note(), note({ timestamp: 99, metadata: { syncOwnerUserId: 'me' } }), 'none', 'no meaningful change to scratchpad note'],
  ] as const)('%s', (_name, previous, current, action, reason) => {
    expect(resolveScratchpadNoteTransition(previous, current)).toEqual({ action, reason, itemType: 'scratchpad-note', itemId: previous || current ? 'n1' : '' });
  });
});

describe('resolvePromptTransition', () => {
  it.each([
    ['a new local prompt', undefined, prompt(), 'create', 'new prompt created locally'],
    ['a prompt from the cloud', undefined, prompt({ metadata: { syncOwnerUserId: 'me', isSynced: true } }), 'none', 'new prompt already synced (from remote)'],
    ['a deletion', prompt(), undefined, 'delete', 'prompt deleted'],
    ['a title edit', prompt(), prompt({ description: 'New' }), 'update', 'prompt content changed'],
    ['a run (flag and abort handle)', prompt(), prompt({ isExecuting: true } as Partial<PromptEntry>), 'none', 'no meaningful change to prompt'],
  ] as const)('%s', (_name, previous, current, action, reason) => {
    expect(resolvePromptTransition(previous, current)).toMatchObject({ action, reason, itemType: 'ai-prompt', itemId: 'p1' });
  });
});

describe('change detection', () => {
  function harness(options: { signedIn?: string | null; pendingDeletion?: boolean; failing?: boolean } = {}) {
    const calls: string[] = [];
    const lines: string[] = [];
    const answer = () => (options.failing ? Promise.reject(new Error('offline')) : Promise.resolve());
    const detection = createChangeDetection({
      sync: {
        syncScratchpadNote: (n) => (calls.push(`note ${n.id} ${n.content}`), answer()),
        syncPrompt: (p) => (calls.push(`prompt ${p.id}`), answer()),
        deleteSyncedItem: (id, type) => (calls.push(`delete ${type} ${id}`), answer()),
      },
      hasAnyPendingDeletedNote: () => options.pendingDeletion ?? true,
      signedInUserId: () => (options.signedIn === undefined ? 'me' : options.signedIn),
      logger: { debug: (m) => lines.push(`debug ${m}`), error: (m) => lines.push(`error ${m}`) },
    });
    return { detection, calls, lines };
  }

  it('a drag reorder sends one update per note whose order changed, in list order, and none for the others', () => {
    const h = harness();
    const [a, b, c, d] = ['a', 'b', 'c', 'd'].map((id, sortOrder) => note({ id, sortOrder }));
    h.detection.onNotesChanged([a!, { ...c!, sortOrder: 1 }, { ...b!, sortOrder: 2 }, d!], [a!, b!, c!, d!]);
    expect(h.calls).toEqual(['note c text', 'note b text']);
  });

  it('a removal without a pending deletion came from the cloud and sends nothing', () => {
    const h = harness({ pendingDeletion: false });
    h.detection.onNotesChanged([], [note()]);
    expect(h.calls).toEqual([]);
    expect(h.lines).toEqual(['debug [APP_SUBSCRIPTIONS] Remote Note deletion already applied locally (n1)']);
  });

  it('a local deletion sends a deletion call', () => {
    const h = harness();
    h.detection.onNotesChanged([], [note()]);
    expect(h.calls).toEqual(['delete scratchpad-note n1']);
  });

  it.each([
    ['signed out', null, prompt()],
    ['another account', 'someone-else', prompt()],
    ['a built-in prompt', 'me', prompt({ metadata: {} })],
  ])('a prompt edit while %s sends nothing and logs nothing', (_name, signedIn, previous) => {
    const h = harness({ signedIn });
    h.detection.onPromptsChanged([{ ...previous, description: 'Changed' }], [previous]);
    expect([h.calls, h.lines]).toEqual([[], []]);
  });

  it('a prompt renamed to its cloud id gives no call for the new id and a deletion call for the old one', () => {
    const h = harness();
    const local = prompt({ id: 'local' });
    h.detection.onPromptsChanged([prompt({ id: 'cloud', metadata: { syncOwnerUserId: 'me', isSynced: true } })], [local]);
    expect(h.calls).toEqual(['delete ai-prompt local']);
  });

  it('a failed call is logged, not thrown', async () => {
    const h = harness({ failing: true });
    h.detection.onNotesChanged([note()], []);
    h.detection.onNotesChanged([], [note()]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(h.lines.filter((line) => line.startsWith('error'))).toEqual([
      'error [APP_SUBSCRIPTIONS] Note sync write failed:',
      'error [APP_SUBSCRIPTIONS] Note sync delete failed:',
    ]);
  });
});

describe('change detection over several turns', () => {
  type Step = (detection: ReturnType<typeof createChangeDetection>) => void;

  /** Runs `steps`, one turn each; between turns one waiting slice runs, then every slice left. */
  function run(steps: readonly Step[], sliceSize: number, options: { pendingDeletion?: (id: string) => boolean; nested?: (id: string) => Step | undefined } = {}) {
    const events: string[] = [];
    const slices: Array<() => void> = [];
    const answer = () => Promise.resolve();
    const detection: ReturnType<typeof createChangeDetection> = createChangeDetection({
      sync: {
        syncScratchpadNote: (n) => (events.push(`write ${n.id} ${n.content}`), answer()),
        syncPrompt: (p) => (events.push(`write prompt ${p.id}`), answer()),
        deleteSyncedItem: (id, type) => {
          events.push(`delete ${type} ${id}`);
          // The sync manager's claim of an intent updates the store inside the call.
          options.nested?.(id)?.(detection);
          return answer();
        },
      },
      hasAnyPendingDeletedNote: (id) => options.pendingDeletion?.(id) ?? true,
      signedInUserId: () => 'me',
      logger: { debug: (m) => events.push(m), error: (m) => events.push(`error ${m}`) },
      later: (slice) => slices.push(slice),
      sliceSize,
    });
    const turns: string[][] = [];
    const endTurn = () => turns.push(events.splice(0));
    for (const step of steps) {
      step(detection);
      endTurn();
      slices.shift()?.();
      endTurn();
    }
    while (slices.length > 0) {
      slices.shift()!();
      endTurn();
    }
    return { calls: turns.flat(), turns: turns.filter((turn) => turn.length > 0), waiting: detection.waitingCount() };
  }

  const notes = Array.from({ length: 9 }, (_, i) => note({ id: `n${i}`, sortOrder: i }));
  const deleteAll: Step = (d) => d.onNotesChanged([], notes);
  const addAndDelete: Step = (d) => d.onNotesChanged([note({ id: 'new-1' }), note({ id: 'new-2' }), ...notes.slice(4)], notes);
  const editLater: Step = (d) => d.onNotesChanged([note({ id: 'later', content: 'edited' })], [note({ id: 'later' })]);
  const promptsDeleted: Step = (d) => d.onPromptsChanged([], [prompt({ id: 'p1' }), prompt({ id: 'p2' }), prompt({ id: 'p3' })]);
  const ownerClaimed = (id: string): Step | undefined =>
    id === 'n1' ? (d) => d.onNotesChanged([note({ id: 'n1', metadata: { syncOwnerUserId: 'me' } })], [note({ id: 'n1' })]) : undefined;

  const deletions = notes.flatMap((n) => [`[APP_SUBSCRIPTIONS] Note delete (${n.id}): scratchpad note deleted`, `delete scratchpad-note ${n.id}`]);
  const edit = ['[APP_SUBSCRIPTIONS] Note update (later): scratchpad note content changed', 'write later edited'];
  const claimLine = '[APP_SUBSCRIPTIONS] no meaningful change to scratchpad note (n1)';

  it.each([
    ['a bulk delete', [deleteAll], {}, deletions],
    ['creations before removals, with removals from the cloud among them', [addAndDelete], { pendingDeletion: (id: string) => id !== 'n6' }, undefined],
    ['an edit made while a bulk delete still waits', [deleteAll, editLater], {}, [...deletions, ...edit]],
    ['two bulk deletes, the second while the first still waits', [deleteAll, promptsDeleted], {}, undefined],
    ['a call whose claim updates the store again', [deleteAll], { nested: ownerClaimed }, [...deletions.slice(0, 4), claimLine, ...deletions.slice(4)]],
  ] as const)('%s makes the calls and lines of one turn, in the same order', (_name, steps, options, expected) => {
    const oneTurn = run(steps, Number.POSITIVE_INFINITY, options);
    const sliced = run(steps, 2, options);
    if (expected !== undefined) expect(oneTurn.calls).toEqual(expected);
    expect(sliced.calls).toEqual(oneTurn.calls);
    expect(sliced.turns.length).toBeGreaterThan(oneTurn.turns.length);
    expect(sliced.turns.every((turn) => turn.filter((line) => !line.startsWith('[')).length <= 2)).toBe(true);
    expect(sliced.waiting).toBe(0);
  });

  it('a small update is handed on within its own turn', () => {
    expect(run([editLater], 2).turns).toEqual([['[APP_SUBSCRIPTIONS] Note update (later): scratchpad note content changed', 'write later edited']]);
  });

  it('judges a waiting removal by the pending deletions the store held when it was detected', () => {
    const pending = new Set(notes.map((n) => n.id));
    const calls: string[] = [];
    const slices: Array<() => void> = [];
    const detection = createChangeDetection({
      sync: { syncScratchpadNote: async () => undefined, syncPrompt: async () => undefined, deleteSyncedItem: async (id) => void calls.push(`delete ${id}`) },
      hasAnyPendingDeletedNote: (id) => pending.has(id),
      pendingDeletionCheck: () => {
        const held = new Set(pending);
        return (id) => held.has(id);
      },
      signedInUserId: () => 'me',
      logger: { debug: (m) => void (m.includes('Remote') && calls.push(m)), error: () => undefined },
      later: (slice) => slices.push(slice),
      sliceSize: 2,
    });
    detection.onNotesChanged([], notes);
    // Acknowledged, or brought back, before their turn came.
    pending.clear();
    while (slices.length > 0) slices.shift()!();
    expect(calls).toEqual(notes.map((n) => `delete ${n.id}`));
  });

  describe('in a hidden window', () => {
    afterEach(() => {
      vi.useRealTimers();
      Reflect.deleteProperty(document, 'visibilityState');
    });

    it('hands the waiting slices on turn by turn, not on the timers the engine holds back there', async () => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval'] });
      const deleted: string[] = [];
      const detection = createChangeDetection({
        sync: { syncScratchpadNote: async () => undefined, syncPrompt: async () => undefined, deleteSyncedItem: async (id) => void deleted.push(id) },
        hasAnyPendingDeletedNote: () => true,
        signedInUserId: () => 'me',
        logger: { debug: () => undefined, error: () => undefined },
        sliceSize: 2,
      });
      detection.onNotesChanged([], notes);
      for (let turn = 0; turn < 50 && detection.waitingCount() > 0; turn += 1) await nextTurn();
      expect(deleted).toEqual(notes.map((n) => n.id));
    });
  });

  it('starts every waiting call at once when asked, and the slices left then find nothing to do', () => {
    const events: string[] = [];
    const slices: Array<() => void> = [];
    const detection = createChangeDetection({
      sync: { syncScratchpadNote: async () => undefined, syncPrompt: async () => undefined, deleteSyncedItem: async (id) => void events.push(id) },
      hasAnyPendingDeletedNote: () => true,
      signedInUserId: () => 'me',
      logger: { debug: () => undefined, error: () => undefined },
      later: (slice) => slices.push(slice),
      sliceSize: 2,
    });
    detection.onNotesChanged([], notes);
    expect([events.length, detection.waitingCount()]).toEqual([0, notes.length]);
    detection.startWaitingCalls();
    for (const slice of slices.splice(0)) slice();
    expect(events).toEqual(notes.map((n) => n.id));
    expect(detection.waitingCount()).toBe(0);
  });
});
