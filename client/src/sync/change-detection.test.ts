import { describe, expect, it } from 'vitest';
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
