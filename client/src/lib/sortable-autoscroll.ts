// Scrolling the window content while a row is dragged near its top or bottom
// edge. The drag component's own autoscroll does not know about the dock that
// covers the bottom of the scroll area, so it is replaced by this one.
import { childrenInBand } from './sortable-animation';
import { readPointerClientPoint, type ClientPoint } from './sortable-pointer';

export const DRAG_AUTO_SCROLL_SENSITIVITY_PX = 64;
export const DRAG_AUTO_SCROLL_MAX_SPEED_PX = 16;

export interface AutoScrollBounds {
  /** Top and bottom of the scroll element on screen. */
  top: number;
  bottom: number;
  /** Height of the dock that covers the bottom of the scroll element. */
  dockHeight: number;
}

export function computeDragAutoScrollDelta(
  pointerY: number,
  bounds: AutoScrollBounds,
  sensitivityPx: number = DRAG_AUTO_SCROLL_SENSITIVITY_PX,
  maxSpeedPx: number = DRAG_AUTO_SCROLL_MAX_SPEED_PX,
): number {
  if (sensitivityPx <= 0 || maxSpeedPx <= 0) return 0;
  const topBandEnd = bounds.top + sensitivityPx;
  const bottomBandStart = bounds.bottom - bounds.dockHeight - sensitivityPx;
  const step = (depth: number) => Math.ceil(maxSpeedPx * Math.min(1, depth / sensitivityPx));
  if (pointerY < topBandEnd) return -step(topBandEnd - pointerY);
  if (pointerY > bottomBandStart) return step(pointerY - bottomBandStart);
  return 0;
}

export interface RetargetInput {
  pointerY: number;
  /** Vertical centres of the list's rows on screen, in list order, placeholder left out. */
  centers: readonly number[];
  step: number;
  /** The usable band: the scroll element's top to its bottom minus the dock. */
  bandTop: number;
  bandBottom: number;
  scrollTop: number;
  maxScrollTop: number;
}

// After the content moved under a resting pointer, the drop position is
// recomputed at a row that is on screen, so the placeholder follows the scroll.
export function resolveDragAutoScrollRetargetY(input: RetargetInput): number {
  const { pointerY, centers, step, bandTop, bandBottom, scrollTop, maxScrollTop } = input;
  if (centers.length === 0 || step === 0 || maxScrollTop <= 0) return pointerY;
  const inside = centers.filter((y) => y >= bandTop && y <= bandBottom);
  if (step < 0) return scrollTop <= 0 ? centers[0]! : (inside[0] ?? centers[0]!);
  return scrollTop >= maxScrollTop - 1 ? centers[centers.length - 1]! : (inside[inside.length - 1] ?? centers[centers.length - 1]!);
}

export function readDockHeight(): number {
  const dock = document.querySelector<HTMLElement>('.app-dock');
  if (dock !== null) return Math.ceil(dock.getBoundingClientRect().height);
  const app = document.getElementById('app');
  const variable = app === null ? NaN : Number.parseFloat(app.style.getPropertyValue('--app-dock-height') || getComputedStyle(app).getPropertyValue('--app-dock-height'));
  return Number.isFinite(variable) ? Math.ceil(variable) : 0;
}

// Only the rows on screen can be a new target (never a spacer of a list that
// mounts part of its rows); measuring the rest of a long list on every frame
// of the scroll would hold the page for nothing.
function rowCenters(list: HTMLElement, band: { top: number; bottom: number }): number[] {
  return childrenInBand(list, band)
    .filter((child) => child.dataset.key !== undefined && !child.classList.contains('sortable-ghost'))
    .map((child) => {
      const rect = child.getBoundingClientRect();
      return rect.top + rect.height / 2;
    });
}

function dispatchSyntheticMove(x: number, y: number): void {
  const init = { clientX: x, clientY: y, bubbles: true, cancelable: true };
  const event = typeof PointerEvent === 'function' ? new PointerEvent('pointermove', init) : new MouseEvent('mousemove', init);
  document.dispatchEvent(event);
}

/**
 * One frame of autoscroll for a pointer at `pointer`: answers true when the
 * content moved, so that scrolling goes on while the pointer rests in a band.
 */
export function runDragAutoScrollFrame(list: HTMLElement, pointer: ClientPoint): boolean {
  const scroller = document.querySelector<HTMLElement>('.app-scroll');
  if (scroller === null) return false;
  const rect = scroller.getBoundingClientRect();
  const dockHeight = readDockHeight();
  const maxScrollTop = Math.max(0, scroller.scrollHeight - scroller.clientHeight);
  if (maxScrollTop <= 0) return false;
  const step = computeDragAutoScrollDelta(pointer.y, { top: rect.top, bottom: rect.bottom, dockHeight });
  if (step === 0) return false;
  const before = scroller.scrollTop;
  const next = Math.min(maxScrollTop, Math.max(0, before + step));
  if (next === before) return false;
  scroller.scrollTo({ top: next, behavior: 'instant' as ScrollBehavior });
  if (scroller.scrollTop === before) return false;
  const y = resolveDragAutoScrollRetargetY({
    pointerY: pointer.y,
    centers: rowCenters(list, rect),
    step,
    bandTop: rect.top,
    bandBottom: rect.bottom - dockHeight,
    scrollTop: scroller.scrollTop,
    maxScrollTop,
  });
  dispatchSyntheticMove(pointer.x, y);
  return true;
}

const MOVE_EVENTS = ['pointermove', 'mousemove', 'touchmove'] as const;

/** Starts autoscroll for a drag in `list`; answers the function that stops it. */
export function startDragAutoScroll(list: HTMLElement): () => void {
  let pointer: ClientPoint | null = null;
  let frame: number | null = null;
  const tick = () => {
    frame = null;
    if (pointer !== null && runDragAutoScrollFrame(list, pointer)) frame = requestAnimationFrame(tick);
  };
  const onMove = (event: Event) => {
    // Our own synthetic moves must not feed the loop.
    if (!event.isTrusted) return;
    const point = readPointerClientPoint(event);
    if (point === null) return;
    pointer = point;
    if (frame === null) frame = requestAnimationFrame(tick);
  };
  for (const type of MOVE_EVENTS) document.addEventListener(type, onMove, { passive: true });
  return () => {
    for (const type of MOVE_EVENTS) document.removeEventListener(type, onMove);
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
  };
}
