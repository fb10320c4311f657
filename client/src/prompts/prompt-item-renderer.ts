// One row of the prompts list, and the prompts search. Descriptions and
// contents are user data: they only ever become text nodes and attribute values.
import { t } from '../i18n';
import { createElement, createStatusGutter, createStatusMark, markUnsaved } from '../ui/dom';
import { createIconElement, Icons } from '../ui/icons';
import type { PromptEntry } from './types';

export const PROMPT_ROW_PREFIX = 'prompt-';

export interface PromptRowMetadata {
  readonly templateId?: string;
  readonly updatedAt?: string;
  readonly cloudUpdatedAt?: string;
}

export interface PromptRenderableItem {
  readonly id: string;
  readonly content: string;
  readonly description: string;
  readonly timestamp: number;
  readonly isExecuting: boolean;
  readonly isOnClipboard: boolean;
  readonly isSelected: boolean;
  /** Its latest change is not in the file: saves are failing. */
  readonly isUnsaved?: boolean;
  readonly metadata?: PromptRowMetadata;
}

export function promptEntryToRenderableItem(
  entry: PromptEntry,
  lastPromptResultId?: string,
  selectedIds: readonly string[] = [],
  isUnsaved = false,
): PromptRenderableItem {
  const id = `${PROMPT_ROW_PREFIX}${entry.id}`;
  const item: PromptRenderableItem = {
    id,
    content: entry.content,
    description: entry.description,
    timestamp: entry.timestamp,
    isExecuting: entry.isExecuting === true,
    isOnClipboard: lastPromptResultId !== undefined && id === lastPromptResultId,
    isSelected: selectedIds.includes(id),
    ...(isUnsaved ? { isUnsaved } : {}),
  };
  if (entry.metadata === undefined) return item;
  // Only what changes the row's look: sync bookkeeping would redraw rows for nothing.
  const { templateId, updatedAt, cloudUpdatedAt } = entry.metadata;
  return { ...item, metadata: { templateId, updatedAt, cloudUpdatedAt } };
}

/** A running row never shows the on-clipboard state. */
const showsOnClipboard = (item: PromptRenderableItem) => item.isOnClipboard && !item.isExecuting;

export function getPromptAccessibleLabel(item: PromptRenderableItem): string {
  let label = t('prompts.promptLabel', { description: item.description });
  if (showsOnClipboard(item)) label += `, ${t('currentClipboard.onClipboardStatus')}`;
  if (item.isExecuting) label += `, ${t('prompts.currentlyExecuting')}`;
  if (item.isUnsaved === true) label += `, ${t('prompts.notSaved')}`;
  if (item.isSelected) label += `, ${t('common.selected')}`;
  label += ' ';
  if (!item.isExecuting) label += `- ${t('prompts.navigationHint')}`;
  return label;
}

export function renderPromptItem(item: PromptRenderableItem): HTMLElement {
  const onClipboard = showsOnClipboard(item);
  const classes = ['entry-base', 'prompt-entry'];
  if (onClipboard) classes.push('selected', 'prompt-on-clipboard');
  if (item.isExecuting) classes.push('prompt-loading', 'loading-pulse');
  if (item.isSelected) classes.push('is-selected');

  const row = createElement('div', {
    id: item.id,
    className: classes.join(' '),
    tabIndex: 0,
    role: 'listitem',
    title: t('actions.executePromptTitle'),
    dataset: {
      // A running row takes no click: Enter restarts it instead.
      action: item.isExecuting ? undefined : 'execute-prompt',
      id: item.id,
      timestamp: item.timestamp,
      promptId: item.id.slice(PROMPT_ROW_PREFIX.length),
      selected: item.isSelected ? 'true' : undefined,
      selectionId: item.id,
      selectionScope: 'prompts',
    },
  });
  row.setAttribute('aria-label', getPromptAccessibleLabel(item));
  if (item.isSelected) row.setAttribute('aria-description', t('common.selected'));

  if (onClipboard) {
    const status = t('currentClipboard.onClipboardStatus');
    const mark = createStatusMark(status, status, createIconElement(Icons.Clipboard));
    mark.classList.add('entry-status-mark--smart-paste');
    row.append(createStatusGutter([mark], 'right'));
  }
  const body = createElement('div', { className: 'entry-body' }, createElement('div', { className: 'prompt-description clamp-2-lines' }, item.description));
  if (item.isUnsaved === true) markUnsaved(row, body, t('prompts.notSaved'), t('prompts.notSavedTitle'));
  row.append(body);
  return row;
}

/** Rows whose description matches come first, then those matching only in their content; each group keeps the list order. */
export function filterPromptItems(rows: readonly PromptRenderableItem[], query: string): PromptRenderableItem[] {
  const needle = query.trim().toLowerCase();
  if (needle === '') return [...rows];
  const byDescription: PromptRenderableItem[] = [];
  const byContent: PromptRenderableItem[] = [];
  for (const row of rows) {
    if (row.description.toLowerCase().includes(needle)) byDescription.push(row);
    else if (row.content.toLowerCase().includes(needle)) byContent.push(row);
  }
  return [...byDescription, ...byContent];
}
