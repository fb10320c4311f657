// Devices of one account in one process, for the two-device suite and the
// sync bench: each device has its own "disk" (host storage with the auth
// session and sync status, the notes and prompts storage), and opening a
// device builds what the page builds over it: the backend client, the real
// notes and prompts stores with their persistence, the sync manager and
// change detection. Closing runs the sync shutdown and flushes the stores,
// so opening the same disk again is a restart of the app.

import { createClient } from '@supabase/supabase-js';
import type { Database } from '@snipdock/supabase';
import type { Backend } from './backend/index';
import { asyncStorage, MemoryStorage, STORAGE_KEY, trustingFetch, trustingWebSocket } from './backend/client';
import type { TestCa } from './tls';
import type { SnipDockSupabaseClient } from '../../client/src/lib/supabase';
import { createPersistenceBarrier } from '../../client/src/lib/persistence-barrier';
import { serializePromptSyncContent, serializeScratchpadNoteSyncContent } from '../../client/src/lib/sync-payload';
import { createNotesStore, type NotesStore } from '../../client/src/scratchpad/notes-store';
import { createPromptsStore, type PromptsStore } from '../../client/src/prompts/prompts-store';
import { createPromptPersistence } from '../../client/src/prompts/store-persistence';
import type { SyncManager } from '../../client/src/sync/sync-manager';
import { wireSync } from '../../client/src/sync/sync-wiring';

/** The query parameter that names a device's realtime socket, so a fault can drop that one alone. */
const DEVICE_PARAM = 'snipdock_test_device';

export interface DeviceDisk {
  readonly name: string;
  /** How far this machine's clock runs ahead of the server's (behind when negative); every opening of the disk keeps it. */
  readonly clockOffsetMs: number;
  readonly host: MemoryStorage;
  readonly notes: MemoryStorage;
  readonly prompts: MemoryStorage;
}

/** A device's storage, already holding a signed-in session of the account, as after a sign-in. */
export function newDisk(name: string, backend: Backend, accountId: string, options: { clockOffsetMs?: number } = {}): DeviceDisk {
  const host = new MemoryStorage();
  host.setItem(STORAGE_KEY, backend.control.sessionStoreValue(backend.control.createSession(accountId)));
  return { name, clockOffsetMs: options.clockOffsetMs ?? 0, host, notes: new MemoryStorage(), prompts: new MemoryStorage() };
}

export interface SyncDevice {
  readonly name: string;
  readonly disk: DeviceDisk;
  readonly userId: string;
  readonly client: SnipDockSupabaseClient;
  readonly notes: NotesStore;
  readonly prompts: PromptsStore;
  readonly manager: SyncManager;
  /** The client's log lines, oldest first. */
  readonly lines: string[];
  /** Ends this device's realtime socket at the backend, as a dropped connection would. */
  dropSocket(): number;
  close(): Promise<void>;
}

export interface OpenOptions {
  /** Debug lines are many; the bench keeps them out. */
  readonly debugLines?: boolean;
  /** Where the log lines go, so one list can span the restarts of a device. */
  readonly lines?: string[];
}

