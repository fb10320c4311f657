import { describe, expect, it } from 'vitest';
import type { PromptEntry } from './types';
import { filterPromptItems, promptEntryToRenderableItem, renderPromptItem } from './prompt-item-renderer';

const prompt = (id: string, description: string, content = '', extra: Partial<PromptEntry> = {}): PromptEntry => ({ id, timestamp: 42, description, content, ...extra });

describe('filterPromptItems', () => {
  const rows = [
    prompt('a', 'Translate', 'then fix the tone'),
    prompt('b', 'Summarise', 'short'),
    prompt('c', 'Fix grammar', 'proofread'),
    prompt('d', 'Prefix lines', 'add a marker'),
    prompt('e', 'Polish', 'FIX typos'),
  ].map((p) => promptEntryToRenderableItem(p));
  it.each<[string, string, string[]]>([
    ['description matches first, then content only, each in list order', 'fix', ['prompt-c', 'prompt-d', 'prompt-a', 'prompt-e']],
    ['an upper-case query matches lower-case text', 'SUMMAR', ['prompt-b']],
    ['blanks only keep the whole list', '   ', ['prompt-a', 'prompt-b', 'prompt-c', 'prompt-d', 'prompt-e']],
    ['surrounding blanks are ignored', '  short ', ['prompt-b']],
    ['no match', 'zzz', []],
  ])('%s', (_name, query, expected) => {
    expect(filterPromptItems(rows, query).map((row) => row.id)).toEqual(expected);
  });
});

describe('prompt rows', () => {
  type RowCase = [name: string, entry: PromptEntry, marker: string | undefined, selected: string[], classes: string, action: string | undefined, label: string];
  it.each<RowCase>([
    ['idle', prompt('p1', 'Fix'), undefined, [], 'entry-base prompt-entry', 'execute-prompt', 'Prompt: Fix - Tab to navigate, Enter to generate and copy'],
    ['on clipboard', prompt('p1', 'Fix'), 'prompt-p1', [], 'entry-base prompt-entry selected prompt-on-clipboard', 'execute-prompt', 'Prompt: Fix, On clipboard - Tab to navigate, Enter to generate and copy'],
    ['running with the marker shows running only', prompt('p1', 'Fix', '', { isExecuting: true }), 'prompt-p1', [], 'entry-base prompt-entry prompt-loading loading-pulse', undefined, 'Prompt: Fix, Currently executing '],
    ['selected', prompt('p1', 'Fix'), 'prompt-other', ['prompt-p1'], 'entry-base prompt-entry is-selected', 'execute-prompt', 'Prompt: Fix, Selected - Tab to navigate, Enter to generate and copy'],
  ])('%s', (_name, entry, marker, selected, classes, action, label) => {
    const row = renderPromptItem(promptEntryToRenderableItem(entry, marker, selected));
    expect(row.className).toBe(classes);
    expect(row.dataset.action).toBe(action);
    expect(row.getAttribute('aria-label')).toBe(label);
    expect(row.querySelector('.entry-status-mark--smart-paste') !== null).toBe(classes.includes('prompt-on-clipboard'));
    expect(row.dataset.selected).toBe(selected.includes(row.id) ? 'true' : undefined);
  });

  it('a row whose change is not in the file says so, in its text and its label', () => {
    const row = renderPromptItem(promptEntryToRenderableItem(prompt('p1', 'Fix'), undefined, [], true));
    expect(row.className).toBe('entry-base prompt-entry is-unsaved');
    expect(row.getAttribute('aria-label')).toBe('Prompt: Fix, Not saved - Tab to navigate, Enter to generate and copy');
    const mark = row.querySelector('.entry-body > .entry-unsaved-label');
    expect([mark?.textContent, mark?.getAttribute('title')]).toEqual(['Not saved', 'This prompt is kept in this window only until a save succeeds']);
    expect(renderPromptItem(promptEntryToRenderableItem(prompt('p1', 'Fix'))).querySelector('.entry-unsaved-label')).toBeNull();
  });

  it('carries its ids, timestamp and scope, and shows the description as text', () => {
    const description = '<img src=x onerror="window.__pwned=1"> tidy';
    const row = renderPromptItem(promptEntryToRenderableItem(prompt('u-1', description)));
    expect({ ...row.dataset }).toEqual({
      action: 'execute-prompt',
      id: 'prompt-u-1',
      timestamp: '42',
      promptId: 'u-1',
      selectionId: 'prompt-u-1',
      selectionScope: 'prompts',
    });
    expect([row.id, row.tabIndex, row.getAttribute('role'), row.title]).toEqual(['prompt-u-1', 0, 'listitem', 'Generate result and copy to clipboard']);
    expect(row.querySelector('img')).toBeNull();
    expect(row.querySelector('.entry-body > .prompt-description.clamp-2-lines')?.textContent).toBe(description);
  });

  it('the row model keeps only the metadata that changes the row', () => {
    const entry = prompt('p', 'd', 'c', {
      metadata: { templateId: 'fix', updatedAt: 'u', cloudUpdatedAt: 'c', isSynced: true, syncOwnerUserId: 'alice', lastSyncedCloudUpdatedAt: 'l' },
    });
    expect(promptEntryToRenderableItem(entry).metadata).toEqual({ templateId: 'fix', updatedAt: 'u', cloudUpdatedAt: 'c' });
    expect(promptEntryToRenderableItem(prompt('q', 'd')).metadata).toBeUndefined();
  });
});
