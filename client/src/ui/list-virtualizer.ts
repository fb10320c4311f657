// Mounts only the rows of a long list that lie near the visible band, with
// two spacers standing in for the rest: long search results, and a plain list
// too long for the engine to keep every row attached (its cost per attached
// row, not ours, made showing, selecting and changing 10000 rows take
// seconds). Row heights are estimates: rows are never measured, so a scroll
// never forces a layout of unmounted rows.
import { getAppScrollElement, scrollAppTo } from '../lib/app-scroll';
import { cancelSortableDragWithin, draggedRow } from '../lib/sortable';
import { drawRow, getRowVersion, indexChildrenByKey, parkRow, rowStillShows, type GetItemKey, type RenderItem } from './list-reconciliation';

export const SEARCH_VIRTUALIZE_THRESHOLD = 80;
/** Above this many rows a plain list that allows it mounts only the band near the view. */
export const PLAIN_LIST_VIRTUALIZE_THRESHOLD = 200;
export const TEXT_ROW_HEIGHT_PX = 80;
export const IMAGE_ROW_HEIGHT_PX = 156;
export const LIST_GAP_PX = 12;
export const OVERSCAN_ROWS = 8;
const OVERSCAN_PX = OVERSCAN_ROWS * TEXT_ROW_HEIGHT_PX;

export const NO_VIRTUALIZER_MESSAGE = 'Expected an active list virtualizer.';

export interface VirtualizerConfig<T> {
  container: HTMLElement;
  items: readonly T[];
  renderItem: RenderItem<T>;
  getItemKey: GetItemKey<T>;
  /** The height reckoned for a row that is not an image; `TEXT_ROW_HEIGHT_PX` unless the list's rows are of another usual height. */
  textRowHeightPx?: number;
}

export interface RowLayout {
  heights: number[];
  offsets: number[];
  total: number;
}

/** Inclusive first and last row index; null when nothing is mounted. */
export type MountedRange = { first: number; last: number } | null;

export interface VisibleBand {
  top: number;
  bottom: number;
}

interface VirtualizerState {
  // Rows of any type; the configuration's callbacks are only ever called with
  // the rows they came with.
  config: VirtualizerConfig<unknown>;
  topSpacer: HTMLDivElement;
  bottomSpacer: HTMLDivElement;
  scrollElement: HTMLElement;
  frame: number | null;
  onScroll: () => void;
  resizeObserver: ResizeObserver | null;
  /** The rows in the order the last update placed them. */
  shownItems: readonly unknown[];
}

const virtualizers = new WeakMap<HTMLElement, VirtualizerState>();

export function shouldVirtualizeSearch(count: number): boolean {
  return count > SEARCH_VIRTUALIZE_THRESHOLD;
}

export function shouldVirtualizePlainList(count: number): boolean {
  return count > PLAIN_LIST_VIRTUALIZE_THRESHOLD;
}

function estimatedHeight(item: unknown, textRowHeightPx: number): number {
  const isImage = typeof item === 'object' && item !== null && (item as { contentType?: unknown }).contentType === 'image';
  return isImage ? IMAGE_ROW_HEIGHT_PX : textRowHeightPx;
}

export function computeRowLayout(items: readonly unknown[], textRowHeightPx = TEXT_ROW_HEIGHT_PX): RowLayout {
  const heights = items.map((item) => estimatedHeight(item, textRowHeightPx));
  const offsets: number[] = [];
  let next = 0;
  for (const height of heights) {
    offsets.push(next);
    next += height + LIST_GAP_PX;
  }
  return { heights, offsets, total: heights.length === 0 ? 0 : next - LIST_GAP_PX };
}

