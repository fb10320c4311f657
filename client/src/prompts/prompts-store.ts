// The prompt store: every saved prompt of every account on this device, the
// deletions the cloud has not seen yet, and whether the built-ins were seeded.
// Updates replace only the records they change; after subscribers have seen
// an update its persisted subset goes to the prompt persistence at once.
import { createSavedRecords } from '../lib/saved-records';
import { parseStoredJson } from '../lib/stored-json';
import RAW_EN from '../assets/initial-prompts.json';
import RAW_ES from '../assets/initial-prompts-es.json';
import RAW_PT from '../assets/initial-prompts-pt.json';
import { toErrorMessage } from '../lib/error-utils';
import type { Logger } from '../logger';
import { enqueuePendingPromptDeletion } from './pending-prompt-deletions';
import { isPersistedObject, NO_STATE_OBJECT, validatePromptsPersistedState } from './persistence-validation';
import { canAccessPromptForUser, DEFAULT_PROMPT_CREATED_AT, isBuiltInPrompt } from './prompt-ownership';
import { mergePromptMetadata } from './prompt-metadata';
import type { PromptPersistence } from './store-persistence';
import { createPromptSyncActions, withoutPendingDeletion, type PromptsState } from './store-sync-actions';
import type { PromptEntry, PromptMetadata } from './types';

export type { PromptsState } from './store-sync-actions';

export interface RawInitialPrompt {
  readonly id: string;
  readonly description: string;
  readonly content: string;
}

export type PromptLanguage = 'en' | 'es' | 'pt';

export const RAW_PROMPTS_BY_LANGUAGE: Readonly<Record<PromptLanguage, readonly RawInitialPrompt[]>> = Object.freeze({ en: RAW_EN, es: RAW_ES, pt: RAW_PT });

export interface PromptsStoreOptions {
  readonly persistence: PromptPersistence;
  readonly storageKey: string;
  readonly logger: Pick<Logger, 'debug' | 'warn' | 'error'>;
  readonly getLanguage: () => string;
  readonly now?: () => number;
  readonly randomUUID?: () => string;
}

type Listener = (state: PromptsState, previous: PromptsState) => void;

const INITIAL_STATE: PromptsState = {
  prompts: [],
  pendingDeletedPromptIds: [],
  pendingPromptDeletionOwners: {},
  pendingPromptDeletionFences: {},
  defaultsInitialized: false,
};

/** The stored record of a prompt: memory-only fields never reach storage. */
export function stripTransientPromptState(prompt: PromptEntry): PromptEntry {
  if (prompt.isExecuting === undefined && prompt.abortController === undefined) return prompt;
  const { isExecuting: _running, abortController: _handle, ...stored } = prompt;
  return stored;
}

export function serializePromptsPersistedState(state: PromptsState): string {
  return JSON.stringify({
    state: {
      prompts: state.prompts.map(stripTransientPromptState),
      pendingDeletedPromptIds: state.pendingDeletedPromptIds,
      pendingPromptDeletionOwners: state.pendingPromptDeletionOwners,
      pendingPromptDeletionFences: state.pendingPromptDeletionFences,
      defaultsInitialized: state.defaultsInitialized,
    },
    version: 0,
  });
}

/** Those of `prompts` that `text`, a stored state, holds exactly as they are. */
function promptsIn(text: string, prompts: readonly PromptEntry[]): PromptEntry[] {
  const envelope = JSON.parse(text) as { state: { prompts?: PromptEntry[] } };
  const storedForms = new Map((envelope.state.prompts ?? []).map((prompt) => [prompt.id, JSON.stringify(prompt)]));
  return prompts.filter((prompt) => storedForms.get(prompt.id) === JSON.stringify(stripTransientPromptState(prompt)));
}

function comparePrompts(a: PromptEntry, b: PromptEntry): number {
  const aHas = a.sortOrder !== undefined;
  const bHas = b.sortOrder !== undefined;
  if (aHas && bHas) return a.sortOrder! - b.sortOrder!;
  if (aHas !== bHas) return aHas ? -1 : 1;
  return a.timestamp - b.timestamp;
}

