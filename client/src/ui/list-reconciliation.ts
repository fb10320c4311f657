// Keyed reconciliation of list rows: a row element is kept for as long as its
// key and version stay the same, so a redraw with nothing changed touches no
// row and focus, selection and a running drag survive it.
import { cancelSortableDragWithin } from '../lib/sortable';

export type RenderItem<T> = (item: T) => HTMLElement;
export type GetItemKey<T> = (item: T) => string;

export const DEFERRED_RENDERING_THRESHOLD = 50;

const VERSION_TEXT_FIELDS = ['content', 'contentType', 'description', 'sortOrder'] as const;
const VERSION_FLAGS = ['isCurrent', 'isSelected', 'isExecuting', 'isOnClipboard'] as const;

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

/** Draws a row and stamps it with its key and version. */
export function drawRow<T>(item: T, key: string, version: string, renderItem: RenderItem<T>): HTMLElement {
  const element = renderItem(item);
  element.dataset.key = key;
  element.dataset.version = version;
  return element;
}

export function indexChildrenByKey(list: Element): Map<string, HTMLElement> {
  const byKey = new Map<string, HTMLElement>();
  for (const child of Array.from(list.children)) {
    const key = (child as HTMLElement).dataset?.key;
    if (key !== undefined && !byKey.has(key)) byKey.set(key, child as HTMLElement);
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
  items.forEach((item, index) => {
    const key = getItemKey(item);
    const version = getRowVersion(item);
    const current = list.children[index] ?? null;
    const kept = existing.get(key);
    if (kept !== undefined && kept.dataset.version === version) {
      // An element is used at most once, also when two rows share a key.
      existing.delete(key);
      if (current !== kept) list.insertBefore(kept, current);
      return;
    }
    const element = drawRow(item, key, version, renderItem);
    if (current === null) {
      list.append(element);
    } else {
      cancelSortableDragWithin(current);
      list.replaceChild(element, current);
    }
  });

  while (list.children.length > items.length) {
    const last = list.lastElementChild!;
    cancelSortableDragWithin(last);
    last.remove();
  }
}
