import type { PromptMetadata } from './types';

/** Every field the update names wins, a field named without a value clears the existing one. */
export function mergePromptMetadata(existing?: PromptMetadata, update?: PromptMetadata): PromptMetadata | undefined {
  if (existing === undefined && update === undefined) return undefined;
  const merged: Record<string, unknown> = { ...existing };
  for (const [key, value] of Object.entries(update ?? {})) {
    if (value === undefined) delete merged[key];
    else merged[key] = value;
  }
  return merged as PromptMetadata;
}
