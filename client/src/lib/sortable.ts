// Drag reordering of list rows. The drag-sortable component does the pointer
// tracking, the placeholder and the row moves; this module decides what a
// drag means (one row or a selected block), scrolls while dragging near an
// edge, and hands the new order over once per completed drop.
import Sortable from 'sortablejs';
import logger from '../logger';
import { prefersReducedMotion } from './motion';
import { animateRowsNearView } from './sortable-animation';
import { startDragAutoScroll } from './sortable-autoscroll';
import { resolveGroupedReorder } from './list-selection';
import { readPointerClientPoint } from './sortable-pointer';

export { resolveGroupedReorder };

export type SortableInstance = Sortable;

export const RECENT_DRAG_CLICK_GUARD_MS = 250;
export const TOUCH_DRAG_DELAY_MS = 900;
export const INTERACTIVE_SORTABLE_FILTER = 'button, input, textarea, select, a, [contenteditable="true"]';
const ROW_MOVE_ANIMATION_MS = 150;
const DRAG_START_THRESHOLD_PX = 6;
const TOUCH_MOVE_TOLERANCE_PX = 4;
const EMPTY_INSERT_THRESHOLD_PX = 48;
const SORTING_CLASS = 'is-sorting';
const REDUCED_MOTION_QUERY = '(prefers-reduced-motion: reduce)';
const ACTIONS_DIALOG_ID = 'entry-actions-modal';

export interface SortableOptions {
  onReorder: (orderedKeys: string[]) => void;
  /**
   * Every row's key in the order the list shows them, for a list that mounts
   * only some of its rows; null while all of them are its children.
   */
  fullOrder?: (() => string[] | null) | undefined;
  getSelectedIdsForDrag?: ((draggedKey: string) => readonly string[]) | undefined;
  onUnselectedDrag?: ((draggedKey: string) => void) | undefined;
}

interface ActiveDrag {
  draggedId: string;
  initialOrderedIds: string[];
  selectedIds: string[];
}

let isDragInteractionActive = false;
let lastDragInteractionAt: number | null = null;
let pendingDragCancellation: Event | null = null;
const activeDrags = new WeakMap<HTMLElement, ActiveDrag>();
const stopDragEffects = new WeakMap<HTMLElement, () => void>();
const removeMotionListeners = new WeakMap<Sortable, () => void>();

export function wasRecentDragInteraction(): boolean {
  if (isDragInteractionActive) return true;
  return lastDragInteractionAt !== null && performance.now() - lastDragInteractionAt < RECENT_DRAG_CLICK_GUARD_MS;
}

function rowKeys(list: HTMLElement, options: SortableOptions): string[] {
  const full = options.fullOrder?.();
  if (full !== undefined && full !== null) return full;
  const keys: string[] = [];
  for (const child of Array.from(list.children)) {
    const key = (child as HTMLElement).dataset?.key;
    if (key !== undefined) keys.push(key);
  }
  return keys;
}

/** The row being dragged, in whatever list. */
export function draggedRow(): HTMLElement | null {
  return Sortable.dragged ?? null;
}

function closeActionsDialog(): void {
  const dialog = document.getElementById(ACTIONS_DIALOG_ID);
  if (dialog instanceof HTMLDialogElement && dialog.open) dialog.close();
}

// Keeps the floating copy of the row inside the window's app area, one frame
// after each move (the component places it again on every move).
export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

function clampAxis(appStart: number, appSize: number, start: number, size: number): number {
  if (size >= appSize) return appStart - start;
  if (start < appStart) return appStart - start;
  if (start + size > appStart + appSize) return appStart + appSize - (start + size);
  return 0;
}

export function computeFloatingCopyShift(app: Box, copy: Box): { dx: number; dy: number } {
  return {
    dx: clampAxis(app.left, app.width, copy.left, copy.width),
    dy: clampAxis(app.top, app.height, copy.top, copy.height),
  };
}

function clampFloatingCopy(): void {
  const copy = document.querySelector<HTMLElement>('.sortable-fallback');
  const app = document.getElementById('app');
  if (copy === null || app === null) return;
  const { dx, dy } = computeFloatingCopyShift(app.getBoundingClientRect(), copy.getBoundingClientRect());
  if (dx === 0 && dy === 0) return;
  const current = getComputedStyle(copy).transform;
  const matrix = new DOMMatrix(current === '' || current === 'none' ? undefined : current);
  matrix.e += dx;
  matrix.f += dy;
  copy.style.transform = matrix.toString();
}

function startFloatingCopyClamp(): () => void {
  let frame: number | null = null;
  const onMove = (event: Event) => {
    if (readPointerClientPoint(event) === null || frame !== null) return;
    frame = requestAnimationFrame(() => {
      frame = null;
      clampFloatingCopy();
    });
  };
  const types = ['pointermove', 'mousemove', 'touchmove'] as const;
  for (const type of types) document.addEventListener(type, onMove, { passive: true });
  return () => {
    for (const type of types) document.removeEventListener(type, onMove);
    if (frame !== null) cancelAnimationFrame(frame);
  };
}

