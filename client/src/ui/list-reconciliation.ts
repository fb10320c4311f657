// Keyed reconciliation of list rows: a row element is kept for as long as its
// key and version stay the same, so a redraw with nothing changed touches no
// row and focus, selection and a running drag survive it.
import { cancelSortableDragWithin } from '../lib/sortable';

export type RenderItem<T> = (item: T) => HTMLElement;
export type GetItemKey<T> = (item: T) => string;

export const DEFERRED_RENDERING_THRESHOLD = 50;

const VERSION_TEXT_FIELDS = ['content', 'contentType', 'description', 'sortOrder'] as const;
const VERSION_FLAGS = ['isCurrent', 'isSelected', 'isExecuting', 'isOnClipboard', 'isUnsaved'] as const;

function textField(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
}

// The full-size image of an image row can be megabytes; it is never shown in
// the row (the row shows `content`, the thumbnail), so the version carries only
// whether one exists. Otherwise every redraw would copy and compare it.
function metadataVersion(metadata: unknown): string {
  if (metadata === undefined || metadata === null) return '';
  if (typeof metadata !== 'object' || Array.isArray(metadata) || !('originalImageData' in metadata)) {
    return JSON.stringify(metadata) ?? '';
  }
  const { originalImageData, ...rest } = metadata as Record<string, unknown>;
  return JSON.stringify({ ...rest, hasOriginalImage: typeof originalImageData === 'string' && originalImageData.length > 0 });
}

/** A text that changes whenever the row must be drawn again. */
export function getRowVersion(item: unknown): string {
  if (typeof item !== 'object' || item === null) return '';
  const row = item as Record<string, unknown>;
  const stamp = row.updatedAt ?? row.timestamp;
  return [
    textField(row.id),
    textField(stamp),
    ...VERSION_TEXT_FIELDS.map((field) => textField(row[field])),
    metadataVersion(row.metadata),
    ...VERSION_FLAGS.map((flag) => (row[flag] === true ? 'true' : 'false')),
  ].join(':');
}

interface DrawnRow {
  readonly key: string;
  item: unknown;
  version: string;
}

// What each row element was drawn from. A row whose model is the very object
// it was drawn from needs no version built; the attributes stay the record
// the style sheet and the tests read.
const drawnRows = new WeakMap<Element, DrawnRow>();

/** Draws a row and stamps it with its key and version. */
export function drawRow<T>(item: T, key: string, version: string, renderItem: RenderItem<T>): HTMLElement {
  const element = renderItem(item);
  element.dataset.key = key;
  element.dataset.version = version;
  drawnRows.set(element, { key, item, version });
  return element;
}

function keyOf(element: HTMLElement): string | undefined {
  return drawnRows.get(element)?.key ?? element.dataset?.key;
}

/**
 * Whether the element still shows this row: the same model as it was drawn
 * from, or one with the same version (the element then remembers the model).
 */
export function rowStillShows(element: HTMLElement, item: unknown): boolean {
  const drawn = drawnRows.get(element);
  if (drawn !== undefined && drawn.item === item) return true;
  const version = getRowVersion(item);
  if ((drawn?.version ?? element.dataset.version) !== version) return false;
  if (drawn !== undefined) drawn.item = item;
  return true;
}

// Rows a virtualiser took out of its list, by key: when the band comes back
// to them or the search ends, the same elements return instead of new ones.
const parkedRows = new WeakMap<Element, Map<string, HTMLElement>>();

export function parkRow(list: Element, row: HTMLElement): void {
  const key = keyOf(row);
  if (key === undefined) return;
  let parked = parkedRows.get(list);
  if (parked === undefined) parkedRows.set(list, (parked = new Map()));
  parked.set(key, row);
}

/** The list's rows by key: its children first, then the rows parked for it. */
export function indexChildrenByKey(list: Element): Map<string, HTMLElement> {
  const byKey = new Map<string, HTMLElement>();
  for (let child = list.firstElementChild; child !== null; child = child.nextElementSibling) {
    const key = keyOf(child as HTMLElement);
    if (key !== undefined && !byKey.has(key)) byKey.set(key, child as HTMLElement);
  }
  for (const [key, row] of parkedRows.get(list) ?? []) {
    if (!byKey.has(key) && row.parentNode === null) byKey.set(key, row);
  }
  return byKey;
}

export function reconcileChildren<T>(
  list: HTMLElement,
  items: readonly T[],
  renderItem: RenderItem<T>,
  getItemKey: GetItemKey<T>,
): void {
  if (items.length > DEFERRED_RENDERING_THRESHOLD) list.dataset.deferredRendering = 'true';
  else delete list.dataset.deferredRendering;

  const existing = indexChildrenByKey(list);
  // A plain list holds every row it shows: nothing stays parked past this drawing.
  parkedRows.delete(list);
  // Rows past the current children are gathered off the document and attached at once.
  let tail: DocumentFragment | null = null;
  let cursor = list.firstElementChild as HTMLElement | null;
  try {
    for (const item of items) {
      const key = getItemKey(item);
      const kept = existing.get(key);
      if (kept !== undefined && rowStillShows(kept, item)) {
        // An element is used at most once, also when two rows share a key.
        existing.delete(key);
        if (kept === cursor) cursor = cursor.nextElementSibling as HTMLElement | null;
        else if (cursor === null) (tail ??= document.createDocumentFragment()).append(kept);
        else list.insertBefore(kept, cursor);
        continue;
      }
      const element = drawRow(item, key, getRowVersion(item), renderItem);
      if (cursor === null) {
        (tail ??= document.createDocumentFragment()).append(element);
      } else {
        cancelSortableDragWithin(cursor);
        const next = cursor.nextElementSibling as HTMLElement | null;
        list.replaceChild(element, cursor);
        cursor = next;
      }
    }
  } finally {
    // Rows drawn before a failing one stay placed.
    if (tail !== null) list.append(tail);
  }

  while (cursor !== null) {
    const surplus = cursor;
    cursor = cursor.nextElementSibling as HTMLElement | null;
    cancelSortableDragWithin(surplus);
    surplus.remove();
  }
}
