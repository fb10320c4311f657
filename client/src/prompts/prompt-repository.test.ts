import { beforeEach, describe, expect, it, vi } from 'vitest';
import { promptsFixture } from '../test-support/prompts-fixture';
import type { PromptsStore } from './prompts-store';

const account = { userId: 'user-1' as string | null, current: true };
let store: PromptsStore;
const cancelled: string[] = [];

vi.mock('../auth/auth-service', () => ({
  authService: {
    captureAccountLease: () => ({ userId: account.userId, isCurrent: () => account.current, isStrictlyCurrent: () => account.current }),
  },
}));
vi.mock('./store', async () => ({ getPromptsStore: () => store, isBuiltInPrompt: (await import('./prompt-ownership')).isBuiltInPrompt }));
vi.mock('./prompt-executor', () => ({ cancelExecution: (id: string) => cancelled.push(id) }));

const repository = await import('./prompt-repository');

beforeEach(async () => {
  account.userId = 'user-1';
  account.current = true;
  cancelled.length = 0;
  store = (await promptsFixture()).store;
  for (const stream of ['debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, stream).mockImplementation(() => undefined);
});

describe('prompt edits', () => {
  it('creates a prompt owned by the signed-in account, trimmed', () => {
    const created = repository.createPrompt('  Tone  ', '  Make it friendlier  ');
    expect(store.getPromptById(created.id, 'user-1')).toMatchObject({ description: 'Tone', content: 'Make it friendlier', metadata: { syncOwnerUserId: 'user-1' } });
    expect(store.getPromptById(created.id, 'user-2')).toBeUndefined();
  });

  it.each([
    ['an empty description', ' ', 'Some content', "Prompt description can't be empty"],
    ['an empty content', 'Name', '  ', "Prompt content can't be empty"],
    ['content under three characters', 'Name', 'ab', 'Invalid prompt content: Prompt too short (minimum 3 characters)'],
  ])('refuses %s and writes nothing', (_name, description, content, message) => {
    expect(() => repository.createPrompt(description, content)).toThrow(message);
    expect(store.getPrompts('user-1')).toEqual([]);
  });

  it('refuses when the account is changing, and writes nothing', () => {
    account.current = false;
    expect(() => repository.createPrompt('Name', 'Some content')).toThrow('SnipDock account changed while editing this prompt. Try again.');
    expect(store.getPrompts('user-1')).toEqual([]);
  });

  it('refuses to update a running prompt and keeps it as it was', () => {
    const prompt = repository.createPrompt('Name', 'Old content');
    store.setExecuting(prompt.id, true, new AbortController());
    expect(() => repository.updatePrompt(prompt.id, 'Name', 'New content')).toThrow("Can't update a prompt while it's running");
    expect(store.getPromptById(prompt.id)!.content).toBe('Old content');
  });

  it.each([
    ['a prompt of another account', 'user-2'],
    ['a prompt that does not exist', null],
  ])('refuses to update %s with the not-found text', (_name, owner) => {
    const id = owner === null ? 'missing' : store.addPrompt('Theirs', 'Their content', undefined, { syncOwnerUserId: owner }).id;
    expect(() => repository.updatePrompt(id, 'Mine now', 'My content')).toThrow(`Saved prompt not found: ${id}`);
  });

  it('cancels the run of a running prompt before deleting it', () => {
    const prompt = repository.createPrompt('Name', 'Some content');
    store.setExecuting(prompt.id, true, new AbortController());
    repository.deletePrompt(prompt.id);
    expect(cancelled).toEqual([prompt.id]);
    expect(store.getPromptById(prompt.id, 'user-1')).toBeUndefined();
  });

  it('a lookup while the account is changing finds nothing', () => {
    const prompt = repository.createPrompt('Name', 'Some content');
    account.current = false;
    expect(repository.getPromptById(prompt.id)).toBeUndefined();
  });
});
