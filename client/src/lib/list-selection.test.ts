import { describe, expect, it } from 'vitest';
import {
  EMPTY_LIST_SELECTION,
  buildListSelection,
  extendSelection,
  normalizeSelectionIds,
  pruneSelection,
  selectAll,
  toggleSelection,
  type ListSelection,
} from './list-selection';

const notes = (ids: string[], anchorId?: string): ListSelection => ({ scope: 'notes', selectedIds: ids, anchorId: anchorId ?? ids[ids.length - 1] });
const prompts = (ids: string[], anchorId?: string): ListSelection => ({ scope: 'prompts', selectedIds: ids, anchorId: anchorId ?? ids[ids.length - 1] });
const ROWS = ['note-1', 'note-2', 'note-3', 'note-4', 'note-5', 'note-6'];

type Case = [name: string, start: ListSelection, apply: (s: ListSelection) => ListSelection, expected: ListSelection];

describe('selection rules', () => {
  it.each<Case>([
    // Ctrl-click
    ['toggle on an empty selection starts one anchored on the row', EMPTY_LIST_SELECTION, (s) => toggleSelection(s, 'notes', 'note-2'), notes(['note-2'])],
    ['toggle appends an unselected row and anchors on it', notes(['note-1', 'note-3'], 'note-1'), (s) => toggleSelection(s, 'notes', 'note-5'), notes(['note-1', 'note-3', 'note-5'], 'note-5')],
    ['toggle removing the anchor falls back to the last remaining', notes(['note-1', 'note-3', 'note-5'], 'note-3'), (s) => toggleSelection(s, 'notes', 'note-3'), notes(['note-1', 'note-5'], 'note-5')],
    ['toggle removing another row keeps the anchor', notes(['note-1', 'note-3', 'note-5'], 'note-1'), (s) => toggleSelection(s, 'notes', 'note-3'), notes(['note-1', 'note-5'], 'note-1')],
    ['toggle removing the only row empties the selection', notes(['note-4']), (s) => toggleSelection(s, 'notes', 'note-4'), EMPTY_LIST_SELECTION],
    ['toggle in the other scope replaces the selection', notes(['note-1', 'note-2']), (s) => toggleSelection(s, 'prompts', 'prompt-9'), prompts(['prompt-9'])],
    // Shift-click
    ['shift-extend from the anchor down to the target', notes(['note-2']), (s) => extendSelection(s, 'notes', ROWS, 'note-5'), notes(['note-2', 'note-3', 'note-4', 'note-5'], 'note-2')],
    ['shift-extend upwards keeps list order and the anchor', notes(['note-5']), (s) => extendSelection(s, 'notes', ROWS, 'note-2'), notes(['note-2', 'note-3', 'note-4', 'note-5'], 'note-5')],
    ['shift-extend replaces rows outside the new range', notes(['note-1', 'note-6', 'note-3'], 'note-3'), (s) => extendSelection(s, 'notes', ROWS, 'note-4'), notes(['note-3', 'note-4'], 'note-3')],
    ['shift-extend when the anchor row is gone selects just the target', notes(['note-gone']), (s) => extendSelection(s, 'notes', ROWS, 'note-4'), notes(['note-4'])],
    ['shift-extend from the other scope selects just the target', prompts(['prompt-1']), (s) => extendSelection(s, 'notes', ROWS, 'note-3'), notes(['note-3'])],
    ['shift-extend onto a row not in the list changes nothing', notes(['note-2']), (s) => extendSelection(s, 'notes', ROWS, 'note-x'), notes(['note-2'])],
    // Select all
    ['select all keeps a valid anchor of the same scope', notes(['note-3']), (s) => selectAll(s, 'notes', ROWS), notes(ROWS, 'note-3')],
    ['select all anchors on the first row otherwise', prompts(['prompt-1']), (s) => selectAll(s, 'notes', ROWS), notes(ROWS, 'note-1')],
    ['select all of nothing is the empty selection', notes(['note-3']), (s) => selectAll(s, 'notes', []), EMPTY_LIST_SELECTION],
    // Prune
    ['prune drops rows that are gone and keeps a valid anchor', notes(['note-1', 'note-2', 'note-3'], 'note-1'), (s) => pruneSelection(s, 'notes', ['note-1', 'note-3']), notes(['note-1', 'note-3'], 'note-1')],
    ['prune of the anchor moves it to the last remaining', notes(['note-1', 'note-2', 'note-3'], 'note-3'), (s) => pruneSelection(s, 'notes', ['note-1', 'note-2']), notes(['note-1', 'note-2'], 'note-2')],
    ['prune of the only row empties the selection', notes(['note-2']), (s) => pruneSelection(s, 'notes', ['note-1']), EMPTY_LIST_SELECTION],
    ['prune of the other scope leaves the selection alone', prompts(['prompt-1']), (s) => pruneSelection(s, 'notes', []), prompts(['prompt-1'])],
    // Building
    ['building drops empty ids and later duplicates', EMPTY_LIST_SELECTION, (s) => buildListSelection(s, 'notes', ['note-2', '', 'note-1', 'note-2'], 'note-2'), notes(['note-2', 'note-1'], 'note-2')],
    ['building with an anchor not among the ids anchors on the last', EMPTY_LIST_SELECTION, (s) => buildListSelection(s, 'notes', ['note-2', 'note-1'], 'note-9'), notes(['note-2', 'note-1'], 'note-1')],
    ['building with a null scope is the empty selection', notes(['note-1']), (s) => buildListSelection(s, null, ['note-1']), EMPTY_LIST_SELECTION],
  ])('%s', (_name, start, apply, expected) => {
    const result = apply(start);
    expect({ scope: result.scope, selectedIds: [...result.selectedIds], anchorId: result.anchorId }).toEqual({
      scope: expected.scope,
      selectedIds: [...expected.selectedIds],
      anchorId: expected.anchorId,
    });
  });

  // Subscribers compare objects: an unchanged result must be the same object,
  // or every no-op click would redraw the list.
  it.each<[string, ListSelection, (s: ListSelection) => ListSelection]>([
    ['building the selection it already is', notes(['note-2']), (s) => buildListSelection(s, 'notes', ['note-2'], 'note-2')],
    ['shift-extend onto the anchor itself', notes(['note-2']), (s) => extendSelection(s, 'notes', ROWS, 'note-2')],
    ['shift-extend onto an unknown row', notes(['note-2', 'note-3']), (s) => extendSelection(s, 'notes', ROWS, 'note-x')],
    ['select all when all are selected with that anchor', notes(ROWS, 'note-1'), (s) => selectAll(s, 'notes', ROWS)],
    ['prune with every row still valid', notes(['note-1', 'note-4'], 'note-1'), (s) => pruneSelection(s, 'notes', ROWS)],
    ['prune of another scope', prompts(['prompt-1']), (s) => pruneSelection(s, 'notes', [])],
    ['building the empty selection from the empty selection', EMPTY_LIST_SELECTION, (s) => buildListSelection(s, 'notes', [])],
  ])('answers the same object when nothing changes: %s', (_name, start, apply) => {
    const frozen = Object.freeze({ ...start, selectedIds: Object.freeze([...start.selectedIds]) }) as ListSelection;
    expect(apply(frozen)).toBe(frozen);
  });

  it('normalising keeps the first occurrence in place', () => {
    expect(normalizeSelectionIds(['b', 'a', '', 'b', 'c', 'a'])).toEqual(['b', 'a', 'c']);
  });
});
