import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  APP_SCROLL_MISSING_MESSAGE,
  cleanupAppScroll,
  getAppScrollElement,
  initializeAppScroll,
  restoreViewScroll,
  saveViewScroll,
  scrollAppEntryIntoView,
  scrollAppTo,
  syncAppDockHeight,
} from './app-scroll';

function shell(withScroll = true) {
  document.body.innerHTML = `<div id="app">${withScroll ? '<div class="app-scroll"></div>' : ''}<div class="app-dock"></div></div>`;
}

function mockReducedMotion(reduced: boolean) {
  vi.spyOn(window, 'matchMedia').mockImplementation(
    (query: string) => ({ matches: reduced && query === '(prefers-reduced-motion: reduce)', media: query }) as MediaQueryList,
  );
}

function dockHeight(height: number) {
  const dock = document.querySelector('.app-dock') as HTMLElement;
  vi.spyOn(dock, 'getBoundingClientRect').mockReturnValue({ height } as DOMRect);
}

beforeEach(() => shell());
afterEach(() => {
  cleanupAppScroll();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

describe('app scroll', () => {
  it.each<[string, boolean, ScrollBehavior, string]>([
    ['smooth with reduced motion becomes instant', true, 'smooth', 'instant'],
    ['smooth without reduced motion stays smooth', false, 'smooth', 'smooth'],
    ['auto is left alone with reduced motion', true, 'auto', 'auto'],
  ])('%s', (_name, reduced, behavior, expected) => {
    mockReducedMotion(reduced);
    const scroller = getAppScrollElement();
    const scrollTo = vi.spyOn(scroller, 'scrollTo');
    scrollAppTo({ top: 0, behavior });
    expect(scrollTo).toHaveBeenCalledWith({ top: 0, behavior: expected });
    const row = document.createElement('div');
    scroller.append(row);
    const intoView = vi.spyOn(row, 'scrollIntoView');
    scrollAppEntryIntoView(row, { block: 'nearest', behavior });
    expect(intoView).toHaveBeenCalledWith({ block: 'nearest', behavior: expected });
  });

  it('fails with its message when the scroll container is missing, and saving does nothing', () => {
    shell(false);
    expect(() => getAppScrollElement()).toThrow(APP_SCROLL_MISSING_MESSAGE);
    expect(() => scrollAppTo({ top: 0 })).toThrow(APP_SCROLL_MISSING_MESSAGE);
    expect(() => scrollAppEntryIntoView(document.body)).toThrow(APP_SCROLL_MISSING_MESSAGE);
    expect(() => saveViewScroll('notes')).not.toThrow();
    expect(() => initializeAppScroll()).not.toThrow();
  });

  it('remembers one offset per view and restores 0 for a view never left', () => {
    const scroller = getAppScrollElement();
    const scrollTo = vi.spyOn(scroller, 'scrollTo');
    scroller.scrollTop = 240;
    saveViewScroll('prompts');
    scroller.scrollTop = 75;
    saveViewScroll('notes');
    restoreViewScroll('prompts');
    restoreViewScroll('notes');
    restoreViewScroll('settings');
    expect(scrollTo.mock.calls.map(([options]) => options)).toEqual([
      { top: 240, behavior: 'instant' },
      { top: 75, behavior: 'instant' },
      { top: 0, behavior: 'instant' },
    ]);
    cleanupAppScroll();
    restoreViewScroll('prompts');
    expect(scrollTo).toHaveBeenLastCalledWith({ top: 0, behavior: 'instant' });
  });

  it('keeps the offset a view had when its offset is saved only after the next view is laid out', () => {
    // The view buttons and data-view switch before the offset of the view
    // being left is saved; by then the browser has clamped the offset to the
    // next view's height.
    const app = document.getElementById('app') as HTMLElement;
    app.dataset.view = 'notes';
    initializeAppScroll();
    const scroller = getAppScrollElement();
    const scrollTo = vi.spyOn(scroller, 'scrollTo');
    scroller.scrollTop = 411;
    scroller.dispatchEvent(new Event('scroll'));
    app.dataset.view = 'prompts';
    scroller.scrollTop = 120;
    saveViewScroll('notes');
    restoreViewScroll('prompts');
    app.dataset.view = 'notes';
    saveViewScroll('prompts');
    restoreViewScroll('notes');
    expect(scrollTo.mock.calls.map(([options]) => options)).toEqual([
      { top: 0, behavior: 'instant' },
      { top: 411, behavior: 'instant' },
    ]);
  });

  it('sets the dock height rounded up to a whole pixel and removes it at clean-up', () => {
    dockHeight(56.2);
    syncAppDockHeight();
    const app = document.getElementById('app') as HTMLElement;
    expect(app.style.getPropertyValue('--app-dock-height')).toBe('57px');
    cleanupAppScroll();
    expect(app.style.getPropertyValue('--app-dock-height')).toBe('');
  });

  it('measures the dock again when its size changes', () => {
    let onResize: ResizeObserverCallback = () => undefined;
    const observe = vi.fn();
    const disconnect = vi.fn();
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(callback: ResizeObserverCallback) {
          onResize = callback;
        }
        observe = observe;
        disconnect = disconnect;
        unobserve() {}
      },
    );
    try {
      dockHeight(40);
      initializeAppScroll();
      const app = document.getElementById('app') as HTMLElement;
      expect(observe).toHaveBeenCalledWith(document.querySelector('.app-dock'));
      expect(app.style.getPropertyValue('--app-dock-height')).toBe('40px');
      dockHeight(88.01);
      onResize([], {} as ResizeObserver);
      expect(app.style.getPropertyValue('--app-dock-height')).toBe('89px');
      cleanupAppScroll();
      expect(disconnect).toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
