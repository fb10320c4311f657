import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { findKeyReferences } from '../test-support/key-references';
import { getNestedValue } from './translate';
import { translations, type Language, type TranslationTable } from './translations';

const LANGUAGES: readonly Language[] = ['en', 'es', 'pt'];
const PLACEHOLDER = /\{\{\w+\}\}/g;

/** Every dotted key of a table, or a description of what breaks its shape. */
function flatten(table: TranslationTable): { texts: Map<string, string>; problems: string[] } {
  const texts = new Map<string, string>();
  const problems: string[] = [];
  const walk = (node: TranslationTable, path: string[]): void => {
    for (const [name, value] of Object.entries(node)) {
      const key = [...path, name];
      if (name.includes('.') || name === '') problems.push(`member name ${JSON.stringify(name)} under ${path.join('.')}`);
      if (typeof value === 'string') {
        if (path.length === 0) problems.push(`text at top level: ${name}`);
        texts.set(key.join('.'), value);
      } else if (typeof value === 'object' && value !== null && !Array.isArray(value) && path.length < 2) {
        walk(value, key);
      } else {
        problems.push(`not a text or group: ${key.join('.')}`);
      }
    }
  };
  walk(table, []);
  return { texts, problems };
}

function placeholdersOf(text: string): string[] {
  return (text.match(PLACEHOLDER) ?? []).sort();
}

const flat = Object.fromEntries(LANGUAGES.map((language) => [language, flatten(translations[language])])) as Record<
  Language,
  ReturnType<typeof flatten>
>;
const englishKeys = [...flat.en.texts.keys()];

describe('translation tables', () => {
  it.each(LANGUAGES)('%s has groups of texts nested at most one level', (language) => {
    expect(flat[language].problems).toEqual([]);
  });

  it.each(['es', 'pt'] as const)('%s holds exactly the English keys', (language) => {
    const keys = [...flat[language].texts.keys()];
    expect(keys.filter((key) => !flat.en.texts.has(key))).toEqual([]);
    expect(englishKeys.filter((key) => !flat[language].texts.has(key))).toEqual([]);
  });

  it.each(['es', 'pt'] as const)('%s keeps the placeholders and line breaks of every English text', (language) => {
    const mismatches = englishKeys.flatMap((key) => {
      const english = flat.en.texts.get(key) ?? '';
      const translated = flat[language].texts.get(key) ?? '';
      const problems: string[] = [];
      if (placeholdersOf(english).join() !== placeholdersOf(translated).join()) problems.push(`${key}: placeholders`);
      if (english.split('\n').length !== translated.split('\n').length) problems.push(`${key}: line breaks`);
      return problems;
    });
    expect(mismatches).toEqual([]);
  });

  it.each(LANGUAGES)('%s writes every placeholder in its exact form', (language) => {
    // "{{ count }}" or "{{count}" would silently reach the user unreplaced.
    const malformed = [...flat[language].texts].filter(([, text]) => /\{\{|\}\}/.test(text.replace(PLACEHOLDER, '')));
    expect(malformed).toEqual([]);
  });

  it.each(LANGUAGES)('%s has no empty text', (language) => {
    expect([...flat[language].texts].filter(([, text]) => text.trim() === '')).toEqual([]);
  });
});