function handleDragStart(list: HTMLElement, options: SortableOptions, row: HTMLElement): void {
  const draggedId = row.dataset.key;
  if (draggedId !== undefined) {
    const selected = options.getSelectedIdsForDrag?.(draggedId) ?? [];
    const unselected = selected.length > 0 && !selected.includes(draggedId);
    activeDrags.set(list, {
      draggedId,
      initialOrderedIds: rowKeys(list, options),
      selectedIds: unselected ? [] : [...selected],
    });
    isDragInteractionActive = true;
    startEffects(list);
    if (unselected) options.onUnselectedDrag?.(draggedId);
    return;
  }
  activeDrags.delete(list);
  isDragInteractionActive = true;
  startEffects(list);
}

function startEffects(list: HTMLElement): void {
  list.classList.add(SORTING_CLASS);
  document.getElementById('app')?.classList.add(SORTING_CLASS);
  closeActionsDialog();
  stopDragEffects.get(list)?.();
  const stopClamp = startFloatingCopyClamp();
  const stopScroll = startDragAutoScroll(list);
  stopDragEffects.set(list, () => {
    stopClamp();
    stopScroll();
  });
}

function handleDragEnd(list: HTMLElement, options: SortableOptions, oldIndex: number | undefined, newIndex: number | undefined): void {
  stopDragEffects.get(list)?.();
  stopDragEffects.delete(list);
  isDragInteractionActive = false;
  list.classList.remove(SORTING_CLASS);
  document.getElementById('app')?.classList.remove(SORTING_CLASS);
  lastDragInteractionAt = performance.now();
  const drag = activeDrags.get(list);
  activeDrags.delete(list);

  if (pendingDragCancellation !== null) return;
  const current = rowKeys(list, options);
  // The component counts the children it sees; a list that mounts only some
  // rows, and changes which while the view scrolls, is counted in all of them.
  const from = drag === undefined ? oldIndex : drag.initialOrderedIds.indexOf(drag.draggedId);
  const to = drag === undefined ? newIndex : current.indexOf(drag.draggedId);
  if (from === undefined || to === undefined || from === to) return;
  logger.debug(`[SORTABLE] Item reordered from ${from} to ${to}`);
  const order = drag === undefined ? current : resolveGroupedReorder(drag.initialOrderedIds, current, drag.draggedId, drag.selectedIds);
  if (order.length > 0) options.onReorder(order);
}

function followReducedMotion(instance: Sortable): void {
  if (typeof window.matchMedia !== 'function') return;
  const query = window.matchMedia(REDUCED_MOTION_QUERY);
  const onChange = () => instance.option('animation', query.matches ? 0 : ROW_MOVE_ANIMATION_MS);
  query.addEventListener('change', onChange);
  removeMotionListeners.set(instance, () => query.removeEventListener('change', onChange));
}

export function initSortable(list: HTMLElement, options: SortableOptions): SortableInstance {
  const instance = Sortable.create(list, {
    // Rows only: the spacers of a list that mounts part of its rows are
    // neither dragged nor dropped on.
    draggable: '>[data-key]',
    filter: INTERACTIVE_SORTABLE_FILTER,
    // Presses on buttons and links inside a row keep their own meaning.
    preventOnFilter: false,
    chosenClass: 'sortable-chosen',
    dragClass: 'sortable-dragging',
    ghostClass: 'sortable-ghost',
    forceFallback: true,
    fallbackClass: 'sortable-fallback',
    fallbackOnBody: true,
    fallbackTolerance: DRAG_START_THRESHOLD_PX,
    direction: 'vertical',
    scroll: false,
    emptyInsertThreshold: EMPTY_INSERT_THRESHOLD_PX,
    animation: prefersReducedMotion() ? 0 : ROW_MOVE_ANIMATION_MS,
    delay: TOUCH_DRAG_DELAY_MS,
    delayOnTouchOnly: true,
    touchStartThreshold: TOUCH_MOVE_TOLERANCE_PX,
    onStart: (event) => handleDragStart(list, options, event.item),
    onEnd: (event) => handleDragEnd(list, options, event.oldIndex, event.newIndex),
  });
  animateRowsNearView(instance);
  followReducedMotion(instance);
  return instance;
}

/** Ends a drag whose dragged row lies inside `element`, without a reorder. */
export function cancelSortableDragWithin(element: Element): void {
  const row = Sortable.dragged;
  if (row === null || row === undefined || !element.contains(row)) return;
  const parent = row.parentElement;
  const instance = parent === null ? undefined : Sortable.get(parent);
  if (instance === undefined) return;
  const doc = row.ownerDocument;
  const event = (instance.options as { supportPointer?: boolean }).supportPointer === true ? new PointerEvent('pointercancel', { bubbles: true }) : new Event('touchcancel', { bubbles: true });
  pendingDragCancellation = event;
  try {
    doc.dispatchEvent(event);
  } finally {
    pendingDragCancellation = null;
  }
}

export function destroySortable(instance: SortableInstance): void {
  cancelSortableDragWithin(instance.el);
  removeMotionListeners.get(instance)?.();
  removeMotionListeners.delete(instance);
  instance.destroy();
}
