// What a document security policy would refuse of a stylesheet: every
// resource a rule loads (imports, fonts, images) checked against the
// directive that governs it, with the fallbacks a browser applies.

export interface BlockedReference {
  /** The reference as written in the stylesheet. */
  url: string;
  /** The directive that refused it (after fallback). */
  directive: string;
}

export type Policy = Map<string, string[]>;

export function parsePolicy(header: string): Policy {
  const policy: Policy = new Map();
  for (const part of header.split(';')) {
    const [name, ...sources] = part.trim().split(/\s+/);
    // The first occurrence of a directive is the one that counts.
    if (name && !policy.has(name.toLowerCase())) policy.set(name.toLowerCase(), sources);
  }
  return policy;
}

const FALLBACKS: Record<string, string[]> = {
  'style-src-elem': ['style-src-elem', 'style-src', 'default-src'],
  'font-src': ['font-src', 'default-src'],
  'img-src': ['img-src', 'default-src'],
};

function governing(policy: Policy, kind: keyof typeof FALLBACKS): [string, string[]] | undefined {
  for (const name of FALLBACKS[kind]!) {
    const sources = policy.get(name);
    if (sources) return [name, sources];
  }
  return undefined;
}

function allowed(reference: string, sources: string[], selfOrigin: string): boolean {
  const target = new URL(reference, selfOrigin + '/');
  const self = new URL(selfOrigin);
  return sources.some((source) => {
    if (source === "'none'") return false;
    if (source === "'self'") return target.protocol === self.protocol && target.host === self.host;
    if (source === '*') return !['data:', 'blob:', 'filesystem:'].includes(target.protocol);
    if (/^[a-z][a-z0-9+.-]*:$/i.test(source)) return target.protocol === source.toLowerCase();
    if (source.startsWith("'")) return false; // hashes, nonces and keywords admit no resource
    const expected = new URL(source.includes('://') ? source : `${self.protocol}//${source}`);
    return target.protocol === expected.protocol && target.host === expected.host && target.pathname.startsWith(expected.pathname);
  });
}

const URL_PATTERN = /url\(\s*(?:"([^"]*)"|'([^']*)'|([^)\s]*))\s*\)/g;

function urlsIn(text: string): string[] {
  return [...text.matchAll(URL_PATTERN)].map((m) => m[1] ?? m[2] ?? m[3] ?? '');
}

/** The references of `css` that `policyHeader` would refuse, for a document at `selfOrigin`. */
export function blockedStyleReferences(css: string, policyHeader: string, selfOrigin: string): BlockedReference[] {
  const policy = parsePolicy(policyHeader);
  let rest = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const found: Array<[string, keyof typeof FALLBACKS]> = [];

  rest = rest.replace(/@import\s+(?:url\(\s*)?["']?([^"')\s;]+)["']?\s*\)?[^;]*;/g, (_all, url: string) => {
    found.push([url, 'style-src-elem']);
    return '';
  });
  rest = rest.replace(/@font-face\s*\{[^}]*\}/g, (block) => {
    for (const url of urlsIn(block)) found.push([url, 'font-src']);
    return '';
  });
  for (const url of urlsIn(rest)) found.push([url, 'img-src']);

  const blocked: BlockedReference[] = [];
  for (const [url, kind] of found) {
    const rule = governing(policy, kind);
    // A fragment points into the document itself (an SVG filter, say): nothing is fetched.
    if (!rule || url.startsWith('#')) continue;
    if (!allowed(url, rule[1], selfOrigin)) blocked.push({ url, directive: rule[0] });
  }
  return blocked;
}
