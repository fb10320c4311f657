import { describe, expect, it } from 'vitest';
import type { ClipboardSnapshot, ScratchpadNote } from './types';
import { filterNotes, noteToRenderableItem, renderNoteItem } from './note-item-renderer';

const PIXEL = 'data:image/png;base64,iVBORw0KGgo=';
const text = (id: string, content: string): ScratchpadNote => ({ id, timestamp: 5, content, contentType: 'text' });
const image = (id: string, content = PIXEL, metadata?: ScratchpadNote['metadata']): ScratchpadNote => ({ id, timestamp: 5, content, contentType: 'image', metadata });

describe('filterNotes', () => {
  const items = [
    text('t1', 'Meeting notes about imágenes for the site'),
    image('i1'),
    text('t2', 'The Image pipeline'),
    text('t3', 'groceries'),
    image('i2'),
  ];
  it.each<[string, string, string[]]>([
    ['an empty query keeps all, in order', '', ['t1', 'i1', 't2', 't3', 'i2']],
    ['blanks only count as empty', '   ', ['t1', 'i1', 't2', 't3', 'i2']],
    ['a keyword with another case and a trailing blank finds images and text containing it', 'Imágenes ', ['t1', 'i1', 'i2']],
    ['"image" finds every image and text containing it', 'image', ['i1', 't2', 'i2']],
    ['a part of a keyword finds only text containing it', 'imag', ['t2']],
    ['the Portuguese keyword finds images', 'imagens', ['i1', 'i2']],
    ['text is matched case-insensitively', 'GROCER', ['t3']],
    ['no match', 'nothing like this', []],
  ])('%s', (_name, query, expected) => {
    expect(filterNotes(items, query).map((note) => note.id)).toEqual(expected);
  });
});

describe('note rows', () => {
  it.each<[string, ScratchpadNote, ClipboardSnapshot | null, boolean]>([
    ['same text and type', text('a', 'hello'), { contentType: 'text', content: 'hello' }, true],
    ['same content, other type', text('a', PIXEL), { contentType: 'image', content: PIXEL }, false],
    ['other text', text('a', 'hello'), { contentType: 'text', content: 'hello ' }, false],
    ['no clipboard', text('a', 'hello'), null, false],
  ])('current mark: %s', (_name, note, clipboard, current) => {
    const item = noteToRenderableItem(note, clipboard);
    expect(item.isCurrent).toBe(current);
    const row = renderNoteItem(item);
    expect(row.classList.contains('selected')).toBe(current);
    expect(row.querySelector('.entry-status-gutter--right .entry-status-mark--current') !== null).toBe(current);
    expect(row.getAttribute('aria-label')?.includes(', Currently in clipboard')).toBe(current);
  });

  it('a long text shows its first 200 characters and names its first 30 in the label', () => {
    const content = 'abcdefghij'.repeat(25);
    const row = renderNoteItem(noteToRenderableItem(text('n1', content), null));
    expect(row.querySelector('p.clamp-2-lines')?.textContent).toBe(content.slice(0, 200));
    expect(row.getAttribute('aria-label')).toBe(`Note: ${content.slice(0, 30)} - Tab to navigate, Enter to copy and paste`);
  });

  it('a selected row carries its ids, scope and selected state', () => {
    const row = renderNoteItem(noteToRenderableItem(text('n7', 'x'), null, new Set(['note-n7'])));
    expect({
      id: row.id,
      classes: row.className,
      tabIndex: row.tabIndex,
      role: row.getAttribute('role'),
      data: { ...row.dataset },
      description: row.getAttribute('aria-description'),
    }).toEqual({
      id: 'note-n7',
      classes: 'entry-base note-entry is-selected',
      tabIndex: 0,
      role: 'listitem',
      data: { action: 'write-to-clipboard', noteId: 'n7', selectionId: 'note-n7', selectionScope: 'notes' },
      description: 'Selected',
    });
  });

  it.each<[string, string]>([
    ['an image tag with an error handler', '<img src=x onerror="window.__pwned=1">'],
    ['a script tag', '<script>window.__pwned=1</script>'],
  ])('note text that looks like markup is shown as text: %s', (_name, content) => {
    const row = renderNoteItem(noteToRenderableItem(text('x', content), null));
    expect(row.querySelector('img, script')).toBeNull();
    expect(row.querySelector('p')?.textContent).toBe(content);
    expect(row.getAttribute('aria-label')).toContain(content.slice(0, 30));
  });

  it('an image note shows its thumbnail and falls back to a text when it fails to load', () => {
    const row = renderNoteItem(noteToRenderableItem(image('i'), null));
    expect(row.classList.contains('image-entry')).toBe(true);
    expect(row.getAttribute('aria-label')).toBe('Image note - Tab to navigate, Enter to copy and paste');
    const img = row.querySelector('.entry-body img') as HTMLImageElement;
    expect([img.getAttribute('src'), img.alt]).toEqual([PIXEL, 'Clipboard image']);
    img.dispatchEvent(new Event('error'));
    expect(row.querySelector('.entry-body img')).toBeNull();
    expect(row.querySelector('.entry-body')?.textContent).toBe('Failed to load image');
  });

  it.each<[string, string]>([
    ['a remote address', 'https://tracker.example/pixel.png'],
    ['a script address', 'javascript:alert(1)'],
  ])('an image note whose content is %s loads nothing', (_name, content) => {
    const row = renderNoteItem(noteToRenderableItem(image('i', content), null));
    expect(row.querySelector('img')).toBeNull();
    expect(row.querySelector('.entry-body')?.textContent).toBe('Failed to load image');
  });

  it.each<[string, ScratchpadNote['metadata'], unknown]>([
    ['with a full-size image', { imageWidth: 1920, originalImageData: 'data:image/png;base64,FULL' }, { imageWidth: 1920, hasOriginalImageData: true }],
    ['without one', { imageWidth: 64 }, { imageWidth: 64, hasOriginalImageData: false }],
    ['without metadata', undefined, undefined],
  ])('the row model keeps only a flag for the full-size image: %s', (_name, metadata, expected) => {
    expect(noteToRenderableItem(image('i', PIXEL, metadata), null).metadata).toEqual(expected);
  });
});
