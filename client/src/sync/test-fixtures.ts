// Real notes and prompt stores over memory storage, a log that keeps its
// lines, and the incoming side built over them, for the sync suites whose
// rules depend on what the stores do.
import type { SyncedItem } from '@snipdock/supabase';
import { createPersistenceBarrier } from '../lib/persistence-barrier';
import { createNotesStore } from '../scratchpad/notes-store';
import { createPromptsStore } from '../prompts/prompts-store';
import { createPromptPersistence } from '../prompts/store-persistence';
import { canSyncPromptForUser } from '../prompts/prompt-ownership';
import { createIncomingSync } from './incoming-sync';

export const USER = 'user-1';
export const OTHER_USER = 'user-2';

function memoryStorage() {
  const values = new Map<string, string>();
  return {
    getItem: async (key: string) => values.get(key) ?? null,
    setItem: async (key: string, value: string) => void values.set(key, value),
    removeItem: async (key: string) => void values.delete(key),
  };
}

export function recordingLogger() {
  const lines: string[] = [];
  const log = (level: string) => (message: string, context?: unknown) =>
    lines.push(`${level} ${message}${context === undefined ? '' : ` ${context instanceof Error ? context.message : String(context)}`}`);
  return { lines, logger: { debug: log('debug'), info: log('info'), warn: log('warn'), error: log('error') } };
}

/** A real notes store and prompt store over memory, loaded; `now` is their clock (the wall clock when left out). */
export async function memoryStores(options: { now?: () => number } = {}) {
  const quiet = { debug: () => undefined, warn: () => undefined, error: () => undefined };
  const noteBarrier = createPersistenceBarrier({ rawStorage: memoryStorage(), flushStorage: async () => undefined });
  const notes = createNotesStore({ barrier: noteBarrier, storageKey: 'notes', logger: quiet, now: options.now });
  const promptBarrier = createPersistenceBarrier({ rawStorage: memoryStorage(), flushStorage: async () => undefined });
  const prompts = createPromptsStore({
    persistence: createPromptPersistence({ barrier: promptBarrier, storageKey: 'prompts' }),
    storageKey: 'prompts',
    logger: quiet,
    getLanguage: () => 'en',
    now: options.now,
  });
  await Promise.all([notes.loaded, prompts.loaded]);
  return { notes, prompts };
}

/** Stores whose clock the test sets, an incoming side over them and counters of what it did to the status. */
export async function syncStores(options: { now?: () => number } = {}) {
  const clock = { ms: Date.parse('2026-03-01T10:00:00.000Z') };
  const now = options.now ?? (() => clock.ms);
  const { notes, prompts } = await memoryStores({ now });
  const { lines, logger } = recordingLogger();
  const status = { errors: [] as unknown[], lastSyncMarks: 0, saves: 0, failSave: false };
  const deps = {
    notes: () => notes,
    prompts: () => prompts,
    canSyncPromptForUser: (prompt: { metadata?: { syncOwnerUserId?: string } }, userId: string) => canSyncPromptForUser(prompt.metadata?.syncOwnerUserId, userId),
    logger,
    setSyncError: (error: unknown) => void status.errors.push(error),
    markLastSyncNow: () => void (status.lastSyncMarks += 1),
    saveSyncStatus: async () => {
      status.saves += 1;
      if (status.failSave) throw new Error('host storage is gone');
    },
  };
  const incoming = createIncomingSync(deps);
  return { notes, prompts, incoming, deps, lines, logger, status, clock };
}

export function noteRow(id: string, payload: Record<string, unknown>, updatedAt = '2026-03-01T10:00:05.123456+00:00'): SyncedItem {
  return {
    id,
    user_id: USER,
    device_id: 'other-device',
    type: 'scratchpad-note',
    content: JSON.stringify({ id, contentType: 'text', ...payload }),
    created_at: '2026-03-01T09:00:00.000000+00:00',
    updated_at: updatedAt,
  };
}

export function promptRow(id: string, payload: Record<string, unknown>, updatedAt = '2026-03-01T10:00:05.123456+00:00'): SyncedItem {
  return {
    id,
    user_id: USER,
    device_id: 'other-device',
    type: 'ai-prompt',
    content: JSON.stringify({ id, description: 'Cloud prompt', content: 'cloud text', ...payload }),
    created_at: '2026-03-01T09:00:00.000000+00:00',
    updated_at: updatedAt,
  };
}
