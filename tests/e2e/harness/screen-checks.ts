// What can be measured of one screen in the page: where its dialogs sit,
// whether anything scrolls sideways, whether the quick help has a surface,
// the heights of the action buttons, labels against their controls, the
// smallest text, and whether the list and the dock line up. The script runs
// in the page and answers one line per fault, so a failing screen names
// every fault at once.

/** Heights the design asks of controls, by selector; only shown ones count. */
export const MINIMUM_HEIGHTS: ReadonlyArray<readonly [string, number]> = [
  ['.entry-action-button', 44],
  ['#note-submit-btn', 44],
  ['#prompt-save-btn', 44],
  ['.oauth-button', 48],
  ['.modal button.close', 32],
  ['#titlebar', 44],
];

/** The type scale's smallest size. */
export const SMALLEST_TEXT_PX = 10;

/** Closer than this, a label and its control read as one word. */
export const LABEL_GAP_PX = 4;

export const SCREEN_CHECKS = `
  const [minimumHeights, smallestText, labelGap] = arguments;
  const problems = [];
  const W = window.innerWidth, H = window.innerHeight;
  const name = (el) => el.id ? '#' + el.id : el.tagName.toLowerCase() + (el.classList.length ? '.' + [...el.classList].join('.') : '');
  const shown = (el) => {
    if (!el.isConnected || el.getClientRects().length === 0) return false;
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden') return false;
    const rect = el.getBoundingClientRect();
    return rect.width > 1 && rect.height > 1;
  };
  const px = (value) => Math.round(value * 10) / 10;
  const box = (r) => '(' + px(r.left) + ',' + px(r.top) + ' ' + px(r.width) + 'x' + px(r.height) + ')';

  // Dialogs: inside the window, centred, and as wide as their kind allows.
  for (const dialog of document.querySelectorAll('dialog[open]')) {
    const r = dialog.getBoundingClientRect();
    if (r.left < 0 || r.top < 0 || r.right > W + 0.5 || r.bottom > H + 0.5) problems.push(name(dialog) + ' is not inside the ' + W + 'x' + H + ' window: ' + box(r));
    if (Math.abs(r.left - (W - r.right)) > 2 || Math.abs(r.top - (H - r.bottom)) > 2) problems.push(name(dialog) + ' is not centred: ' + box(r) + ' in ' + W + 'x' + H);
    const actions = dialog.id === 'entry-actions-modal';
    const least = Math.min(actions ? 240 : 280, W - 36), most = Math.min(actions ? 360 : 768, W - 36);
    if (r.width < least - 0.5 || r.width > most + 0.5) problems.push(name(dialog) + ' is ' + px(r.width) + ' px wide, outside ' + least + '..' + most);
    for (const heading of dialog.querySelectorAll('h2')) {
      if (!shown(heading) || heading.classList.contains('visually-hidden')) continue;
      const size = parseFloat(getComputedStyle(heading).fontSize), body = parseFloat(getComputedStyle(document.body).fontSize);
      if (size <= body) problems.push(name(heading) + ' is set like body text (' + size + ' px)');
    }
  }

  // The entry-actions list: no bullets, one width for every item, the
  // destructive one in the error colour below a rule.
  const actionsDialog = document.getElementById('entry-actions-modal');
  if (actionsDialog?.open) {
    const items = [...actionsDialog.querySelectorAll('.entry-action-item')].filter(shown);
    for (const item of items) {
      const style = getComputedStyle(item);
      if (style.display === 'list-item' && style.listStyleType !== 'none') problems.push(name(item) + ' shows a list marker (' + style.listStyleType + ')');
    }
    const widths = [...new Set(items.map((item) => Math.round(item.querySelector('.entry-action-button').getBoundingClientRect().width)))];
    if (widths.length > 1) problems.push('the entry actions are of different widths: ' + widths.join(', '));
    const probe = document.createElement('span');
    probe.style.color = 'var(--accent-error)';
    document.body.append(probe);
    const errorColour = getComputedStyle(probe).color;
    probe.remove();
    for (const danger of actionsDialog.querySelectorAll('.entry-action-item-danger')) {
      const button = danger.querySelector('.entry-action-button');
      if (getComputedStyle(button).color !== errorColour) problems.push('the destructive action is painted ' + getComputedStyle(button).color + ', not the error colour ' + errorColour);
      const rule = getComputedStyle(danger);
      if (!(parseFloat(rule.borderTopWidth) >= 2 && rule.borderTopStyle !== 'none')) problems.push('the destructive action has no 2 px rule above it');
    }
  }

  // Nothing scrolls sideways.
  for (const el of [document.scrollingElement, ...document.querySelectorAll('body *')]) {
    if (!el || !shown(el)) continue;
    const style = getComputedStyle(el);
    const scrolls = el === document.scrollingElement || style.overflowX === 'auto' || style.overflowX === 'scroll';
    if (scrolls && el.scrollWidth > el.clientWidth + 1) problems.push(name(el) + ' overflows sideways: ' + el.scrollWidth + ' px of content in ' + el.clientWidth);
  }

  // The quick help: an opaque surface on top of the list, inside the window.
  for (const tooltip of document.querySelectorAll('.quick-help-tooltip')) {
    if (!shown(tooltip)) continue;
    const r = tooltip.getBoundingClientRect();
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const context = canvas.getContext('2d');
    context.fillStyle = getComputedStyle(tooltip).backgroundColor;
    context.fillRect(0, 0, 1, 1);
    const alpha = context.getImageData(0, 0, 1, 1).data[3];
    if (alpha !== 255) problems.push('the quick help has no opaque background (' + getComputedStyle(tooltip).backgroundColor + ')');
    if (r.left < 0 || r.top < 0 || r.right > W + 0.5 || r.bottom > H + 0.5) problems.push('the quick help does not fit the ' + W + 'x' + H + ' window: ' + box(r));
    if (tooltip.scrollHeight > tooltip.clientHeight + 1) problems.push('the quick help is cut off: ' + tooltip.scrollHeight + ' px of content in ' + tooltip.clientHeight);
    const x = Math.min(W - 1, Math.max(0, r.left + r.width / 2)), y = Math.min(H - 1, Math.max(0, r.top + Math.min(r.height / 2, 40)));
    if (!tooltip.contains(document.elementFromPoint(x, y))) problems.push('the quick help is under ' + name(document.elementFromPoint(x, y) ?? document.body));
  }

  // Action buttons and bars at least as high as the design asks.
  for (const [selector, least] of minimumHeights) {
    for (const el of document.querySelectorAll(selector)) {
      if (!shown(el)) continue;
      const height = el.getBoundingClientRect().height;
      if (height < least - 0.5) problems.push(name(el) + ' is ' + px(height) + ' px high, less than ' + least);
    }
  }

  // Labels: clear of their controls; in a dialog above the field.
  const textBox = (label, control) => {
    const rects = [];
    const walker = document.createTreeWalker(label, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim() || control.contains(node)) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      rects.push(...range.getClientRects());
    }
    if (rects.length === 0) return null;
    return { left: Math.min(...rects.map((r) => r.left)), top: Math.min(...rects.map((r) => r.top)), right: Math.max(...rects.map((r) => r.right)), bottom: Math.max(...rects.map((r) => r.bottom)) };
  };
  for (const label of document.querySelectorAll('label')) {
    const control = label.control;
    if (!control || !shown(label) || !shown(control) || control.type === 'hidden') continue;
    const text = textBox(label, control);
    if (!text) continue;
    const c = control.getBoundingClientRect();
    const gap = Math.max(c.left - text.right, text.left - c.right, c.top - text.bottom, text.top - c.bottom);
    if (gap < labelGap) problems.push('the label "' + label.textContent.trim().slice(0, 30) + '" is ' + px(gap) + ' px from ' + name(control));
    if (label.closest('dialog') && !label.contains(control) && text.bottom > c.top + 0.5) problems.push('the label "' + label.textContent.trim().slice(0, 30) + '" is not above ' + name(control));
  }

  // No text below the smallest size of the type scale.
  const small = new Set();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!parent || !node.textContent.trim() || !shown(parent)) continue;
    const size = parseFloat(getComputedStyle(parent).fontSize);
    if (size < smallestText) small.add(name(parent) + ' (' + size + ' px)');
  }
  for (const entry of small) problems.push('text smaller than ' + smallestText + ' px in ' + entry);

  // The dock stands under the list, edge to edge.
  const inner = document.querySelector('.app-inner'), dock = document.querySelector('.app-dock-inner');
  if (inner && dock && shown(inner) && shown(dock) && document.querySelector('.app-dock .current-clipboard-dock') && [...document.querySelectorAll('.app-dock .current-clipboard-dock')].some(shown)) {
    const a = inner.getBoundingClientRect(), b = dock.getBoundingClientRect();
    if (Math.abs(a.left - b.left) > 1 || Math.abs(a.right - b.right) > 1) problems.push('the dock ' + box(b) + ' does not line up with the list ' + box(a));
  }

  // The rows of a list that is not virtualised stand one gap apart.
  for (const list of document.querySelectorAll('.entries-list:not([data-virtualized="true"])')) {
    const rows = [...list.children].filter((row) => row.classList.contains('entry-base') && shown(row));
    const gap = parseFloat(getComputedStyle(list).rowGap) || 0;
    for (let i = 1; i < rows.length; i++) {
      const between = rows[i].getBoundingClientRect().top - rows[i - 1].getBoundingClientRect().bottom;
      if (Math.abs(between - gap) > 1) {
        problems.push(name(rows[i]) + ' stands ' + px(between) + ' px below the row before it, not ' + gap);
        break;
      }
    }
  }
  return problems;
`;

