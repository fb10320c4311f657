// Deleting the rows of the multi-selection, from the Delete key or the notes
// selection's dialog. It asks the host first and runs one at a time: a Delete
// pressed while that question is open starts nothing. The input routing
// decides when a key or click means a delete.
import logger from '../logger';
import type { PromptEntry } from '../prompts/types';
import type { ScratchpadNote } from '../scratchpad/types';
import type { SharedClientAccountLease } from '../shared-account-lease';
import type { UIStateStoreApi } from '../views/store';
import { toErrorMessage } from './error-utils';
import { SelectionScopes, type SelectionScope } from './list-selection';

export interface BulkDeleteDependencies {
  readonly uiState: UIStateStoreApi;
  readonly captureAccountLease: () => SharedClientAccountLease;
  readonly getSortedNotes: (userId: string | null) => readonly ScratchpadNote[];
  readonly getPrompts: (userId: string | null) => readonly PromptEntry[];
  readonly deleteNotes: (ids: readonly string[], userId: string | null) => void;
  readonly deletePrompt: (id: string, userId: string | null) => void;
  readonly isBuiltInPrompt: (prompt: PromptEntry) => boolean;
  readonly confirm: (message: string, title: string) => Promise<boolean>;
  readonly showError: (title: string, message: string) => Promise<void>;
  readonly translate: (key: string, params?: Record<string, string | number>) => string;
}

export function createBulkDelete(deps: BulkDeleteDependencies) {
  const { uiState } = deps;
  let isSelectionDeleteInFlight = false;

  async function runBulkDelete(scope: SelectionScope, itemIds: readonly string[], lease: SharedClientAccountLease): Promise<void> {
    if (itemIds.length === 0 || isSelectionDeleteInFlight) return;
    isSelectionDeleteInFlight = true;
    try {
      const count = itemIds.length;
      const [titleKey, messageKey] =
        scope === SelectionScopes.NOTES
          ? ['dialogs.bulkDeleteNotesTitle', 'dialogs.bulkDeleteNotesMessage']
          : ['dialogs.bulkDeletePromptsTitle', 'dialogs.bulkDeletePromptsMessage'];
      const confirmed = await deps.confirm(deps.translate(messageKey, { count }), deps.translate(titleKey, { count }));
      if (!confirmed) return;
      if (scope === SelectionScopes.NOTES) {
        // One store update for all: the list is drawn and the selection pruned once, not once per note.
        if (lease.isCurrent()) deps.deleteNotes(itemIds, lease.userId);
      } else {
        for (const id of itemIds) {
          if (!lease.isCurrent()) break;
          deps.deletePrompt(id, lease.userId);
        }
      }
      uiState.clearListSelection();
    } catch (error) {
      logger.error('[SELECTION] Delete failed:', error);
      await deps.showError(deps.translate('errors.actionFailed'), toErrorMessage(error)).catch(() => undefined);
    } finally {
      isSelectionDeleteInFlight = false;
    }
  }

  function selectedItemIds(scope: SelectionScope, selectedIds: readonly string[], lease: SharedClientAccountLease): string[] {
    if (!lease.isCurrent()) return [];
    if (scope === SelectionScopes.NOTES) {
      const wanted = new Set(selectedIds.map((id) => id.replace(/^note-/, '')));
      return deps.getSortedNotes(lease.userId).filter((note) => wanted.has(note.id)).map((note) => note.id);
    }
    const wanted = new Set(selectedIds.map((id) => id.replace(/^prompt-/, '')));
    return deps
      .getPrompts(lease.userId)
      .filter((prompt) => wanted.has(prompt.id) && !deps.isBuiltInPrompt(prompt))
      .map((prompt) => prompt.id);
  }

  async function bulkDeleteNotes(ids: readonly string[]): Promise<void> {
    const lease = deps.captureAccountLease();
    if (!lease.isCurrent()) return;
    await runBulkDelete(SelectionScopes.NOTES, selectedItemIds(SelectionScopes.NOTES, ids, lease), lease);
  }

  return { runBulkDelete, selectedItemIds, bulkDeleteNotes };
}
