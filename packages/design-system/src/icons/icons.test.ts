import { describe, expect, it } from 'vitest';
import { brandIcon } from '../tokens';
import { getIconSvg, icons, ICON_NAMES, type IconName } from './index';

function parse(svg: string): SVGSVGElement {
  const doc = new DOMParser().parseFromString(svg, 'image/svg+xml');
  return doc.documentElement as unknown as SVGSVGElement;
}

describe('getIconSvg', () => {
  it('makes a titled icon an image whose label and title carry escaped text', () => {
    const svg = getIconSvg('Search', { title: 'Find "notes" & <prompts>' });
    expect(svg).toContain('aria-label="Find &quot;notes&quot; &amp; &lt;prompts&gt;"');
    expect(svg).toContain('<title>Find "notes" &amp; &lt;prompts&gt;</title>');
    expect(svg).not.toContain('aria-hidden');
    const root = parse(svg);
    expect(root.getAttribute('role')).toBe('img');
    expect(root.getAttribute('aria-label')).toBe('Find "notes" & <prompts>');
    expect(root.firstElementChild?.tagName.toLowerCase()).toBe('title');
  });

  it.each<[string, Parameters<typeof getIconSvg>[1], string | null, string | null]>([
    ['hidden by default', {}, 'true', null],
    ['neither hidden nor labelled when asked not to hide', { ariaHidden: false }, null, null],
    ['labelled rather than hidden with a title', { title: 'Done', ariaHidden: true }, null, 'Done'],
  ])('Check icon %s', (_case, options, hidden, label) => {
    const root = parse(getIconSvg('Check', options));
    expect(root.getAttribute('aria-hidden')).toBe(hidden);
    expect(root.getAttribute('aria-label')).toBe(label);
    expect(root.hasAttribute('role')).toBe(label !== null);
  });

  it('writes its attributes in a fixed order, the class after the view box', () => {
    const svg = getIconSvg('X', { size: '1.5em', className: 'icon "close"' });
    expect(svg.startsWith('<svg xmlns="http://www.w3.org/2000/svg" width="1.5em" height="1.5em" viewBox="0 0 24 24" class="icon &quot;close&quot;" aria-hidden="true"')).toBe(true);
  });

  it('draws the brand glyph for both clipboard icons, and the bolt for sparkles and zap', () => {
    const paths = (name: IconName) => [...parse(getIconSvg(name)).querySelectorAll('path')].map((p) => p.getAttribute('d'));
    expect(paths('Clipboard')).toEqual([...brandIcon.paths]);
    expect(paths('ClipboardPaste')).toEqual([...brandIcon.paths]);
    expect(paths('Sparkles')).toEqual(paths('Zap'));
  });
});

describe('icons', () => {
  it('holds every named icon once, as a stroked outline with no fill', () => {
    expect(ICON_NAMES).toHaveLength(23);
    expect(Object.keys(icons).sort()).toEqual([...ICON_NAMES].sort());
    for (const name of ICON_NAMES) {
      const root = parse(icons[name]);
      expect(root.getAttribute('width'), name).toBe('24');
      expect(root.getAttribute('fill'), name).toBe('none');
      expect(root.getAttribute('stroke'), name).toBe('currentColor');
      expect(root.getAttribute('stroke-width'), name).toBe('2');
      expect(root.getAttribute('aria-hidden'), name).toBe('true');
      expect(root.querySelectorAll('path').length, name).toBeGreaterThan(0);
    }
  });
});
