// One row of the notes list, and the notes search. Note text is user and
// clipboard data: it only ever becomes text nodes and attribute values.
import { t } from '../i18n';
import { createDataImage, createElement, createStatusGutter, createStatusMark, markUnsaved } from '../ui/dom';
import { createIconElement, Icons } from '../ui/icons';
import type { ClipboardContentType, ClipboardMetadata, ClipboardSnapshot, ScratchpadNote } from './types';

export const NOTE_ROW_PREFIX = 'note-';
const ROW_TEXT_LIMIT = 200;
const LABEL_TEXT_LIMIT = 30;

export const IMAGE_SEARCH_KEYWORDS: readonly string[] = Object.freeze(['images', 'image', 'imagen', 'imágenes', 'imagenes', 'imagem', 'imagens']);

/** The note's metadata as a row carries it: the full-size image stays out, only whether one exists. */
export type NoteRowMetadata = Omit<ClipboardMetadata, 'originalImageData'> & { readonly hasOriginalImageData: boolean };

export interface NoteRenderableItem {
  readonly id: string;
  readonly noteId: string;
  readonly content: string;
  readonly contentType: ClipboardContentType;
  readonly timestamp: number;
  readonly isCurrent: boolean;
  readonly isSelected: boolean;
  /** Its latest change is not in the file: saves are failing. */
  readonly isUnsaved?: boolean;
  readonly metadata?: NoteRowMetadata;
}

// The row version is built from the metadata's JSON text; a full-size image
// there would be copied and compared on every drawing of every row.
function rowMetadata(metadata: ClipboardMetadata | undefined): NoteRowMetadata | undefined {
  if (metadata === undefined) return undefined;
  const { originalImageData, ...rest } = metadata;
  return { ...rest, hasOriginalImageData: originalImageData !== undefined && originalImageData !== '' };
}

export function isCurrentNote(note: ScratchpadNote, currentClipboard: ClipboardSnapshot | null): boolean {
  return currentClipboard !== null && currentClipboard.contentType === note.contentType && currentClipboard.content === note.content;
}

export function noteToRenderableItem(
  note: ScratchpadNote,
  currentClipboard: ClipboardSnapshot | null,
  selectedIds: ReadonlySet<string> = new Set(),
  isUnsaved = false,
): NoteRenderableItem {
  const id = `${NOTE_ROW_PREFIX}${note.id}`;
  const item: NoteRenderableItem = {
    id,
    noteId: note.id,
    content: note.content,
    contentType: note.contentType,
    timestamp: note.timestamp,
    isCurrent: isCurrentNote(note, currentClipboard),
    isSelected: selectedIds.has(id),
    ...(isUnsaved ? { isUnsaved } : {}),
  };
  const metadata = rowMetadata(note.metadata);
  return metadata === undefined ? item : { ...item, metadata };
}

function imageBody(content: string): HTMLElement {
  return createDataImage(content, t('currentClipboard.imageAlt'), () => createElement('div', {}, t('currentClipboard.imageLoadFailed')));
}

export function renderNoteItem(item: NoteRenderableItem): HTMLElement {
  const isImage = item.contentType === 'image';
  const classes = ['entry-base', 'note-entry'];
  if (item.isCurrent) classes.push('selected');
  if (item.isSelected) classes.push('is-selected');
  if (isImage) classes.push('image-entry');

  const row = createElement('div', {
    id: item.id,
    className: classes.join(' '),
    tabIndex: 0,
    role: 'listitem',
    title: t('actions.copyAndPasteTitle'),
    dataset: { action: 'write-to-clipboard', noteId: item.noteId, selectionId: item.id, selectionScope: 'notes' },
  });

  const typeLabel = isImage ? t('notes.imageLabel') : t('notes.textLabel', { content: item.content.slice(0, LABEL_TEXT_LIMIT) });
  const currentPart = item.isCurrent ? `, ${t('notes.currentTitle')}` : '';
  const unsavedPart = item.isUnsaved === true ? `, ${t('notes.notSaved')}` : '';
  row.setAttribute('aria-label', `${typeLabel}${currentPart}${unsavedPart} - ${t('notes.navigationHint')}`);
  if (item.isSelected) row.setAttribute('aria-description', t('common.selected'));

  if (item.isCurrent) {
    const currentTitle = t('notes.currentTitle');
    const mark = createStatusMark(currentTitle, currentTitle, createIconElement(Icons.Clipboard));
    mark.classList.add('entry-status-mark--current');
    row.append(createStatusGutter([mark], 'right'));
  }

  const body = createElement('div', { className: 'entry-body' });
  if (isImage) body.append(imageBody(item.content));
  else body.append(createElement('p', { className: 'clamp-2-lines' }, item.content.slice(0, ROW_TEXT_LIMIT)));
  if (item.isUnsaved === true) markUnsaved(row, body, t('notes.notSaved'), t('notes.notSavedTitle'));
  row.append(body);
  return row;
}

/** Keeps the items that match the query, in their order. */
export function filterNotes<T extends { readonly content: string; readonly contentType: ClipboardContentType }>(items: readonly T[], query: string): T[] {
  const needle = query.trim().toLowerCase();
  if (needle === '') return [...items];
  const asksForImages = IMAGE_SEARCH_KEYWORDS.includes(needle);
  return items.filter((item) => (item.contentType === 'image' ? asksForImages : item.content.toLowerCase().includes(needle)));
}