export function createPromptsStore(options: PromptsStoreOptions) {
  const now = options.now ?? (() => Date.now());
  const randomUUID = options.randomUUID ?? (() => crypto.randomUUID());
  const { persistence, storageKey, logger } = options;
  let state: PromptsState = INITIAL_STATE;
  let hydrated = false;
  const listeners = new Set<Listener>();
  const hydrationListeners = new Set<(state: PromptsState) => void>();

  const savedPrompts = createSavedRecords<PromptEntry>(() => persistence.saveFailing());
  const update = (next: Partial<PromptsState>) => {
    const previous = state;
    state = { ...state, ...next };
    for (const listener of listeners) listener(state, previous);
    const { prompts } = state;
    const text = serializePromptsPersistedState(state);
    const stored = (written: string) => savedPrompts.stored(written === text ? prompts : promptsIn(written, prompts));
    // Nobody waits for the write: a failure is kept for the next flush.
    persistence.promptStorage.setItem(storageKey, text, stored).catch(() => undefined);
  };
  const getState = () => state;
  const iso = (ms: number) => new Date(ms).toISOString();
  const ownerOf = (prompt: PromptEntry) => prompt.metadata?.syncOwnerUserId;

  const visible = (userId?: string | null): PromptEntry[] => {
    if (userId === undefined) return state.prompts.filter((prompt) => !state.pendingDeletedPromptIds.includes(prompt.id));
    if (userId === null) return state.prompts.filter((prompt) => ownerOf(prompt) === undefined);
    return state.prompts.filter(
      (prompt) =>
        canAccessPromptForUser(ownerOf(prompt), userId) &&
        !(state.pendingDeletedPromptIds.includes(prompt.id) && state.pendingPromptDeletionOwners[prompt.id] === userId),
    );
  };

  const getDefaultPrompts = (): PromptEntry[] => {
    const language = options.getLanguage();
    const table = RAW_PROMPTS_BY_LANGUAGE[language as PromptLanguage] ?? RAW_PROMPTS_BY_LANGUAGE.en;
    const at = now();
    return table.map((raw, index) => ({
      id: randomUUID(),
      timestamp: at + index,
      description: raw.description.trim(),
      content: raw.content.trim(),
      metadata: { templateId: raw.id, createdAt: DEFAULT_PROMPT_CREATED_AT, updatedAt: DEFAULT_PROMPT_CREATED_AT },
    }));
  };

  const replace = (target: PromptEntry, next: PromptEntry) => state.prompts.map((prompt) => (prompt === target ? next : prompt));

  const store = {
    getState,
    subscribe(listener: Listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    hasHydrated: () => hydrated,
    onFinishHydration(listener: (state: PromptsState) => void) {
      hydrationListeners.add(listener);
      return () => void hydrationListeners.delete(listener);
    },

    getPrompts: (userId?: string | null) => [...visible(userId)].sort(comparePrompts),
    getPromptById(id: string, userId?: string | null): PromptEntry | undefined {
      const prompt = state.prompts.find((entry) => entry.id === id);
      if (prompt === undefined || userId === undefined) return prompt;
      if (userId === null) return ownerOf(prompt) === undefined ? prompt : undefined;
      if (state.pendingDeletedPromptIds.includes(id) && state.pendingPromptDeletionOwners[id] === userId) return undefined;
      return canAccessPromptForUser(ownerOf(prompt), userId) ? prompt : undefined;
    },

    addPrompt(description: string, content: string, id?: string, metadata?: PromptMetadata): PromptEntry {
      const promptId = id === undefined || id === '' ? randomUUID() : id;
      const at = now();
      const prompt: PromptEntry = {
        id: promptId,
        timestamp: at,
        description: description.trim(),
        content: content.trim(),
        metadata: { ...metadata, isSynced: false, createdAt: metadata?.createdAt ?? iso(at), updatedAt: iso(at) },
      };
      if (state.prompts.some((entry) => entry.id === promptId)) throw new Error(`Prompt ${promptId} already exists`);
      update({ ...withoutPendingDeletion(state, promptId), prompts: [prompt, ...state.prompts] });
      logger.debug(`[PROMPTS_STORE] Added prompt: ${promptId}`);
      return prompt;
    },

    updatePrompt(id: string, description: string, content: string, metadata?: PromptMetadata): boolean {
      const prompt = state.prompts.find((entry) => entry.id === id);
      if (prompt === undefined) return false;
      if (isBuiltInPrompt(prompt)) {
        logger.warn(`[PROMPTS_STORE] Refusing to update built-in prompt: ${id}`);
        return false;
      }
      const named = metadata?.syncOwnerUserId;
      if (named !== undefined && ownerOf(prompt) !== undefined && ownerOf(prompt) !== named) return false;
      const at = now();
      const merged = mergePromptMetadata(prompt.metadata, metadata)!;
      const updated: PromptEntry = {
        ...prompt,
        description: description.trim(),
        content: content.trim(),
        timestamp: at,
        metadata: {
          ...merged,
          ...(named === undefined ? {} : { syncOwnerUserId: named }),
          isSynced: false,
          updatedAt: iso(at),
          createdAt: prompt.metadata?.createdAt ?? metadata?.createdAt ?? iso(at),
        },
      };
      update({ prompts: replace(prompt, updated) });
      logger.debug(`[PROMPTS_STORE] Updated prompt: ${id}`);
      return true;
    },

    deletePrompt(id: string, deleteOptions: { syncUserId?: string | null; suppressSyncDeletion?: boolean } = {}): boolean {
      const prompt = state.prompts.find((entry) => entry.id === id);
      if (prompt === undefined) return false;
      if (isBuiltInPrompt(prompt)) {
        logger.warn(`[PROMPTS_STORE] Refusing to delete built-in prompt: ${id}`);
        return false;
      }
      if (deleteOptions.syncUserId !== undefined && !canAccessPromptForUser(ownerOf(prompt), deleteOptions.syncUserId)) return false;
      prompt.abortController?.abort();
      const prompts = state.prompts.filter((entry) => entry !== prompt);
      const owner = ownerOf(prompt);
      if (deleteOptions.suppressSyncDeletion === true) {
        update({ ...withoutPendingDeletion(state, id), prompts });
      } else if (owner !== undefined) {
        update({
          prompts,
          pendingDeletedPromptIds: enqueuePendingPromptDeletion(state.pendingDeletedPromptIds, id),
          pendingPromptDeletionOwners: { ...state.pendingPromptDeletionOwners, [id]: owner },
          pendingPromptDeletionFences: { ...state.pendingPromptDeletionFences, [id]: prompt.metadata?.cloudUpdatedAt ?? null },
        });
      } else {
        update({ prompts });
      }
      logger.debug(`[PROMPTS_STORE] Deleted prompt: ${id}`);
      return true;
    },

    reorderPrompts(orderedIds: readonly string[], userId?: string | null): void {
      const allowed = userId === undefined ? null : new Set(visible(userId).map((prompt) => prompt.id));
      const ids = allowed === null ? orderedIds : orderedIds.filter((id) => allowed.has(id));
      const positions = new Map(ids.map((id, index) => [id, index]));
      const stamp = iso(now());
      let changed = false;
      const prompts = state.prompts.map((prompt) => {
        const sortOrder = positions.get(prompt.id);
        if (sortOrder === undefined || sortOrder === prompt.sortOrder) return prompt;
        changed = true;
        if (isBuiltInPrompt(prompt)) return { ...prompt, sortOrder };
        return { ...prompt, sortOrder, metadata: { ...prompt.metadata, isSynced: false, updatedAt: stamp } };
      });
      if (changed) update({ prompts });
    },

    setExecuting(id: string, isExecuting: boolean, abortController?: AbortController): void {
      const prompt = state.prompts.find((entry) => entry.id === id);
      if (prompt === undefined) return;
      const { abortController: _old, ...rest } = prompt;
      const next: PromptEntry = isExecuting && abortController !== undefined ? { ...rest, isExecuting, abortController } : { ...rest, isExecuting };
      update({ prompts: replace(prompt, next) });
    },

    clearExecutingState(id: string): void {
      const prompt = state.prompts.find((entry) => entry.id === id);
      if (prompt === undefined) return;
      prompt.abortController?.abort();
      const { abortController: _handle, ...rest } = prompt;
      update({ prompts: replace(prompt, { ...rest, isExecuting: false }) });
      logger.debug(`[PROMPTS_STORE] Cleared executing state for ${id}`);
    },

    ensureBuiltInPrompts(): void {
      if (state.defaultsInitialized) {
        logger.debug('[PROMPTS_STORE] Defaults already initialized previously - skipping');
        return;
      }
      persistence.seedPromptStorage(() => {
        if (state.prompts.some(isBuiltInPrompt)) {
          update({ defaultsInitialized: true });
          logger.debug('[PROMPTS_STORE] Built-in prompts already present; marking defaultsInitialized');
          return;
        }
        const defaults = getDefaultPrompts();
        update({ prompts: [...defaults, ...state.prompts], defaultsInitialized: true });
        logger.debug(`[PROMPTS_STORE] Seeded ${defaults.length} built-in prompts`);
      });
    },

    importDefaultPrompts(): void {
      persistence.seedPromptStorage(() => {
        const defaults = getDefaultPrompts();
        update({ prompts: [...defaults, ...state.prompts.filter((prompt) => !isBuiltInPrompt(prompt))], defaultsInitialized: true });
        logger.debug(`[PROMPTS_STORE] Imported ${defaults.length} default prompts`);
      });
    },

    ...createPromptSyncActions({ getState, update, persistence, logger, now }),

    flush: () => persistence.flushPromptsPersistence(),
    retry: () => persistence.retryPromptsPersistence(),
    hydrationFailure: persistence.promptsHydrationFailure,
    /** Whether the prompt is in the file, or on its way there while saves succeed. */
    isPromptSaved: (prompt: PromptEntry): boolean => savedPrompts.isSaved(prompt),
    /** Called each time saves start or stop failing. */
    onSaveStatus: (listener: (failing: boolean) => void): (() => void) => persistence.onSaveStatus(listener),
  };

  /** Loads once, takes no lock and writes nothing, whatever the outcome. */
  const load = async () => {
    try {
      const text = await persistence.promptStorage.getItem(storageKey);
      let next = state;
      if (text !== null) {
        const envelope = parseStoredJson(text, storageKey);
        // Loaded as empty, such a value would be replaced by the next ordinary write.
        if (!isPersistedObject(envelope) || !Object.hasOwn(envelope, 'state')) throw new Error(NO_STATE_OBJECT);
        if (typeof envelope.version === 'number' && envelope.version !== 0) {
          throw new Error(`Prompts persisted state has unknown version ${envelope.version}`);
        }
        const storedState = envelope.state;
        // A state that is no object goes to the validator as it is, which names it.
        next = isPersistedObject(storedState) ? { ...state, ...storedState } : (storedState as never);
      }
      logger.debug(`[PROMPTS_STORE] Prompts store hydration complete. Storage key: ${storageKey}`);
      validatePromptsPersistedState(next);
      state = next;
      savedPrompts.stored(state.prompts);
    } catch (error) {
      persistence.failPromptsHydration(error);
      logger.error(`[PROMPTS_STORE] Prompts store hydration failed: ${toErrorMessage(error)}`);
      return;
    }
    hydrated = true;
    for (const listener of hydrationListeners) listener(state);
  };
  const loaded = load();

  return Object.assign(store, { loaded });
}

export type PromptsStore = ReturnType<typeof createPromptsStore>;