export async function openDevice(backend: Backend, ca: TestCa, disk: DeviceDisk, userId: string, options: OpenOptions = {}): Promise<SyncDevice> {
  const lines = options.lines ?? [];
  const log = (level: string) => (message: string, ...context: unknown[]) => {
    const detail = context.map((part) => (part instanceof Error ? part.message : typeof part === 'string' ? part : JSON.stringify(part))).join(' ');
    lines.push(`${level} ${message}${detail === '' ? '' : ` ${detail}`}`);
  };
  const logger = { debug: options.debugLines === false ? () => undefined : log('debug'), info: log('info'), warn: log('warn'), error: log('error') };

  const base = trustingWebSocket(ca);
  class DeviceSocket extends base {
    constructor(address: string | URL, protocols?: string | string[]) {
      const url = new URL(String(address));
      url.searchParams.set(DEVICE_PARAM, disk.name);
      super(url, protocols);
    }
  }
  // Set up as the page sets its client up, with a transport and fetch that trust the run's CA.
  const client: SnipDockSupabaseClient = createClient<Database>(backend.url, backend.anonKey, {
    auth: { flowType: 'pkce', autoRefreshToken: true, persistSession: true, detectSessionInUrl: false, storageKey: STORAGE_KEY, storage: asyncStorage(disk.host) },
    global: { fetch: trustingFetch(ca) },
    realtime: { params: { eventsPerSecond: 10 }, transport: DeviceSocket as never },
  });

  // The stores stamp edits with the machine's clock; the server stamps rows with its own.
  const now = () => Date.now() + disk.clockOffsetMs;
  const quiet = { debug: () => undefined, warn: logger.warn, error: logger.error };
  const notes = createNotesStore({
    now,
    barrier: createPersistenceBarrier({ rawStorage: asyncStorage(disk.notes), flushStorage: async () => undefined }),
    storageKey: 'scratchpad-store',
    logger: quiet,
  });
  const prompts = createPromptsStore({
    persistence: createPromptPersistence({
      barrier: createPersistenceBarrier({ rawStorage: asyncStorage(disk.prompts), flushStorage: async () => undefined }),
      storageKey: 'prompts-store',
    }),
    storageKey: 'prompts-store',
    logger: quiet,
    getLanguage: () => 'en',
    now,
  });
  await Promise.all([notes.loaded, prompts.loaded]);
  if (!notes.hasHydrated() || !prompts.hasHydrated()) throw new Error(`${disk.name}: the stores did not load`);

  const { manager, registerChangeDetection } = wireSync({
    getClient: () => client,
    notes: () => notes,
    prompts: () => prompts,
    flushNotes: () => notes.flush(),
    flushPrompts: () => prompts.flush(),
    flushHostStorage: async () => undefined,
    storage: asyncStorage(disk.host),
    getAppInfo: async () => ({ deviceName: disk.name, platform: 'linux' }),
    logger,
    now,
    // The reconnect and retry delays keep their order but not their length, so a run takes seconds.
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, Math.min(ms, 50))),
    setTimer: (run, ms) => setTimeout(run, Math.min(ms, 50)),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    signedInUserId: () => userId,
    subscribeNotes: (changed) =>
      notes.subscribe((state, previous) => {
        if (state.notes !== previous.notes) changed(state.notes, previous.notes);
      }),
    subscribePrompts: (changed) =>
      prompts.subscribe((state, previous) => {
        if (state.prompts !== previous.prompts) changed(state.prompts, previous.prompts);
      }),
  });
  const removeChangeDetection = registerChangeDetection();

  return {
    name: disk.name,
    disk,
    userId,
    client,
    notes,
    prompts,
    manager,
    lines,
    dropSocket: () => backend.control.dropRealtimeSockets((query) => query.get(DEVICE_PARAM) === disk.name),
    async close() {
      removeChangeDetection();
      await manager.shutdown();
      await Promise.all([notes.flush(), prompts.flush()]);
      await client.auth.stopAutoRefresh();
      await client.removeAllChannels();
      client.realtime.disconnect();
    },
  };
}

export interface SyncedText {
  readonly id: string;
  readonly content: string;
}

const byId = (a: SyncedText, b: SyncedText) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

/**
 * A note's text without what legitimately differs between copies: the
 * payload carries the writer's `isSynced` and `cloudUpdatedAt` as they were
 * before the write (so a row names an older version than its own), and a
 * note that arrives with a timestamp the device already uses gets another
 * one, since a device's timestamps are unique.
 */
export function comparableNoteText(content: string): string {
  const { timestamp: _timestamp, ...payload } = JSON.parse(content) as { timestamp?: number; metadata?: Record<string, unknown> };
  if (payload.metadata !== undefined) {
    const { isSynced: _synced, cloudUpdatedAt: _version, ...rest } = payload.metadata;
    payload.metadata = rest;
  }
  return JSON.stringify(payload);
}

/** What a device holds for the account, as the texts a push would store (notes without their sync marks): notes and owned prompts. */
export function localSyncedTexts(device: SyncDevice): { notes: SyncedText[]; prompts: SyncedText[] } {
  const notes = device.notes
    .getNotesForSync(device.userId)
    .map((note) => ({ id: note.id, content: comparableNoteText(serializeScratchpadNoteSyncContent(note)) }))
    .sort(byId);
  const prompts = device.prompts
    .getPrompts(device.userId)
    .filter((prompt) => prompt.metadata?.syncOwnerUserId === device.userId)
    .map((prompt) => ({ id: prompt.id, content: serializePromptSyncContent(prompt) }))
    .sort(byId);
  return { notes, prompts };
}

/** The account's rows as the backend stores them, in the same form. */
export async function backendSyncedTexts(backend: Backend, userId: string): Promise<{ notes: SyncedText[]; prompts: SyncedText[] }> {
  const rows = (await backend.control.rows('synced_items')).filter((row) => row.user_id === userId);
  const of = (type: string, text: (content: string) => string) =>
    rows
      .filter((row) => row.type === type)
      .map((row) => ({ id: String(row.id), content: text(String(row.content)) }))
      .sort(byId);
  return { notes: of('scratchpad-note', comparableNoteText), prompts: of('ai-prompt', (content) => content) };
}

/** Nothing of the device's own work is still on its way: no pending intent, no unsent prompt edit, sync on. */
export function isDeviceSettled(device: SyncDevice): boolean {
  const { notes, prompts, userId } = device;
  return (
    device.manager.getStatus().enabled &&
    notes.getPendingUpsertNoteIds(userId).length === 0 &&
    notes.getPendingDeletedNoteIds(userId).length === 0 &&
    prompts.getPendingDeletedPromptIds(userId).length === 0 &&
    !device.manager.hasPendingSyncedMutations(userId)
  );
}