export function computeMountedRange(layout: RowLayout, band: VisibleBand): MountedRange {
  const rangeTop = Math.max(0, band.top - OVERSCAN_PX);
  const rangeBottom = band.bottom + OVERSCAN_PX;
  const { heights, offsets } = layout;
  let first = 0;
  while (first < offsets.length && offsets[first]! + heights[first]! <= rangeTop) first += 1;
  if (first >= offsets.length || offsets[first]! >= rangeBottom) return null;
  let last = first;
  while (last + 1 < offsets.length && offsets[last + 1]! < rangeBottom) last += 1;
  return { first, last };
}

function spanning(a: MountedRange, b: MountedRange): MountedRange {
  if (a === null) return b;
  if (b === null) return a;
  return { first: Math.min(a.first, b.first), last: Math.max(a.last, b.last) };
}

function keyedSibling(row: Element, forward: boolean): HTMLElement | null {
  let sibling = forward ? row.nextElementSibling : row.previousElementSibling;
  while (sibling !== null && (sibling as HTMLElement).dataset?.key === undefined) {
    sibling = forward ? sibling.nextElementSibling : sibling.previousElementSibling;
  }
  return sibling as HTMLElement | null;
}

/**
 * The rows in the order the list shows them. The drag component moves only
 * the dragged row among the mounted ones, so while a row of this list is
 * dragged it stands after the mounted row before it (or before the one after
 * it), and every other row keeps its place.
 */
function shownOrder(state: VirtualizerState): { items: readonly unknown[]; dragged: number } {
  const { container: list, items, getItemKey } = state.config;
  const row = draggedRow();
  if (row === null || row.parentElement !== list) return { items, dragged: -1 };
  const from = items.findIndex((item) => getItemKey(item) === row.dataset.key);
  if (from < 0) return { items, dragged: -1 };
  const rest = [...items.slice(0, from), ...items.slice(from + 1)];
  const before = keyedSibling(row, false);
  const after = before === null ? keyedSibling(row, true) : null;
  const neighbour = before ?? after;
  const at = neighbour === null ? -1 : rest.findIndex((item) => getItemKey(item) === neighbour.dataset.key);
  const to = at < 0 ? from : before !== null ? at + 1 : at;
  rest.splice(to, 0, items[from]);
  return { items: rest, dragged: to };
}

function layoutOf(state: VirtualizerState, items: readonly unknown[]): RowLayout {
  return computeRowLayout(items, state.config.textRowHeightPx);
}

/** The band of the list that the scroll element shows, in list coordinates. */
function readVisibleBand(state: VirtualizerState): VisibleBand {
  const scrollTop = state.scrollElement.getBoundingClientRect().top;
  const listTop = state.config.container.getBoundingClientRect().top;
  const top = Math.max(0, scrollTop - listTop);
  return { top, bottom: top + state.scrollElement.clientHeight };
}

function makeSpacer(side: 'top' | 'bottom'): HTMLDivElement {
  const spacer = document.createElement('div');
  spacer.className = `list-virtual-spacer list-virtual-spacer-${side}`;
  spacer.setAttribute('aria-hidden', 'true');
  return spacer;
}

// Rows that come or go above the rows on screen would make them jump: the
// first row mounted for the previous rows keeps its place on screen.
function compensateScrollForListChange(state: VirtualizerState, current: readonly unknown[]): void {
  const previous = state.shownItems;
  if (previous.length === 0 || current.length === 0) return;
  const previousLayout = layoutOf(state, previous);
  const previousRange = computeMountedRange(previousLayout, readVisibleBand(state));
  if (previousRange === null) return;
  const { getItemKey } = state.config;
  const anchorKey = getItemKey(previous[previousRange.first]);
  const newIndex = current.findIndex((item) => getItemKey(item) === anchorKey);
  if (newIndex < 0) return;
  const delta = layoutOf(state, current).offsets[newIndex]! - previousLayout.offsets[previousRange.first]!;
  if (delta !== 0) {
    const scroller = state.scrollElement;
    scroller.scrollTo({ top: scroller.scrollTop + delta, behavior: 'instant' as ScrollBehavior });
  }
}