/** The painted look of one element, for telling rest, hover and focus apart. */
export const PAINT_OF = `
  const el = [...document.querySelectorAll(arguments[0])].find((candidate) => candidate.getClientRects().length > 0);
  if (!el) return null;
  const style = getComputedStyle(el);
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  const rgba = (colour) => {
    context.clearRect(0, 0, 1, 1);
    context.fillStyle = colour;
    context.fillRect(0, 0, 1, 1);
    return [...context.getImageData(0, 0, 1, 1).data];
  };
  return {
    colours: { background: rgba(style.backgroundColor), text: rgba(style.color), border: rgba(style.borderTopColor) },
    shapes: [style.boxShadow, style.outlineStyle === 'none' ? 'none' : style.outlineStyle + ' ' + style.outlineWidth + ' ' + style.outlineColor, style.textDecorationLine, style.borderTopWidth + ' ' + style.borderTopStyle, style.transform].join(' | '),
    focusVisible: el.matches(':focus-visible'),
  };
`;

export interface Paint {
  colours: Record<'background' | 'text' | 'border', number[]>;
  shapes: string;
  focusVisible: boolean;
}

/**
 * A change of colour alone counts as visible only from this step on (the
 * largest channel difference, alpha included): less reads as no change.
 */
export const VISIBLE_COLOUR_STEP = 24;

/** Why two looks of an element read as the same, or null when they differ visibly. */
export function sameLook(rest: Paint, changed: Paint): string | null {
  if (rest.shapes !== changed.shapes) return null;
  let largest = 0;
  for (const key of ['background', 'text', 'border'] as const) {
    const a = rest.colours[key], b = changed.colours[key];
    for (let i = 0; i < 4; i++) largest = Math.max(largest, Math.abs(a[i]! - b[i]!));
  }
  return largest >= VISIBLE_COLOUR_STEP ? null : `paints the same (largest colour step ${largest}, shapes "${rest.shapes}")`;
}
