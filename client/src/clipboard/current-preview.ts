// The preview box of the current clipboard in the docks. Clipboard text is
// set as text, never as markup: it comes from any application.
import { t } from '../i18n';
import { syncAppDockHeight } from '../lib/app-scroll';
import { createDataImage } from '../ui/dom';
import { scratchpadEphemeralStore } from '../scratchpad/ephemeral-store';
import { LANGUAGE_CHANGED_EVENT } from '../settings/settings-side-effects';
import type { ClipboardSnapshot } from '../scratchpad/types';

export interface CurrentClipboardPreviewElements {
  readonly preview: HTMLElement;
  readonly previewContent: HTMLElement;
}

const TEXT_CLASS = 'current-clipboard-preview-text';

type PreviewKind = 'empty' | 'image' | 'text';

function kindOf(snapshot: ClipboardSnapshot | null): PreviewKind {
  if (snapshot === null) return 'empty';
  if (snapshot.contentType === 'image') return snapshot.content === '' ? 'empty' : 'image';
  return snapshot.content.trim().length > 0 ? 'text' : 'empty';
}

function paragraph(doc: Document, text: string): HTMLParagraphElement {
  const element = doc.createElement('p');
  element.className = TEXT_CLASS;
  element.textContent = text;
  return element;
}

export function renderCurrentClipboardPreview(
  elements: CurrentClipboardPreviewElements,
  snapshot: ClipboardSnapshot | null,
  emptyKey: string,
): void {
  const { preview, previewContent } = elements;
  const doc = preview.ownerDocument;
  const kind = kindOf(snapshot);
  preview.classList.toggle('is-empty', kind === 'empty');
  preview.classList.toggle('is-image', kind === 'image');
  preview.classList.toggle('is-text', kind === 'text');
  previewContent.replaceChildren();
  if (kind === 'empty') {
    previewContent.append(paragraph(doc, t(emptyKey)));
  } else if (kind === 'image') {
    previewContent.append(createDataImage(snapshot!.content, t('currentClipboard.imageAlt'), () => paragraph(doc, t('currentClipboard.imageLoadFailed'))));
  } else {
    previewContent.append(paragraph(doc, snapshot!.content));
  }
  // The dock's height pads the list above it; a new preview can change it.
  doc.defaultView?.requestAnimationFrame(() => syncAppDockHeight());
}

/**
 * Keeps a preview box drawing the current clipboard, in the current language;
 * answers the function that stops it.
 */
export function bindCurrentClipboardPreview(elements: CurrentClipboardPreviewElements, emptyKey: string): () => void {
  const draw = () => renderCurrentClipboardPreview(elements, scratchpadEphemeralStore.getCurrentClipboard(), emptyKey);
  const unsubscribe = scratchpadEphemeralStore.subscribe((state, previous) => {
    if (state.currentClipboard !== previous.currentClipboard) draw();
  });
  const view = elements.preview.ownerDocument.defaultView;
  view?.addEventListener(LANGUAGE_CHANGED_EVENT, draw);
  draw();
  return () => {
    unsubscribe();
    view?.removeEventListener(LANGUAGE_CHANGED_EVENT, draw);
  };
}
