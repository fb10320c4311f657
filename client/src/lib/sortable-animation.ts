// The drag component animates a move by measuring every row of the list
// before and after it, then starting a transition on each row that shifted.
// A move near the top of a long list shifts every row below it: thousands of
// measurements, forced layouts and running transitions per move, for rows
// nobody sees. Only rows within a screen of the visible band are measured
// here; the rest take their new places at once, as they would off screen.
import Sortable from 'sortablejs';

interface Rect {
  top: number;
  left: number;
  bottom: number;
  right: number;
  width: number;
  height: number;
}

/** The parts of the component's animation bookkeeping this module stands in for. */
interface AnimatedRow extends HTMLElement {
  fromRect?: Rect;
  thisAnimationDuration?: number | null;
}

interface AnimationStateOwner {
  el: HTMLElement;
  options: { animation?: number };
  captureAnimationState(): void;
  addAnimationState(state: { target: HTMLElement; rect: Rect }): void;
}

const SCROLL_SELECTOR = '.app-scroll';

function rectOf(element: Element): Rect {
  const { top, left, bottom, right, width, height } = element.getBoundingClientRect();
  return { top, left, bottom, right, width, height };
}

/** The band whose rows are animated: the visible part of the scroll element, one screen more on each side. */
export function animationBand(list: HTMLElement): { top: number; bottom: number } {
  const scroller = list.closest(SCROLL_SELECTOR) ?? document.documentElement;
  const { top, bottom } = scroller.getBoundingClientRect();
  const reach = bottom - top;
  return { top: top - reach, bottom: bottom + reach };
}

/**
 * The list's children that overlap the band, in order. The rows stand one
 * below the other, so the first is found by bisection and the walk stops at
 * the first row below the band: a handful of measurements, whatever the
 * length of the list.
 */
export function childrenInBand(list: HTMLElement, band: { top: number; bottom: number }): HTMLElement[] {
  const children = list.children;
  let low = 0;
  let high = children.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (children[middle]!.getBoundingClientRect().bottom <= band.top) low = middle + 1;
    else high = middle;
  }
  const inBand: HTMLElement[] = [];
  for (let i = low; i < children.length; i++) {
    const child = children[i] as HTMLElement;
    if (child.getBoundingClientRect().top >= band.bottom) break;
    inBand.push(child);
  }
  return inBand;
}

function currentOffset(row: HTMLElement): { x: number; y: number } {
  const transform = getComputedStyle(row).transform;
  if (transform === '' || transform === 'none') return { x: 0, y: 0 };
  const matrix = new DOMMatrix(transform);
  return { x: matrix.e, y: matrix.f };
}

/** Makes the instance measure, before a move, only the rows near the visible band. */
export function animateRowsNearView(instance: Sortable): void {
  const owner = instance as unknown as AnimationStateOwner;
  const captureAll = owner.captureAnimationState;
  owner.captureAnimationState = function captureRowsNearView(this: AnimationStateOwner) {
    const duration = this.options.animation;
    // Without a duration the component only forgets the last capture.
    this.options.animation = 0;
    try {
      captureAll.call(this);
    } finally {
      this.options.animation = duration;
    }
    if (!duration) return;
    for (const row of childrenInBand(this.el, animationBand(this.el)) as AnimatedRow[]) {
      if (row === Sortable.ghost || row.dataset.key === undefined || getComputedStyle(row).display === 'none') continue;
      const rect = rectOf(row);
      const fromRect = { ...rect };
      // A row still moving from the last step starts from where it is headed.
      if (row.thisAnimationDuration) {
        const offset = currentOffset(row);
        fromRect.top -= offset.y;
        fromRect.left -= offset.x;
      }
      row.fromRect = fromRect;
      this.addAnimationState({ target: row, rect });
    }
  };
}
