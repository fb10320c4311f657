// Mounts only the rows of a long result list that lie near the visible band,
// with two spacers standing in for the rest. Row heights are estimates: rows
// are never measured, so a scroll never forces a layout of unmounted rows.
import { getAppScrollElement, scrollAppTo } from '../lib/app-scroll';
import { drawRow, getRowVersion, indexChildrenByKey, parkRow, rowStillShows, type GetItemKey, type RenderItem } from './list-reconciliation';

export const SEARCH_VIRTUALIZE_THRESHOLD = 80;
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
  previousItems: readonly unknown[];
}

const virtualizers = new WeakMap<HTMLElement, VirtualizerState>();

export function shouldVirtualizeSearch(count: number): boolean {
  return count > SEARCH_VIRTUALIZE_THRESHOLD;
}

function estimatedHeight(item: unknown): number {
  const isImage = typeof item === 'object' && item !== null && (item as { contentType?: unknown }).contentType === 'image';
  return isImage ? IMAGE_ROW_HEIGHT_PX : TEXT_ROW_HEIGHT_PX;
}

export function computeRowLayout(items: readonly unknown[]): RowLayout {
  const heights = items.map(estimatedHeight);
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
function compensateScrollForListChange(state: VirtualizerState): void {
  const previous = state.previousItems;
  const current = state.config.items;
  if (previous.length === 0 || current.length === 0) return;
  const previousLayout = computeRowLayout(previous);
  const previousRange = computeMountedRange(previousLayout, readVisibleBand(state));
  if (previousRange === null) return;
  const { getItemKey } = state.config;
  const anchorKey = getItemKey(previous[previousRange.first]);
  const newIndex = current.findIndex((item) => getItemKey(item) === anchorKey);
  if (newIndex < 0) return;
  const delta = computeRowLayout(current).offsets[newIndex]! - previousLayout.offsets[previousRange.first]!;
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
  while (list.children.length > wanted.length) {
    const surplus = list.lastElementChild as HTMLElement;
    surplus.remove();
    parkRow(list, surplus);
  }
  if (hadFocusInside && list.contains(focused) && document.activeElement !== focused) {
    focused.focus({ preventScroll: true });
  }
}

function updateVirtualizer(state: VirtualizerState): void {
  const { container: list, items, renderItem, getItemKey } = state.config;
  if (!list.isConnected) {
    destroyVirtualizer(list);
    return;
  }
  compensateScrollForListChange(state);
  state.previousItems = items;

  const layout = computeRowLayout(items);
  const range = computeMountedRange(layout, readVisibleBand(state));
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

function scheduleUpdate(state: VirtualizerState): void {
  if (state.frame !== null) return;
  state.frame = requestAnimationFrame(() => {
    state.frame = null;
    updateVirtualizer(state);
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
    previousItems: [],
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

export function getVirtualizedItemKeys(list: HTMLElement): string[] {
  const state = virtualizers.get(list);
  if (state === undefined) throw new Error(NO_VIRTUALIZER_MESSAGE);
  return state.config.items.map((item) => state.config.getItemKey(item));
}

export interface ScrollIntoViewOptions {
  behavior?: ScrollBehavior;
  stickyOffsetPx?: number;
}

export function scrollVirtualizedItemIntoView(list: HTMLElement, key: string, options: ScrollIntoViewOptions = {}): HTMLElement | null {
  const state = virtualizers.get(list);
  if (state === undefined) return null;
  const { items, getItemKey } = state.config;
  const index = items.findIndex((item) => getItemKey(item) === key);
  if (index < 0) return null;
  const { behavior = 'instant' as ScrollBehavior, stickyOffsetPx = 0 } = options;
  const scroller = state.scrollElement;
  const offset = computeRowLayout(items).offsets[index]!;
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