describe('findKeyReferences', () => {
  const groups = new Set(Object.keys(translations.en));

  it.each([
    ["t('notes.title')", ['notes.title']],
    ['t("errors.copyResultFailed", { error })', ['errors.copyResultFailed']],
    ['label = t(`quickHelp.title`);', ['quickHelp.title']],
    ['i18n.t( "common.close" )', ['common.close']],
    ['<span data-i18n="account.title"></span>', ['account.title']],
    ["<input data-i18n-placeholder='notes.search'>", ['notes.search']],
    ['<button data-i18n-aria="noteForm.close" data-i18n-title="common.close">', ['noteForm.close', 'common.close']],
    ['<h2 data-i18n={"noteForm.addTitle"} />', ['noteForm.addTitle']],
    ["el.setAttribute('data-i18n', 'dialogs.entryActions')", ['dialogs.entryActions']],
    ["{ 'data-i18n-aria': 'window.close' }", ['window.close']],
    ["title.dataset.i18n = 'noteForm.editTitle'", ['noteForm.editTitle']],
    ["input.dataset.i18nPlaceholder = 'promptForm.contentPlaceholder'", ['promptForm.contentPlaceholder']],
    ["btn.dataset['i18nTitle'] = 'actions.editTitle'", ['actions.editTitle']],
    ["{ labelKey: 'actions.edit', ariaLabelKey: 'actions.copyOnlyAria' }", ['actions.edit', 'actions.copyOnlyAria']],
    ['<CloseButton labelKey="noteForm.close" titleKey={\'window.close\'} />', ['noteForm.close', 'window.close']],
    // Not translation lookups: other calls, dynamic keys, storage keys, plain attributes.
    ["split('.'); format('notes.title'); fmt.t2('x.y')", []],
    ['t(key); t(`errors.${name}`); <span data-i18n={key} />', []],
    ["storageKey: 'snipdock.sync.error', SETTINGS_KEY = 'settings-store'", []],
    ['<div data-value="notes.title" i18n="notes.title"></div>', []],
  ])('finds the keys in %s', (source, expected) => {
    expect(findKeyReferences(source, groups).map((reference) => reference.key)).toEqual(expected);
  });

  it('reports the line of each reference', () => {
    const source = "const a = 1;\n\nrender(t('notes.title'));\n<b data-i18n=\"common.close\">";
    expect(findKeyReferences(source, groups)).toEqual([
      { key: 'notes.title', line: 3 },
      { key: 'common.close', line: 4 },
    ]);
  });
});

describe('keys used by the markup and the code', () => {
  const repoRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
  const SOURCE_FILE = /\.(?:[cm]?[jt]sx?|html)$/;
  const TEST_FILE = /\.(?:test|spec)\.[cm]?[jt]sx?$/;
  const SKIPPED_DIRS = new Set(['node_modules', 'dist', 'build', 'coverage']);

  function sourceFiles(dir: string): string[] {
    let entries: string[];
    try {
      entries = readdirSync(dir);
    } catch {
      return [];
    }
    return entries.flatMap((name) => {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) return SKIPPED_DIRS.has(name) ? [] : sourceFiles(path);
      // Tests look up missing keys on purpose.
      return SOURCE_FILE.test(name) && !TEST_FILE.test(name) ? [path] : [];
    });
  }

  function scannedFiles(): string[] {
    const packages = readdirSync(join(repoRoot, 'packages')).map((name) => join(repoRoot, 'packages', name, 'src'));
    return [join(repoRoot, 'client', 'index.html'), ...sourceFiles(join(repoRoot, 'client', 'src')), ...packages.flatMap(sourceFiles)];
  }

  it('scans the entry document, the client and the packages', () => {
    const files = scannedFiles().map((file) => relative(repoRoot, file));
    expect(files).toContain(join('client', 'index.html'));
    expect(files).toContain(join('client', 'src', 'i18n', 'translate.ts'));
    expect(files.some((file) => file.startsWith(join('packages', 'client-app', 'src')))).toBe(true);
    expect(files.filter((file) => TEST_FILE.test(file))).toEqual([]);
  });

  it('finds every literal key in the English table', () => {
    const groups = new Set(Object.keys(translations.en));
    const missing = scannedFiles().flatMap((file) =>
      findKeyReferences(readFileSync(file, 'utf8'), groups)
        .filter(({ key }) => key !== '' && getNestedValue(translations.en, key) === undefined)
        .map(({ key, line }) => `${relative(repoRoot, file)}:${line}: ${key}`),
    );
    expect(missing).toEqual([]);
  });
});
