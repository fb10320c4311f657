import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it, vi } from 'vitest';

const documentText = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'index.html'), 'utf8');
const parsed = new DOMParser().parseFromString(documentText, 'text/html');
const scripts = [...parsed.querySelectorAll('script')];
const themeScript = scripts[0]!.textContent ?? '';

function runThemeStep(stored: string | null, systemDark: boolean) {
  localStorage.clear();
  if (stored !== null) localStorage.setItem('settings-store', stored);
  vi.spyOn(window, 'matchMedia').mockImplementation(
    (query: string) => ({ matches: query === '(prefers-color-scheme: dark)' && systemDark }) as MediaQueryList,
  );
  document.documentElement.removeAttribute('data-theme');
  new Function(themeScript)();
  return document.documentElement.getAttribute('data-theme');
}

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('entry document', () => {
  it('has the documented head and a body holding only the empty root', () => {
    expect(parsed.documentElement.lang).toBe('en');
    expect(parsed.querySelector('meta[charset]')?.getAttribute('charset')).toBe('UTF-8');
    expect(parsed.querySelector('meta[name="viewport"]')?.getAttribute('content')).toBe(
      'width=device-width, initial-scale=1.0, maximum-scale=5.0',
    );
    expect(parsed.title).toBe('SnipDock');
    expect([...parsed.body.children].map((el) => el.outerHTML)).toEqual(['<div id="snipdock-root"></div>']);
  });

  it('has exactly the inline theme script followed by the empty module script, and no inline styles', () => {
    expect(scripts).toHaveLength(2);
    expect(scripts[0]!.hasAttribute('src')).toBe(false);
    expect(scripts[1]!.getAttribute('type')).toBe('module');
    expect(scripts[1]!.textContent).toBe('');
    expect(parsed.querySelectorAll('style, [style]')).toHaveLength(0);
    expect(documentText).not.toMatch(/nonce/i);
  });
});

describe('early theme step', () => {
  it.each<readonly [string, string | null, boolean, string | null]>([
    ['stored light under a dark system scheme', '{"state":{"themePreference":"light"}}', true, 'light'],
    ['stored dark under a light system scheme', '{"state":{"themePreference":"dark"}}', false, 'dark'],
    ['stored system under a dark scheme', '{"state":{"themePreference":"system"}}', true, 'dark'],
    ['nothing stored, dark scheme', null, true, 'dark'],
    ['nothing stored, light scheme', null, false, 'light'],
    ['an unknown preference counts as system', '{"state":{"themePreference":"sepia"}}', true, 'dark'],
    ['a stored value without state', '{"version":1}', false, 'light'],
    ['JSON null', 'null', false, 'light'],
  ])('%s', (_label, stored, systemDark, expected) => {
    expect(runThemeStep(stored, systemDark)).toBe(expected);
  });

  it('warns and leaves the document alone when the stored text is not JSON', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(runThemeStep('{not json', true)).toBeNull();
    expect(warn).toHaveBeenCalledWith('Early theme bootstrap failed:', expect.any(SyntaxError));
  });
});
