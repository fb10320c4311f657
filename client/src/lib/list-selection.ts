// The multi-selection of list rows as pure functions. Each rule answers the
// very object it was given when nothing changed, so subscribers that compare
// objects skip the redraw.

export const SelectionScopes = Object.freeze({
  NOTES: 'notes',
  PROMPTS: 'prompts',
} as const);
export type SelectionScope = (typeof SelectionScopes)[keyof typeof SelectionScopes];

export interface ListSelection {
  readonly scope: SelectionScope | null;
  /** Row element ids, ordered, without duplicates or empty ids; never empty while `scope` is set. */
  readonly selectedIds: readonly string[];
  /** Always one of `selectedIds` when present. */
  readonly anchorId?: string;
}

export const EMPTY_LIST_SELECTION: ListSelection = Object.freeze({ scope: null, selectedIds: Object.freeze([]) as readonly string[] });

/** Drops empty ids and later duplicates; the first occurrence keeps its place. */
export function normalizeSelectionIds(ids: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const id of ids) {
    if (typeof id !== 'string' || id === '' || seen.has(id)) continue;
    seen.add(id);
    out.push(id);
  }
  return out;
}

function sameIds(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((id, index) => id === b[index]);
}

export function buildListSelection(
  current: ListSelection,
  scope: SelectionScope | null,
  ids: readonly string[],
  wishedAnchor?: string,
): ListSelection {
  const selectedIds = normalizeSelectionIds(ids);
  if (scope === null || selectedIds.length === 0) {
    return current.scope === null && current.selectedIds.length === 0 && current.anchorId === undefined ? current : EMPTY_LIST_SELECTION;
  }
  const anchorId = wishedAnchor !== undefined && selectedIds.includes(wishedAnchor) ? wishedAnchor : selectedIds[selectedIds.length - 1];
  if (current.scope === scope && current.anchorId === anchorId && sameIds(current.selectedIds, selectedIds)) return current;
  return Object.freeze({ scope, selectedIds: Object.freeze(selectedIds), anchorId });
}

/** Ctrl-click (Cmd-click on macOS). */
export function toggleSelection(current: ListSelection, scope: SelectionScope, id: string): ListSelection {
  if (current.scope !== scope) return buildListSelection(current, scope, [id], id);
  if (current.selectedIds.includes(id)) {
    const remaining = current.selectedIds.filter((selected) => selected !== id);
    return buildListSelection(current, scope, remaining, current.anchorId === id ? undefined : current.anchorId);
  }
  return buildListSelection(current, scope, [...current.selectedIds, id], id);
}

export function selectAll(current: ListSelection, scope: SelectionScope, orderedIds: readonly string[]): ListSelection {
  const ids = normalizeSelectionIds(orderedIds);
  const keep = current.scope === scope && current.anchorId !== undefined && ids.includes(current.anchorId);
  return buildListSelection(current, scope, ids, keep ? current.anchorId : ids[0]);
}

/** Shift-click: from the anchor to the target, in list order. */
export function extendSelection(current: ListSelection, scope: SelectionScope, orderedIds: readonly string[], targetId: string): ListSelection {
  const ids = normalizeSelectionIds(orderedIds);
  const targetIndex = ids.indexOf(targetId);
  if (targetIndex < 0) return current;
  const anchorId =
    current.scope === scope && current.anchorId !== undefined && ids.includes(current.anchorId) ? current.anchorId : targetId;
  const anchorIndex = ids.indexOf(anchorId);
  const range = ids.slice(Math.min(anchorIndex, targetIndex), Math.max(anchorIndex, targetIndex) + 1);
  return buildListSelection(current, scope, range, anchorId);
}

/** Drops selected ids that no longer name a row of that list. */
export function pruneSelection(current: ListSelection, scope: SelectionScope, validIds: Iterable<string>): ListSelection {
  if (current.scope !== scope) return current;
  const valid = validIds instanceof Set ? (validIds as Set<string>) : new Set(validIds);
  const kept = current.selectedIds.filter((id) => valid.has(id));
  return buildListSelection(current, scope, kept, current.anchorId);
}

/**
 * The order after dragging `draggedKey`: when it belongs to a selection of two
 * or more rows, the selection moves as one block, in its initial order, to
 * where the dragged row was dropped.
 */
export function resolveGroupedReorder(
  initialOrderedIds: readonly string[],
  currentOrderedIds: readonly string[],
  draggedId: string,
  selectedIds: readonly string[],
): string[] {
  const selected = new Set(selectedIds);
  const block = initialOrderedIds.filter((id) => selected.has(id));
  if (!selected.has(draggedId) || block.length < 2) return [...currentOrderedIds];
  const base = currentOrderedIds.filter((id) => id === draggedId || !selected.has(id));
  const insertAt = base.indexOf(draggedId);
  if (insertAt < 0) return [...currentOrderedIds];
  const result = base.filter((id) => id !== draggedId);
  result.splice(insertAt, 0, ...block);
  return result;
}
