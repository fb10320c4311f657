// A prompts list of any length in the real app, from the store file seeded
// before launch: the prompts view is the one the window opens with.

import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Harness } from './index.js';

export const PROMPTS_STORAGE_KEY = 'prompts-store-v4';
export const promptId = (i: number) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
export const promptRowId = (i: number) => `prompt-${promptId(i)}`;

/**
 * Writes `count` prompts into the store file of the harness's data directory
 * and answers its path. The first `alpha` say "alpha", the rest "beta": a
 * search for alpha keeps those, and each of its prefixes keeps the same first
 * rows as it is typed.
 */
export function seedPrompts(harness: Harness, count: number, alpha: number): string {
  const prompts = Array.from({ length: count }, (_, i) => ({
    id: promptId(i),
    timestamp: 1_700_000_000_000 + i,
    description: `Prompt ${i} ${i < alpha ? 'alpha' : 'beta'}`,
    content: `Template ${i}`,
    metadata: {},
    sortOrder: i,
  }));
  const dir = join(harness.dirs.data, 'dev.snipdock.app');
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const file = join(dir, 'app-store.json');
  const value = { state: { prompts, defaultsInitialized: true }, version: 0 };
  writeFileSync(file, JSON.stringify({ [PROMPTS_STORAGE_KEY]: JSON.stringify(value) }), { mode: 0o600 });
  return file;
}

/** The prompt ids in the store file, in their stored order. */
export function storedPromptOrder(file: string): string[] {
  const stored = JSON.parse(readFileSync(file, 'utf8')) as Record<string, string>;
  const { prompts } = (JSON.parse(stored[PROMPTS_STORAGE_KEY]!) as { state: { prompts: Array<{ id: string; sortOrder: number }> } }).state;
  return [...prompts].sort((a, b) => a.sortOrder - b.sortOrder).map((prompt) => prompt.id);
}