function placeChildren(list: HTMLElement, wanted: readonly HTMLElement[]): void {
  const focused = document.activeElement;
  const hadFocusInside = focused instanceof HTMLElement && focused !== list && list.contains(focused);
  wanted.forEach((element, index) => {
    const current = list.children[index] ?? null;
    if (current !== element) list.insertBefore(element, current);
  });
  const surplus: HTMLElement[] = [];
  for (let extra = list.children[wanted.length] ?? null; extra !== null; extra = extra.nextElementSibling) surplus.push(extra as HTMLElement);
  for (const row of surplus) cancelSortableDragWithin(row);
  // A search that begins over the plain list of 10000 rows drops nearly all of
  // them. Taken out one at a time, each removal and each recount of the
  // children cost the engine work over the whole list: on a machine loaded to
  // three times its cores the first letter typed held the page 11 to 30 s, 5
  // to 10 s of it in those removals. Emptying the list is one notice to the
  // engine, and the band is put back at once; a dragged row stays in place,
  // for the drag goes on with it.
  const dragged = draggedRow();
  if (surplus.length > wanted.length && (dragged === null || !list.contains(dragged))) list.replaceChildren(...wanted);
  else for (const row of surplus) row.remove();
  for (const row of surplus) parkRow(list, row);
  if (hadFocusInside && list.contains(focused) && document.activeElement !== focused) {
    focused.focus({ preventScroll: true });
  }
}

function updateVirtualizer(state: VirtualizerState): void {
  const { container: list, renderItem, getItemKey } = state.config;
  if (!list.isConnected) {
    destroyVirtualizer(list);
    return;
  }
  const { items, dragged } = shownOrder(state);
  compensateScrollForListChange(state, items);
  state.shownItems = items;

  const layout = layoutOf(state, items);
  let range = computeMountedRange(layout, readVisibleBand(state));
  // The dragged row is the drop placeholder: it and the rows around it stay
  // mounted wherever the view goes, or the component would lose its row.
  if (dragged >= 0) {
    const top = layout.offsets[dragged]!;
    range = spanning(range, computeMountedRange(layout, { top, bottom: top + layout.heights[dragged]! }));
  }
  if (range === null) {
    state.topSpacer.style.height = `${layout.total}px`;
    state.bottomSpacer.style.height = '0px';
    placeChildren(list, [state.topSpacer, state.bottomSpacer]);
    return;
  }
  const lastEnd = layout.offsets[range.last]! + layout.heights[range.last]!;
  const trailingGap = range.last === items.length - 1 ? 0 : LIST_GAP_PX;
  state.topSpacer.style.height = `${layout.offsets[range.first]}px`;
  state.bottomSpacer.style.height = `${Math.max(0, layout.total - lastEnd - trailingGap)}px`;

  const existing = indexChildrenByKey(list);
  const rows: HTMLElement[] = [];
  for (let index = range.first; index <= range.last; index += 1) {
    const item = items[index];
    const key = getItemKey(item);
    const kept = existing.get(key);
    let row: HTMLElement;
    if (kept !== undefined && rowStillShows(kept, item)) {
      existing.delete(key);
      row = kept;
    } else {
      row = drawRow(item, key, getRowVersion(item), renderItem);
    }
    row.style.marginBottom = index === items.length - 1 ? '0px' : `${LIST_GAP_PX}px`;
    rows.push(row);
  }
  placeChildren(list, [state.topSpacer, ...rows, state.bottomSpacer]);
}

// A list whose view is hidden has no box, and a band read from it would be
// wrong: it keeps its rows until it is shown again, when the restored scroll
// offset and its new size bring the next update.
function isShown(list: HTMLElement): boolean {
  const { width, height } = list.getBoundingClientRect();
  return width !== 0 || height !== 0;
}

function scheduleUpdate(state: VirtualizerState): void {
  if (state.frame !== null) return;
  state.frame = requestAnimationFrame(() => {
    state.frame = null;
    if (!state.config.container.isConnected || isShown(state.config.container)) updateVirtualizer(state);
  });
}

