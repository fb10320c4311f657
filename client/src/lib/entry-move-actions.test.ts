import { describe, expect, it } from 'vitest';
import type { PromptEntry } from '../prompts/types';
import type { ScratchpadNote } from '../scratchpad/types';
import { makeCreateEntryMoveActions } from './entry-move-actions';
import type { SelectionScope } from './list-selection';

const note = (id: string): ScratchpadNote => ({ id, timestamp: 1, content: id, contentType: 'text' });
const prompt = (id: string): PromptEntry => ({ id, timestamp: 1, description: id, content: id });

interface World {
  query?: string;
  leaseCurrent?: boolean;
}

// Notes and prompts per account, so a lookup with the wrong account shows.
const NOTES: Record<string, ScratchpadNote[]> = { alice: ['n1', 'n2', 'n3'].map(note), none: [note('solo')] };
const PROMPTS: Record<string, PromptEntry[]> = { alice: ['p1', 'p2'].map(prompt), none: [] };

function create(world: World) {
  return makeCreateEntryMoveActions({
    getSearchQuery: () => world.query ?? '',
    captureAccountLease: () => ({ userId: 'alice', isCurrent: () => world.leaseCurrent ?? true, isStrictlyCurrent: () => world.leaseCurrent ?? true }),
    getSortedNotes: (userId) => NOTES[userId ?? 'none'] ?? [],
    getPrompts: (userId) => PROMPTS[userId ?? 'none'] ?? [],
    translate: (key) => `«${key}»`,
  });
}

describe('entry move actions', () => {
  it.each<[string, World, SelectionScope, string, Array<[string, boolean]>]>([
    ['first note: up disabled', {}, 'notes', 'n1', [['move-entry-up', true], ['move-entry-down', false]]],
    ['middle note: both enabled', {}, 'notes', 'n2', [['move-entry-up', false], ['move-entry-down', false]]],
    ['last note: down disabled', {}, 'notes', 'n3', [['move-entry-up', false], ['move-entry-down', true]]],
    ['last prompt: down disabled', {}, 'prompts', 'p2', [['move-entry-up', false], ['move-entry-down', true]]],
    ['a note id asked in the prompts scope', {}, 'prompts', 'n1', []],
    ['an id of another account', {}, 'notes', 'solo', []],
    ['while a search text is set', { query: 'n' }, 'notes', 'n2', []],
    ['a search of blanks only counts as none', { query: '   ' }, 'notes', 'n2', [['move-entry-up', false], ['move-entry-down', false]]],
    ['when the account lease is stale', { leaseCurrent: false }, 'notes', 'n2', []],
  ])('%s', (_name, world, scope, id, expected) => {
    expect(create(world)(scope, id).map((entry) => [entry.action, entry.disabled])).toEqual(expected);
  });

  it('carries the translated text and its key for the label, title and accessible label', () => {
    const [up, down] = create({})('notes', 'n2');
    expect(up).toEqual({
      action: 'move-entry-up',
      label: '«actions.moveUp»',
      title: '«actions.moveUp»',
      ariaLabel: '«actions.moveUp»',
      labelKey: 'actions.moveUp',
      titleKey: 'actions.moveUp',
      ariaLabelKey: 'actions.moveUp',
      disabled: false,
    });
    expect([down?.labelKey, down?.label]).toEqual(['actions.moveDown', '«actions.moveDown»']);
  });
});
