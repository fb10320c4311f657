import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { QuickHelp, quickHelpTooltipGap, setQuickHelpModel, subscribeQuickHelpModel, type QuickHelpModel } from './quick-help';

beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

const model: QuickHelpModel = {
  title: 'Smart Paste help',
  descriptions: ['Run a prompt on the clipboard.', 'Answers are pasted back.'],
  shortcuts: [
    { label: 'Run selected', keys: 'Enter' },
    { label: 'Search', keys: 'Type to search' },
  ],
  selectionHint: 'Shift-click selects a range.',
};

let root: Root | null = null;
let container: HTMLElement;

function render() {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  act(() => root!.render(<QuickHelp />));
  return () => document.getElementById('titlebar-help') as HTMLButtonElement;
}

afterEach(() => {
  act(() => {
    setQuickHelpModel(null);
    root?.unmount();
  });
  root = null;
  document.body.innerHTML = '';
});

async function openTooltip(button: HTMLButtonElement) {
  await act(async () => {
    button.focus();
    button.dispatchEvent(new FocusEvent('focus'));
  });
}

describe('QuickHelp', () => {
  it('is a disabled button without a label until a model exists', () => {
    const button = render();
    expect(button().disabled).toBe(true);
    expect(button().hasAttribute('aria-label')).toBe(false);
    act(() => setQuickHelpModel(model));
    expect(button().disabled).toBe(false);
    expect(button().getAttribute('aria-label')).toBe('Smart Paste help');
  });

  it('shows the model in its tooltip, and clearing the model closes it and disables the button', async () => {
    const button = render();
    act(() => setQuickHelpModel(model));
    await openTooltip(button());
    // The primitive repeats the content in a hidden role=tooltip copy; check the visible one.
    const tooltip = document.querySelector('.quick-help-tooltip > .quick-help-body');
    expect(tooltip).not.toBeNull();
    expect(document.querySelector('[role="tooltip"]')).not.toBeNull();
    expect(tooltip!.querySelector('.quick-help-title')?.textContent).toBe('Smart Paste help');
    expect([...tooltip!.querySelectorAll('.quick-help-descriptions p')].map((p) => p.textContent)).toEqual(model.descriptions);
    expect([...tooltip!.querySelectorAll('dt')].map((d) => d.textContent)).toEqual(['Run selected', 'Search']);
    expect([...tooltip!.querySelectorAll('dd')].map((d) => d.textContent)).toEqual(['Enter', 'Type to search']);
    expect(tooltip!.querySelector('.quick-help-selection-hint')?.textContent).toBe('Shift-click selects a range.');

    act(() => setQuickHelpModel(null));
    expect(document.querySelector('.quick-help-tooltip')).toBeNull();
    expect(button().disabled).toBe(true);
  });

  it('follows a replaced model', async () => {
    const button = render();
    act(() => setQuickHelpModel(model));
    act(() => setQuickHelpModel({ title: 'Notes help', descriptions: [], shortcuts: [] }));
    expect(button().getAttribute('aria-label')).toBe('Notes help');
    await openTooltip(button());
    const tooltip = document.querySelector('.quick-help-tooltip > .quick-help-body')!;
    expect(tooltip.querySelector('.quick-help-title')?.textContent).toBe('Notes help');
    expect(tooltip.querySelector('dl')).toBeNull();
    expect(tooltip.querySelector('.quick-help-selection-hint')).toBeNull();
  });
});

describe('QuickHelp trigger identity', () => {
  const notes: QuickHelpModel = { title: 'Notes help', descriptions: ['Pick a note.'], shortcuts: [] };

  // Other parts keep references to the shell's elements, so the trigger must be
  // changed in place, never swapped for a new node.
  it('stays the same node through every model change and follows it', () => {
    const button = render();
    const node = button();
    const steps: readonly [QuickHelpModel | null, string | null, boolean][] = [
      [model, 'Smart Paste help', false],
      [notes, 'Notes help', false],
      [null, null, true],
      [notes, 'Notes help', false],
      [null, null, true],
    ];
    for (const [next, label, disabled] of steps) {
      act(() => setQuickHelpModel(next));
      expect(button()).toBe(node);
      expect(node.isConnected).toBe(true);
      expect(node.getAttribute('aria-label')).toBe(label);
      expect(node.disabled).toBe(disabled);
      expect(document.querySelectorAll('#titlebar-help')).toHaveLength(1);
    }
  });

  it('keeps focus and updates the open tooltip when the model changes', async () => {
    const button = render();
    const node = button();
    act(() => setQuickHelpModel(model));
    await openTooltip(node);
    expect(document.activeElement).toBe(node);
    act(() => setQuickHelpModel(notes));
    expect(button()).toBe(node);
    expect(document.activeElement).toBe(node);
    const tooltip = document.querySelector('.quick-help-tooltip > .quick-help-body')!;
    expect(tooltip.querySelector('.quick-help-title')?.textContent).toBe('Notes help');
    expect([...tooltip.querySelectorAll('.quick-help-descriptions p')].map((p) => p.textContent)).toEqual(['Pick a note.']);
    expect(tooltip.querySelector('dl')).toBeNull();
  });
});

describe('setQuickHelpModel', () => {
  it('calls every subscriber in subscription order, and not after unsubscribing', () => {
    const calls: string[] = [];
    const offA = subscribeQuickHelpModel(() => calls.push('a'));
    const offB = subscribeQuickHelpModel(() => calls.push('b'));
    setQuickHelpModel(model);
    offA();
    setQuickHelpModel(null);
    offB();
    expect(calls).toEqual(['a', 'b', 'b']);
  });
});

describe('quickHelpTooltipGap', () => {
  function box(el: Element, bottom: number) {
    el.getBoundingClientRect = () => ({ bottom }) as DOMRect;
  }
  it.each([
    ['inside the title bar, clearing the bar', true, 30, 44, 22],
    ['inside the title bar at its bottom edge', true, 44, 44, 8],
    ['outside the title bar', false, 30, 44, 8],
  ])('%s', (_label, inTitlebar, triggerBottom, barBottom, expected) => {
    const bar = document.createElement('header');
    if (inTitlebar) bar.id = 'titlebar';
    const trigger = document.createElement('button');
    bar.append(trigger);
    document.body.append(bar);
    box(bar, barBottom);
    box(trigger, triggerBottom);
    expect(quickHelpTooltipGap(trigger)).toBe(expected);
  });
});
