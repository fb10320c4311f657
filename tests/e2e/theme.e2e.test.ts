// The look in the real webview: both palettes reach the document when the
// theme attribute asks for them, the built stylesheet loads nothing the
// release policy refuses, and screenshots of the shell in each theme are left
// for a person to look at.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { APP_ORIGIN, Harness, waitFor, type App } from './harness/index.js';
import { blockedStyleReferences } from './harness/style-policy.js';

const WINDOW_NAME = 'SnipDock';

/** Where the run leaves its screenshots; gitignored at the repository root. */
function artifactDir(): string {
  return process.env.SNIPDOCK_E2E_ARTIFACTS ?? join(new URL('../..', import.meta.url).pathname, 'test-artifacts');
}

type Theme = 'light' | 'dark';

// The palettes as the design gives them. The page resolves both sides to a
// computed colour, so a property written through another (var(), color-mix)
// compares by what it paints.
const PALETTE: Record<string, Record<Theme, string>> = {
  '--bg-primary': { light: '#fff', dark: 'oklch(21% 0.006 285.8)' },
  '--bg-secondary': { light: '#f4f4f5', dark: 'oklch(14% 0.005 285.8)' },
  '--bg-chrome': { light: '#e4e4e7', dark: 'oklch(27% 0.006 285.8)' },
  '--bg-chrome-hover': { light: '#d4d4d8', dark: '#3f3f46' },
  '--bg-hover': { light: '#e4e4e7', dark: 'oklch(27% 0.006 285.8)' },
  '--bg-current': { light: '#fef3c7', dark: '#f59e0b26' },
  '--text-primary': { light: '#18181b', dark: 'oklch(98% 0.002 247.8)' },
  '--text-secondary': { light: '#52525b', dark: 'oklch(75% 0.01 285.8)' },
  '--text-tertiary': { light: '#a1a1aa', dark: 'oklch(70% 0.01 285.8)' },
  '--border-subtle': { light: '#e4e4e7', dark: 'oklch(27% 0.006 285.8)' },
  '--border-focus': { light: '#18181b', dark: 'oklch(98% 0.002 247.8)' },
  '--accent-primary': { light: '#c04a00', dark: 'oklch(55% 0.17 50.4)' },
  '--accent-text': { light: '#c04a00', dark: 'color-mix(in srgb, oklch(55% 0.17 50.4) 70%, white)' },
  '--accent-error': { light: '#ef4444', dark: 'oklch(63% 0.22 29.2)' },
  '--accent-success': { light: '#10b981', dark: '#10b981' },
  '--accent-info': { light: '#3b82f6', dark: '#3b82f6' },
  '--accent-warning': { light: '#f59e0b', dark: '#f59e0b' },
  '--focus-ring-color': { light: '#c04a00', dark: 'oklch(55% 0.17 50.4)' },
  '--badge-secondary-bg': { light: '#e4e4e7', dark: 'oklch(27% 0.006 285.8)' },
  '--badge-secondary-fg': { light: '#18181b', dark: 'oklch(98% 0.002 247.8)' },
  '--backdrop-color': { light: '#00000026', dark: '#000000b3' },
  '--primary-foreground': { light: '#fff', dark: 'oklch(14% 0.005 285.8)' },
  '--accent-foreground': { light: '#fff', dark: '#fff' },
  '--bg-error': { light: '#fee2e2', dark: '#7f1d1d' },
  '--text-error': { light: '#991b1b', dark: '#fee2e2' },
  '--border-error': { light: '#fecaca', dark: '#991b1b' },
  '--bg-success': { light: '#d1fae5', dark: '#064e3b' },
  '--text-success': { light: '#065f46', dark: '#d1fae5' },
  '--border-success': { light: '#a7f3d0', dark: '#065f46' },
  '--bg-warning': { light: '#fef3c7', dark: '#78350f' },
  '--text-warning': { light: '#92400e', dark: '#fef3c7' },
  '--border-warning': { light: '#fde68a', dark: '#92400e' },
  '--bg-emphasis': { light: 'color-mix(in srgb, #c04a00 6%, #fff)', dark: 'color-mix(in srgb, oklch(55% 0.17 50.4) 12%, oklch(21% 0.006 285.8))' },
  '--fab-bg': { light: '#fff', dark: 'oklch(14% 0.005 285.8)' },
  '--primary-button-shadow': { light: '#a1a1aa', dark: '#000' },
  // The kit's names follow the palette.
  '--background': { light: '#fff', dark: 'oklch(21% 0.006 285.8)' },
  '--foreground': { light: '#18181b', dark: 'oklch(98% 0.002 247.8)' },
  '--primary': { light: '#c04a00', dark: 'oklch(55% 0.17 50.4)' },
  '--muted-foreground': { light: '#52525b', dark: 'oklch(75% 0.01 285.8)' },
  '--accent': { light: '#e4e4e7', dark: 'oklch(27% 0.006 285.8)' },
  '--ring': { light: '#c04a00', dark: 'oklch(55% 0.17 50.4)' },
};

