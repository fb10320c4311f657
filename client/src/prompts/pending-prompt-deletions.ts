// Pure functions over the list of prompt deletions the cloud has not seen yet.

export interface PendingPromptDeletionResult {
  readonly promptIds: string[];
  readonly cleared: boolean;
}

export function enqueuePendingPromptDeletion(promptIds: readonly string[], promptId: string): string[] {
  if (promptId === '') throw new Error('Pending prompt deletion ID must not be empty');
  return promptIds.includes(promptId) ? [...promptIds] : [...promptIds, promptId];
}

export function clearPendingPromptDeletion(promptIds: readonly string[], promptId: string): PendingPromptDeletionResult {
  const next = promptIds.filter((id) => id !== promptId);
  return { promptIds: next, cleared: next.length !== promptIds.length };
}

export function hasOwnedPendingPromptDeletion(
  promptIds: readonly string[],
  owners: Readonly<Record<string, string>>,
  promptId: string,
  userId: string,
): boolean {
  return promptIds.includes(promptId) && owners[promptId] === userId;
}

export function getPendingPromptDeletionIdsForUser(promptIds: readonly string[], owners: Readonly<Record<string, string>>, userId: string): string[] {
  return promptIds.filter((id) => owners[id] === userId);
}