export function createOrUpdateVirtualizer<T>(config: VirtualizerConfig<T>): void {
  const list = config.container;
  const existing = virtualizers.get(list);
  if (existing !== undefined) {
    existing.config = config as VirtualizerConfig<unknown>;
    updateVirtualizer(existing);
    return;
  }
  const scrollElement = getAppScrollElement();
  const state: VirtualizerState = {
    config: config as VirtualizerConfig<unknown>,
    topSpacer: makeSpacer('top'),
    bottomSpacer: makeSpacer('bottom'),
    scrollElement,
    frame: null,
    onScroll: () => scheduleUpdate(state),
    resizeObserver: null,
    shownItems: [],
  };
  virtualizers.set(list, state);
  list.dataset.virtualized = 'true';
  // The rows already in the list (the plain list the results replace) stay
  // until the first update, which keeps those it mounts and drops the rest.
  list.prepend(state.topSpacer);
  list.append(state.bottomSpacer);
  scrollElement.addEventListener('scroll', state.onScroll, { passive: true });
  if (typeof ResizeObserver === 'function') {
    state.resizeObserver = new ResizeObserver(() => scheduleUpdate(state));
    state.resizeObserver.observe(scrollElement);
    state.resizeObserver.observe(list);
  }
  updateVirtualizer(state);
}

export function hasVirtualizer(list: HTMLElement): boolean {
  return virtualizers.has(list);
}

/** Stops the virtualiser; the mounted rows and spacers stay until the list is drawn again. */
export function destroyVirtualizer(list: HTMLElement): void {
  const state = virtualizers.get(list);
  if (state === undefined) return;
  virtualizers.delete(list);
  if (state.frame !== null) cancelAnimationFrame(state.frame);
  state.frame = null;
  state.scrollElement.removeEventListener('scroll', state.onScroll);
  state.resizeObserver?.disconnect();
  state.resizeObserver = null;
  delete list.dataset.virtualized;
  // Rows kept for the plain list are spaced by its gap; the margin that stood
  // in for the gap here would add to it.
  for (const row of Array.from(list.children)) if (row instanceof HTMLElement) row.style.removeProperty('margin-bottom');
}

export function destroyVirtualizersIn(element: HTMLElement): void {
  destroyVirtualizer(element);
  for (const list of Array.from(element.querySelectorAll<HTMLElement>('[data-virtualized="true"]'))) destroyVirtualizer(list);
}

/** Every row's key, mounted or not, in the order the list shows them (a dragged row where the drag put it). */
export function getVirtualizedItemKeys(list: HTMLElement): string[] {
  const state = virtualizers.get(list);
  if (state === undefined) throw new Error(NO_VIRTUALIZER_MESSAGE);
  return shownOrder(state).items.map((item) => state.config.getItemKey(item));
}

export interface ScrollIntoViewOptions {
  behavior?: ScrollBehavior;
  stickyOffsetPx?: number;
}

export function scrollVirtualizedItemIntoView(list: HTMLElement, key: string, options: ScrollIntoViewOptions = {}): HTMLElement | null {
  const state = virtualizers.get(list);
  if (state === undefined) return null;
  const { getItemKey } = state.config;
  const { items } = shownOrder(state);
  const index = items.findIndex((item) => getItemKey(item) === key);
  if (index < 0) return null;
  const { behavior = 'instant' as ScrollBehavior, stickyOffsetPx = 0 } = options;
  const scroller = state.scrollElement;
  const offset = layoutOf(state, items).offsets[index]!;
  const target = Math.max(
    0,
    scroller.scrollTop + list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + offset - stickyOffsetPx,
  );
  if (state.frame !== null) cancelAnimationFrame(state.frame);
  state.frame = null;
  scrollAppTo({ top: target, behavior });
  updateVirtualizer(state);
  return Array.from(list.children).find((child): child is HTMLElement => (child as HTMLElement).dataset.key === key) ?? null;
}
