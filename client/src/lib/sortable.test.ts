import Sortable from 'sortablejs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reconcileChildren } from '../ui/list-reconciliation';
import {
  cancelSortableDragWithin,
  computeFloatingCopyShift,
  destroySortable,
  initSortable,
  resolveGroupedReorder,
  wasRecentDragInteraction,
  type Box,
  type SortableOptions,
} from './sortable';

describe('resolveGroupedReorder', () => {
  it.each<[string, string[], string[], string, string[], string[]]>([
    ['moves a selection below the last row as a block in its first order', ['a', 'b', 'c', 'd', 'e'], ['a', 'c', 'd', 'e', 'b'], 'b', ['b', 'd'], ['a', 'c', 'e', 'b', 'd']],
    ['moves a selection to the top', ['a', 'b', 'c', 'd', 'e'], ['d', 'a', 'b', 'c', 'e'], 'd', ['d', 'b'], ['b', 'd', 'a', 'c', 'e']],
    ['keeps the block order whatever order the selection was made in', ['a', 'b', 'c', 'd'], ['c', 'a', 'b', 'd'], 'c', ['c', 'a'], ['a', 'c', 'b', 'd']],
    ['answers the current order when the dragged row is not selected', ['a', 'b', 'c'], ['b', 'a', 'c'], 'a', ['b', 'c'], ['b', 'a', 'c']],
    ['answers the current order for a single selected row', ['a', 'b', 'c'], ['b', 'a', 'c'], 'a', ['a'], ['b', 'a', 'c']],
    ['ignores selected keys that are not in the list', ['a', 'b', 'c'], ['b', 'c', 'a'], 'a', ['a', 'zz'], ['b', 'c', 'a']],
    ['answers the current order when the dragged row is gone', ['a', 'b', 'c'], ['b', 'c'], 'a', ['a', 'b'], ['b', 'c']],
  ])('%s', (_case, initial, current, dragged, selected, expected) => {
    expect(resolveGroupedReorder(initial, current, dragged, selected)).toEqual(expected);
  });
});

describe('computeFloatingCopyShift', () => {
  // The app area spans 0..400 across and 0..600 down.
  const app: Box = { left: 0, top: 0, width: 400, height: 600 };
  it.each<[string, Box, { dx: number; dy: number }]>([
    ['inside the app: no shift', { left: 10, top: 100, width: 300, height: 80 }, { dx: 0, dy: 0 }],
    ['over the top edge: moved down to it', { left: 10, top: -30, width: 300, height: 80 }, { dx: 0, dy: 30 }],
    ['past the bottom edge: moved back up', { left: 10, top: 560, width: 300, height: 80 }, { dx: 0, dy: -40 }],
    ['past the right edge: moved back left', { left: 150, top: 100, width: 300, height: 80 }, { dx: -50, dy: 0 }],
    ['left of the app: moved right', { left: -20, top: 100, width: 300, height: 80 }, { dx: 20, dy: 0 }],
    ['wider than the app: aligned with its start', { left: 30, top: 100, width: 500, height: 80 }, { dx: -30, dy: 0 }],
    ['exactly as wide as the app: aligned with its start', { left: -5, top: 100, width: 400, height: 80 }, { dx: 5, dy: 0 }],
  ])('%s', (_case, copy, expected) => {
    expect(computeFloatingCopyShift(app, copy)).toEqual(expected);
  });
});

// Real drags through the component: a press and a move past the start
// threshold pick a row up; the test then puts the row where the component
// would have put it under the pointer, and releases.
function pointer(target: EventTarget, type: string, y: number) {
  target.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX: 10, clientY: y, button: 0, pointerType: 'mouse', isPrimary: true }));
}

let list: HTMLElement;
let app: HTMLElement;
let instance: Sortable | null = null;

function buildList(keys: string[]) {
  list.replaceChildren(
    ...keys.map((key, index) => {
      const row = document.createElement('div');
      row.dataset.key = key;
      row.innerHTML = `<span>${key}</span><button type="button">act</button>`;
      row.getBoundingClientRect = () => new DOMRect(0, index * 50, 200, 40);
      return row;
    }),
  );
}

const row = (key: string) => list.querySelector<HTMLElement>(`[data-key="${key}"]`)!;

async function pickUp(key: string, target: Element = row(key)) {
  const y = keysOf().indexOf(key) * 50 + 20;
  pointer(target, 'pointerdown', y);
  pointer(document, 'pointermove', y + 2);
  pointer(document, 'pointermove', y + 20);
  // The component reports the start on a later tick.
  await vi.waitFor(
    () => {
      expect(Sortable.dragged).toBe(row(key));
      expect(list.classList.contains('is-sorting')).toBe(true);
    },
    { timeout: 2000 },
  );
}

function release() {
  pointer(document, 'pointerup', 0);
}

const keysOf = () => Array.from(list.children).map((el) => (el as HTMLElement).dataset.key!);

function start(options: Partial<SortableOptions> = {}) {
  const onReorder = vi.fn();
  instance = initSortable(list, { onReorder, ...options });
  return onReorder;
}

beforeEach(() => {
  app = document.createElement('div');
  app.id = 'app';
  list = document.createElement('div');
  app.append(list);
  document.body.append(app);
  buildList(['k1', 'k2', 'k3', 'k4', 'k5']);
});

afterEach(() => {
  if (instance !== null) destroySortable(instance);
  instance = null;
  document.body.replaceChildren();
  vi.restoreAllMocks();
});

