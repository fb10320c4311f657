// The check of the stored notes state at start-up. The first violation ends
// start-up with its message; the stored text is never touched.
import { validateOptionalRecordFields, type PersistedFieldType } from '../lib/persistence-validation';

const STATE_NOT_OBJECT = 'Scratchpad persisted state must be an object';

const METADATA_FIELDS: ReadonlyArray<readonly [string, PersistedFieldType]> = [
  ['imageWidth', 'number'],
  ['imageHeight', 'number'],
  ['mimeType', 'string'],
  ['isThumbnail', 'boolean'],
  ['thumbnailSize', 'number'],
  ['originalSize', 'number'],
  ['originalImageData', 'string'],
  ['isSynced', 'boolean'],
  ['cloudUpdatedAt', 'string'],
  ['syncOwnerUserId', 'string'],
];

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const isNonEmptyText = (value: unknown): value is string => typeof value === 'string' && value !== '';
const has = (record: Record<string, unknown>, key: string) => Object.hasOwn(record, key) && record[key] !== undefined;

function isValidNote(note: Record<string, unknown>): boolean {
  const { id, timestamp, content, contentType, sortOrder } = note;
  if (!isNonEmptyText(id) || typeof timestamp !== 'number' || !Number.isFinite(timestamp) || !isNonEmptyText(content)) return false;
  if (contentType !== 'text' && contentType !== 'image') return false;
  if (contentType === 'text' && content.trim() === '') return false;
  if (has(note, 'sortOrder') && !(typeof sortOrder === 'number' && Number.isInteger(sortOrder) && sortOrder >= 0)) return false;
  return true;
}

function validateIntentList(state: Record<string, unknown>, list: 'pendingDeletedNoteIntents' | 'pendingUpsertNoteIntents'): Set<string> {
  const ids = new Set<string>();
  if (!has(state, list)) return ids;
  const intents = state[list];
  if (!Array.isArray(intents)) throw new Error(`Scratchpad ${list} must be an array`);
  for (const intent of intents) {
    if (!isObject(intent)) throw new Error(STATE_NOT_OBJECT);
    const fence = intent.expectedCloudUpdatedAt;
    const valid =
      isNonEmptyText(intent.noteId) &&
      Object.hasOwn(intent, 'ownerUserId') &&
      (intent.ownerUserId === null || isNonEmptyText(intent.ownerUserId)) &&
      (fence === undefined || fence === null || isNonEmptyText(fence));
    if (!valid) throw new Error(`Scratchpad ${list} contains an invalid Note intent`);
    if (ids.has(intent.noteId as string)) throw new Error(`Scratchpad ${list} contains a duplicate Note intent`);
    ids.add(intent.noteId as string);
  }
  return ids;
}

export function validateScratchpadPersistedState(state: unknown): void {
  if (!isObject(state)) throw new Error(STATE_NOT_OBJECT);
  if (has(state, 'notes')) {
    const notes = state.notes;
    if (!Array.isArray(notes)) throw new Error('Scratchpad notes must be an array');
    const seen = new Set<string>();
    for (const note of notes) {
      if (!isObject(note)) throw new Error(STATE_NOT_OBJECT);
      if (!isValidNote(note)) throw new Error('Scratchpad notes contains an invalid Note');
      if (seen.has(note.id as string)) throw new Error('Scratchpad notes contains duplicate Note IDs');
      seen.add(note.id as string);
      if (Object.hasOwn(note, 'metadata') && note.metadata !== undefined) {
        if (!isObject(note.metadata)) throw new Error(STATE_NOT_OBJECT);
        validateOptionalRecordFields(note.metadata, 'Scratchpad Note metadata', METADATA_FIELDS);
        if (note.metadata.syncOwnerUserId === '') throw new Error('Scratchpad notes contains an invalid Note owner');
      }
    }
  }
  const deleted = validateIntentList(state, 'pendingDeletedNoteIntents');
  const upserts = validateIntentList(state, 'pendingUpsertNoteIntents');
  for (const id of upserts) {
    if (deleted.has(id)) throw new Error('Scratchpad persisted state contains conflicting persisted sync intents');
  }
}
