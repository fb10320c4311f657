import { describe, expect, it } from 'vitest';
import type { DialogAction } from '../entries/dialog';
import { DEFAULT_PROMPT_CREATED_AT } from './prompt-ownership';
import { buildPromptDialogItems } from './prompt-action-handler';
import { getValidationError } from './prompt-modal-controller';
import type { PromptEntry } from './types';

const user: PromptEntry = { id: 'u1', timestamp: 1, description: 'Mine', content: 'Do my thing', metadata: { syncOwnerUserId: 'user-1' } };
const builtIn: PromptEntry = {
  id: 'b1',
  timestamp: 2,
  description: 'Fix grammar',
  content: 'Fix it',
  metadata: { templateId: 'grammar-fix-001', createdAt: DEFAULT_PROMPT_CREATED_AT, updatedAt: DEFAULT_PROMPT_CREATED_AT },
};
const moves: DialogAction[] = [
  { action: 'move-entry-up', label: 'Move up', disabled: true },
  { action: 'move-entry-down', label: 'Move down' },
];

describe('prompt actions dialog entries', () => {
  it.each([
    ['a user prompt, hide on select, no search', user, true, moves, ['execute-prompt', 'edit-prompt', 'move-entry-up', 'move-entry-down', 'delete-prompt']],
    ['a user prompt, stay visible', user, false, moves, ['edit-prompt', 'move-entry-up', 'move-entry-down', 'delete-prompt']],
    ['a built-in prompt, hide on select', builtIn, true, moves, ['execute-prompt', 'move-entry-up', 'move-entry-down']],
    ['a built-in prompt, stay visible, search set', builtIn, false, [], []],
  ])('%s', (_name, prompt, hideOnSelect, moveItems, expected) => {
    expect(buildPromptDialogItems(prompt, hideOnSelect, moveItems).map((entry) => entry.action)).toEqual(expected);
  });

  it('labels each entry with its texts and keeps the keys for a language change', () => {
    const [copyOnly, edit, , , remove] = buildPromptDialogItems(user, true, moves);
    expect(copyOnly).toMatchObject({ label: 'Generate and copy only', title: 'Generate result and copy to clipboard only', labelKey: 'actions.generateCopyOnly' });
    expect(edit).toMatchObject({ label: 'Edit', title: 'Edit prompt', ariaLabel: 'Edit prompt' });
    expect(remove).toMatchObject({ label: 'Delete', title: 'Delete prompt', ariaLabel: 'Delete this prompt', ariaLabelKey: 'promptForm.deleteAria' });
    expect(buildPromptDialogItems(user, true, moves)[2]).toBe(moves[0]);
  });
});

describe('prompt dialog field checks', () => {
  it.each([
    [{ description: '', content: 'Fine content' }, { field: 'description', message: 'Description is required.' }],
    [{ description: '', content: '' }, { field: 'description', message: 'Description is required.' }],
    [{ description: 'Name', content: '' }, { field: 'content', message: 'Prompt content is required.' }],
    [{ description: 'Name', content: 'ab' }, { field: 'content', message: 'Prompt too short (minimum 3 characters)' }],
    [{ description: 'Name', content: 'x'.repeat(20001) }, { field: 'content', message: 'Prompt too long (maximum 20000 characters)' }],
    [{ description: 'Name', content: 'abc' }, null],
  ])('%j', (data, expected) => expect(getValidationError(data)).toEqual(expected));
});
