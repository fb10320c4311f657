import * as React from 'react';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { cn } from '../lib/utils';
import { Button, buttonVariants } from './button';
import { Input } from './input';
import { Label } from './label';
import { NativeSelect } from './native-select';
import { Textarea } from './textarea';
import { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from './tooltip';

beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

let root: Root | null = null;

function render(node: React.ReactNode): HTMLElement {
  const container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  act(() => root!.render(node));
  return container;
}

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.replaceChildren();
});

const FORM_COMPONENTS: Array<[string, (props: { unstyled?: boolean; className: string }) => React.ReactNode, string]> = [
  ['Button', (p) => <Button {...p}>Go</Button>, 'button'],
  ['Input', (p) => <Input {...p} />, 'input'],
  ['Label', (p) => <Label {...p}>Name</Label>, 'label'],
  ['NativeSelect', (p) => <NativeSelect {...p}><option>One</option></NativeSelect>, 'select'],
  ['Textarea', (p) => <Textarea {...p} />, 'textarea'],
];

describe('unstyled and styled forms', () => {
  it.each(FORM_COMPONENTS)('%s unstyled renders exactly the classes it is given', (_name, make, tag) => {
    const container = render(make({ unstyled: true, className: 'titlebar' }));
    const element = container.querySelector(tag)!;
    expect(element.className).toBe('titlebar');
    // The plain element, not wrapped in the kit's own markup.
    expect(element.parentElement).toBe(container);
  });

  it.each(FORM_COMPONENTS)('%s styled adds the kit classes beside the given one', (_name, make, tag) => {
    const element = render(make({ className: 'extra' })).querySelector(tag)!;
    const classes = element.className.split(' ');
    expect(classes).toContain('extra');
    expect(classes.length).toBeGreaterThan(3);
  });

  it('a styled select sits in a wrapper with its chevron at the right', () => {
    const container = render(<NativeSelect size="sm"><option>One</option></NativeSelect>);
    const wrapper = container.firstElementChild!;
    expect(wrapper.getAttribute('data-slot')).toBe('native-select-wrapper');
    expect(wrapper.querySelector('select')!.classList).toContain('h-7');
    expect(wrapper.querySelector('svg')!.getAttribute('class')).toMatch(/\bright-2\.5\b/);
  });

  it('marks the button slot', () => {
    expect(render(<Button unstyled>Go</Button>).querySelector('button')!.getAttribute('data-slot')).toBe('button');
  });
});

describe('buttonVariants and cn', () => {
  it.each<[Parameters<typeof buttonVariants>[0], RegExp]>([
    [{}, /\bh-8\b.*\bbg-primary\b|\bbg-primary\b.*\bh-8\b/],
    [{ size: 'xs' }, /\bh-6\b/],
    [{ size: 'lg' }, /\bh-9\b/],
    [{ size: 'icon-sm' }, /\bsize-7\b/],
    [{ variant: 'destructive' }, /\bbg-destructive\b/],
    [{ variant: 'link' }, /\bunderline-offset-4\b/],
  ])('%o', (options, pattern) => {
    expect(buttonVariants(options)).toMatch(pattern);
  });

  it('a later utility overrides an earlier conflicting one, and empty names drop out', () => {
    expect(cn('h-8 px-3', false, undefined, '', 'px-4')).toBe('h-8 px-4');
    const element = render(<Button className="h-12">Go</Button>).querySelector('button')!;
    expect(element.classList).toContain('h-12');
    expect(element.classList).not.toContain('h-8');
  });
});

describe('Tooltip', () => {
  it('opens on top, centred, with the kit look and its arrow', () => {
    render(
      <TooltipProvider>
        <Tooltip open>
          <TooltipTrigger>Help</TooltipTrigger>
          <TooltipContent>Shortcuts</TooltipContent>
        </Tooltip>
      </TooltipProvider>,
    );
    const content = document.querySelector('[data-slot="tooltip-content"]')!;
    expect(content.getAttribute('data-side')).toBe('top');
    expect(content.getAttribute('data-align')).toBe('center');
    expect(content.classList).toContain('bg-foreground');
    expect(content.classList).toContain('max-w-80');
    expect(content.querySelector('svg')).not.toBeNull();
  });

  it('unstyled content carries only its own class and no arrow', () => {
    render(
      <TooltipProvider>
        <Tooltip open>
          <TooltipTrigger>Help</TooltipTrigger>
          <TooltipContent unstyled className="quick-help-tooltip">Shortcuts</TooltipContent>
        </Tooltip>
      </TooltipProvider>,
    );
    const content = document.querySelector('[data-slot="tooltip-content"]')!;
    expect(content.className).toBe('quick-help-tooltip');
    expect(content.querySelector('svg')).toBeNull();
  });
});
