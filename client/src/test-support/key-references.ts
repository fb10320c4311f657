/**
 * Finds the translation keys that source text refers to literally: lookups,
 * the four translation attributes (in markup, JSX, setAttribute and dataset
 * form) and key-valued properties such as `labelKey`. Keys built at run time
 * cannot be seen here; everything this finds must exist in the English table.
 */
export interface KeyReference {
  key: string;
  line: number;
}

const QUOTED = String.raw`(?:'([^'\\\n]*)'|"([^"\\\n]*)"|` + '`([^`\\\\$]*)`)';
const ATTRIBUTE = String.raw`data-i18n(?:-placeholder|-aria|-title)?`;

// Each pattern captures the key in one of three groups (single, double or back quotes).
const ANY_KEY_PATTERNS: readonly RegExp[] = [
  new RegExp(String.raw`(?<![\w$])t\(\s*` + QUOTED, 'g'),
  new RegExp(String.raw`(?<![\w-])` + ATTRIBUTE + String.raw`\s*=\s*\{?\s*` + QUOTED, 'g'),
  new RegExp(String.raw`['"]` + ATTRIBUTE + String.raw`['"]\s*[,:]\s*` + QUOTED, 'g'),
  new RegExp(String.raw`\.dataset(?:\.i18n(?:Placeholder|Aria|Title)?|\[\s*['"]i18n(?:Placeholder|Aria|Title)?['"]\s*\])\s*=\s*` + QUOTED, 'g'),
];

// Properties named like `labelKey` also hold other identifiers (storage keys,
// for example), so only values that start with a known group count as keys.
const KEY_PROPERTY_PATTERN = new RegExp(String.raw`\b\w*Key\s*[:=]\s*\{?\s*` + QUOTED, 'g');
const DOTTED_KEY = /^[A-Za-z]\w*(?:\.\w+)+$/;

function lineAt(source: string, index: number): number {
  let line = 1;
  for (let i = source.indexOf('\n'); i !== -1 && i < index; i = source.indexOf('\n', i + 1)) line += 1;
  return line;
}

export function findKeyReferences(source: string, knownGroups: ReadonlySet<string>): KeyReference[] {
  const found: { key: string; index: number }[] = [];
  for (const pattern of ANY_KEY_PATTERNS) {
    for (const match of source.matchAll(pattern)) {
      const key = match[1] ?? match[2] ?? match[3];
      if (key !== undefined) found.push({ key, index: match.index });
    }
  }
  for (const match of source.matchAll(KEY_PROPERTY_PATTERN)) {
    const key = match[1] ?? match[2] ?? match[3];
    if (key !== undefined && DOTTED_KEY.test(key) && knownGroups.has(key.split('.')[0] ?? '')) {
      found.push({ key, index: match.index });
    }
  }
  return found.sort((a, b) => a.index - b.index).map(({ key, index }) => ({ key, line: lineAt(source, index) }));
}
