import { describe, expect, it, vi } from 'vitest';
import { getRowVersion, reconcileChildren } from './list-reconciliation';

interface Row {
  id: string;
  content: string;
  isSelected?: boolean;
  sortOrder?: number;
}

const keyOf = (row: Row) => row.id;

function rows(...ids: string[]): Row[] {
  return ids.map((id) => ({ id, content: `text of ${id}` }));
}

function setup() {
  const list = document.createElement('div');
  const renderItem = vi.fn((row: Row) => {
    const element = document.createElement('div');
    element.textContent = row.content;
    return element;
  });
  const draw = (items: readonly Row[]) => reconcileChildren(list, items, renderItem, keyOf);
  const children = () => Array.from(list.children) as HTMLElement[];
  return { list, renderItem, draw, children };
}

describe('getRowVersion', () => {
  it.each<[string, unknown, string]>([
    [
      'joins every field and flag in a fixed order',
      {
        id: 'note-1',
        updatedAt: 7,
        timestamp: 3,
        content: 'hi',
        contentType: 'text',
        description: 'd',
        sortOrder: 2,
        metadata: { app: 'x' },
        isCurrent: true,
        isSelected: false,
        isOnClipboard: true,
        isUnsaved: true,
      },
      'note-1:7:hi:text:d:2:{"app":"x"}:true:false:false:true:true',
    ],
    ['falls back to the timestamp and leaves missing texts empty', { id: 'n', timestamp: 5 }, 'n:5::::::false:false:false:false:false'],
    ['treats a flag that is not exactly true as false', { id: 'n', isSelected: 'yes' }, 'n:::::::false:false:false:false:false'],
    ['has the empty version for a value that is not an object', 'note-1', ''],
    ['has the empty version for null', null, ''],
  ])('%s', (_case, row, expected) => {
    expect(getRowVersion(row)).toBe(expected);
  });

  it('carries whether a full-size image exists, never the image itself', () => {
    const original = 'data:image/png;base64,' + 'A'.repeat(200_000);
    const thumbnail = 'data:image/png;base64,thumb';
    const withOriginal = getRowVersion({ id: 'note-1', contentType: 'image', content: thumbnail, metadata: { imageWidth: 1920, originalImageData: original } });
    const withoutOriginal = getRowVersion({ id: 'note-1', contentType: 'image', content: thumbnail, metadata: { imageWidth: 1920 } });
    expect(withOriginal).not.toContain('AAAA');
    expect(withOriginal.length).toBeLessThan(200);
    expect(withOriginal).toContain(thumbnail);
    expect(withOriginal).not.toBe(withoutOriginal);
  });
});

describe('reconcileChildren', () => {
  it('keeps the element of every row whose key and version are unchanged', () => {
    const { draw, children, renderItem } = setup();
    const items = rows('a', 'b', 'c');
    draw(items);
    const before = children();
    renderItem.mockClear();
    draw(rows('a', 'b', 'c'));
    expect(children()).toEqual(before);
    expect(renderItem).not.toHaveBeenCalled();
    expect(before.map((el) => [el.dataset.key, el.dataset.version])).toEqual(items.map((row) => [row.id, getRowVersion(row)]));
  });

  it('moves rows that only changed places, without drawing them again', () => {
    const { draw, children, renderItem } = setup();
    draw(rows('a', 'b', 'c', 'd'));
    const [a, b, c, d] = children();
    renderItem.mockClear();
    draw(rows('c', 'a', 'd', 'b'));
    expect(children()).toEqual([c, a, d, b]);
    expect(renderItem).not.toHaveBeenCalled();
  });

  it('draws again only the row whose version changed', () => {
    const { draw, children, renderItem } = setup();
    draw(rows('a', 'b', 'c'));
    const [a, b, c] = children();
    renderItem.mockClear();
    const next = rows('a', 'b', 'c');
    next[1]!.isSelected = true;
    draw(next);
    const after = children();
    expect(after[0]).toBe(a);
    expect(after[1]).not.toBe(b);
    expect(after[1]!.dataset.version).toContain(':true:');
    expect(after[2]).toBe(c);
    expect(renderItem).toHaveBeenCalledTimes(1);
  });

  it.each<[string, string[], string[]]>([
    ['drops rows that are gone', ['a', 'b', 'c', 'd'], ['b', 'd']],
    ['adds new rows among kept ones', ['a', 'c'], ['a', 'b', 'c', 'd']],
    ['empties the list', ['a', 'b'], []],
  ])('%s', (_case, first, second) => {
    const { draw, children } = setup();
    draw(rows(...first));
    const kept = new Map(children().map((el) => [el.dataset.key, el]));
    draw(rows(...second));
    expect(children().map((el) => el.dataset.key)).toEqual(second);
    for (const el of children()) {
      if (kept.has(el.dataset.key)) expect(el).toBe(kept.get(el.dataset.key));
    }
  });

  it('ignores children without a key and replaces them', () => {
    const { list, draw, children } = setup();
    list.append(document.createElement('p'), document.createElement('p'));
    draw(rows('a'));
    expect(children().map((el) => el.dataset.key)).toEqual(['a']);
  });

  it.each<[number, string | undefined]>([
    [50, undefined],
    [51, 'true'],
  ])('with %i rows marks the list for deferred rendering: %s', (count, mark) => {
    const { list, draw } = setup();
    draw(rows(...Array.from({ length: count }, (_, i) => `r${i}`)));
    expect(list.dataset.deferredRendering).toBe(mark);
  });

  it('stops when a row fails to draw, keeping the rows already placed', () => {
    const { list, renderItem, children } = setup();
    renderItem.mockImplementation((row: Row) => {
      if (row.id === 'b') throw new Error('bad row');
      const element = document.createElement('div');
      return element;
    });
    expect(() => reconcileChildren(list, rows('a', 'b', 'c'), renderItem, keyOf)).toThrow('bad row');
    expect(children().map((el) => el.dataset.key)).toEqual(['a']);
  });
});
