// Which account may see, change and synchronise a prompt.
import type { PromptEntry, PromptMetadata } from './types';

export const DEFAULT_PROMPT_CREATED_AT = '1970-01-01T00:00:00.000Z';

export function canAccessPromptForUser(ownerUserId: string | undefined, userId: string | null): boolean {
  return ownerUserId === undefined || ownerUserId === userId;
}

/** Unowned prompts, the built-in ones among them, never travel. */
export function canSyncPromptForUser(ownerUserId: string | undefined, userId: string): boolean {
  return ownerUserId !== undefined && ownerUserId === userId;
}

export function isBuiltInPrompt(promptOrMetadata: PromptEntry | PromptMetadata | undefined): boolean {
  if (promptOrMetadata === undefined) return false;
  const metadata = 'description' in promptOrMetadata ? (promptOrMetadata as PromptEntry).metadata : (promptOrMetadata as PromptMetadata);
  return (
    metadata !== undefined &&
    typeof metadata.templateId === 'string' &&
    metadata.templateId !== '' &&
    metadata.createdAt === DEFAULT_PROMPT_CREATED_AT &&
    metadata.updatedAt === DEFAULT_PROMPT_CREATED_AT &&
    metadata.syncOwnerUserId === undefined
  );
}
