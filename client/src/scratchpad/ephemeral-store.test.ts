import { describe, expect, it } from 'vitest';
import { createScratchpadEphemeralStore } from './ephemeral-store';
import type { ClipboardSnapshot } from './types';

describe('Smart Paste marker on a clipboard change', () => {
  it.each<[string, string | undefined, ClipboardSnapshot | null, boolean]>([
    ['the same text', 'line one\nline two', { contentType: 'text', content: 'line one\nline two' }, true],
    ['the same text with CR LF line ends', 'a\r\nb', { contentType: 'text', content: 'a\nb' }, true],
    ['other text', 'a', { contentType: 'text', content: 'b' }, false],
    ['an image', 'a', { contentType: 'image', content: 'a' }, false],
    ['null', 'a', null, false],
    ['an empty marker text', '', { contentType: 'text', content: '' }, false],
    ['a lone CR kept apart from LF', 'a\rb', { contentType: 'text', content: 'a\nb' }, false],
  ])('%s: kept %s', (_name, markerText, snapshot, kept) => {
    const store = createScratchpadEphemeralStore();
    store.setLastPromptResultId('prompt-1', markerText);
    store.setCurrentClipboard(snapshot);
    expect(store.getCurrentClipboard()).toBe(snapshot);
    expect(store.getLastPromptResultId()).toBe(kept ? 'prompt-1' : undefined);
    expect(store.getState().lastPromptResultContent).toBe(kept ? markerText : undefined);
  });
});
