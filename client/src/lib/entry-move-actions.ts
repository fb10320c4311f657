// The move-up and move-down entries of an entry's actions dialog. Moving is
// offered only on the account's full list in display order: under a search
// the neighbours on screen are not the neighbours in the list.
import type { PromptEntry } from '../prompts/types';
import type { ScratchpadNote } from '../scratchpad/types';
import type { SharedClientAccountLease } from '../shared-account-lease';
import { captureAccountLease } from '../auth/page-account';
import { t } from '../i18n';
import { getPromptsStore } from '../prompts/store';
import { getScratchpadStore } from '../scratchpad/store';
import { uiStateStore } from '../views/store';
import { SelectionScopes, type SelectionScope } from './list-selection';

export interface EntryActionItem {
  readonly action: string;
  readonly label: string;
  readonly title: string;
  readonly ariaLabel: string;
  readonly labelKey: string;
  readonly titleKey: string;
  readonly ariaLabelKey: string;
  readonly disabled?: boolean;
}

export interface EntryMoveActionDependencies {
  readonly getSearchQuery: () => string;
  readonly captureAccountLease: () => SharedClientAccountLease;
  readonly getSortedNotes: (userId: string | null) => readonly ScratchpadNote[];
  readonly getPrompts: (userId: string | null) => readonly PromptEntry[];
  readonly translate: (key: string) => string;
}

export const MOVE_ENTRY_UP = 'move-entry-up';
export const MOVE_ENTRY_DOWN = 'move-entry-down';

function moveItem(action: string, key: string, disabled: boolean, translate: (key: string) => string): EntryActionItem {
  const text = translate(key);
  return { action, label: text, title: text, ariaLabel: text, labelKey: key, titleKey: key, ariaLabelKey: key, disabled };
}

export function makeCreateEntryMoveActions(deps: EntryMoveActionDependencies) {
  return function createEntryMoveActions(scope: SelectionScope, rawEntryId: string): EntryActionItem[] {
    if (deps.getSearchQuery().trim() !== '') return [];
    const lease = deps.captureAccountLease();
    if (!lease.isCurrent()) return [];
    const ids =
      scope === SelectionScopes.NOTES
        ? deps.getSortedNotes(lease.userId).map((note) => note.id)
        : deps.getPrompts(lease.userId).map((prompt) => prompt.id);
    const index = ids.indexOf(rawEntryId);
    if (index < 0) return [];
    return [
      moveItem(MOVE_ENTRY_UP, 'actions.moveUp', index === 0, deps.translate),
      moveItem(MOVE_ENTRY_DOWN, 'actions.moveDown', index === ids.length - 1, deps.translate),
    ];
  };
}

export const createEntryMoveActions = makeCreateEntryMoveActions({
  getSearchQuery: () => uiStateStore.getState().searchQuery,
  captureAccountLease,
  getSortedNotes: (userId) => getScratchpadStore().getSortedNotes(userId),
  getPrompts: (userId) => getPromptsStore().getPrompts(userId),
  translate: (key) => t(key),
});
