import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  computeMountedRange,
  computeRowLayout,
  createOrUpdateVirtualizer,
  destroyVirtualizer,
  getVirtualizedItemKeys,
  scrollVirtualizedItemIntoView,
  shouldVirtualizeSearch,
} from './list-virtualizer';
import { reconcileChildren } from './list-reconciliation';

interface Row {
  id: string;
  contentType?: string;
}

const text = (id: string): Row => ({ id, contentType: 'text' });
const image = (id: string): Row => ({ id, contentType: 'image' });
const textRows = (count: number, prefix = 'r') => Array.from({ length: count }, (_, i) => text(`${prefix}${i}`));

// The window's scroll element is 600 px high; the list starts `listOffset`
// pixels into its content. Geometry follows the scroll offset, as on screen.
function mountFixture(listOffset = 0, viewport = 600) {
  const scroller = document.createElement('div');
  scroller.className = 'app-scroll';
  Object.defineProperty(scroller, 'clientHeight', { configurable: true, get: () => viewport });
  scroller.getBoundingClientRect = () => new DOMRect(0, 0, 400, viewport);
  const list = document.createElement('div');
  list.getBoundingClientRect = () => new DOMRect(0, listOffset - scroller.scrollTop, 400, 10_000);
  scroller.append(list);
  document.body.append(scroller);
  const renderItem = vi.fn((row: Row) => {
    const element = document.createElement('div');
    element.textContent = row.id;
    return element;
  });
  const show = (items: readonly Row[]) => createOrUpdateVirtualizer({ container: list, items, renderItem, getItemKey: (row) => row.id });
  const rowsShown = () => Array.from(list.children).filter((el) => !el.classList.contains('list-virtual-spacer')) as HTMLElement[];
  const keysShown = () => rowsShown().map((el) => el.dataset.key);
  const spacer = (side: 'top' | 'bottom') => list.querySelector<HTMLElement>(`.list-virtual-spacer-${side}`)!;
  return { scroller, list, renderItem, show, rowsShown, keysShown, spacer };
}

afterEach(() => {
  for (const list of Array.from(document.querySelectorAll<HTMLElement>('[data-virtualized]'))) destroyVirtualizer(list);
  document.body.replaceChildren();
});

describe('virtualiser arithmetic', () => {
  it.each<[number, boolean]>([
    [0, false],
    [80, false],
    [81, true],
  ])('%i search results virtualised: %s', (count, expected) => {
    expect(shouldVirtualizeSearch(count)).toBe(expected);
  });

  it.each<[string, Row[], number | undefined, number[], number]>([
    ['text, image, text', [text('a'), image('b'), text('c')], undefined, [0, 92, 260], 340],
    ['one image row', [image('a')], undefined, [0], 156],
    ['no rows', [], undefined, [], 0],
    ['text rows of a list whose rows are lower, and an image', [text('a'), text('b'), image('c')], 61, [0, 73, 146], 302],
  ])('offsets of %s', (_case, items, textRowHeightPx, offsets, total) => {
    const layout = computeRowLayout(items, textRowHeightPx);
    expect(layout.offsets).toEqual(offsets);
    expect(layout.total).toBe(total);
  });

  // 100 text rows start every 92 px; 640 px are mounted beyond each edge of the band.
  it.each<[string, number, number, { first: number; last: number } | null]>([
    ['at the top', 0, 600, { first: 0, last: 13 }],
    ['scrolled into the list', 2000, 2600, { first: 14, last: 35 }],
    ['a band whose overscan ends exactly at a row start', 0, 1196 - 640, { first: 0, last: 12 }],
    ['past the end of the rows', 20_000, 20_600, null],
  ])('mounted range %s', (_case, top, bottom, expected) => {
    expect(computeMountedRange(computeRowLayout(textRows(100)), { top, bottom })).toEqual(expected);
  });

  it('mounts nothing for no rows', () => {
    expect(computeMountedRange(computeRowLayout([]), { top: 0, bottom: 600 })).toBeNull();
  });
});

