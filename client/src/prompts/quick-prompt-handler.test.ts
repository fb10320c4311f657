import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PromptExecutionResult } from './prompt-executor';

const runs: Array<{ text: string; options: Record<string, unknown>; finish: (result: PromptExecutionResult) => void }> = [];
const auth = { signedIn: true };
const accountDialogOpened = vi.fn();

vi.mock('./prompt-executor', () => ({
  executeAdHocPrompt: (text: string, options: Record<string, unknown>) =>
    new Promise<PromptExecutionResult>((finish) => runs.push({ text, options, finish })),
}));
vi.mock('../auth/account-dialog', () => ({ openAccountDialog: () => accountDialogOpened() }));
vi.mock('../auth/auth-service', () => ({
  authService: {
    getCachedAuthState: () => ({ isAuthenticated: auth.signedIn, userId: auth.signedIn ? 'user-1' : null }),
    captureAccountLease: () => ({ userId: 'user-1', isCurrent: () => true, isStrictlyCurrent: () => true }),
  },
}));

let handler: typeof import('./quick-prompt-handler');
let ephemeral: typeof import('../scratchpad/ephemeral-store');

const MARKUP = `
  <div id="quick-prompt-container">
    <section id="quick-prompt-preview"><div id="quick-prompt-preview-content"></div></section>
    <form id="quick-prompt-form"><textarea id="quick-prompt-input"></textarea><button type="submit" id="quick-prompt-submit" disabled></button></form>
  </div>`;

beforeEach(async () => {
  vi.resetModules();
  runs.length = 0;
  auth.signedIn = true;
  accountDialogOpened.mockReset();
  document.body.innerHTML = MARKUP;
  handler = await import('./quick-prompt-handler');
  ephemeral = await import('../scratchpad/ephemeral-store');
  for (const stream of ['debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, stream).mockImplementation(() => undefined);
  handler.quickPromptHandler.initialize();
});
afterEach(() => {
  handler.quickPromptHandler.cleanup();
  vi.restoreAllMocks();
});

const input = () => document.getElementById('quick-prompt-input') as HTMLTextAreaElement;
const submit = () => document.getElementById('quick-prompt-submit') as HTMLButtonElement;
const container = () => document.getElementById('quick-prompt-container')!;
const type = (text: string) => {
  input().value = text;
  input().dispatchEvent(new Event('input', { bubbles: true }));
};
const press = (init: KeyboardEventInit) => {
  const event = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init });
  input().dispatchEvent(event);
  return event;
};
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const done: PromptExecutionResult = { success: true, data: 'answer', copiedAndPasted: true, clipboardSuccess: true };

describe('quick prompt box', () => {
  it.each([
    ['Ctrl+Enter in an empty box', '', { ctrlKey: true }, [], true],
    ['Ctrl+Enter with spaces only', '   ', { ctrlKey: true }, [], true],
    ['Enter alone, which adds a line', 'Rewrite politely', {}, [], false],
    ['Ctrl+Enter', '  Rewrite politely \n', { ctrlKey: true }, ['Rewrite politely'], true],
    ['Meta+Enter', 'Make it shorter', { metaKey: true }, ['Make it shorter'], true],
  ])('%s', async (_name, text, keys, expected, prevented) => {
    type(text);
    const event = press(keys);
    await settle();
    expect(runs.map((run) => run.text)).toEqual(expected);
    expect(event.defaultPrevented).toBe(prevented);
  });

  it('runs with the box marker and a timeout, shows loading while it runs, and keeps the text afterwards', async () => {
    type('Translate to French');
    press({ ctrlKey: true });
    await settle();
    expect(runs[0]!.options).toMatchObject({ promptResultId: 'quick-prompt', timeout: 30000, expectedUserId: 'user-1' });
    expect(submit().classList.contains('loading')).toBe(true);
    expect(submit().disabled).toBe(true);
    // One typed run at a time.
    press({ ctrlKey: true });
    await settle();
    expect(runs).toHaveLength(1);
    ephemeral.scratchpadEphemeralStore.setLastPromptResultId('quick-prompt', 'answer');
    expect(container().classList.contains('is-on-clipboard')).toBe(false);
    runs[0]!.finish(done);
    await settle();
    expect(submit().classList.contains('loading')).toBe(false);
    expect(submit().disabled).toBe(false);
    expect(container().classList.contains('is-on-clipboard')).toBe(true);
    expect(input().value).toBe('Translate to French');
  });

  it('signed out, opens the account dialog and runs nothing', async () => {
    auth.signedIn = false;
    type('Translate');
    press({ ctrlKey: true });
    await settle();
    expect(accountDialogOpened).toHaveBeenCalledTimes(1);
    expect(runs).toEqual([]);
  });

  it('clean-up aborts the typed run in progress', async () => {
    type('Translate');
    press({ ctrlKey: true });
    await settle();
    const signal = runs[0]!.options.signal as AbortSignal;
    handler.quickPromptHandler.cleanup();
    expect(signal.aborted).toBe(true);
  });
});
