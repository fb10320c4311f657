import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ClipboardSnapshot } from '../scratchpad/types';

let preview: typeof import('./current-preview');
let ephemeral: typeof import('../scratchpad/ephemeral-store');
let i18n: typeof import('../i18n');

beforeEach(async () => {
  vi.resetModules();
  preview = await import('./current-preview');
  ephemeral = await import('../scratchpad/ephemeral-store');
  i18n = await import('../i18n');
  i18n.initI18n('en');
  document.body.innerHTML = `
    <div id="app"><div class="app-dock">
      <div id="box" class="current-clipboard-preview is-text"><div id="content"><p>old</p></div></div>
    </div></div>`;
});
afterEach(() => vi.restoreAllMocks());

const elements = () => ({ preview: document.getElementById('box')!, previewContent: document.getElementById('content')! });
const marks = (element: HTMLElement) => ['is-empty', 'is-image', 'is-text'].filter((mark) => element.classList.contains(mark));
const EMPTY = 'Copy something first, then add it to Quick Notes.';
const IMAGE = 'data:image/png;base64,iVBORw0KGgo=';

describe('the current clipboard preview', () => {
  it.each<{ name: string; snapshot: ClipboardSnapshot | null; mark: string; text: string | null; image: boolean }>([
    { name: 'nothing', snapshot: null, mark: 'is-empty', text: EMPTY, image: false },
    { name: 'only white space', snapshot: { contentType: 'text', content: ' \n\t ' }, mark: 'is-empty', text: EMPTY, image: false },
    { name: 'an image without data', snapshot: { contentType: 'image', content: '' }, mark: 'is-empty', text: EMPTY, image: false },
    { name: 'text that looks like markup', snapshot: { contentType: 'text', content: '<img src=x onerror=alert(1)> <b>bold</b>' }, mark: 'is-text', text: '<img src=x onerror=alert(1)> <b>bold</b>', image: false },
    { name: 'text with its spacing', snapshot: { contentType: 'text', content: '  two\nlines ' }, mark: 'is-text', text: '  two\nlines ', image: false },
    { name: 'an image', snapshot: { contentType: 'image', content: IMAGE }, mark: 'is-image', text: null, image: true },
    // Only a picture in data form is drawn: an address would make the page fetch it.
    { name: 'an image named by an address', snapshot: { contentType: 'image', content: 'https://example.com/pixel.png' }, mark: 'is-image', text: 'Failed to load image', image: false },
  ])('$name', ({ snapshot, mark, text, image }) => {
    const els = elements();
    preview.renderCurrentClipboardPreview(els, snapshot, 'quickAdd.previewEmpty');
    expect(marks(els.preview)).toEqual([mark]);
    const paragraphs = [...els.previewContent.querySelectorAll('p')];
    expect(paragraphs.map((p) => p.textContent)).toEqual(text === null ? [] : [text]);
    expect(paragraphs.every((p) => p.className === 'current-clipboard-preview-text')).toBe(true);
    // Text is never parsed as markup: the only element children are ours.
    expect([...els.previewContent.querySelectorAll('*')].map((e) => e.tagName)).toEqual(image ? ['IMG'] : ['P']);
    if (image) {
      const img = els.previewContent.querySelector('img')!;
      expect([img.getAttribute('src'), img.alt]).toEqual([IMAGE, 'Clipboard image']);
    }
  });

  it('an image that fails to load is replaced by the failure text', () => {
    const els = elements();
    preview.renderCurrentClipboardPreview(els, { contentType: 'image', content: IMAGE }, 'quickAdd.previewEmpty');
    els.previewContent.querySelector('img')!.dispatchEvent(new Event('error'));
    expect(els.previewContent.querySelector('img')).toBeNull();
    expect(els.previewContent.textContent).toBe('Failed to load image');
    expect(marks(els.preview)).toEqual(['is-image']);
  });

  it('measures the dock again on the next frame', () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => (frames.push(callback), frames.length));
    vi.spyOn(document.querySelector('.app-dock')!, 'getBoundingClientRect').mockReturnValue({ height: 71.2 } as DOMRect);
    preview.renderCurrentClipboardPreview(elements(), { contentType: 'text', content: 'x' }, 'quickAdd.previewEmpty');
    expect(document.getElementById('app')!.style.getPropertyValue('--app-dock-height')).toBe('');
    frames.forEach((frame) => frame(0));
    expect(document.getElementById('app')!.style.getPropertyValue('--app-dock-height')).toBe('72px');
  });

  it('a bound preview follows the current clipboard and the language, and stops when unbound', () => {
    const els = elements();
    const unbind = preview.bindCurrentClipboardPreview(els, 'quickAdd.previewEmpty');
    expect(els.previewContent.textContent).toBe(EMPTY);
    ephemeral.scratchpadEphemeralStore.setCurrentClipboard({ contentType: 'text', content: 'copied' });
    expect(els.previewContent.textContent).toBe('copied');
    ephemeral.scratchpadEphemeralStore.setCurrentClipboard(null);
    i18n.setLanguage('pt');
    window.dispatchEvent(new Event('language-changed'));
    expect(els.previewContent.textContent).toBe('Copie algo primeiro e depois adicione às Notas rápidas.');
    unbind();
    ephemeral.scratchpadEphemeralStore.setCurrentClipboard({ contentType: 'text', content: 'after unbind' });
    expect(els.previewContent.textContent).toBe('Copie algo primeiro e depois adicione às Notas rápidas.');
  });
});
