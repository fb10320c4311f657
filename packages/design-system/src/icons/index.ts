// The inline icon set: every icon is one stroked outline in the current text
// colour on a 24 x 24 box, written as SVG text so list views can splice it
// into markup they build themselves.

import { brandIcon } from '../tokens';

const BOLT = 'M13 2 4 14h7l-1 8 9-12h-7l1-8z';

const ICON_PATHS = {
  Clipboard: brandIcon.paths,
  ClipboardPaste: brandIcon.paths,
  Sparkles: [BOLT],
  Add: ['M12 2v20', 'M2 12h20'],
  Search: ['M11 4a7 7 0 1 0 0 14a7 7 0 1 0 0-14z', 'm21 21-5-5'],
  Trash: ['M3 6h18', 'M8 6V3h8v3', 'M5 6l1 15h12l1-15', 'M10 11v6', 'M14 11v6'],
  Check: ['M20 6 9 17l-5-5'],
  Minus: ['M5 12h14'],
  Plus: ['M12 5v14', 'M5 12h14'],
  X: ['M18 6 6 18', 'M6 6l12 12'],
  Loader2: ['M21 12a9 9 0 1 1-9-9', 'M10 1l2 2-2 2'],
  ChevronLeft: ['m15 18-6-6 6-6'],
  User: ['M12 4a4 4 0 1 0 0 8a4 4 0 1 0 0-8z', 'M4 21a8 8 0 0 1 16 0'],
  Sun: [
    'M12 8a4 4 0 1 0 0 8a4 4 0 1 0 0-8z',
    'M12 2v2',
    'M12 20v2',
    'm4.9 4.9 1.4 1.4',
    'm17.7 17.7 1.4 1.4',
    'M2 12h2',
    'M20 12h2',
    'm4.9 19.1 1.4-1.4',
    'm17.7 6.3 1.4-1.4',
  ],
  Moon: ['M21 13A9 9 0 1 1 11 3a7 7 0 0 0 10 10z'],
  Zap: [BOLT],
  Target: ['M12 2a10 10 0 1 0 0 20a10 10 0 1 0 0-20z', 'M12 6a6 6 0 1 0 0 12a6 6 0 1 0 0-12z', 'M12 10a2 2 0 1 0 0 4a2 2 0 1 0 0-4z'],
  Keyboard: ['M2 6h20v12H2z', 'M6 10h.01', 'M10 10h.01', 'M14 10h.01', 'M18 10h.01', 'M8 14h8'],
  Palette: [
    'M12 2a10 10 0 1 0 0 20c1.1 0 2-.9 2-2 0-.5-.2-1-.5-1.3-.3-.4-.5-.8-.5-1.3 0-1.1.9-2 2-2h2.4A5.6 5.6 0 0 0 22 9.8C22 5.5 17.5 2 12 2z',
    'M7.5 11.5h.01',
    'M10.5 7.5h.01',
    'M15.5 7.5h.01',
  ],
  Bot: ['M5 8h14v12H5z', 'M12 8V4', 'M10 4h4', 'M9 13v2', 'M15 13v2', 'M2 14h3', 'M19 14h3'],
  Power: ['M12 2v10', 'M18.4 6.6a9 9 0 1 1-12.8 0'],
  EyeOff: [
    'M2 12s3.5-7 10-7c1.6 0 3 .4 4.3 1',
    'M22 12s-3.5 7-10 7c-1.6 0-3-.4-4.3-1',
    'M9.9 9.9a3 3 0 0 0 4.2 4.2',
    'M3 3l18 18',
  ],
  ArrowUpToLine: ['M5 3h14', 'M12 21V7', 'm6 13 6-6 6 6'],
} as const satisfies Record<string, readonly string[]>;

export type IconName = keyof typeof ICON_PATHS;

export const ICON_NAMES = Object.keys(ICON_PATHS) as IconName[];

export interface IconRenderOptions {
  /** Width and height; a number is in px, text is used as written (e.g. "1em"). */
  size?: number | string;
  className?: string;
  /** Makes the icon an image with this accessible name. */
  title?: string;
  /** Without a title the icon is hidden from assistive technology unless this is false. */
  ariaHidden?: boolean;
}

const ATTRIBUTE_ENTITIES: Record<string, string> = { '&': '&amp;', '"': '&quot;', '<': '&lt;', '>': '&gt;' };

function escapeAttribute(value: string): string {
  return value.replace(/[&"<>]/g, (ch) => ATTRIBUTE_ENTITIES[ch]!);
}

function escapeText(value: string): string {
  return value.replace(/[&<>]/g, (ch) => ATTRIBUTE_ENTITIES[ch]!);
}

export function getIconSvg(name: IconName, options: IconRenderOptions = {}): string {
  const { size = 24, className, title, ariaHidden = true } = options;
  const box = brandIcon.viewBox;
  const dimension = escapeAttribute(String(size));
  const attributes = [
    'xmlns="http://www.w3.org/2000/svg"',
    `width="${dimension}"`,
    `height="${dimension}"`,
    `viewBox="0 0 ${box} ${box}"`,
  ];
  if (className) attributes.push(`class="${escapeAttribute(className)}"`);
  if (title !== undefined) {
    attributes.push('role="img"', `aria-label="${escapeAttribute(title)}"`);
  } else if (ariaHidden) {
    attributes.push('aria-hidden="true"');
  }
  attributes.push(
    'fill="none"',
    'stroke="currentColor"',
    `stroke-width="${brandIcon.strokeWidth}"`,
    'stroke-linecap="round"',
    'stroke-linejoin="round"',
  );
  const heading = title !== undefined ? `<title>${escapeText(title)}</title>` : '';
  const outline = ICON_PATHS[name].map((d) => `<path d="${d}"/>`).join('');
  return `<svg ${attributes.join(' ')}>${heading}${outline}</svg>`;
}

/** Every icon rendered once with the default options. */
export const icons: Readonly<Record<IconName, string>> = Object.freeze(
  Object.fromEntries(ICON_NAMES.map((name) => [name, getIconSvg(name)])) as Record<IconName, string>,
);