describe('virtualised list', () => {
  it('mounts only the rows near the visible band, with spacers for the rest', () => {
    const { list, show, keysShown, spacer, rowsShown } = mountFixture();
    show(textRows(100));
    expect(list.dataset.virtualized).toBe('true');
    expect(keysShown()).toEqual(textRows(14).map((row) => row.id));
    expect(list.firstElementChild).toBe(spacer('top'));
    expect(list.lastElementChild).toBe(spacer('bottom'));
    expect(spacer('top').style.height).toBe('0px');
    // 9188 total, last mounted row ends at 1276, then its gap.
    expect(spacer('bottom').style.height).toBe('7900px');
    expect(spacer('top').getAttribute('aria-hidden')).toBe('true');
    expect(rowsShown().every((row) => row.style.marginBottom === '12px')).toBe(true);
  });

  it('follows the scroll offset and ends with a row without margin', () => {
    const { scroller, show, keysShown, spacer, rowsShown } = mountFixture();
    const items = textRows(100);
    show(items);
    scroller.scrollTop = 2000;
    show(items);
    expect(keysShown()[0]).toBe('r14');
    expect(keysShown().at(-1)).toBe('r35');
    expect(spacer('top').style.height).toBe('1288px');

    scroller.scrollTop = 9188 - 600;
    show(items);
    expect(keysShown().at(-1)).toBe('r99');
    expect(spacer('bottom').style.height).toBe('0px');
    expect(rowsShown().at(-1)!.style.marginBottom).toBe('0px');
  });

  it('updates on a scroll of the scroll element, once a frame', async () => {
    const { scroller, show, keysShown, renderItem } = mountFixture();
    show(textRows(100));
    scroller.scrollTop = 2000;
    scroller.dispatchEvent(new Event('scroll'));
    scroller.dispatchEvent(new Event('scroll'));
    expect(keysShown()[0]).toBe('r0');
    renderItem.mockClear();
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(keysShown()[0]).toBe('r14');
    // r14..r35 are new; r0..r13 left: each mounted row drawn exactly once.
    expect(renderItem).toHaveBeenCalledTimes(22);
  });

  it('keeps the element of a row that stays mounted and unchanged', () => {
    const { show, rowsShown, renderItem } = mountFixture();
    show(textRows(100));
    const before = rowsShown();
    renderItem.mockClear();
    show(textRows(100));
    expect(rowsShown()).toEqual(before);
    expect(renderItem).not.toHaveBeenCalled();
  });

  it.each<[string, Row[], number]>([
    ['rows inserted above keep the first mounted row at its place', [text('n0'), text('n1'), image('n2'), ...textRows(100)], 2000 + 92 + 92 + 168],
    ['rows removed above do the same', textRows(100).slice(3), 2000 - 3 * 92],
  ])('%s', (_case, next, expectedScroll) => {
    const { scroller, show, rowsShown } = mountFixture();
    show(textRows(100));
    scroller.scrollTop = 2000;
    show(textRows(100));
    const anchor = rowsShown()[0]!;
    expect(anchor.dataset.key).toBe('r14');
    show(next);
    expect(scroller.scrollTop).toBe(expectedScroll);
    expect(rowsShown()[0]).toBe(anchor);
  });

  it('gives the focus back to a mounted row that the update moved', () => {
    const { scroller, show, rowsShown } = mountFixture();
    const items = textRows(100);
    show(items);
    const focused = rowsShown()[5]!;
    focused.tabIndex = 0;
    focused.focus();
    scroller.scrollTop = 950;
    show(items);
    expect(rowsShown()[0]!.dataset.key).toBe('r3');
    expect(rowsShown()[2]).toBe(focused);
    expect(document.activeElement).toBe(focused);
  });

  it('started over a long plain list, keeps the rows of the band and the focus, and gives the dropped rows back as the same elements', () => {
    const { scroller, list, show, rowsShown, renderItem } = mountFixture();
    const items = textRows(500);
    reconcileChildren(list, items, renderItem, (row) => row.id);
    const plain = Array.from(list.children) as HTMLElement[];
    const focused = plain[3]!;
    focused.tabIndex = 0;
    focused.focus();
    renderItem.mockClear();
    show(items);
    expect(rowsShown()).toEqual(plain.slice(0, rowsShown().length));
    expect(rowsShown().length).toBeLessThan(30);
    expect(document.activeElement).toBe(focused);
    scroller.scrollTop = 20_000;
    show(items);
    const far = rowsShown();
    expect(far).toEqual(far.map((row) => plain[Number(row.dataset.key!.slice(1))]));
    expect(renderItem).not.toHaveBeenCalled();
  });

  it('does not move the scroll offset when the anchor row is gone', () => {
    const { scroller, show } = mountFixture();
    show(textRows(100));
    scroller.scrollTop = 2000;
    show(textRows(100));
    show(textRows(100, 'other'));
    expect(scroller.scrollTop).toBe(2000);
  });

  it('answers every key in order, mounted or not, and fails without a virtualiser', () => {
    const { list, show } = mountFixture();
    expect(() => getVirtualizedItemKeys(list)).toThrow('Expected an active list virtualizer.');
    show(textRows(90));
    expect(getVirtualizedItemKeys(list)).toEqual(textRows(90).map((row) => row.id));
    destroyVirtualizer(list);
    expect(() => getVirtualizedItemKeys(list)).toThrow('Expected an active list virtualizer.');
    expect(list.dataset.virtualized).toBeUndefined();
  });

  it('stops when an update finds the list detached from the document', () => {
    const { list, show, keysShown } = mountFixture();
    show(textRows(100));
    const mounted = keysShown();
    list.remove();
    show(textRows(100));
    expect(list.dataset.virtualized).toBeUndefined();
    expect(() => getVirtualizedItemKeys(list)).toThrow('Expected an active list virtualizer.');
    expect(keysShown()).toEqual(mounted);
  });

  it('fails to start without the scroll element', () => {
    const list = document.createElement('div');
    document.body.append(list);
    expect(() => createOrUpdateVirtualizer({ container: list, items: textRows(90), renderItem: () => document.createElement('div'), getItemKey: (row) => row.id })).toThrow(
      'App scroll container .app-scroll not found',
    );
  });
});

describe('scrollVirtualizedItemIntoView', () => {
  it.each<[string, number, number, number]>([
    ['a row far below', 0, 0, 50 * 92],
    ['under a sticky toolbar', 0, 40, 50 * 92 - 40],
    ['in a list that starts lower in the content', 300, 0, 300 + 50 * 92],
  ])('brings %s to the top and answers its element', (_case, listOffset, stickyOffsetPx, expected) => {
    const { list, scroller, show } = mountFixture(listOffset);
    show(textRows(100));
    const row = scrollVirtualizedItemIntoView(list, 'r50', { stickyOffsetPx });
    expect(scroller.scrollTop).toBe(expected);
    expect(row?.dataset.key).toBe('r50');
    expect(row?.parentElement).toBe(list);
  });

  it('answers null and does not scroll for a key outside the results or a list without virtualiser', () => {
    const { list, scroller, show } = mountFixture();
    expect(scrollVirtualizedItemIntoView(list, 'r1')).toBeNull();
    show(textRows(100));
    scroller.scrollTop = 500;
    expect(scrollVirtualizedItemIntoView(list, 'missing')).toBeNull();
    expect(scroller.scrollTop).toBe(500);
  });
});
