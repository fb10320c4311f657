// The one scroll container of the window, the scroll offset each view had
// when it was left, and the height of the dock at the bottom (the style sheet
// pads the view content by it so the last row is never hidden under the dock).
import type { ViewName } from '../constants';
import logger from '../logger';
import { prefersReducedMotion } from './motion';

export const APP_SCROLL_SELECTOR = '.app-scroll';
export const APP_DOCK_SELECTOR = '.app-dock';
export const APP_DOCK_HEIGHT_VARIABLE = '--app-dock-height';
export const APP_SCROLL_MISSING_MESSAGE = 'App scroll container .app-scroll not found';

const viewScrollOffsets = new Map<ViewName, number>();
let dockObserver: ResizeObserver | null = null;
// The last offset seen while a view was the one laid out. The view being left
// is saved only after the next one is shown, when the browser has already
// clamped the offset to the next view's height.
let lastShownOffset: { view: string; top: number } | null = null;
let scrollListener: { element: HTMLElement; listener: () => void } | null = null;

const appRoot = () => document.getElementById('app');
const appDock = () => document.querySelector<HTMLElement>(APP_DOCK_SELECTOR);
const findAppScroll = () => document.querySelector<HTMLElement>(APP_SCROLL_SELECTOR);
const shownView = () => appRoot()?.dataset.view;

export function getAppScrollElement(): HTMLElement {
  const element = findAppScroll();
  if (element === null) throw new Error(APP_SCROLL_MISSING_MESSAGE);
  return element;
}

export function syncAppDockHeight(): void {
  const root = appRoot();
  const dock = appDock();
  if (root === null || dock === null) return;
  const height = Math.ceil(dock.getBoundingClientRect().height);
  root.style.setProperty(APP_DOCK_HEIGHT_VARIABLE, `${height}px`);
}

export function initializeAppScroll(): void {
  const scroller = findAppScroll();
  if (scroller === null) {
    logger.warn(`[APP_SCROLL] ${APP_SCROLL_SELECTOR} not found`);
    return;
  }
  dockObserver?.disconnect();
  dockObserver = null;
  removeScrollListener();
  const listener = () => {
    const view = shownView();
    if (view !== undefined) lastShownOffset = { view, top: scroller.scrollTop };
  };
  scroller.addEventListener('scroll', listener, { passive: true });
  scrollListener = { element: scroller, listener };
  const dock = appDock();
  if (dock !== null && typeof ResizeObserver === 'function') {
    dockObserver = new ResizeObserver(() => syncAppDockHeight());
    dockObserver.observe(dock);
  }
  syncAppDockHeight();
  logger.info(`[APP_SCROLL] Using native CSS scrollbars on ${APP_SCROLL_SELECTOR}`);
}

function removeScrollListener(): void {
  scrollListener?.element.removeEventListener('scroll', scrollListener.listener);
  scrollListener = null;
  lastShownOffset = null;
}

export function cleanupAppScroll(): void {
  dockObserver?.disconnect();
  dockObserver = null;
  removeScrollListener();
  viewScrollOffsets.clear();
  appRoot()?.style.removeProperty(APP_DOCK_HEIGHT_VARIABLE);
}

// A smooth scroll is a motion the user may have asked the system to avoid.
function withMotionPreference<T extends { behavior?: ScrollBehavior }>(options: T): T {
  return options.behavior === 'smooth' && prefersReducedMotion() ? { ...options, behavior: 'instant' as ScrollBehavior } : options;
}

export function scrollAppTo(options: ScrollToOptions): void {
  getAppScrollElement().scrollTo(withMotionPreference(options));
}

export function scrollAppEntryIntoView(element: Element, options: ScrollIntoViewOptions = {}): void {
  getAppScrollElement();
  element.scrollIntoView(withMotionPreference(options));
}

export function saveViewScroll(view: ViewName): void {
  const scroller = findAppScroll();
  if (scroller === null) return;
  const shown = shownView();
  if (shown === undefined || shown === view) {
    viewScrollOffsets.set(view, scroller.scrollTop);
  } else if (lastShownOffset?.view === view) {
    viewScrollOffsets.set(view, lastShownOffset.top);
  }
}

export function restoreViewScroll(view: ViewName): void {
  const scroller = findAppScroll();
  if (scroller === null) return;
  scroller.scrollTo({ top: viewScrollOffsets.get(view) ?? 0, behavior: 'instant' as ScrollBehavior });
  if (shownView() === view) lastShownOffset = { view, top: scroller.scrollTop };
}
