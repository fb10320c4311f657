// The texts stored in the backend's `content` column for notes and prompts,
// and the checks applied to texts read back. Payloads are compared by exact
// string equality, so one state must always give the same characters: each
// payload is built member by member in a fixed order and written with
// JSON.stringify, whose escaping and number forms are the ones required.
import { z } from 'zod/mini';
import { en } from 'zod/locales';
import type { ClipboardMetadata, ScratchpadNote } from '../scratchpad/types';
import type { PromptEntry, PromptMetadata } from '../prompts/types';

export type SyncedNoteMetadata = Omit<ClipboardMetadata, 'originalImageData' | 'syncOwnerUserId'>;

export interface ScratchpadNoteSyncContent {
  id: string;
  timestamp?: number;
  content: string;
  contentType: 'text' | 'image';
  metadata?: SyncedNoteMetadata;
  sortOrder?: number;
}

export interface SyncedPromptContent {
  id: string;
  description: string;
  content: string;
  sortOrder?: number;
  templateId?: string;
  createdAt?: string;
  updatedAt?: string;
}

/** The full-size image never leaves the device; ownership is local. */
export function withoutOriginalImageData(metadata: ClipboardMetadata | undefined): SyncedNoteMetadata | undefined {
  if (metadata === undefined) return undefined;
  const copy: ClipboardMetadata = { ...metadata };
  delete copy.originalImageData;
  delete copy.syncOwnerUserId;
  return copy;
}

function assignDefined<T extends object, K extends keyof T>(target: T, key: K, value: T[K] | undefined): void {
  if (value !== undefined) target[key] = value;
}

export function buildScratchpadNoteSyncContent(note: ScratchpadNote, options: { includeTimestamp?: boolean } = {}): ScratchpadNoteSyncContent {
  const payload = { id: note.id } as ScratchpadNoteSyncContent;
  if (options.includeTimestamp === true) assignDefined(payload, 'timestamp', note.timestamp);
  payload.content = note.content;
  payload.contentType = note.contentType;
  assignDefined(payload, 'metadata', withoutOriginalImageData(note.metadata));
  assignDefined(payload, 'sortOrder', note.sortOrder);
  return payload;
}

export function serializeScratchpadNoteSyncContent(note: ScratchpadNote): string {
  return JSON.stringify(buildScratchpadNoteSyncContent(note, { includeTimestamp: true }));
}

/** A prompt, or the flattened form the initial sync works with. */
export type PromptSyncSource = Pick<PromptEntry, 'id' | 'description' | 'content' | 'sortOrder' | 'metadata'> &
  Partial<Pick<PromptMetadata, 'templateId' | 'createdAt' | 'updatedAt'>>;

const nonEmpty = (value: string | undefined) => (value === undefined || value === '' ? undefined : value);

export function buildPromptSyncContent(source: PromptSyncSource, id?: string): SyncedPromptContent {
  const payload: SyncedPromptContent = { id: id ?? source.id, description: source.description, content: source.content };
  assignDefined(payload, 'sortOrder', source.sortOrder);
  assignDefined(payload, 'templateId', nonEmpty(source.templateId ?? source.metadata?.templateId));
  assignDefined(payload, 'createdAt', nonEmpty(source.createdAt ?? source.metadata?.createdAt));
  assignDefined(payload, 'updatedAt', nonEmpty(source.updatedAt ?? source.metadata?.updatedAt));
  return payload;
}

export function serializePromptSyncContent(prompt: PromptSyncSource, id?: string): string {
  return JSON.stringify(buildPromptSyncContent(prompt, id));
}

// The tree-shaken form of the schema library carries no messages of its own;
// a refused row's log line names what was wrong.
z.config(en());

const finite = z.number();
const wholeNumber = z.int().check(z.minimum(0), z.maximum(Number.MAX_SAFE_INTEGER));

export const SyncedScratchpadNoteSchema = z
  .object({
    id: z.string(),
    timestamp: z.optional(finite),
    content: z.string(),
    contentType: z.enum(['text', 'image']),
    metadata: z.optional(
      z.object({
        imageWidth: z.optional(finite),
        imageHeight: z.optional(finite),
        mimeType: z.optional(z.string()),
        isThumbnail: z.optional(z.boolean()),
        thumbnailSize: z.optional(finite),
        originalSize: z.optional(finite),
        originalImageData: z.optional(z.string()),
        isSynced: z.optional(z.boolean()),
        cloudUpdatedAt: z.optional(z.string()),
      }),
    ),
    sortOrder: z.optional(wholeNumber),
  })
  .check(
    z.superRefine((note, context) => {
      const blank = note.content === '' || (note.contentType === 'text' && note.content.trim() === '');
      if (blank) context.addIssue({ code: 'custom', path: ['content'], message: 'A synced Note must contain non-empty content.' });
    }),
  );

const trimmedText = z.pipe(
  z.pipe(
    z.string(),
    z.transform((text: string) => text.trim()),
  ),
  z.string().check(z.minLength(1)),
);

export const SyncedPromptEntrySchema = z.object({
  id: z.string(),
  description: trimmedText,
  content: trimmedText,
  sortOrder: z.optional(wholeNumber),
  templateId: z.optional(z.string()),
  createdAt: z.optional(z.string()),
  updatedAt: z.optional(z.string()),
});

export type PayloadValidation<T> = { success: true; data: T } | { success: false; error: string };

function validate<T>(schema: z.ZodMiniType<T>, value: unknown): PayloadValidation<T> {
  const result = schema.safeParse(value);
  if (result.success) return { success: true, data: result.data };
  return { success: false, error: result.error.issues.map((issue) => issue.message).join('; ') };
}

export function validateSyncedScratchpadNote(value: unknown): PayloadValidation<z.output<typeof SyncedScratchpadNoteSchema>> {
  return validate(SyncedScratchpadNoteSchema, value);
}

export function validateSyncedPromptEntry(value: unknown): PayloadValidation<z.output<typeof SyncedPromptEntrySchema>> {
  return validate(SyncedPromptEntrySchema, value);
}

/** A row's `content` text parsed and checked; a text that is no JSON fails like a bad record. */
export function parseSyncedPayload<T>(text: string, check: (value: unknown) => PayloadValidation<T>): PayloadValidation<T> {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (error) {
    return { success: false, error: `Payload is not valid JSON: ${(error as Error).message}` };
  }
  return check(value);
}
