// Small element builders for the list rows. Every text passed here ends up as
// a text node or an attribute value, never as markup, so clipboard and note
// text cannot inject elements.

export interface ElementOptions {
  className?: string;
  id?: string;
  tabIndex?: number;
  role?: string;
  title?: string;
  dataset?: Readonly<Record<string, string | number | boolean | undefined>>;
}

export type ElementChild = Node | string | null | undefined | false;

export function createElement<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  options: ElementOptions = {},
  ...children: ElementChild[]
): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  if (options.className !== undefined) element.className = options.className;
  if (options.id !== undefined) element.id = options.id;
  if (options.tabIndex !== undefined) element.tabIndex = options.tabIndex;
  if (options.role !== undefined) element.setAttribute('role', options.role);
  if (options.title !== undefined) element.title = options.title;
  if (options.dataset !== undefined) {
    for (const [name, value] of Object.entries(options.dataset)) {
      if (value !== undefined) element.dataset[name] = String(value);
    }
  }
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    element.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return element;
}

export function createStatusMark(text: string, title: string, icon: Node): HTMLDivElement {
  const mark = createElement('div', { className: 'entry-status-mark', role: 'img', title });
  mark.setAttribute('aria-label', text);
  mark.append(createElement('div', { className: 'entry-status-watermark' }, icon));
  return mark;
}

/** Marks a row whose latest change is not in the file: saves are failing. */
export function markUnsaved(row: HTMLElement, body: HTMLElement, text: string, title: string): void {
  row.classList.add('is-unsaved');
  body.append(createElement('p', { className: 'entry-unsaved-label', title }, text));
}

export type StatusGutterSide = 'left' | 'right';

export function createStatusGutter(marks: readonly Node[], side: StatusGutterSide = 'left'): HTMLDivElement {
  return createElement('div', { className: `entry-status-gutter entry-status-gutter--${side}` }, ...marks);
}

/**
 * An image drawn only from a data URL: a stored, synced or foreign row could
 * name any address, and the page would fetch it. `failed` stands in for
 * content that is no picture in data form, and for one that does not load.
 */
export function createDataImage(content: string, alt: string, failed: () => HTMLElement): HTMLElement {
  if (!/^data:image\//i.test(content)) return failed();
  const image = document.createElement('img');
  image.alt = alt;
  image.addEventListener('error', () => image.replaceWith(failed()), { once: true });
  image.src = content;
  return image;
}