interface Painted {
  mismatches: Array<{ property: string; painted: string; expected: string }>;
  colorScheme: string;
  iconFilter: string;
  appFill: string;
  bodyFont: string;
}

// Sets the theme (null: none asked for) and reports, for each property, the colour it paints next to
// the colour the design asks for. Probes are styled through the object model,
// which the policy permits (it refuses style attributes and elements).
const PAINT_WITH_THEME = `
  const [theme, expected] = arguments;
  if (theme === null) document.documentElement.removeAttribute('data-theme');
  else document.documentElement.setAttribute('data-theme', theme);
  const probe = document.createElement('div');
  const reference = document.createElement('div');
  document.body.append(probe, reference);
  const mismatches = [];
  for (const [property, value] of Object.entries(expected)) {
    probe.style.color = 'var(' + property + ')';
    reference.style.color = value;
    const painted = getComputedStyle(probe).color;
    const wanted = getComputedStyle(reference).color;
    if (!reference.style.color) mismatches.push({ property, painted, expected: 'unparsable: ' + value });
    else if (painted !== wanted) mismatches.push({ property, painted, expected: wanted });
  }
  probe.remove();
  reference.remove();
  const root = getComputedStyle(document.documentElement);
  return {
    mismatches,
    colorScheme: root.colorScheme,
    iconFilter: root.getPropertyValue('--icon-filter').trim(),
    appFill: getComputedStyle(document.getElementById('app')).backgroundColor,
    bodyFont: getComputedStyle(document.body).fontFamily,
  };
`;

describe('stylesheet references against a policy', () => {
  const POLICY = "default-src 'self' ipc: http://ipc.localhost; img-src 'self' data: blob: asset: http://asset.localhost; script-src 'self' 'sha256-abc'";

  it.each<[string, string, Array<{ url: string; directive: string }>]>([
    ['own images and in-document fragments', '.a{background:url(/assets/a.png)}.b{mask:url("#m")}.c{cursor:url(b.svg),auto}', []],
    ['an inlined image', ".a{background-image:url('data:image/png;base64,AA==')}", []],
    ['a remote image', '.a{background:url("https://cdn.example/a.png")}', [{ url: 'https://cdn.example/a.png', directive: 'img-src' }]],
    ['a remote import', '@import url(https://fonts.example/x.css);.a{color:red}', [{ url: 'https://fonts.example/x.css', directive: 'default-src' }]],
    ['an inlined font, which only images may be', '@font-face{font-family:x;src:url(data:font/woff2;base64,AA==)}', [{ url: 'data:font/woff2;base64,AA==', directive: 'default-src' }]],
    ['an own font', '@font-face{font-family:x;src:url(/assets/x.woff2) format("woff2")}', []],
    ['a reference inside a comment', '/* url(https://cdn.example/a.png) */.a{color:red}', []],
  ])('%s', (_case, css, blocked) => {
    expect(blockedStyleReferences(css, POLICY, APP_ORIGIN)).toEqual(blocked);
  });
});

