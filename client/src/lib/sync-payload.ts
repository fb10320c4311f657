// The texts stored in the backend's `content` column for notes and prompts,
// and the checks applied to texts read back. Payloads are compared by exact
// string equality, so one state must always give the same characters: each
// payload is built member by member in a fixed order and written with
// JSON.stringify, whose escaping and number forms are the ones required.
import { z } from 'zod';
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

const finite = z.number();
const wholeNumber = z.number().int().min(0).max(Number.MAX_SAFE_INTEGER);

export const SyncedScratchpadNoteSchema = z
  .object({
    id: z.string(),
    timestamp: finite.optional(),
    content: z.string(),
    contentType: z.enum(['text', 'image']),
    metadata: z
      .object({
        imageWidth: finite.optional(),
        imageHeight: finite.optional(),
        mimeType: z.string().optional(),
        isThumbnail: z.boolean().optional(),
        thumbnailSize: finite.optional(),
        originalSize: finite.optional(),
        originalImageData: z.string().optional(),
        isSynced: z.boolean().optional(),
        cloudUpdatedAt: z.string().optional(),
      })
      .optional(),
    sortOrder: wholeNumber.optional(),
  })
  .superRefine((note, context) => {
    const blank = note.content === '' || (note.contentType === 'text' && note.content.trim() === '');
    if (blank) context.addIssue({ code: 'custom', path: ['content'], message: 'A synced Note must contain non-empty content.' });
  });

const trimmedText = z
  .string()
  .transform((text) => text.trim())
  .pipe(z.string().min(1));

export const SyncedPromptEntrySchema = z.object({
  id: z.string(),
  description: trimmedText,
  content: trimmedText,
  sortOrder: wholeNumber.optional(),
  templateId: z.string().optional(),
  createdAt: z.string().optional(),
  updatedAt: z.string().optional(),
});

export type PayloadValidation<T> = { success: true; data: T } | { success: false; error: string };

function validate<T>(schema: z.ZodType<T>, value: unknown): PayloadValidation<T> {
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
