import Sortable from 'sortablejs';
import { afterEach, describe, expect, it } from 'vitest';
import { initSortable } from './sortable';
import { animateRowsNearView, childrenInBand } from './sortable-animation';

// Rows of 40 px, one below the other from the top of the page, inside a
// scroll element that shows 0..400 of the window (400 px high).
const ROW_PX = 40;
const SCREEN = { top: 0, bottom: 400 };

function rect(top: number, height: number): DOMRect {
  return { top, bottom: top + height, left: 0, right: 300, width: 300, height, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
}

function longList(count: number, scrolledBy = 0) {
  document.body.innerHTML = '<div class="app-scroll"><div class="entries-list"></div></div>';
  const scroller = document.querySelector<HTMLElement>('.app-scroll')!;
  const list = document.querySelector<HTMLElement>('.entries-list')!;
  scroller.getBoundingClientRect = () => rect(SCREEN.top, SCREEN.bottom - SCREEN.top);
  const measured = new Set<number>();
  for (let i = 0; i < count; i++) {
    const row = document.createElement('div');
    row.dataset.key = `r${i}`;
    row.getBoundingClientRect = () => {
      measured.add(i);
      return rect(i * ROW_PX - scrolledBy, ROW_PX);
    };
    list.append(row);
  }
  return { list, measured, rows: () => Array.from(list.children) as Array<HTMLElement & { fromRect?: { top: number } }> };
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('childrenInBand', () => {
  const keys = (rows: HTMLElement[]) => rows.map((row) => row.dataset.key);
  it.each<[string, number, { top: number; bottom: number }, string[]]>([
    ['the rows that overlap a band in the middle', 1000, { top: 400, bottom: 500 }, ['r10', 'r11', 'r12']],
    ['from the first row when the band starts above the list', 1000, { top: -300, bottom: 50 }, ['r0', 'r1']],
    ['up to the last row when the band ends below the list', 10, { top: 330, bottom: 900 }, ['r8', 'r9']],
    ['none when the band lies below the list', 10, { top: 500, bottom: 900 }, []],
    ['none in an empty list', 0, { top: 0, bottom: 400 }, []],
  ])('%s', (_case, count, band, expected) => {
    const { list } = longList(count);
    expect(keys(childrenInBand(list, band))).toEqual(expected);
  });

  it('measures a handful of rows, not the whole list', () => {
    const { list, measured } = longList(10_000, 200_000);
    expect(keys(childrenInBand(list, { top: 0, bottom: 400 }))).toHaveLength(10);
    expect(measured.size).toBeLessThan(40);
  });
});

describe('row animation of a drag', () => {
  let instance: Sortable | null = null;
  afterEach(() => {
    instance?.destroy();
    instance = null;
  });

  it('before a move remembers where the rows within a screen of the view stand, and only those', () => {
    // Scrolled to rows 5000..5009; a screen more on each side is 4990..5019.
    const { list, measured, rows } = longList(10_000, 5000 * ROW_PX);
    instance = initSortable(list, { onReorder: () => {} });
    expect((instance.options as { animation?: number }).animation).toBeGreaterThan(0);
    (instance as unknown as { captureAnimationState(): void }).captureAnimationState();
    const remembered = rows().flatMap((row, i) => (row.fromRect === undefined ? [] : [i]));
    expect(remembered[0]).toBe(4990);
    expect(remembered.at(-1)).toBe(5019);
    expect(remembered).toHaveLength(30);
    expect(rows()[5000]!.fromRect?.top).toBe(0);
    expect(measured.size).toBeLessThan(100);
  });

  it('leaves out the spacers of a list that mounts only some rows', () => {
    const { list, rows } = longList(10);
    const spacer = document.createElement('div');
    spacer.className = 'list-virtual-spacer';
    spacer.getBoundingClientRect = () => rect(10 * ROW_PX, 200);
    list.append(spacer);
    instance = initSortable(list, { onReorder: () => {} });
    (instance as unknown as { captureAnimationState(): void }).captureAnimationState();
    expect(rows().flatMap((row) => (row.fromRect === undefined ? [] : [row.dataset.key ?? 'spacer']))).toEqual(rows().slice(0, 10).map((row) => row.dataset.key));
  });

  it('measures nothing when animation is off', () => {
    const { list, measured } = longList(100);
    instance = Sortable.create(list, { animation: 0 });
    animateRowsNearView(instance);
    (instance as unknown as { captureAnimationState(): void }).captureAnimationState();
    expect(measured.size).toBe(0);
    expect((instance.options as { animation?: number }).animation).toBe(0);
  });
});
