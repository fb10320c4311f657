// The check of the stored prompt state at start-up and before every merge
// write. The first violation is the failure; nothing stored is changed.
import { validateOptionalRecordFields, type PersistedFieldType } from '../lib/persistence-validation';

const NOT_OBJECT = 'Prompts persisted state must be an object';
const UUID_FORM = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

const METADATA_FIELDS: ReadonlyArray<readonly [string, PersistedFieldType]> = [
  ['isSynced', 'boolean'],
  ['templateId', 'string'],
  ['createdAt', 'string'],
  ['updatedAt', 'string'],
  ['cloudCreatedAt', 'string'],
  ['cloudUpdatedAt', 'string'],
  ['lastSyncedCloudUpdatedAt', 'string'],
  ['syncOwnerUserId', 'string'],
];

export const isPromptId = (value: unknown): value is string => typeof value === 'string' && UUID_FORM.test(value);
export const isPersistedObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const isObject = isPersistedObject;
/** A stored value around no state object is damage, never an empty store. */
export const NO_STATE_OBJECT = 'Prompts persisted state must contain an object state';
// A member holding null counts as present.
const present = (record: Record<string, unknown>, key: string) => Object.hasOwn(record, key) && record[key] !== undefined;
const isNonBlank = (value: unknown) => typeof value === 'string' && value.trim() !== '';

function validatePrompt(prompt: unknown, seen: Set<string>): void {
  if (!isObject(prompt)) throw new Error(NOT_OBJECT);
  if (!isPromptId(prompt.id)) throw new Error('Prompts prompts contains an invalid prompt ID');
  if (seen.has(prompt.id)) throw new Error('Prompts prompts contains duplicate prompt IDs');
  seen.add(prompt.id);
  const { timestamp, sortOrder } = prompt;
  const valid =
    typeof timestamp === 'number' &&
    Number.isFinite(timestamp) &&
    isNonBlank(prompt.description) &&
    isNonBlank(prompt.content) &&
    (!present(prompt, 'sortOrder') || (typeof sortOrder === 'number' && Number.isInteger(sortOrder) && sortOrder >= 0));
  if (!valid) throw new Error('Prompts prompts contains an invalid prompt');
  if (!present(prompt, 'metadata')) return;
  if (!isObject(prompt.metadata)) throw new Error(NOT_OBJECT);
  validateOptionalRecordFields(prompt.metadata, 'Prompt metadata', METADATA_FIELDS);
  if (prompt.metadata.syncOwnerUserId === '') throw new Error('Prompts prompts contains an invalid owner');
}

function validateIdMap(state: Record<string, unknown>, name: string, valueOk: (value: unknown) => boolean, valueMessage: string): string[] {
  if (!present(state, name)) return [];
  const map = state[name];
  if (!isObject(map)) throw new Error(NOT_OBJECT);
  for (const [id, value] of Object.entries(map)) {
    if (!isPromptId(id)) throw new Error(`Prompts ${name} contains an invalid prompt ID`);
    if (!valueOk(value)) throw new Error(`Prompts ${name} contains ${valueMessage}`);
  }
  return Object.keys(map);
}

export function validatePromptsPersistedState(state: unknown): void {
  if (!isObject(state)) throw new Error(NOT_OBJECT);
  if (present(state, 'prompts')) {
    if (!Array.isArray(state.prompts)) throw new Error('Prompts prompts must be an array');
    const seen = new Set<string>();
    for (const prompt of state.prompts) validatePrompt(prompt, seen);
  }
  let pending: string[] = [];
  if (present(state, 'pendingDeletedPromptIds')) {
    const ids = state.pendingDeletedPromptIds;
    if (!Array.isArray(ids)) throw new Error('Prompts pendingDeletedPromptIds must be an array');
    if (!ids.every(isPromptId)) throw new Error('Prompts pendingDeletedPromptIds contains an invalid prompt ID');
    if (new Set(ids).size !== ids.length) throw new Error('Prompts pendingDeletedPromptIds contains duplicate prompt IDs');
    pending = ids;
  }
  const owners = validateIdMap(state, 'pendingPromptDeletionOwners', (v) => typeof v === 'string' && v !== '', 'an invalid owner');
  const fences = validateIdMap(state, 'pendingPromptDeletionFences', (v) => v === null || (typeof v === 'string' && v !== ''), 'an invalid fence');
  const pendingSet = new Set(pending);
  if (owners.some((id) => !pendingSet.has(id))) throw new Error('Prompts persisted state contains an owner without a pending deletion');
  if (pending.some((id) => !owners.includes(id))) throw new Error('Prompts persisted state contains an unowned pending deletion');
  if (fences.some((id) => !pendingSet.has(id))) throw new Error('Prompts persisted state contains a fence without a pending deletion');
  if (pending.some((id) => !fences.includes(id))) throw new Error('Prompts persisted state contains a pending deletion without a fence');
  if (present(state, 'defaultsInitialized') && typeof state.defaultsInitialized !== 'boolean') {
    throw new Error('Prompts defaultsInitialized must be a boolean');
  }
}