describe('dragging rows', () => {
  it('hands the new order over once when the third of five rows is dropped at the top', async () => {
    const onReorder = start();
    await pickUp('k3');
    expect(list.classList.contains('is-sorting')).toBe(true);
    expect(app.classList.contains('is-sorting')).toBe(true);
    list.prepend(row('k3'));
    release();
    expect(onReorder.mock.calls).toEqual([[['k3', 'k1', 'k2', 'k4', 'k5']]]);
    expect(list.classList.contains('is-sorting')).toBe(false);
    expect(app.classList.contains('is-sorting')).toBe(false);
  });

  it('hands nothing over for a drop where the drag began', async () => {
    const onReorder = start();
    await pickUp('k2');
    list.append(row('k2'));
    list.insertBefore(row('k2'), row('k3'));
    release();
    expect(onReorder).not.toHaveBeenCalled();
  });

  it('moves two selected rows as a block', async () => {
    const onUnselectedDrag = vi.fn();
    const onReorder = start({ getSelectedIdsForDrag: () => ['k4', 'k2'], onUnselectedDrag });
    await pickUp('k2');
    list.append(row('k2'));
    release();
    expect(onReorder.mock.calls).toEqual([[['k1', 'k3', 'k5', 'k2', 'k4']]]);
    expect(onUnselectedDrag).not.toHaveBeenCalled();
  });

  it('moves an unselected row alone and tells the view at the start', async () => {
    const onUnselectedDrag = vi.fn();
    const onReorder = start({ getSelectedIdsForDrag: () => ['k1', 'k2'], onUnselectedDrag });
    await pickUp('k5');
    expect(onUnselectedDrag.mock.calls).toEqual([['k5']]);
    list.prepend(row('k5'));
    release();
    expect(onReorder.mock.calls).toEqual([[['k5', 'k1', 'k2', 'k3', 'k4']]]);
  });

  it('starts no drag from a button inside a row', async () => {
    start();
    const button = row('k2').querySelector('button')!;
    pointer(button, 'pointerdown', 70);
    pointer(document, 'pointermove', 72);
    pointer(document, 'pointermove', 100);
    // The component starts a drag on its next tick; give it one.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(Sortable.dragged).toBeNull();
    expect(list.classList.contains('is-sorting')).toBe(false);
  });

  it('closes an open entry-actions dialog when a drag starts', async () => {
    const dialog = document.createElement('dialog');
    dialog.id = 'entry-actions-modal';
    document.body.append(dialog);
    dialog.show();
    start();
    await pickUp('k1');
    expect(dialog.open).toBe(false);
    release();
  });

  it('counts a drag as recent while it runs and for 250 ms after its end', async () => {
    let now = 1000;
    vi.spyOn(performance, 'now').mockImplementation(() => now);
    start();
    await pickUp('k1');
    now = 50_000;
    expect(wasRecentDragInteraction()).toBe(true);
    release();
    const cases: Array<[number, boolean]> = [
      [0, true],
      [249, true],
      [250, false],
    ];
    expect(cases.map(([after]) => ((now = 50_000 + after), wasRecentDragInteraction()))).toEqual(cases.map(([, recent]) => recent));
  });
});

describe('cancelling a drag', () => {
  it('ends the drag without a reorder when the dragged row lies inside the element', async () => {
    const onReorder = start();
    await pickUp('k3');
    list.prepend(row('k3'));
    cancelSortableDragWithin(list);
    expect(Sortable.dragged).toBeNull();
    expect(list.classList.contains('is-sorting')).toBe(false);
    release();
    expect(onReorder).not.toHaveBeenCalled();
  });

  it('leaves a drag alone when the dragged row is elsewhere', async () => {
    const onReorder = start();
    await pickUp('k3');
    cancelSortableDragWithin(row('k1'));
    expect(Sortable.dragged).toBe(row('k3'));
    list.prepend(row('k3'));
    release();
    expect(onReorder).toHaveBeenCalledTimes(1);
  });

  it('ends the drag without a reorder when a redraw replaces the dragged row', async () => {
    const onReorder = start();
    const rows = ['k1', 'k2', 'k3', 'k4', 'k5'].map((id) => ({ id, content: id }));
    list.replaceChildren();
    reconcileChildren(list, rows, () => document.createElement('div'), (r) => r.id);
    await pickUp('k3');
    list.prepend(row('k3'));
    reconcileChildren(list, rows.map((r) => (r.id === 'k3' ? { ...r, content: 'changed' } : r)), () => document.createElement('div'), (r) => r.id);
    expect(Sortable.dragged).toBeNull();
    release();
    expect(onReorder).not.toHaveBeenCalled();
  });

  it('is cancelled by destroying the instance', async () => {
    const onReorder = start();
    await pickUp('k2');
    list.prepend(row('k2'));
    destroySortable(instance!);
    instance = null;
    release();
    expect(Sortable.dragged).toBeNull();
    expect(onReorder).not.toHaveBeenCalled();
  });
});

describe('reduced motion', () => {
  it('animates rows making room unless reduced motion is preferred, following changes', () => {
    let matches = true;
    const listeners = new Set<() => void>();
    vi.spyOn(window, 'matchMedia').mockImplementation(
      (query: string) =>
        ({
          media: query,
          get matches() {
            return matches;
          },
          addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
          removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
        }) as unknown as MediaQueryList,
    );
    start();
    expect(instance!.option('animation')).toBe(0);
    matches = false;
    for (const listener of listeners) listener();
    expect(instance!.option('animation')).toBe(150);
    destroySortable(instance!);
    instance = null;
    expect(listeners.size).toBe(0);
  });
});
