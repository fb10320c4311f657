import { describe, expect, it } from 'vitest';
import { createElement, createStatusGutter, createStatusMark } from './dom';
import { createIconElement, getIconSvg, Icons } from './icons';

describe('createElement', () => {
  it('sets the given options and skips dataset entries without a value', () => {
    const element = createElement('div', {
      className: 'entry note',
      id: 'note-1',
      tabIndex: 0,
      role: 'listitem',
      title: 'A note',
      dataset: { noteId: '1', position: 3, pinned: false, missing: undefined },
    });
    expect([element.className, element.id, element.tabIndex, element.getAttribute('role'), element.title]).toEqual(['entry note', 'note-1', 0, 'listitem', 'A note']);
    expect({ ...element.dataset }).toEqual({ noteId: '1', position: '3', pinned: 'false' });
    expect(element.hasAttribute('data-missing')).toBe(false);
  });

  it('appends strings as text and nodes as they are, skipping empty children', () => {
    const child = document.createElement('span');
    const element = createElement('p', {}, '<b>not bold</b>', null, child, undefined, false, 'end');
    expect(element.querySelector('b')).toBeNull();
    expect(Array.from(element.childNodes).map((node) => node.nodeName)).toEqual(['#text', 'SPAN', '#text']);
    expect(element.textContent).toBe('<b>not bold</b>end');
    expect(element.children[0]).toBe(child);
  });
});

describe('status marks', () => {
  it('labels a mark with its text, shows the title as tooltip and holds the icon', () => {
    const icon = createIconElement(Icons.Check);
    const mark = createStatusMark('Synced "now" <ok>', 'Saved to the cloud', icon);
    expect([mark.className, mark.getAttribute('role'), mark.getAttribute('aria-label'), mark.title]).toEqual(['entry-status-mark', 'img', 'Synced "now" <ok>', 'Saved to the cloud']);
    expect(mark.querySelector('.entry-status-watermark > svg')).toBe(icon);
  });

  it.each<[('left' | 'right') | undefined, string]>([
    [undefined, 'entry-status-gutter entry-status-gutter--left'],
    ['right', 'entry-status-gutter entry-status-gutter--right'],
  ])('puts marks in a gutter on side %s', (side, className) => {
    const marks = [createStatusMark('a', 'a', createIconElement(Icons.Check)), createStatusMark('b', 'b', createIconElement(Icons.X))];
    const gutter = createStatusGutter(marks, side);
    expect(gutter.className).toBe(className);
    expect(Array.from(gutter.children)).toEqual(marks);
  });
});

describe('createIconElement', () => {
  it('makes an SVG element from the icon table', () => {
    const svg = createIconElement(getIconSvg('Search', { className: 'icon' }));
    expect(svg.namespaceURI).toBe('http://www.w3.org/2000/svg');
    expect(svg.getAttribute('class')).toBe('icon');
    expect(svg.querySelectorAll('path').length).toBeGreaterThan(0);
  });

  it.each([['<div>not an icon</div>'], ['plain text'], [''], ['<img src=x onerror="alert(1)"><svg></svg>']])('refuses %j', (markup) => {
    expect(() => createIconElement(markup)).toThrow('Invalid SVG string provided to createIconElement');
  });
});