describe('the look in the real webview', () => {
  let harness: Harness;
  let app: App;

  beforeAll(async () => {
    harness = await Harness.start();
    app = await harness.launchAppAndWait();
    await app.waitForShell();
    await app.waitForClient();
    // Violations from here on are collected; the start-up itself is covered by the shell suite.
    await app.executeScript(`
      window.__policyViolations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__policyViolations.push(e.effectiveDirective + ' ' + e.blockedURI));`);
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  it.each<[Theme, string, string]>([
    ['light', 'light', 'none'],
    ['dark', 'dark', 'invert(1)'],
  ])('paints the %s palette on the document', async (theme, colorScheme, iconFilter) => {
    const painted = await app.executeScript<Painted>(PAINT_WITH_THEME, [
      theme,
      Object.fromEntries(Object.entries(PALETTE).map(([property, values]) => [property, values[theme]])),
    ]);
    expect(painted.mismatches).toEqual([]);
    expect(painted.colorScheme).toBe(colorScheme);
    expect(painted.iconFilter).toBe(iconFilter);
    // The application area is what fills the transparent window.
    const fill = await app.executeScript<string>(
      'const d = document.createElement("div"); d.style.color = arguments[0]; document.body.append(d); const c = getComputedStyle(d).color; d.remove(); return c;',
      [PALETTE['--bg-secondary']![theme]],
    );
    expect(painted.appFill).toBe(fill);
    expect(painted.bodyFont).toMatch(/^ui-monospace, Menlo, Monaco, Consolas/);
  });

  it.each<Theme>(['light', 'dark'])('fills the %s application area 85 in 100 opaque while the document asks for transparency', async (theme) => {
    const fills = await app.executeScript<{ plain: string; transparent: string; expected: string }>(
      `const [theme, secondary] = arguments;
       const root = document.documentElement;
       root.setAttribute('data-theme', theme);
       const app = document.getElementById('app');
       const plain = getComputedStyle(app).backgroundColor;
       root.setAttribute('data-transparent', '');
       const transparent = getComputedStyle(app).backgroundColor;
       root.removeAttribute('data-transparent');
       const reference = document.createElement('div');
       reference.style.color = 'color-mix(in srgb, ' + secondary + ' 85%, transparent)';
       document.body.append(reference);
       const expected = getComputedStyle(reference).color;
       reference.remove();
       return { plain, transparent, expected };`,
      [theme, PALETTE['--bg-secondary']![theme]],
    );
    expect(fills.transparent).toBe(fills.expected);
    expect(fills.transparent).not.toBe(fills.plain);
  });

  it('serves a stylesheet that loads nothing the release policy refuses', async () => {
    const served = await app.evalAsync<{ policy: string | null; sheets: Array<{ href: string; text: string }> }>(`
      const entry = await fetch('/index.html');
      const hrefs = [...document.styleSheets].map((s) => s.href).filter(Boolean);
      const sheets = [];
      for (const href of hrefs) sheets.push({ href, text: await (await fetch(href)).text() });
      return { policy: entry.headers.get('content-security-policy'), sheets };`);
    expect(served.policy).toMatch(/default-src 'self'/);
    expect(served.policy).not.toMatch(/unsafe-inline/);
    expect(served.sheets.length).toBeGreaterThan(0);
    // The kit's utilities are in it, or the sheet checked would not be the one the kit needs.
    expect(served.sheets.some((s) => s.text.includes('.bg-primary') && s.text.includes('--bg-primary'))).toBe(true);
    for (const sheet of served.sheets) {
      expect(blockedStyleReferences(sheet.text, served.policy!, APP_ORIGIN), sheet.href).toEqual([]);
    }
  });

  it('takes a screenshot of the shell in each theme, with no policy violation while it shows', async () => {
    expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    await waitFor(
      async () => ((await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true })).length === 1 ? true : undefined),
      { description: 'the main window to be shown', timeoutMs: 10_000 },
    );
    // The client lifted the overlay as it started; without a compositor a
    // transparent fill is black, so the plain fill is shown.
    await app.executeScript(`document.documentElement.removeAttribute('data-transparent');`);
    const dir = artifactDir();
    mkdirSync(dir, { recursive: true });
    const shots: Buffer[] = [];
    for (const theme of ['light', 'dark'] as const) {
      await app.executeScript<Painted>(PAINT_WITH_THEME, [theme, {}]);
      // The overlay's fade has ended once it no longer paints.
      await waitFor(
        () => app.executeScript<boolean>(`return getComputedStyle(document.getElementById('loading-overlay')).opacity === '0';`),
        { description: 'the loading overlay to fade out', timeoutMs: 5_000 },
      );
      // Two frames later the new palette has been painted.
      await app.evalAsync('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
      const png = await app.session.screenshot();
      expect(png.subarray(1, 4).toString('latin1')).toBe('PNG');
      writeFileSync(join(dir, `shell-${theme}.png`), png);
      shots.push(png);
    }
    expect(shots[0]!.equals(shots[1]!), 'the light and dark screenshots are the same image').toBe(false);
    expect(await app.executeScript<string[]>('return window.__policyViolations;')).toEqual([]);

    // Control: the listener does hear what the policy refuses, or the empty list proves nothing.
    await app.executeScript("const img = new Image(); img.src = 'https://refused.example/a.png'; document.body.append(img);");
    const heard = await waitFor(
      async () => {
        const seen = await app.executeScript<string[]>('return window.__policyViolations;');
        return seen.length > 0 ? seen : undefined;
      },
      { description: 'the refused image to be reported', timeoutMs: 10_000 },
    );
    expect(heard).toEqual([expect.stringMatching(/^img-src https:\/\/refused\.example/)]);
  });
});

describe('the look under a dark system scheme', () => {
  let harness: Harness;
  let app: App;

  beforeAll(async () => {
    // GTK's dark theme variant is what WebKitGTK reports as the system's scheme.
    harness = await Harness.start({ env: { GTK_THEME: 'Adwaita:dark' } });
    app = await harness.launchAppAndWait();
    await app.waitForShell();
    await app.waitForClient();
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  it.each<[string, string | null, Theme]>([
    ['follows the system with no theme asked for', null, 'dark'],
    ['keeps to light when light is asked for', 'light', 'light'],
    ['is dark when dark is asked for', 'dark', 'dark'],
  ])('%s', async (_case, attribute, palette) => {
    expect(await app.executeScript<boolean>("return matchMedia('(prefers-color-scheme: dark)').matches;")).toBe(true);
    const painted = await app.executeScript<Painted>(PAINT_WITH_THEME, [
      attribute,
      Object.fromEntries(Object.entries(PALETTE).map(([property, values]) => [property, values[palette]])),
    ]);
    expect(painted).toMatchObject({ mismatches: [], colorScheme: palette });
  });
});
