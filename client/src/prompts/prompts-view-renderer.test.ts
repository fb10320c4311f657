import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ListRendererOptions } from '../ui/list-renderer';
import { createUIStateStore } from '../views/store';
import type { PromptEntry } from './types';
import { createPromptsViewRenderer } from './prompts-view-renderer';

const renderListCalls = vi.hoisted(() => [] as Array<ListRendererOptions<unknown>>);
vi.mock('../ui/list-renderer', async (importOriginal) => {
  const original = await importOriginal<typeof import('../ui/list-renderer')>();
  return {
    ...original,
    renderList: <T,>(options: ListRendererOptions<T>) => {
      renderListCalls.push(options as ListRendererOptions<unknown>);
      original.renderList(options);
    },
  };
});

const prompts: PromptEntry[] = [
  { id: 'p1', timestamp: 1, description: 'Translate', content: 'then fix it' },
  { id: 'p2', timestamp: 2, description: 'Fix grammar', content: 'proofread' },
];

function setup(leaseCurrent = true) {
  document.body.innerHTML = '<div id="app"><div class="app-scroll"><div id="prompts-content"></div></div></div>';
  const uiState = createUIStateStore();
  const reorderPrompts = vi.fn();
  const render = createPromptsViewRenderer({
    uiState,
    captureAccountLease: () => ({ userId: 'alice', isCurrent: () => leaseCurrent, isStrictlyCurrent: () => leaseCurrent }),
    reorderPrompts,
  });
  const container = document.getElementById('prompts-content') as HTMLElement;
  const rowIds = () => [...container.querySelectorAll('.prompt-entry')].map((row) => row.id);
  const list = () => container.querySelector('.entries-list') as HTMLElement;
  return { uiState, reorderPrompts, render, container, rowIds, list };
}

beforeEach(() => {
  renderListCalls.length = 0;
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

describe('prompts view', () => {
  it('without prompts offers the built-in ones and is not sortable', () => {
    const f = setup();
    f.render(f.container, [], '');
    expect(f.container.querySelector('.empty-state')?.textContent).toContain('No saved prompts yet.');
    const button = f.container.querySelector('.empty-action-btn');
    expect([button?.textContent, button?.getAttribute('data-action')]).toEqual(['Import defaults', 'import-default-prompts']);
    expect(f.list().classList.contains('sortable-list')).toBe(false);
  });

  it.each<[string, string, string[], boolean]>([
    ['no search: every row, sortable', '', ['prompt-p1', 'prompt-p2'], true],
    ['blanks only: every row, sortable', '   ', ['prompt-p1', 'prompt-p2'], true],
    ['a search: description matches first, not sortable', 'fix', ['prompt-p2', 'prompt-p1'], false],
  ])('%s', (_name, query, rows, sortable) => {
    const f = setup();
    f.render(f.container, prompts, query, 'prompt-p2', []);
    expect(f.rowIds()).toEqual(rows);
    expect(f.list().classList.contains('sortable-list')).toBe(sortable);
    expect(f.container.querySelector('#prompt-p2')?.classList.contains('prompt-on-clipboard')).toBe(true);
    expect(f.container.querySelector('.add-prompt-btn')?.getAttribute('data-action')).toBe('add-prompt');
  });

  it('a search without results shows the no-results text', () => {
    const f = setup();
    f.render(f.container, prompts, 'zzz');
    expect(f.list().textContent).toBe('No prompts found for "zzz"');
  });

  it.each<[string, boolean, unknown[][]]>([
    ['a drop with a current lease reorders by prompt id for that account', true, [[['p2', 'p1'], 'alice']]],
    ['a drop after the account changed leaves the order', false, []],
  ])('%s', (_name, leaseCurrent, expected) => {
    const f = setup(leaseCurrent);
    f.render(f.container, prompts, '');
    renderListCalls.at(-1)?.onReorder?.(['prompt-p2', 'prompt-p1']);
    expect(f.reorderPrompts.mock.calls).toEqual(expected);
  });

  it('drags the prompts selection together, and not a notes selection', () => {
    const f = setup();
    f.render(f.container, prompts, '');
    const options = renderListCalls.at(-1);
    f.uiState.selectAllListItems('notes', ['note-a']);
    expect(options?.getSelectedIdsForDrag?.('prompt-p1')).toEqual([]);
    f.uiState.selectAllListItems('prompts', ['prompt-p1', 'prompt-p2']);
    expect(options?.getSelectedIdsForDrag?.('prompt-p1')).toEqual(['prompt-p1', 'prompt-p2']);
    options?.onUnselectedDrag?.('prompt-p1');
    expect(f.uiState.getState().listSelection.scope).toBeNull();
  });
});

describe('a long prompts list', () => {
  const many: PromptEntry[] = Array.from({ length: 1000 }, (_, i) => ({ id: `p${i}`, timestamp: i, description: `Prompt ${i}`, content: `template ${i}` }));

  it('mounts only the rows near the view, follows the scroll, and stays drag-sortable', async () => {
    const f = setup();
    const scroller = document.querySelector<HTMLElement>('.app-scroll')!;
    Object.defineProperty(scroller, 'clientHeight', { configurable: true, value: 600 });
    scroller.getBoundingClientRect = () => new DOMRect(0, 0, 400, 600);
    f.container.getBoundingClientRect = () => new DOMRect(0, -scroller.scrollTop, 400, 73_000);
    const allIds = many.map((prompt) => `prompt-${prompt.id}`);
    f.render(f.container, many, '', undefined, ['prompt-p905']);
    f.list().getBoundingClientRect = () => new DOMRect(0, -scroller.scrollTop, 400, 73_000);
    expect(f.list().dataset.virtualized).toBe('true');
    // One-line rows 73 px apart: those starting above 600 px and the 640 px beyond.
    expect(f.rowIds()).toEqual(allIds.slice(0, 17));
    expect(f.list().classList.contains('sortable-list')).toBe(true);

    scroller.scrollTop = 900 * 73;
    scroller.dispatchEvent(new Event('scroll'));
    await vi.waitFor(() => expect(f.rowIds()).toContain('prompt-p905'));
    expect(f.rowIds()).not.toContain('prompt-p0');
    expect(f.container.querySelector('#prompt-p905')?.classList.contains('is-selected')).toBe(true);
  });
});
